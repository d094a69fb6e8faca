#!/usr/bin/env bash
# Sets up the studio's browser tests, as the test run's first step (not the build's, which stays
# quick): Debian's chromium and node when they are missing, and playwright-core from npm, as
# the committed package-lock.json records it, into WORK_DIR. Nothing downloads a browser.
#   setup.sh SOURCE_DIR WORK_DIR
set -euo pipefail
here="$1/tests/studio"
work="$2"
missing=()
command -v chromium >/dev/null || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "FAIL: the browser tests need ${missing[*]}: apt-get install ${missing[*]} (as root)"
    exit 1
  fi
  # A machine set up long ago may have no package lists, or stale ones.
  apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/browser_check.mjs" "$work/"
# npm ci only when the lock file changed since the last set-up.
if ! cmp -s "$here/package-lock.json" "$work/node_modules/.installed-lock" 2>/dev/null; then
  (cd "$work" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
  cp "$here/package-lock.json" "$work/node_modules/.installed-lock"
fi
echo "ok: chromium $(command -v chromium), playwright-core in $work"

#!/usr/bin/env bash
# Installs what building, testing and running Fernglow Drift needs on Debian 12, and builds the
# double-precision KISS FFT into /opt/fernglow-deps (Debian ships only the float library).
#
# Safe to run again and again: it checks first and only works on what is missing, so a run on a
# machine that has everything takes a moment and touches nothing. Needs root for the install
# steps; when run as another user it re-runs itself through sudo, and only when there is work.
set -euo pipefail

readonly PREFIX=/opt/fernglow-deps

readonly PACKAGES=(
  build-essential
  cmake
  ninja-build
  googletest
  libgtest-dev
  libbenchmark-dev
  libsdl2-dev
  sox
  ffmpeg
  # scripts/measure-mix.py (the standard library only).
  python3
  clang-format
  # The sanitizer builds and the fuzz targets (scripts/sanitize.sh, scripts/fuzz.sh).
  clang
  libclang-rt-14-dev
  pkg-config
  # The player's drain test: a private PulseAudio server with a null sink, recorded by parec.
  pulseaudio
  pulseaudio-utils
  # songtool render's FLAC and Ogg Vorbis output.
  libsndfile1-dev
  # songtool's command lines.
  libcli11-dev
  # songtool studio: its local web server and the JSON it speaks.
  libcpp-httplib-dev
  nlohmann-json3-dev
  # The loudness line of songtool render and check --render (integrated LUFS, range, true peak).
  libebur128-dev
  # songtool's manual page, made from its help at build time.
  help2man
  # bench/song_bench.sh: the contention figures (stress-ng) and songwav's peak memory (time).
  stress-ng
  time
  # apt-get source and the unpacking of the KISS FFT source package (dpkg-source).
  dpkg-dev
  xz-utils
)

# What the KISS FFT install below is. Written to the stamp file once the install has finished;
# change it whenever the build recipe changes, so machines with an older build redo it.
readonly KISSFFT_RECIPE="kissfft datatype=double static pic no-fast-math fp-contract=off rounding-math recipe=1"
readonly KISSFFT_STAMP="$PREFIX/share/fernglow-deps/kissfft.stamp"
readonly KISSFFT_CONFIG="$PREFIX/lib/cmake/kissfft/kissfft-config.cmake"

log() { printf 'setup: %s\n' "$*"; }
die() {
  printf 'setup: error: %s\n' "$*" >&2
  exit 1
}

missing_packages() {
  # One dpkg-query for the whole list; a package that was removed but left its configuration
  # behind reports a status other than "ii" and counts as missing.
  local installed
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${PACKAGES[@]}" 2>/dev/null |
    awk '$2 == "ii" { print $1 }' || true)
  local p
  for p in "${PACKAGES[@]}"; do
    grep -qxF -- "$p" <<<"$installed" || printf '%s\n' "$p"
  done
}

kissfft_ok() {
  [[ -f "$KISSFFT_CONFIG" && -f "$KISSFFT_STAMP" ]] || return 1
  [[ "$(head -n 1 "$KISSFFT_STAMP")" == "$KISSFFT_RECIPE" ]]
}

mapfile -t MISSING < <(missing_packages)
NEED_KISSFFT=0
kissfft_ok || NEED_KISSFFT=1

if ((${#MISSING[@]} == 0 && NEED_KISSFFT == 0)); then
  log "packages and KISS FFT (double) are installed; nothing to do"
  exit 0
fi

if ((EUID != 0)); then
  command -v sudo >/dev/null || die "not root and sudo is not installed; run this script as root"
  log "installing needs root; re-running through sudo"
  exec sudo -- bash "$(readlink -f "${BASH_SOURCE[0]}")" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
# Wait for another apt/dpkg run (e.g. a second copy of this script) instead of failing at once.
readonly APT_OPTS=(-q -y -o DPkg::Lock::Timeout=300)

SCRATCH=$(mktemp -d /tmp/fernglow-setup.XXXXXX)
readonly SCRATCH
readonly LOG="$SCRATCH/setup.log"
trap 'rm -rf "$SCRATCH"' EXIT

# Runs a noisy command with its output in the log; on failure shows the end of the log.
quiet() {
  if ! "$@" >>"$LOG" 2>&1; then
    tail -n 60 "$LOG" >&2
    die "failed: $*"
  fi
}

if ((${#MISSING[@]} > 0)); then
  log "apt-get update"
  quiet apt-get "${APT_OPTS[@]}" update
  log "installing: ${MISSING[*]}"
  quiet apt-get "${APT_OPTS[@]}" install --no-install-recommends "${MISSING[@]}"
  mapfile -t STILL_MISSING < <(missing_packages)
  ((${#STILL_MISSING[@]} == 0)) || die "still missing after apt-get install: ${STILL_MISSING[*]}"
  log "packages installed"
fi

((NEED_KISSFFT)) || exit 0

# --- KISS FFT, double precision --------------------------------------------------------------
#
# The source comes from Debian's own source package. The deb-src entries are derived from the
# machine's Debian "deb" entries and used through a private apt configuration in the scratch
# directory, so the machine's apt sources, lists and caches stay as they are (and later
# `apt-get update` runs do not fetch source indexes for good).

readonly APT_DIR="$SCRATCH/apt"
mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
: >"$APT_DIR/sources.list"

# deb822 files: one stanza per paragraph. A stanza is a Debian one when its URIs end in a
# /debian or /debian-<something> path or it is signed with the Debian archive keyring. Comment
# lines are dropped; every other field (continuation lines included) is kept as it is.
derive_deb822() {
  awk '
    BEGIN { RS = ""; FS = "\n" }
    {
      types = ""; uris = ""; signed = ""; enabled = "yes"; body = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^[ \t]*#/) continue
        if (match(line, /^[A-Za-z0-9-]+:/)) {
          key = tolower(substr(line, 1, RLENGTH - 1)); val = substr(line, RLENGTH + 1)
          gsub(/^[ \t]+|[ \t]+$/, "", val)
          if (key == "types") { types = val; continue }
          if (key == "uris") uris = val
          if (key == "signed-by") signed = val
          if (key == "enabled") enabled = tolower(val)
        }
        body = body line "\n"
      }
      if (enabled == "no") next
      if ((" " types " ") !~ /[ \t]deb[ \t]/) next
      if (uris !~ /\/debian(-[A-Za-z0-9]+)?\/?([ \t]|$)/ && signed !~ /debian-archive-keyring/) next
      printf "Types: deb-src\n%s\n", body
    }' "$@"
}

# One-line files: "deb [options] URI suite components" becomes "deb-src ...".
derive_one_line() {
  sed -n -E \
    -e '/^[[:space:]]*deb[[:space:]]/!d' \
    -e '/\/debian(-[A-Za-z0-9]+)?\/?[[:space:]]/!d' \
    -e 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$@"
}

shopt -s nullglob
deb822_files=(/etc/apt/sources.list.d/*.sources)
one_line_files=(/etc/apt/sources.list.d/*.list)
[[ -f /etc/apt/sources.list ]] && one_line_files+=(/etc/apt/sources.list)
shopt -u nullglob
if ((${#deb822_files[@]} > 0)); then
  derive_deb822 "${deb822_files[@]}" >"$APT_DIR/sources.list.d/debian-src.sources"
fi
if ((${#one_line_files[@]} > 0)); then
  derive_one_line "${one_line_files[@]}" >"$APT_DIR/sources.list.d/debian-src.list"
fi
grep -qs '^Types: deb-src' "$APT_DIR/sources.list.d/debian-src.sources" ||
  grep -qs '^deb-src ' "$APT_DIR/sources.list.d/debian-src.list" ||
  die "found no Debian entries in /etc/apt/sources.list or /etc/apt/sources.list.d to derive deb-src from"

readonly APT_PRIVATE=(
  -o "Dir::Etc::SourceList=$APT_DIR/sources.list"
  -o "Dir::Etc::SourceParts=$APT_DIR/sources.list.d"
  -o "Dir::State::Lists=$APT_DIR/lists"
  -o "Dir::Cache=$APT_DIR/cache"
)

log "KISS FFT: fetching the Debian source package"
quiet apt-get "${APT_OPTS[@]}" "${APT_PRIVATE[@]}" update
readonly SRC_DIR="$SCRATCH/src"
mkdir -p "$SRC_DIR"
# apt downloads as the unprivileged _apt user; give it the directory so it need not fall back
# to downloading as root (which works but warns).
id _apt >/dev/null 2>&1 && chown _apt "$SRC_DIR"
(cd "$SRC_DIR" && quiet apt-get "${APT_OPTS[@]}" "${APT_PRIVATE[@]}" source kissfft)

KISSFFT_SRC=$(find "$SRC_DIR" -mindepth 1 -maxdepth 1 -type d -name 'kissfft-*' | head -n 1)
[[ -n "$KISSFFT_SRC" && -f "$KISSFFT_SRC/CMakeLists.txt" ]] ||
  die "apt-get source kissfft did not give a source tree with a CMakeLists.txt"
KISSFFT_DSC=$(find "$SRC_DIR" -maxdepth 1 -name 'kissfft_*.dsc' -printf '%f\n' | head -n 1)

# Its CMakeLists.txt compiles with -ffast-math. The engine's numbers must be the same on every
# machine and every build, so the FFT is built like the engine: no fast-math, no contraction into
# FMA, and honouring the rounding mode.
sed -i 's/-ffast-math//' "$KISSFFT_SRC/CMakeLists.txt"
if grep -q -- '-ffast-math' "$KISSFFT_SRC/CMakeLists.txt"; then
  die "could not remove -ffast-math from the KISS FFT build"
fi

# Take out what an older build left, so that the package config (which loads every
# kissfft-*-static-targets.cmake it finds) only sees this one.
rm -rf "$PREFIX/include/kissfft" "$PREFIX/lib/cmake/kissfft" "$KISSFFT_STAMP"
rm -f "$PREFIX"/lib/libkissfft-* "$PREFIX"/lib/pkgconfig/kissfft-*.pc

log "KISS FFT: building (double, static) from ${KISSFFT_DSC:-the source package}"
quiet cmake -S "$KISSFFT_SRC" -B "$SCRATCH/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  "-DCMAKE_C_FLAGS=-ffp-contract=off -frounding-math" \
  -DKISSFFT_DATATYPE=double \
  -DKISSFFT_STATIC=ON \
  -DKISSFFT_TEST=OFF \
  -DKISSFFT_TOOLS=OFF \
  -DKISSFFT_OPENMP=OFF
quiet cmake --build "$SCRATCH/build" --parallel 4
quiet cmake --install "$SCRATCH/build"
[[ -f "$KISSFFT_CONFIG" ]] || die "KISS FFT installed no $KISSFFT_CONFIG"

mkdir -p "$(dirname "$KISSFFT_STAMP")"
printf '%s\n%s\n' "$KISSFFT_RECIPE" "source: ${KISSFFT_DSC:-unknown}" >"$KISSFFT_STAMP"
log "KISS FFT: installed in $PREFIX"

#!/usr/bin/env bash
# Builds each include probe of tests/layers/layers.cmake and checks its outcome.
#   check_layers.sh CMAKE BUILD_DIR PROBE:LAYER:HEADER:EXPECTED...
set -u
cmake=$1 build=$2
shift 2
failures=0
for probe_case in "$@"; do
  IFS=: read -r probe layer header expected <<<"$probe_case"
  log=$("$cmake" --build "$build" --target "$probe" 2>&1)
  status=$?
  if [[ $expected == compiles ]]; then
    if ((status != 0)); then
      echo "FAIL: $layer cannot include $header, which lies below it:"
      echo "$log" | tail -n 5
      failures=$((failures + 1))
    fi
  elif ((status == 0)); then
    echo "FAIL: $layer can include $header, which does not lie below it"
    failures=$((failures + 1))
  elif ! grep -q "$header: No such file or directory" <<<"$log"; then
    echo "FAIL: the probe of $header in $layer failed for another reason:"
    echo "$log" | tail -n 5
    failures=$((failures + 1))
  else
    echo "ok: $layer does not see $header"
  fi
done
exit $((failures > 0))

#!/usr/bin/env bash
# Sets up the machine (scripts/setup.sh), then configures and builds everything into build/:
# the engine, songwav, songplay, songtool, the tests and the benchmarks. Run from anywhere.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"

build="$root/build"
# CI treats warnings as errors; a local build only shows them.
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFG_WERROR="$werror" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

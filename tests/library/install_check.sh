#!/usr/bin/env bash
# libfernglow installed by `cmake --install` into a fresh prefix: the shared and static
# libraries, the header, the pkg-config file and the CMake package. The example player
# (examples/embed) builds against the prefix with pkg-config alone and plays under SDL's disk
# driver exactly what `songtool render` writes; a CMake project finds the package and links
# either library.
#   install_check.sh CMAKE BUILD_DIR SOURCE_DIR WORK_DIR
set -u
cmake=$1 build=$2 src=$3 work=$4
prefix=$work/prefix
rm -rf "$work" && mkdir -p "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
lib=$prefix/lib
for file in include/fernglow.h lib/libfernglow.so.0.1.0 lib/libfernglow.a \
    lib/pkgconfig/fernglow.pc lib/cmake/Fernglow/FernglowConfig.cmake \
    lib/cmake/Fernglow/FernglowConfigVersion.cmake; do
  [ -s "$prefix/$file" ] || fail "no $file in the prefix"
done
[ "$(readlink "$lib/libfernglow.so.0")" = libfernglow.so.0.1.0 ] || fail "no libfernglow.so.0 link"
[ "$(readlink "$lib/libfernglow.so")" = libfernglow.so.0 ] || fail "no libfernglow.so link"
soname=$(readelf -d "$lib/libfernglow.so.0.1.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libfernglow.so.0 ] || fail "the SONAME is '$soname'"
# The C API's symbols alone are exported.
others=$(nm -D --defined-only "$lib/libfernglow.so.0.1.0" | awk '{print $3}' |
  grep -v -e '^fernglow_' -e '^FERNGLOW_0$')
[ -z "$others" ] || fail "the shared library exports more than the API: $(echo $others | head -c 300)"

export PKG_CONFIG_PATH=$lib/pkgconfig
flags=$(pkg-config --cflags --libs fernglow) || fail "pkg-config does not know fernglow"
case "$flags" in *-lfernglow*) ;; *) fail "pkg-config --libs fernglow gave '$flags'" ;; esac

# The example, built with pkg-config alone against the prefix, carrying a small song.
cp -r "$src/examples/embed" "$work/embed"
cd "$work/embed" || exit 1
make SONGTOOL="$prefix/bin/songtool" SONG="$src/tests/fixtures/tiny.fgsong" >make.log 2>&1 ||
  { cat make.log; fail "the example does not build against the prefix"; }
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=capture.raw SDL_DISKAUDIODELAY=0 \
  LD_LIBRARY_PATH=$lib timeout 60 ./player 2 >player.log 2>&1 ||
  { cat player.log; fail "the example player failed"; }
"$prefix/bin/songtool" render "$src/tests/fixtures/tiny.fgsong" --seconds 2 -o reference.wav \
  2>/dev/null || fail "songtool render failed"
# 2 seconds: 88200 frames of 4 bytes after the WAV's 44-byte header; the capture may go on in
# silence until the device is closed.
tail -c +45 reference.wav >reference.raw
[ "$(stat -c %s reference.raw)" -eq 352800 ] || fail "the reference holds $(stat -c %s reference.raw) bytes"
head -c 352800 capture.raw | cmp -s - reference.raw || fail "the player's capture differs from songtool render"
rest=$(tail -c +352801 capture.raw | tr -d '\0' | wc -c)
[ "$rest" -eq 0 ] || fail "the capture goes on with sound after the 2 seconds"

# The CMake package: both libraries from one find_package.
mkdir -p "$work/package" && cd "$work/package" || exit 1
cat >CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(uses_fernglow C)
find_package(Fernglow 0.1 REQUIRED)
add_executable(shared use.c)
target_link_libraries(shared Fernglow::fernglow)
add_executable(static use.c)
target_link_libraries(static Fernglow::fernglow_static)
CMAKE
cat >use.c <<'C'
#include <fernglow.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  fernglow_song* song = NULL;
  int code = fernglow_open("", 0, NULL, &song);
  printf("%s %s\n", fernglow_version(), fernglow_error_text(code));
  return code == FERNGLOW_ERROR_MALFORMED && song == NULL ? 0 : 1;
}
C
"$cmake" -S . -B out -DCMAKE_PREFIX_PATH="$prefix" >configure.log 2>&1 ||
  { cat configure.log; fail "find_package(Fernglow) failed"; }
"$cmake" --build out >build.log 2>&1 || { cat build.log; fail "the package's targets do not link"; }
for program in shared static; do
  out=$(LD_LIBRARY_PATH=$lib ./out/$program) || fail "$program exited $?: $out"
  [ "$out" = "0.1.0 not a valid song image" ] || fail "$program printed '$out'"
done
echo "ok: libfernglow installs, builds the example with pkg-config and the package with CMake"

#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives the programs, their manual pages and the
# documentation, and the installed songtool runs from there.
#   install_check.sh CMAKE BUILD_DIR WORK_DIR
set -u
cmake=$1
build=$2
prefix=$3/prefix
rm -rf "$3" && mkdir -p "$3" || exit 1
status=0
fail() { echo "FAIL: $*"; status=1; }

"$cmake" --install "$build" --prefix "$prefix" >"$3/install.log" 2>&1 ||
  { cat "$3/install.log"; fail "cmake --install failed"; exit 1; }

for program in songtool songwav songplay; do
  [ -x "$prefix/bin/$program" ] || fail "no program bin/$program"
  page=$prefix/share/man/man1/$program.1
  [ -s "$page" ] && grep -q '^\.TH ' "$page" || fail "no manual page share/man/man1/$program.1"
done
# songtool's page holds the help of every command.
for command in info dump compile check render devices; do
  grep -q "^\.SS $command\$" "$prefix/share/man/man1/songtool.1" || fail "songtool.1 has no section $command"
done
doc=$prefix/share/doc/FernglowDrift
for file in README.md docs/devices.md docs/cookbook.md docs/song-source-format.md \
    docs/cookbook/kick.png examples/kick.fgsong; do
  [ -s "$doc/$file" ] || fail "no $file in share/doc/FernglowDrift"
done

# The installed songtool works on its own, away from the build tree.
cd "$3" || exit 1
version=$("$prefix/bin/songtool" --version) || fail "songtool --version exited $?"
echo "$version" | grep -q '^songtool [0-9]' || fail "songtool --version printed '$version'"
"$prefix/bin/songtool" compile "$doc/examples/kick.fgsong" -o kick.fgimg || fail "the installed songtool cannot compile an installed example"
# The installed studio finds its page under share/fernglow/studio: it prints its URL only then.
[ -s "$prefix/share/fernglow/studio/index.html" ] || fail "no share/fernglow/studio/index.html"
cp "$doc/examples/kick.fgsong" studio.fgsong
"$prefix/bin/songtool" studio studio.fgsong --no-browser >studio.out 2>studio.err &
studio_pid=$!
for _ in $(seq 100); do
  grep -q '^songtool studio: http://127.0.0.1:' studio.out && break
  kill -0 "$studio_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^songtool studio: http://127.0.0.1:' studio.out ||
  fail "the installed songtool studio did not start: $(cat studio.err)"
kill "$studio_pid" 2>/dev/null
wait "$studio_pid"
[ $status -eq 0 ] && echo "ok: $version installed with its pages and documentation"
exit $status

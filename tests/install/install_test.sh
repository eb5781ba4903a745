#!/usr/bin/env bash
# Installs the built kit into a fresh prefix and builds the example program against it, once
# with find_package(mediaprobe) and once with pkg-config and a plain compiler command, then
# probes a test clip with each. Every installed header is compiled on its own, so that a header
# that is missing from the install, or that needs a back end's header, fails here.
#   install_test.sh BUILD_DIR SOURCE_DIR MEDIA_DIR CXX [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1 source=$2 media=$3 cxx=$4 flags=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/mp-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix dir"  # a blank in the path, as users have
clip="$media/mp4_h264_aac.mp4"

fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(find "$prefix" -name 'libmediaprobe.so.*.*' | head -n 1)
[ -n "$lib" ] || fail "no versioned libmediaprobe.so installed"
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libmediaprobe.so.0 ] || fail "SONAME is '$soname'"
for p in mediaprobe pkgsetup-cli; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"
done
# The Qt programs, where this build has them; the demo window loads no library of the kit.
for p in probeview pkgsetup; do
  if [ -x "$build/bin/$p" ]; then [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"; fi
done
if [ -x "$prefix/bin/probeview" ] && objdump -p "$prefix/bin/probeview" | grep -q 'NEEDED.*libmediaprobe'; then
  fail "probeview loads libmediaprobe"
fi
for m in mediaprobe.1.gz pkgsetup-cli.1.gz; do
  [ -s "$prefix/share/man/man1/$m" ] || fail "man page $m is not installed"
done

check_output() {
  local out=$1
  grep -q '^Container: MPEG 4$' <<<"$out" || fail "unexpected output: $out"
  grep -q '^Size: ' <<<"$out" || fail "no size line: $out"
  grep -q '^Audio #1: ' <<<"$out" || fail "no audio line: $out"
}

# Every installed header, compiled on its own.
incdir="$prefix/include/mediaprobe"
export cxx flags incdir
find "$incdir" -name '*.h' -printf '%P\0' | xargs -0 -P "$(nproc)" -I{} sh -c '
  printf "#include \"%s\"\n" "$1" | "$cxx" -std=c++20 -fsyntax-only $flags -I"$incdir" -x c++ - ||
    { echo "install_test: installed header $1 does not compile on its own" >&2; exit 255; }' sh {} \
  || fail "an installed header does not compile on its own"

# 1. CMake package.
cmake -S "$source/examples/probe_file" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
check_output "$("$work/cmake-build/probe_file" "$clip")"

# 2. pkg-config and one compiler command.
pcdir=$(dirname "$(find "$prefix" -name mediaprobe.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
# pkg-config escapes blanks in what it prints for a shell to read.
eval "pc=($(pkg-config --cflags --libs mediaprobe))"
"$cxx" -std=c++20 $flags -o "$work/probe_file" "$source/examples/probe_file/main.cpp" "${pc[@]}" \
  -Wl,-rpath,"$(dirname "$lib")"
check_output "$("$work/probe_file" "$clip")"

# A missing file is the example's error, not a crash.
if "$work/probe_file" "$work/none.mp4" 2>/dev/null; then fail "a missing file succeeded"; fi

# 3. The Python package, where this build has it, from the prefix's Python folder: it loads the
# prefix's library and runs the prefix's program. (A sanitizer build's library needs the
# sanitizer's runtime in the interpreter; its tests under CTest run it so.)
py=$(find "$prefix/lib" -path '*-packages/mediaprobe/__init__.py' | head -n 1)
if [ -n "$py" ] && [ -z "$flags" ]; then
  out=$(cd "$work" && PYTHONPATH="$(dirname "$(dirname "$py")")" /usr/bin/python3 - "$clip" "$prefix" <<'PY'
import sys, mediaprobe
clip, prefix = sys.argv[1], sys.argv[2]
assert mediaprobe.__file__.startswith(prefix), mediaprobe.__file__
assert mediaprobe._tool() == prefix + "/bin/mediaprobe", mediaprobe._tool()
print(mediaprobe.probe(clip)["FileFormat"])
print([r["ok"] for r in mediaprobe.probe_many([clip, clip + ".none"], jobs=2)])
PY
  ) || fail "the installed Python package does not work"
  [ "$out" = $'MPEG 4\n[True, False]' ] || fail "the installed Python package says: $out"
fi
echo "install_test: ok"

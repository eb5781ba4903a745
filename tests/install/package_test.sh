#!/usr/bin/env bash
# Makes the Debian package from the build with cpack and checks it with dpkg-deb, installing
# nothing on the machine: its metadata, its file list, and that the programs it holds run from
# the unpacked tree.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/mp-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/mediaprobe_"$version"_*.deb) || fail "no package made"

[ "$(dpkg-deb -f "$deb" Package)" = mediaprobe ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
# libgsf is opened on first use, so only the declaration brings it to a clean machine.
for d in libc6 libstdc++6 libgsf-1-114; do
  grep -q "\b$d\b" <<<"$depends" || fail "Depends lacks $d: $depends"
done

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/mediaprobe ./usr/bin/pkgsetup-cli ./usr/lib/libmediaprobe.so.0 \
    ./usr/lib/libmediaprobe.so "./usr/lib/libmediaprobe.so.$version" \
    ./usr/include/mediaprobe/videoinfom/videoinfom.h ./usr/lib/pkgconfig/mediaprobe.pc \
    ./usr/lib/cmake/mediaprobe/mediaprobeConfig.cmake \
    ./usr/lib/cmake/mediaprobe/mediaprobeConfigVersion.cmake \
    ./usr/share/man/man1/mediaprobe.1.gz ./usr/share/man/man1/pkgsetup-cli.1.gz; do
  grep -qxF "$f" <<<"$files" || fail "$f is not in the package"
done
# Nothing of the build tree or of the tests.
if grep -E '_test$|/tests?/|\.a$' <<<"$files"; then fail "test or build files in the package"; fi

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/mediaprobe" --version | grep -qx "mediaprobe $version" || fail "mediaprobe --version"
# Every library the package's programs and library need is on this machine or in the package.
for elf in "$work"/root/usr/bin/* "$work/root/usr/lib/libmediaprobe.so.$version"; do
  if LD_LIBRARY_PATH="$work/root/usr/lib" ldd "$elf" | grep -q 'not found'; then
    fail "$(basename "$elf") needs a library that is not found"
  fi
done

# The Python package, where this build has it: a package of its own beside the kit's.
pydeb=$(ls "$work"/python3-mediaprobe_"$version"_*.deb 2>/dev/null || true)
if [ -n "$pydeb" ]; then
  pydepends=$(dpkg-deb -f "$pydeb" Depends)
  for d in "mediaprobe (= $version)" "python3 (>= "; do
    grep -qF "$d" <<<"$pydepends" || fail "python3-mediaprobe Depends lacks $d: $pydepends"
  done
  pyfiles=$(dpkg-deb -c "$pydeb" | awk '{print $6}')
  for f in __init__.py __init__.pyi dask.py dask.pyi py.typed _install.py; do
    grep -qxF "./usr/lib/python3/dist-packages/mediaprobe/$f" <<<"$pyfiles" ||
      fail "mediaprobe/$f is not in python3-mediaprobe"
  done
  grep -qE '^\./usr/lib/python3/dist-packages/mediaprobe/_mediaprobe\.cpython-[^/]+\.so$' <<<"$pyfiles" ||
    fail "the extension module is not in python3-mediaprobe"
  if grep -E 'python' <<<"$files"; then fail "Python files in the kit's package"; fi
  # Unpacked beside the kit, it loads the kit's library and finds the kit's program there.
  dpkg-deb -x "$pydeb" "$work/root"
  out=$(cd "$work" && PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
    'import mediaprobe; print(mediaprobe.__version__, mediaprobe._tool())') ||
    fail "the packaged Python package does not load"
  [ "$out" = "$version $work/root/usr/bin/mediaprobe" ] || fail "the Python package says: $out"
fi
echo "package_test: ok ($deb${pydeb:+, $pydeb})"

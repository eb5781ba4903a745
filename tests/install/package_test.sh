#!/usr/bin/env bash
# Makes the Debian packages from the build (scripts/lib/debs.sh) and checks them, installing
# nothing on the machine: each package's files, the dependencies between them, lintian's
# verdict, and that the programs run from the unpacked tree. Skips (77) without dpkg-deb,
# dpkg-shlibdeps or lintian.
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1 build=$2 upstream=$3
for tool in dpkg-deb dpkg-shlibdeps lintian chrpath; do
  command -v "$tool" >/dev/null || { echo "package_test: no $tool; skipped"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/mp-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

"$src/scripts/lib/debs.sh" "$build" "$work/debs" >/dev/null
version="$upstream-1"
arch=$(dpkg --print-architecture)
deb() { echo "$work/debs/${1}_${version}_$arch.deb"; }
files() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }
depends() { dpkg-deb -f "$(deb "$1")" Depends; }

# package NAME FILE...: the package exists and holds each FILE.
package() {
  local name=$1 list
  shift
  [ -f "$(deb "$name")" ] || fail "no package $name"
  list=$(files "$name")
  for f in "$@" "./usr/share/doc/$name/copyright"; do
    grep -qxF "$f" <<<"$list" || fail "$f is not in $name"
  done
  if grep -E '_test$|/tests?/|\.a$' <<<"$list"; then fail "test or build files in $name"; fi
}
package libmediaprobe0 ./usr/lib/libmediaprobe.so.0 "./usr/lib/libmediaprobe.so.$upstream"
package libmediaprobe-dev ./usr/lib/libmediaprobe.so ./usr/include/mediaprobe/videoinfom/videoinfom.h \
  ./usr/lib/pkgconfig/mediaprobe.pc ./usr/lib/cmake/mediaprobe/mediaprobeConfig.cmake \
  ./usr/lib/cmake/mediaprobe/mediaprobeConfigVersion.cmake
package mediaprobe ./usr/bin/mediaprobe ./usr/share/man/man1/mediaprobe.1.gz \
  ./usr/share/bash-completion/completions/mediaprobe
if [ -x "$build/bin/probeview" ]; then
  package probeview ./usr/bin/probeview ./usr/share/applications/probeview.desktop \
    ./usr/share/icons/hicolor/scalable/apps/probeview.svg ./usr/share/man/man1/probeview.1.gz
  grep -q 'libqt6widgets6' <<<"$(depends probeview)" || fail "probeview does not depend on Qt"
  if grep -q libmediaprobe <<<"$(depends probeview)"; then fail "probeview loads the library"; fi
fi
if [ -x "$build/bin/pkgsetup" ]; then
  package pkgsetup ./usr/bin/pkgsetup ./usr/bin/pkgsetup-cli ./usr/share/man/man1/pkgsetup.1.gz \
    ./usr/share/man/man1/pkgsetup-cli.1.gz
  if grep -q libmediaprobe <<<"$(depends pkgsetup)"; then fail "pkgsetup links the library"; fi
fi

# The library's package brings what it opens on first use; the others take it at this version.
grep -q 'libgsf-1-114' <<<"$(depends libmediaprobe0)" || fail "libmediaprobe0: $(depends libmediaprobe0)"
for p in libmediaprobe-dev mediaprobe; do
  grep -qF "libmediaprobe0 (= $version)" <<<"$(depends $p)" || fail "$p: $(depends $p)"
done
# Every library that the library's and the tool's files load at start comes with a dependency on
# its package.
for p in libmediaprobe0 mediaprobe; do
  mkdir -p "$work/needed/$p"
  dpkg-deb -x "$(deb $p)" "$work/needed/$p"
  while IFS= read -r so; do
    [ "$so" != libmediaprobe.so.0 ] || continue
    # Any of the packages that hold a file of that name (one per architecture, say).
    owners=$(dpkg-query -S "*/$so" 2>/dev/null | cut -d: -f1 | tr ', ' '\n\n' | sort -u)
    [ -n "$owners" ] || fail "$p needs $so, which no installed package holds"
    found=""
    for owner in $owners; do
      if depends $p | tr ',|' '\n\n' | awk '{print $1}' | grep -qxF "$owner"; then found=1; fi
    done
    [ -n "$found" ] || fail "$p needs $so of" $owners": $(depends $p)"
  done < <(find "$work/needed/$p" -type f -exec readelf -d {} + 2>/dev/null |
    sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
done
# The tool is a small program over the library: no Qt, no FFmpeg of its own.
if grep -qiE 'qt|libav' <<<"$(depends mediaprobe)"; then fail "mediaprobe depends on $(depends mediaprobe)"; fi
size=$(stat -c %s "$(deb mediaprobe)")
[ "$size" -lt 1048576 ] || fail "the mediaprobe package has $size bytes"

lintian --fail-on error "$work"/debs/*.deb >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt" >&2; fail "lintian finds errors"; }

# Unpacked together, the programs run and find the library.
for p in libmediaprobe0 mediaprobe; do dpkg-deb -x "$(deb $p)" "$work/root"; done
LD_LIBRARY_PATH="$work/root/usr/lib" "$work/root/usr/bin/mediaprobe" --version |
  grep -qx "mediaprobe $upstream" || fail "mediaprobe --version"

# The Python package, where this build has it.
if [ -n "$(sed -n 's/^python=//p' "$build/debian-extra.txt")" ]; then
  package python3-mediaprobe ./usr/lib/python3/dist-packages/mediaprobe/__init__.py \
    ./usr/lib/python3/dist-packages/mediaprobe/_install.py
  pyfiles=$(files python3-mediaprobe)
  grep -qE '^\./usr/lib/python3/dist-packages/mediaprobe/_mediaprobe\.cpython-[^/]+\.so$' <<<"$pyfiles" ||
    fail "the extension module is not in python3-mediaprobe"
  for d in "libmediaprobe0 (= $version)" "mediaprobe (= $version)" "python3 (>= "; do
    grep -qF "$d" <<<"$(depends python3-mediaprobe)" || fail "python3-mediaprobe: $(depends python3-mediaprobe)"
  done
  # Its byte-compiled files go with it, or a purge leaves __pycache__ behind.
  dpkg-deb -I "$(deb python3-mediaprobe)" prerm | grep -q 'py3clean -p python3-mediaprobe' ||
    fail "python3-mediaprobe removes no compiled files"
  dpkg-deb -x "$(deb python3-mediaprobe)" "$work/root"
  out=$(cd "$work" && LD_LIBRARY_PATH="$work/root/usr/lib" \
    PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
    'import mediaprobe; print(mediaprobe.__version__, mediaprobe._tool())') ||
    fail "the packaged Python package does not load"
  [ "$out" = "$upstream $work/root/usr/bin/mediaprobe" ] || fail "the Python package says: $out"
fi
echo "package_test: ok"

#!/usr/bin/env bash
# Makes the kit's Debian packages from a build tree, split as Debian splits a library:
#   libmediaprobe0      the shared library (the kit's FFmpeg inside it, static and hidden)
#   libmediaprobe-dev   headers, the CMake package, the pkg-config file
#   mediaprobe          the command-line tool, its manual page and bash completion
#   probeview           the demo window, its menu entry and icon
#   pkgsetup            the installer window and pkgsetup-cli
#   python3-mediaprobe  the Python package (when the build has it)
# Each is staged with `cmake --install --component`, its dependencies come from dpkg-shlibdeps
# and the packages of one build depend on each other with their exact version.
#   scripts/lib/debs.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
# Debian's revision of the package: the first of this version.
revision=1

extra() { sed -n "s/^$1=//p" "$build/debian-extra.txt"; }
upstream=$(extra version)
version="$upstream-$revision"
arch=$(dpkg --print-architecture)
maintainer="mediaprobe developers <mediaprobe@kestrova.org>"
# Dates in the packages are the last commit's, so that two builds of one tree make the same files.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
work=$(mktemp -d "${TMPDIR:-/tmp}/mp-debs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# stage COMPONENT PACKAGE: the component's files under $work/PACKAGE, stripped, with the
# package's documentation; no run path where the library lies in the system's own folder.
stage() {
  local dir="$work/$2"
  DESTDIR="$dir" cmake --install "$build" --prefix /usr --component "$1" --strip >/dev/null
  find "$dir" -type f \( -perm -u+x -o -name '*.so*' \) -exec sh -c \
    'for f; do if file -b "$f" | grep -q "^ELF"; then chrpath -d "$f" >/dev/null 2>&1 || true; fi; done' _ {} +
  mkdir -p "$dir/usr/share/doc/$2" "$dir/DEBIAN"
  sed "s/@YEAR@/$(date -u +%Y -d "@$epoch")/" \
    "$root/scripts/lib/debian-copyright" >"$dir/usr/share/doc/$2/copyright"
  {
    echo "mediaprobe ($version) unstable; urgency=medium"
    echo
    echo "  * Built from the kit's source tree."
    echo
    echo " -- $maintainer  $(date -u -R -d "@$epoch")"
  } | gzip -9n >"$dir/usr/share/doc/$2/changelog.Debian.gz"
  find "$dir" -type d -exec chmod 755 {} +
  find "$dir" -type f ! -perm -u+x -exec chmod 644 {} +
}

# shlibdeps PACKAGE: the libraries its ELF files need, as Debian packages, libmediaprobe0 at
# this very version.
shlibdeps() {
  local dir="$work/$1" elfs=() f
  while IFS= read -r -d '' f; do
    file -b "$f" | grep -q '^ELF' && elfs+=("$f")
  done < <(find "$dir/usr" -type f -print0)
  [ ${#elfs[@]} -gt 0 ] || return 0
  mkdir -p "$work/shlibs/debian"
  printf 'Source: mediaprobe\n\nPackage: %s\nArchitecture: any\n' "$1" >"$work/shlibs/debian/control"
  echo "libmediaprobe 0 libmediaprobe0 (= $version)" >"$work/shlibs/debian/shlibs.local"
  (cd "$work/shlibs" && dpkg-shlibdeps -O -l"$work/libmediaprobe0/usr/lib" "${elfs[@]}" 2>/dev/null) |
    sed -n 's/^shlibs:Depends=//p'
}

# control PACKAGE SECTION DEPENDS RECOMMENDS SUGGESTS SUMMARY < long description
control() {
  local dir="$work/$1" size
  size=$(du -sk --exclude=DEBIAN "$dir" | cut -f1)
  {
    echo "Package: $1"
    echo "Source: mediaprobe"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    [ -z "$3" ] || echo "Depends: $3"
    [ -z "$4" ] || echo "Recommends: $4"
    [ -z "$5" ] || echo "Suggests: $5"
    echo "Section: $2"
    echo "Priority: optional"
    echo "Description: $6"
    sed 's/^$/./; s/^/ /'
  } >"$dir/DEBIAN/control"
  (cd "$dir" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zxz --build "$dir" "$out/${1}_${version}_$arch.deb" >/dev/null
}

# join ITEM...: the items that are not empty, separated by ", ".
join() {
  local item text=""
  for item; do [ -z "$item" ] || text+="${text:+, }$item"; done
  echo "$text"
}

rm -f "$out"/*.deb

stage lib libmediaprobe0
echo "libmediaprobe 0 libmediaprobe0 (>= $upstream)" >"$work/libmediaprobe0/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$work/libmediaprobe0/DEBIAN/triggers"
chmod 644 "$work/libmediaprobe0/DEBIAN/"*
# The library carries FFmpeg on purpose: built from Debian's own source of the installed
# version, static and hidden, it starts in a millisecond where the shared FFmpeg first loads
# some 130 libraries; no program sees its names (the ffmpeg_linkage test).
mkdir -p "$work/libmediaprobe0/usr/share/lintian/overrides"
echo "libmediaprobe0: embedded-library libavutil [usr/lib/libmediaprobe.so.$upstream]" \
  >"$work/libmediaprobe0/usr/share/lintian/overrides/libmediaprobe0"
chmod 644 "$work/libmediaprobe0/usr/share/lintian/overrides/libmediaprobe0"
control libmediaprobe0 libs "$(join "$(shlibdeps libmediaprobe0)" "$(extra lib_depends)")" \
  "$(extra lib_recommends)" "" "media information kit: what media files and DVD volumes hold" <<'EOF'
libmediaprobe reports the container, streams, codecs, geometry and durations of
media files, reads the titles of DVD-Video volumes, lists the machine's codecs,
filters and devices and tells whether a file plays. Its FFmpeg, built for
probing only, is linked in and hidden from the programs that load it.

This package holds the shared library.
EOF

stage dev libmediaprobe-dev
control libmediaprobe-dev libdevel "libmediaprobe0 (= $version)" "" "" \
  "media information kit: development files" <<'EOF'
libmediaprobe reports what media files and DVD-Video volumes hold.

This package holds the C++20 headers, the CMake package
(find_package(mediaprobe)) and the pkg-config file.
EOF

stage tool mediaprobe
control mediaprobe video "$(shlibdeps mediaprobe)" "" "" \
  "what media files hold, and whether they play" <<'EOF'
mediaprobe reports the container, the streams, their codecs, geometry,
languages and durations of media files, as text or one JSON line per file, on
all processors for whole libraries; it reads DVD-Video titles, shows the filter
graph that plays a file and lists the machine's codecs, filters and devices.
EOF

if [ -x "$build/bin/probeview" ]; then
  stage probeview probeview
  control probeview video "$(join "$(shlibdeps probeview)" "$(extra lib_depends)")" "" "" \
    "window that shows what media files and DVD volumes hold" <<'EOF'
probeview is the demo window of the mediaprobe kit: a media file's report, the
titles of a DVD-Video volume, the machine's codecs, filters and devices and
their settings dialogs, in a Qt window.
EOF
fi

if [ -x "$build/bin/pkgsetup-cli" ]; then
  stage pkgsetup pkgsetup
  control pkgsetup devel "$(shlibdeps pkgsetup)" "" "wine" \
    "installer of the kit's Delphi packages into IDEs under Wine" <<'EOF'
pkgsetup compiles the kit's Delphi packages with each chosen IDE's command-line
compiler and registers them in the IDEs (Delphi 6 to 2009) of a Wine prefix, in
a window (pkgsetup) or from the command line (pkgsetup-cli).
EOF
fi

python=$(extra python)
if [ -n "$python" ]; then
  stage python python3-mediaprobe
  # Byte-compiled when installed and its compiled files removed before removal, as Debian's own
  # Python packages do: Python would otherwise leave the __pycache__ folders of its first import
  # behind after a purge.
  cat >"$work/python3-mediaprobe/DEBIAN/postinst" <<'EOF'
#!/bin/sh
set -e
if command -v py3compile >/dev/null 2>&1; then
	py3compile -p python3-mediaprobe
fi
EOF
  cat >"$work/python3-mediaprobe/DEBIAN/prerm" <<'EOF'
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
	py3clean -p python3-mediaprobe
else
	dpkg -L python3-mediaprobe | sed -En -e '/^(.*)\/(.+)\.py$/s,,rm "\1/__pycache__/\2".*,e'
	find /usr/lib/python3/dist-packages/ -type d -name __pycache__ -empty -print0 |
		xargs --null --no-run-if-empty rmdir
fi
EOF
  chmod 755 "$work/python3-mediaprobe/DEBIAN/postinst" "$work/python3-mediaprobe/DEBIAN/prerm"
  next="${python%%.*}.$((${python#*.} + 1))"
  control python3-mediaprobe python "$(join "$(shlibdeps python3-mediaprobe)" \
      "mediaprobe (= $version)" "python3 (>= $python~)" "python3 (<< $next)")" \
    "python3-dask, python3-distributed, python3-pandas" "" \
    "media information kit: Python package" <<'EOF'
The Python package mediaprobe: probe() reports what a media file holds,
probe_many() probes catalogues on the kit's worker processes, and
mediaprobe.dask spreads them over a Dask cluster.
EOF
fi
ls "$out"/*.deb

#!/usr/bin/env bash
# Installs every Debian package the kit needs to build, test and benchmark.
# Idempotent and quiet: it only calls apt-get when a package is missing, and then says so.
set -euo pipefail
. "$(dirname "$0")/lib/talk.sh"

packages=(
  build-essential cmake pkg-config ninja-build clang clang-format libclang-rt-14-dev
  # packaging: dpkg-shlibdeps (dpkg-dev), the ELF check of cpack (file)
  dpkg-dev file
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  # The kit's own FFmpeg (scripts/build-ffmpeg.sh): its assembler and the few libraries it links
  nasm libdav1d-dev libzvbi-dev zlib1g-dev
  libdvdread-dev dvdauthor
  # the catalogue (catalog/): its store
  libsqlite3-dev
  # the ISO image among the test discs
  genisoimage
  # bench/dvd_compare.sh times and checks mediaprobe dvd against it
  lsdvd
  libgsf-1-dev
  # peers that write and read compound files, for the storage and graph file tests
  msitools python3-olefile
  qt6-base-dev qt6-base-dev-tools libgl-dev xvfb xauth openbox
  wine64 wine
  time  # GNU time: the peak memory that bench/batch.sh prints
  # bench/startup.sh
  hyperfine mediainfo
  # bench/bytes_read.sh: the bytes each tool reads of a large file
  strace
  # Wine's Tahoma, the demo window's font
  fonts-wine
  # the JSON test that reads the tool's lines back as Python and jq read them
  python3 jq
  # locale sources, for the test that runs the tool under a German numeric locale
  locales
  # the Python package (python/): its headers, pybind11, Dask, and what its tests use
  python3-dev pybind11-dev python3-dask python3-distributed python3-pandas python3-pytest
  python3-psutil
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
talk setup-deps "installing ${#missing[@]} Debian packages, once for this machine: ${missing[*]}"
talk_wait setup-deps "reading the package lists" $SUDO apt-get update -qq
talk_wait setup-deps "downloading and installing (a few minutes on a fresh machine)" \
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
talk setup-deps "installed"

#!/usr/bin/env bash
# Installs every Debian package the kit needs to build, test and benchmark.
# Idempotent and quiet: it only calls apt-get when a package is missing, and then says so.
set -euo pipefail
. "$(dirname "$0")/lib/talk.sh"

packages=(
  build-essential cmake pkg-config ninja-build clang clang-format libclang-rt-14-dev
  # packaging (scripts/package.sh): dpkg-shlibdeps (dpkg-dev), ELF files found (file), run
  # paths taken out (chrpath), Debian's checks (lintian); man pages read (man-db)
  dpkg-dev file chrpath lintian man-db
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
  # remote media (platform/io): libcurl with OpenSSL; fsspec's HTTP files for the file object tests
  libcurl4-openssl-dev python3-fsspec python3-aiohttp python3-requests
  # the loopback servers of the remote-reading tests and bench/remote.sh (tests/servers/): nginx
  # run as a user process of its own, never the system's service; openssl makes their
  # certificates; node and npm run the S3 store (s3rver, installed below)
  nginx openssl curl
)
# node and npm: Debian's, unless a node with its own npm is already there.
if ! command -v npm >/dev/null; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The S3-compatible store of the tests, from npm's registry into the cache, at a pinned
# version; a machine without the registry skips the tests that need it.
install_s3rver() {
  local dir="${MP_S3RVER:-${XDG_CACHE_HOME:-$HOME/.cache}/mediaprobe/s3rver}" version=3.7.1
  [ -f "$dir/node_modules/s3rver/package.json" ] &&
    grep -q "\"version\": \"$version\"" "$dir/node_modules/s3rver/package.json" && return 0
  command -v npm >/dev/null || return 0
  mkdir -p "$dir"
  talk setup-deps "installing s3rver $version from npm into $dir"
  if ! (cd "$dir" && npm install --silent --no-audit --no-fund --prefix "$dir" "s3rver@$version" \
      >"$dir/npm.log" 2>&1); then
    talk setup-deps "could not install s3rver (see $dir/npm.log): the S3 tests will skip"
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  install_s3rver
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
  # A fresh Debian has no sudo: say what to do rather than "sudo: command not found".
  if ! command -v sudo >/dev/null; then
    talk setup-deps "${#missing[@]} Debian packages are missing (${missing[*]}) and sudo is not" \
      "installed: run scripts/setup-deps.sh as root once"
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
talk setup-deps "installing ${#missing[@]} Debian packages, once for this machine: ${missing[*]}"
talk_wait setup-deps "reading the package lists" $SUDO apt-get update -qq
# Installing nginx starts its service (on port 80 of every address) unless policy-rc.d says
# no: the tests run their own nginx on loopback, so the system's is kept from starting.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ " ${missing[*]} " == *" nginx "* ]] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
  trap '$SUDO rm -f "$policy"' EXIT
fi
talk_wait setup-deps "downloading and installing (a few minutes on a fresh machine)" \
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ "$own_policy" = 1 ]; then
  $SUDO rm -f "$policy"
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
  fi
fi
talk setup-deps "installed"
install_s3rver

#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the service need.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  nlohmann-json3-dev libboost-dev libre2-dev libpugixml-dev
  libssl-dev libcurl4-openssl-dev libssh-dev
  # tests and benchmarks only (the cloud stand-in's HTTPS server is cpp-httplib)
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  openssl ca-certificates openssh-server openssh-client python3 util-linux e2fsprogs
  # the libFuzzer targets (tools/fuzz.sh): clang and its fuzzer runtime
  clang-14 libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

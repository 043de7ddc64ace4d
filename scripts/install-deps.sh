#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine, then fetches JUCE.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
    g++ cmake ninja-build pkg-config dpkg-dev ccache
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libpng-dev libjpeg-dev zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev
    fonts-dejavu-core
    # tests
    libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-apps imagemagick jalv jackd2 python3 xdotool x11-utils openbox
    # fuzzing (README)
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$top/scripts/fetch-juce.sh"

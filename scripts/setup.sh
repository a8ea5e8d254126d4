#!/usr/bin/env bash
# Installs the Debian packages the build, the bench and the tests need; only what is missing.
set -euo pipefail
packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-image-formats-plugins qt6-translations-l10n
    libnanoflann-dev libgif-dev libpng-dev nlohmann-json3-dev
    libtorch-dev libopenblas0-openmp
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev libomp-dev clang-format-14 clang-tidy-14
    xvfb xauth xdotool x11-utils imagemagick
    fonts-noto-cjk
    python3-numpy python3-scipy python3-pil python3-pytest
    python3-venv python3-pip python3-setuptools python3-wheel
    help2man dpkg-dev file lintian
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

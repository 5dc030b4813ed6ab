#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need
# (clang and its runtimes for the fuzz harnesses of scripts/fuzz.sh; clang-format
# for scripts/check-format.sh; Qt's Chinese translations for its own dialogs;
# the X headers for the check of a compositing window manager; openbox, the
# window manager the layout tests maximise the window under).
set -euo pipefail
PKGS=(build-essential cmake ninja-build qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
      qt6-svg-dev libqt6svg6 libtinygltf-dev nlohmann-json3-dev libstb-dev libgtest-dev
      xvfb xauth libgl1-mesa-dri fonts-wqy-microhei fonts-dejavu-core python3 python3-numpy python3-pandas
      libgif-dev nodejs clang libclang-rt-14-dev clang-format-14 qt6-translations-l10n libxcb1-dev
      openbox)
# Debian's npm package, unless an npm is there already: a Node.js that brings
# its own npm conflicts with that package.
command -v npm >/dev/null 2>&1 || PKGS+=(npm)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ "${ORV_FORCE_APT:-0}" != 1 ]; then
  echo "install-deps: all packages present"
else
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${PKGS[@]}"
fi

# The Khronos glTF validator checks the generated model files (ctest
# view_assets_validate); it comes from npm into tools/assets/node_modules.
if command -v npm >/dev/null 2>&1; then
  (cd "$(dirname "$0")/../tools/assets" && npm ci --no-audit --no-fund)
else
  echo "install-deps: npm missing, the model file validation test will fail" >&2
fi

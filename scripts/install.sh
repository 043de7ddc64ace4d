#!/usr/bin/env bash
# Installs the dependencies, builds, and installs the plug-ins and the app for the current user.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"

art="$top/build/Kestrune_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.local/bin"
rm -rf "$HOME/.vst3/Kestrune.vst3" "$HOME/.lv2/Kestrune.lv2"
cp -a "$art/VST3/Kestrune.vst3" "$HOME/.vst3/"
cp -a "$art/LV2/Kestrune.lv2" "$HOME/.lv2/"
install -m 755 "$art/Standalone/Kestrune" "$HOME/.local/bin/Kestrune"
echo "Installed: ~/.vst3/Kestrune.vst3, ~/.lv2/Kestrune.lv2, ~/.local/bin/Kestrune"

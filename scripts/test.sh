#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# The preset-recall handshake against a real audio thread, and the state saved and restored on a host
# thread beside A/B, undo and redo, under ThreadSanitizer (its own tree).
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TSAN=ON "${launcher[@]}" >/dev/null
cmake --build "$top/build-tsan" --target kestrune_recall_stress kestrune_state_stress kestrune_exit_with_check --parallel "$(nproc)"
TSAN_OPTIONS="halt_on_error=1" "$top/build-tsan/tests/tsan/kestrune_recall_stress"
TSAN_OPTIONS="halt_on_error=1" "$top/build-tsan/tests/tsan/kestrune_state_stress"
# Returning from main while an update check waits on a server that never answers.
TSAN_OPTIONS="halt_on_error=1" "$top/build-tsan/tests/stall/kestrune_exit_with_check" silent

ctest --test-dir "$top/build" --output-on-failure -j "$(nproc)" --timeout 600

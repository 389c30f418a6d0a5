#!/usr/bin/env bash
# Configures and builds Quillo in ./build (extra arguments go to CMake).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake -S . -B build -G Ninja "$@"
cmake --build build --parallel "$(nproc)"

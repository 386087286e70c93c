#!/usr/bin/env bash
# Sets up, builds and starts Jotta.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Ninja for a new build folder; one configured before keeps its generator.
CMAKE_GENERATOR=Ninja cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target jotta
exec ./build/Jotta/jotta "$@"

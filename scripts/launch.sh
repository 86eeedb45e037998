#!/usr/bin/env bash
# Installs what building and running the programs needs and this machine lacks (not the tests'
# tools: scripts/check.sh installs those), builds tandel and tandel-cli in build/ (without the
# tests and benchmarks) and starts the window program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTANDEL_BUILD_TESTS=OFF -DTANDEL_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target tandel tandel-cli
if [ -x build/app/tandel ]; then
  exec build/app/tandel "$@"
else
  exec build/cli/tandel-cli --help
fi

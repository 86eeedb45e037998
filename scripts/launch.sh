#!/usr/bin/env bash
# Installs what is missing, builds in build/ and starts the window program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
if [ -x build/app/tandel ]; then
  exec build/app/tandel
else
  exec build/cli/tandel-cli --help
fi

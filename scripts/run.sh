#!/usr/bin/env bash
# Installs what the build needs, builds the release binary and starts the server on stdin/stdout.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
cmake --preset release >&2
cmake --build --preset release -j "$(nproc)" >&2
exec ./build/release/src/server/qelvok-server "$@"

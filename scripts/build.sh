#!/usr/bin/env bash
# Configures and builds one preset (release, asan or tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
# ccache keys on paths relative to the tree, so another clone of the tree
# (as CI makes) reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"

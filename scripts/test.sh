#!/usr/bin/env bash
# Builds and runs every test. With presets as arguments (release, asan, tsan)
# runs those builds; without, the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(release)
for preset in "${presets[@]}"; do
  echo "== $preset build"
  bash scripts/build.sh "$preset"
  echo "== $preset tests"
  runner=()
  # TSan needs a fixed address space layout on kernels with large mmap randomisation.
  [ "$preset" = tsan ] && command -v setarch >/dev/null && runner=(setarch "$(uname -m)" -R)
  "${runner[@]}" ctest --preset "$preset" -j "$(nproc)" --timeout 300
done

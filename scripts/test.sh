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
  # Tests use state folders of their own. One that forgets would write to the
  # default folder: the tripwire takes its place, and anything found there,
  # or a /var/lib/zenta that was not there before, fails the run.
  tripwire="$PWD/build/$preset/default-state-tripwire"
  rm -rf "$tripwire"
  had_var_lib=no
  [ -e /var/lib/zenta ] && had_var_lib=yes
  ZENTA_STATE_DIR="$tripwire" XDG_STATE_HOME="$tripwire/xdg" \
    "${runner[@]}" ctest --preset "$preset" -j "$(nproc)" --timeout 300
  if [ -e "$tripwire" ]; then
    echo "tests wrote to the default state folder (they must use their own):" >&2
    find "$tripwire" -maxdepth 3 >&2
    exit 1
  fi
  if [ "$had_var_lib" = no ] && [ -e /var/lib/zenta ]; then
    echo "tests made /var/lib/zenta (they must use state folders of their own)" >&2
    exit 1
  fi
done

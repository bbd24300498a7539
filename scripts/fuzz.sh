#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each one for
# a bounded time (FUZZ_SECONDS, default 20) on a copy of its seed corpus
# (fuzz/corpus/<name>). Skips cleanly when clang is not installed. A crash
# leaves its input in build/fuzz/artifacts and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz: clang not found, skipping"
  exit 0
fi

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
seconds="${FUZZ_SECONDS:-20}"
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZENTA_BUILD_FUZZ=ON -DZENTA_BUILD_TESTS=OFF -DZENTA_BUILD_BENCH=OFF >/dev/null
targets=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\).*/\1/p')
if [ -z "$targets" ]; then
  echo "fuzz: no fuzz targets configured" >&2
  exit 1
fi
cmake --build "$build" -j 2 --target $targets

mkdir -p "$build/artifacts"
for target in $targets; do
  name="${target#fuzz_}"
  work="$build/corpus/$name"
  rm -rf "$work"
  mkdir -p "$work"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  exe=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  echo "== $target for ${seconds}s"
  log="$build/$name.log"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work" >"$log" 2>&1; then
    tail -n 12 "$log"
  else
    status=$?
    tail -n 60 "$log" >&2
    echo "fuzz: $target failed (exit $status); inputs in $build/artifacts" >&2
    exit 1
  fi
done
echo "fuzz: all targets ran clean"

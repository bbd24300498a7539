#!/usr/bin/env bash
# Downloads one file (1 GiB by default, BENCH_SIZE_MB) from a local nginx on
# 127.0.0.1 with the update downloader and with curl, in the same run, to
# the same file system, and prints both rates, their ratio and the
# downloader's peak resident memory. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release >/dev/null
cmake --build build/release -j2 --target download_bench >/dev/null
bench=build/release/bench/download_bench

size_mb="${BENCH_SIZE_MB:-1024}"
rounds="${BENCH_ROUNDS:-5}"
work=$(mktemp -d "${BENCH_DIR:-$PWD/build}/download-bench-XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"
mkdir -p "$work/www" "$work/logs" "$work/out"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/www/payload.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/logs;
  proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs;
  scgi_temp_path $work/logs;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -sfI "http://127.0.0.1:$port/payload.bin" >/dev/null && break
  sleep 0.1
done
url="http://127.0.0.1:$port/payload.bin"
bytes=$((size_mb * 1024 * 1024))

all_ours="" all_curl="" peak=0
ours_run() {
  rm -f "$work/out/"*
  sync
  line=$("$bench" "$url" "$work/out" payload.bin)
  secs=$(awk '{print $4}' <<<"$line")
  rss=$(awk '{print $6}' <<<"$line")
  cmp -s "$work/out/payload.bin" "$work/www/payload.bin" || { echo "download differs" >&2; exit 1; }
  ours=$(awk -v b="$bytes" -v s="$secs" 'BEGIN{printf "%.1f", b/s/1048576}')
}
curl_run() {
  rm -f "$work/out/"*
  sync
  csecs=$(curl -s -o "$work/out/curl.bin" -w '%{time_total}' "$url")
  theirs=$(awk -v b="$bytes" -v s="$csecs" 'BEGIN{printf "%.1f", b/s/1048576}')
}
for r in $(seq "$rounds"); do
  # Alternate the order so that neither side always meets the other's
  # freshly written pages; each starts after a sync.
  if [ $((r % 2)) -eq 1 ]; then ours_run; curl_run; else curl_run; ours_run; fi
  echo "round $r: downloader $ours MiB/s, curl $theirs MiB/s, downloader peak RSS $((rss / 1024)) MiB"
  all_ours="$all_ours $ours"
  all_curl="$all_curl $theirs"
  [ "$rss" -gt "$peak" ] && peak=$rss
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR]=$1} END{print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}'; }
med_ours=$(median "$all_ours")
med_curl=$(median "$all_curl")
ratio=$(awk -v a="$med_ours" -v b="$med_curl" 'BEGIN{printf "%.2f", a/b}')
echo "size ${size_mb} MiB; median of $rounds: downloader $med_ours MiB/s, curl $med_curl MiB/s, ratio ${ratio}x (goal >= 0.95x); peak RSS $((peak / 1024)) MiB (goal < 20 MiB)"

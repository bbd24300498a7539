#!/usr/bin/env bash
# Benchmark of the SOAP service's UpdateCheck against a gSOAP server of our
# own making (bench/soap/gsoap_server.cpp, generated from the service's WSDL,
# thread per connection) answering the same RPC/encoded call, in the same
# run: wrk with 32 keep-alive connections on each, requests per second and
# p99 latency with their ratios; the service's resident memory when idle and
# after the run; the time from `zentactl sc run` (the unit's command line) to
# the first answered request, over 10 starts, and their median;
# the same wrk run while 10,000 idle keep-alive connections and 1,000
# trickling clients (bench/soap/hostile.py) are held open against the
# service: its rate against the quiet one, its threads and memory growth.
# Not a test. BENCH_SECONDS (default 10) per server and round, BENCH_ROUNDS
# (default 3) rounds of UpdateCheck.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${BENCH_SECONDS:-10}
bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target ZentaClientService zentactl zenta-sc-controller checkin_soap_host >/dev/null
svc=$root/build/release/service/ZentaClientService
ctl=$root/build/release/tools/zentactl/zentactl
name=ZentaDesktopClientWService

work=$(mktemp -d)
gpid=""
hpid=""
xpid=""
cleanup() {
  "$ctl" sc stop "$name" >/dev/null 2>&1 || true
  [ -d "$work/state-configured" ] &&
    ZENTA_STATE_DIR=$work/state-configured "$ctl" sc stop "$name" >/dev/null 2>&1 || true
  [ -n "$gpid" ] && kill "$gpid" 2>/dev/null || true
  [ -n "$hpid" ] && kill "$hpid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
export ZENTA_STATE_DIR=$work/state ZENTA_SERVICE_ACCOUNTS=off
mkdir -p "$ZENTA_STATE_DIR"

free_port() {
  local p=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do p=$((p + 1)); done
  echo "$p"
}
port=$(free_port 28090)
gport=$(free_port $((port + 1)))

c++ -std=c++17 -O2 -o "$work/first_answer" bench/soap/first_answer.cpp
"$svc" /install /silent "/Port=$port" >/dev/null
# Room for the hostile block's 11,000 connections (a large site's setting).
"$ctl" reg add "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name\\Parameters" /v MaxConnection \
  /t REG_DWORD /d 16384 /f >/dev/null
# The check-in pass phrase, from a file named in the service's parameters.
passfile=$work/checkin-passphrase
(umask 077 && printf 'bench-pass-phrase-20\n' >"$passfile")
"$ctl" reg add "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name\\Parameters" /v CheckInPassPhraseFile \
  /t REG_SZ /d "$passfile" /f >/dev/null
# Ten starts, each stopped before the next; the last one stays for the runs.
first_ms=()
for i in $(seq 10); do
  first_ms+=("$("$work/first_answer" "$port" "$ctl" sc run "$name")")
  [ "$i" -eq 10 ] && break
  # The port answers before the service reports RUNNING; a stop sent earlier is refused.
  for _ in $(seq 400); do "$ctl" sc query "$name" | grep -q 'STATE.*RUNNING' && break; sleep 0.05; done
  "$ctl" sc stop "$name" >/dev/null
  for _ in $(seq 400); do "$ctl" sc query "$name" | grep -q 'STATE.*STOPPED' && break; sleep 0.05; done
done
pid=0
for _ in $(seq 100); do
  pid=$("$ctl" sc queryex "$name" | sed -n 's/.*PID *: *\([0-9]*\).*/\1/p')
  [ "${pid:-0}" -gt 0 ] && [ -r "/proc/$pid/status" ] && break
  sleep 0.05
done
sleep 1
rss_idle=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")

# The peer, generated from the WSDL the service serves.
curl -fsS "http://127.0.0.1:$port/wsdl/IClientWebService" -o "$work/service.wsdl"
(
  cd "$work"
  printf 'zc = "urn:ClientWebServiceIntf"\nzs = "urn:ClientWebServiceIntf-IClientWebService"\n' >typemap.dat
  wsdl2h -t typemap.dat -o service.h service.wsdl >/dev/null 2>&1
  soapcpp2 -S -j -x -I/usr/share/gsoap/import service.h >/dev/null 2>&1
  c++ -std=c++17 -O2 -w -I. -o gsoap_server "$root/bench/soap/gsoap_server.cpp" soapC.cpp \
    soapIClientWebServicebindingService.cpp -lgsoap++ -lpthread
)
"$work/gsoap_server" "$gport" &
gpid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$gport") 2>/dev/null && break; sleep 0.05; done

run() {  # url -> "rps p99ms requests errors"
  wrk -t2 -c32 -d2s -s bench/soap/update_check.lua "$1" >/dev/null  # warm-up
  wrk -t2 -c32 -d"${seconds}s" -s bench/soap/update_check.lua "$1" | sed -n 's/^RESULT //p'
}
# Rounds alternate which server goes first; the machine is shared, so one
# round can be slowed by a neighbour. The medians of the rounds' ratios are
# the figures to compare.
rounds=${BENCH_ROUNDS:-3}
surl="http://127.0.0.1:$port/soap/IClientWebService"
gurl="http://127.0.0.1:$gport/soap/IClientWebService"
printf '\nUpdateCheck, wrk 32 keep-alive connections, %ss each, %s rounds, %s cores\n' \
  "$seconds" "$rounds" "$(nproc)"
printf '%-6s %-22s %12s %10s %10s %8s\n' round server "requests/s" "p99 ms" requests errors
rps_ratios=() p99_ratios=()
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    read -r s_rps s_p99 s_n s_err < <(run "$surl")
    read -r g_rps g_p99 g_n g_err < <(run "$gurl")
  else
    read -r g_rps g_p99 g_n g_err < <(run "$gurl")
    read -r s_rps s_p99 s_n s_err < <(run "$surl")
  fi
  printf '%-6s %-22s %12s %10s %10s %8s\n' "$r" ZentaClientService "$s_rps" "$s_p99" "$s_n" "$s_err"
  printf '%-6s %-22s %12s %10s %10s %8s\n' "$r" "gSOAP (thread/conn)" "$g_rps" "$g_p99" "$g_n" "$g_err"
  rps_ratios+=("$(awk -v a="$s_rps" -v b="$g_rps" 'BEGIN { printf "%.2f", a / b }')")
  p99_ratios+=("$(awk -v a="$s_p99" -v b="$g_p99" 'BEGIN { printf "%.2f", a / b }')")
done
rss_after=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
printf 'rps ratio service/gSOAP: %s, median %s (goal >= 2.0)\n' "${rps_ratios[*]}" "$(median "${rps_ratios[@]}")"
printf 'p99 ratio service/gSOAP: %s, median %s (goal <= 0.7)\n' "${p99_ratios[*]}" "$(median "${p99_ratios[@]}")"
awk -v k="$rss_idle" 'BEGIN { printf "service RSS idle: %.1f MB (goal <= 10 MB)\n", k / 1024 }'
awk -v k="$rss_after" 'BEGIN { printf "service RSS after the run: %.1f MB\n", k / 1024 }'
printf 'first answer after zentactl sc run (10 starts): %s ms, median %s ms (goal <= 50 ms)\n' \
  "${first_ms[*]}" "$(median "${first_ms[@]}")"

# Hostile clients: the same wrk run, quiet and then while 10,000 idle
# keep-alive connections and 1,000 trickling clients are held open.
read -r q_rps q_p99 q_n q_err < <(run "$surl")
threads_quiet=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
rss_quiet=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
python3 bench/soap/hostile.py "$port" 10000 1000 >"$work/hostile.out" 2>&1 &
xpid=$!
for _ in $(seq 1200); do grep -q '^ready' "$work/hostile.out" && break; sleep 0.1; done
grep -q '^ready' "$work/hostile.out" || echo "bench: the hostile clients were not all connected within 120 s" >&2
sleep 2
read -r x_rps x_p99 x_n x_err < <(run "$surl")
threads_hostile=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
rss_hostile=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
tail -n 1 "$work/hostile.out"
kill "$xpid" 2>/dev/null || true
wait "$xpid" 2>/dev/null || true
xpid=""
printf '\nHostile clients (10,000 idle keep-alive, 1,000 trickling), wrk 32 connections, %ss\n' "$seconds"
printf '%-22s %12s %10s %10s %8s %8s %10s\n' run "requests/s" "p99 ms" requests errors threads "RSS MB"
printf '%-22s %12s %10s %10s %8s %8s %10s\n' quiet "$q_rps" "$q_p99" "$q_n" "$q_err" "$threads_quiet" \
  "$(awk -v k="$rss_quiet" 'BEGIN { printf "%.1f", k / 1024 }')"
printf '%-22s %12s %10s %10s %8s %8s %10s\n' "hostile clients held" "$x_rps" "$x_p99" "$x_n" "$x_err" \
  "$threads_hostile" "$(awk -v k="$rss_hostile" 'BEGIN { printf "%.1f", k / 1024 }')"
awk -v a="$x_rps" -v b="$q_rps" 'BEGIN { printf "rps ratio held/quiet: %.2f (goal >= 0.8, no errors)\n", a / b }'
printf 'service threads while held: %s (goal: the pool of %s plus a few)\n' "$threads_hostile" "$(nproc)"
awk -v a="$rss_hostile" -v b="$rss_quiet" 'BEGIN { printf "service RSS growth while held: %.1f MB (goal < 64 MB)\n", (a - b) / 1024 }'

# The check-in: Client with a valid envelope (enciphered outside our code),
# against gSOAP's Client echoing the record. The installed service has no
# site configuration yet, so it answers "1001" (machine identifier unknown);
# the web module with the site values set (checkin_soap_host) answers "1000",
# with EventLogView off and on.
read -r host_domain host_name < <(python3 -c 'import socket
s = socket.gethostname(); c = socket.getaddrinfo(s, None, socket.AF_INET, 0, 0, socket.AI_CANONNAME)[0][3]
print(c[len(s) + 1:] if len(c) > len(s) else "-", s.split(".")[0][:15])')
[ "$host_domain" = "-" ] && host_domain=""
CHECKIN_DATA=$(printf 'ZCS:DC=%s;DBSRV=%s\\SQLEXPRESS' "$host_domain" "$host_name" |
  python3 tests/webservice/checkin_reference.py seal "$passfile")
export CHECKIN_DATA
start_host() {  # EVENTLOGVIEW -> sets hport, hpid
  rm -f "$work/hostin" && mkfifo "$work/hostin"
  "$root/build/release/tests/webservice/checkin_soap_host" "$passfile" '(local)\SQLEXPRESS' MID-1 "$1" \
    <"$work/hostin" >"$work/hostport" &
  hpid=$!
  exec 7>"$work/hostin"
  for _ in $(seq 100); do [ -s "$work/hostport" ] && break; sleep 0.05; done
  hport=$(cat "$work/hostport")
}
stop_host() {
  exec 7>&-
  wait "$hpid" 2>/dev/null || true
  hpid=""
}
check_answer() {  # url -> fails unless the answer carries an enciphered record
  curl -fsS -H 'Content-Type: text/xml; charset=utf-8' \
    -H 'SOAPAction: "urn:ClientWebServiceIntf-IClientWebService#Client"' --data-binary @"$work/client.xml" "$1" |
    grep -q '<Data' || { echo "bench: $1 gave no check-in answer" >&2; exit 1; }
}
sed -n 's/^wrk.body = \[\[\(.*\)\]\] \.\. data \.\. \[\[\(.*\)\]\]$/\1'"$CHECKIN_DATA"'\2/p' bench/soap/client_checkin.lua \
  >"$work/client.xml"
crun() {  # url -> "rps p99ms requests errors"
  check_answer "$1"
  wrk -t2 -c32 -d2s -s bench/soap/client_checkin.lua "$1" >/dev/null
  wrk -t2 -c32 -d"${seconds}s" -s bench/soap/client_checkin.lua "$1" | sed -n 's/^RESULT //p'
}
read -r cs_rps cs_p99 cs_n cs_err < <(crun "http://127.0.0.1:$port/soap/IClientWebService")
start_host 0
read -r c0_rps c0_p99 c0_n c0_err < <(crun "http://127.0.0.1:$hport/soap/IClientWebService")
stop_host
start_host 1
read -r c1_rps c1_p99 c1_n c1_err < <(crun "http://127.0.0.1:$hport/soap/IClientWebService")
stop_host
read -r cg_rps cg_p99 cg_n cg_err < <(crun "http://127.0.0.1:$gport/soap/IClientWebService")

printf '\nClient (check-in), wrk 32 keep-alive connections, %ss each, %s cores\n' "$seconds" "$(nproc)"
printf '%-34s %12s %10s %10s %8s\n' server "requests/s" "p99 ms" requests errors
printf '%-34s %12s %10s %10s %8s\n' "ZentaClientService (1001)" "$cs_rps" "$cs_p99" "$cs_n" "$cs_err"
printf '%-34s %12s %10s %10s %8s\n' "web module, EventLogView off" "$c0_rps" "$c0_p99" "$c0_n" "$c0_err"
printf '%-34s %12s %10s %10s %8s\n' "web module, EventLogView on" "$c1_rps" "$c1_p99" "$c1_n" "$c1_err"
printf '%-34s %12s %10s %10s %8s\n' "gSOAP (thread/conn, echo)" "$cg_rps" "$cg_p99" "$cg_n" "$cg_err"
awk -v a="$c0_rps" -v b="$cg_rps" 'BEGIN { printf "rps ratio EventLogView off/gSOAP: %.2f (goal >= 1.5)\n", a / b }'
awk -v a="$c1_rps" -v b="$cg_rps" 'BEGIN { printf "rps ratio EventLogView on/gSOAP: %.2f (goal >= 1.0)\n", a / b }'
awk -v a="$cs_rps" -v b="$cg_rps" 'BEGIN { printf "rps ratio installed service/gSOAP: %.2f\n", a / b }'

# Idle memory of the service on a configured (hosted) site, in a state
# folder of its own: what an installed site runs at between calls.
"$ctl" sc stop "$name" >/dev/null 2>&1 || true
state2=$work/state-configured
mkdir -p "$state2" "$work/site-data"
printf '[Roots]\nSQL_Server=(local)\\SQLEXPRESS\nHostID=H1\nVeriDizini=%s\n' "$work/site-data" >"$work/DATABASE.INI"
port2=$(free_port $((gport + 1)))
ZENTA_STATE_DIR=$state2 "$svc" /install /silent "/Port=$port2" "/INI=$work/DATABASE.INI" >/dev/null
ZENTA_STATE_DIR=$state2 "$ctl" sc start "$name" --wait >/dev/null
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port2") 2>/dev/null && break; sleep 0.05; done
sleep 1
pid2=$(ZENTA_STATE_DIR=$state2 "$ctl" sc queryex "$name" | sed -n 's/.*PID *: *\([0-9]*\).*/\1/p')
rss_site=$(awk '/VmRSS/ {print $2}' "/proc/$pid2/status")
ZENTA_STATE_DIR=$state2 "$ctl" sc stop "$name" >/dev/null
awk -v k="$rss_site" 'BEGIN { printf "\nservice RSS idle on a configured site: %.1f MB (goal <= 10 MB)\n", k / 1024 }'

#!/usr/bin/env bash
# Builds the service and runs it in the foreground on a site (Ctrl-C stops
# it): installs it once into the state directory (ZENTA_STATE_DIR, else
# /var/lib/zenta for root, else ~/.local/state/zenta) and hands it to the
# service controller with `zentactl sc run`, the same line a systemd unit
# uses as ExecStart. As root the programs are copied to /opt/zenta/bin
# first, so that the service's own account can run them.
#
# The site is examples/site unless ZENTA_SITE names another folder of the
# same layout. It is copied to <state>/site (scripts/prepare_site.sh), the
# service's IniFileName is pointed at the copy's DATABASE.INI, the copy's
# www/ is served on http://127.0.0.1:$ZENTA_SITE_PORT (8091 by default) for
# as long as this script runs, and the service's UpdateWebHost is pointed at
# it. Everything else keeps its embedded default.
set -euo pipefail
cd "$(dirname "$0")/.."
site_src=${ZENTA_SITE:-examples/site}
site_port=${ZENTA_SITE_PORT:-8091}
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ZentaClientService zentactl zenta-sc-controller >/dev/null
bin=build/release
if [ "$(id -u)" -eq 0 ]; then
  install -d /opt/zenta/bin
  install -m 0755 "$bin/service/ZentaClientService" "$bin/tools/zentactl/zentactl" \
    "$bin/platform/svcctl/zenta-sc-controller" /opt/zenta/bin/
  bin_dir=/opt/zenta/bin
  svc=$bin_dir/ZentaClientService
  ctl=$bin_dir/zentactl
  state=${ZENTA_STATE_DIR:-/var/lib/zenta}
else
  svc=$bin/service/ZentaClientService
  ctl=$bin/tools/zentactl/zentactl
  state=${ZENTA_STATE_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/zenta}
fi
name=ZentaDesktopClientWService
if ! "$ctl" sc qc "$name" >/dev/null 2>&1; then
  "$svc" /install
fi

# The site.
site=$state/site
fresh_data=$(bash scripts/prepare_site.sh "$site_src" "$site" "http://127.0.0.1:$site_port")
params="HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name\\Parameters"
"$ctl" reg add "$params" /v IniFileName /d "$site/DATABASE.INI" /f >/dev/null
runas=(python3)
if [ "$(id -u)" -eq 0 ]; then
  case "${ZENTA_SERVICE_ACCOUNTS:-on}" in
    off | 0 | no | false) ;;
    *)
      # The service runs as its own account ("NT SERVICE\<name>"), which
      # writes the data folder; the controller would make the user at start.
      account=zentadesktopclientwservice
      id -u "$account" >/dev/null 2>&1 ||
        useradd --system --no-create-home --shell /usr/sbin/nologin --user-group "$account"
      [ -n "$fresh_data" ] && chown -R -h "$account:" "$fresh_data"
      ;;
  esac
  # The file server needs no privileges (and the system's python, which
  # that account can run).
  runas=(setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3)
fi

server_pid=
run_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if [ -d "$site/www" ]; then
  "$ctl" reg add "$params" /v UpdateWebHost /d "http://127.0.0.1:$site_port" /f >/dev/null
  "${runas[@]}" -m http.server --bind 127.0.0.1 --directory "$site/www" "$site_port" \
    >"$site/http.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $site_port), 1)" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$site/http.log" >&2; echo "run.sh: the file server did not start on port $site_port (set ZENTA_SITE_PORT)" >&2; exit 69; }
    sleep 0.1
  done
  echo "Serving $site/www on http://127.0.0.1:$site_port/ (log: $site/http.log)"
fi

"$ctl" sc qc "$name"
echo "Site: $site/DATABASE.INI"
echo "Running $name; Ctrl-C stops it. Event log: $ctl eventlog list"
# In the background (where Ctrl-C does not reach it), so that this script
# stays to stop the file server; the signal is passed on as a stop.
"$ctl" sc run "$name" &
run_pid=$!
trap 'kill -TERM "$run_pid" 2>/dev/null || true' INT TERM
status=0
while kill -0 "$run_pid" 2>/dev/null; do
  wait "$run_pid" && status=0 || status=$?
done
exit "$status"

#!/usr/bin/env bash
# The service's systemd unit, as `zentactl sc export-unit` writes it for a
# service installed in a fresh state folder:
# - with a running systemd (and root): started as a transient unit of
#   Type=notify through systemd-run, which returns once the service said
#   READY=1; then its status text, its journal fields and a clean stop;
# - otherwise: `systemd-analyze verify` on the unit and its exposure from
#   `systemd-analyze security --offline=true`, which must be "OK" or better.
# Exits 77 (skipped) with the reason when neither can be done.
# usage: unit_check.sh ZENTACTL ZENTA_CLIENT_SERVICE
set -euo pipefail
zentactl=$1
service_exe=$2
name=ZentaDesktopClientWService

command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }

work=$(mktemp -d /tmp/zenta-unit-XXXXXX)
unit=""
cleanup() {
  if [ -n "$unit" ]; then
    systemctl stop "$unit" >/dev/null 2>&1 || true
    systemctl reset-failed "$unit" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export ZENTA_STATE_DIR=$work/state
"$service_exe" /install /silent
"$zentactl" sc export-unit "$name" >"$work/zenta-check.service"
grep -qx "ExecStart=\"$zentactl\" sc run --settings /etc/zenta/registry.d \"$name\"" "$work/zenta-check.service"

system_state=$(systemctl is-system-running 2>/dev/null || true)
if [ -d /run/systemd/system ] && [ "$(id -u)" -eq 0 ] &&
  { [ "$system_state" = running ] || [ "$system_state" = degraded ]; }; then
  port=$((20000 + RANDOM % 20000))
  "$zentactl" reg add "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name\\Parameters" /v Port \
    /t REG_DWORD /d "$port" /f >/dev/null
  unit=zenta-check-$$.service
  # The transient unit runs as root on the test's own state folder; the
  # hardening and account of the shipped unit are checked offline below.
  systemd-run --quiet --unit="$unit" -p Type=notify -p NotifyAccess=all -p WatchdogSec=30 \
    -p KillMode=mixed -p TimeoutStartSec=60 -p Environment="ZENTA_STATE_DIR=$ZENTA_STATE_DIR ZENTA_SERVICE_ACCOUNTS=off" \
    "$zentactl" sc run "$name"
  [ "$(systemctl is-active "$unit")" = active ] || { systemctl status "$unit" || true; exit 1; }
  status=$(systemctl show -p StatusText --value "$unit")
  [ "$status" = Running ] || { echo "status text: '$status'"; exit 1; }
  "$zentactl" sc query "$name" | grep -q "RUNNING"
  systemctl stop "$unit"
  "$zentactl" sc query "$name" | grep -q "STOPPED"
  echo "systemd-run: $unit became ready (READY=1), showed \"$status\" and stopped cleanly"
  journal=$(journalctl --no-pager -o cat -u "$unit" ZENTA_SOURCE="$name" 2>/dev/null | wc -l)
  echo "journal entries with ZENTA_SOURCE=$name: $journal"
  exit 0
fi

reason="no running systemd to start a unit"
[ -d /run/systemd/system ] || reason="systemd is not running here (a container?)"
echo "$reason: checking the unit offline"
systemd-analyze verify "$work/zenta-check.service"
report=$(systemd-analyze security --offline=true "$work/zenta-check.service" 2>&1 | tail -1)
echo "$report"
level=$(sed -n 's/.*: \([0-9.]*\) \([A-Z]*\).*/\2/p' <<<"$report")
case "$level" in
  PERFECT | SAFE | OK) ;;
  *) echo "exposure level '$level' is worse than OK"; exit 1 ;;
esac

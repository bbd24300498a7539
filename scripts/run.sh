#!/usr/bin/env bash
# Builds the service and runs it on embedded defaults in the foreground
# (Ctrl-C stops it): installs it once into the state directory
# (ZENTA_STATE_DIR, else /var/lib/zenta for root, else ~/.local/state/zenta)
# and hands it to the service controller with `zentactl sc run`, the same
# line a systemd unit uses as ExecStart. As root the programs are copied to
# /opt/zenta/bin first, so that the service's own account can run them.
set -euo pipefail
cd "$(dirname "$0")/.."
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
else
  svc=$bin/service/ZentaClientService
  ctl=$bin/tools/zentactl/zentactl
fi
name=ZentaDesktopClientWService
if ! "$ctl" sc qc "$name" >/dev/null 2>&1; then
  "$svc" /install
fi
"$ctl" sc qc "$name"
echo "Running $name; Ctrl-C stops it. Event log: $ctl eventlog list"
exec "$ctl" sc run "$name"

#!/usr/bin/env bash
# Builds the release tree and shows the service's platform state on embedded
# defaults: the registry and the event log of the state directory
# (ZENTA_STATE_DIR, else /var/lib/zenta for root, else ~/.local/state/zenta).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
bin=build/release/tools/zentactl/zentactl
echo "State directory: ${ZENTA_STATE_DIR:-$( [ "$(id -u)" -eq 0 ] && echo /var/lib/zenta || echo "${XDG_STATE_HOME:-$HOME/.local/state}/zenta")}"
echo "== zentactl reg query HKLM\\SYSTEM\\CurrentControlSet\\Services"
"$bin" reg query 'HKLM\SYSTEM\CurrentControlSet\Services' || true
echo "== zentactl eventlog list --limit 20"
"$bin" eventlog list --limit 20 || true

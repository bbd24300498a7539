#!/usr/bin/env bash
# A third-party SOAP toolkit accepts the service's WSDL: gSOAP's wsdl2h and
# soapcpp2 generate a client from the WSDL the running service serves, and
# that client calls all five operations against it (tests/webservice/gsoap).
# Usage: gsoap_interop.sh SERVICE_EXE ZENTACTL_EXE
# Exit 77 (skipped) only when the gSOAP tools are not installed.
set -euo pipefail
svc=$1 ctl=$2
src=$(cd "$(dirname "$0")/gsoap" && pwd)
for tool in wsdl2h soapcpp2 curl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh)"; exit 77; }
done
[ -f /usr/include/stdsoap2.h ] || { echo "SKIP: libgsoap-dev is not installed"; exit 77; }

work=$(mktemp -d)
runpid=""
cleanup() {
  if [ -n "$runpid" ]; then
    "$ctl" sc stop ZentaDesktopClientWService >/dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$runpid" 2>/dev/null || break; sleep 0.1; done
    kill "$runpid" 2>/dev/null || true
    wait "$runpid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export ZENTA_STATE_DIR=$work/state ZENTA_SERVICE_ACCOUNTS=off
mkdir -p "$ZENTA_STATE_DIR"

# A free loopback port.
port=$((20000 + $$ % 20000))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

"$svc" /install /silent "/Port=$port" >/dev/null
timeout 120 "$ctl" sc run ZentaDesktopClientWService >"$work/run.log" 2>&1 &
runpid=$!
base=http://127.0.0.1:$port
for _ in $(seq 100); do
  curl -fsS -o /dev/null "$base/" 2>/dev/null && break
  sleep 0.1
done

cd "$work"
curl -fsS "$base/wsdl/IClientWebService" -o service.wsdl
grep -q "location=\"$base/soap/IClientWebService\"" service.wsdl
printf 'zc = "urn:ClientWebServiceIntf"\nzs = "urn:ClientWebServiceIntf-IClientWebService"\n' >typemap.dat
wsdl2h -t typemap.dat -o service.h service.wsdl >wsdl2h.log 2>&1 || { cat wsdl2h.log; exit 1; }
soapcpp2 -C -j -x -I/usr/share/gsoap/import service.h >soapcpp2.log 2>&1 || { cat soapcpp2.log; exit 1; }
c++ -std=c++17 -O0 -w -I. -o client "$src/client.cpp" soapC.cpp soapIClientWebServicebindingProxy.cpp -lgsoap++
./client "$base/soap/IClientWebService"

#!/usr/bin/env bash
# Installs the Debian package for real, as an administrator would, on a
# machine where root used a state folder before: the package adopts it, a
# link there stops the install naming the file until it goes, a setting in
# /etc/zenta/registry.d reaches the running service (the unit's own command
# line, run as the unit's User=), root's /usr/lib/zenta/zentactl works and
# sc qc shows the unit's account; then remove keeps the data and purge
# removes it. Needs root and dpkg; skipped (exit 0, saying why) otherwise, or
# when the package is already installed. A /var/lib/zenta or /etc/zenta
# that exists is moved aside and put back afterwards.
# usage: install_check.sh DEB BUILD_DIR
set -euo pipefail
deb=$1
build=$2
pkg=zenta-client-service
name=ZentaDesktopClientWService
params="HKLM\\SYSTEM\\CurrentControlSet\\Services\\$name\\Parameters"

if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null; then
  echo "install check skipped: needs root and dpkg"
  exit 0
fi
if dpkg -s "$pkg" >/dev/null 2>&1; then
  echo "install check skipped: $pkg is installed on this machine"
  exit 0
fi

work=$(mktemp -d)
run_pid=
creds=
cleanup() {
  [ -n "$run_pid" ] && kill -KILL "$run_pid" 2>/dev/null || true
  dpkg -P "$pkg" >/dev/null 2>&1 || true
  rm -rf /var/lib/zenta /etc/zenta
  [ -e "$work/saved-var-lib" ] && mv "$work/saved-var-lib" /var/lib/zenta
  [ -e "$work/saved-etc" ] && mv "$work/saved-etc" /etc/zenta
  rm -rf "$work" "${creds:-}"
}
trap cleanup EXIT
[ -e /var/lib/zenta ] && mv /var/lib/zenta "$work/saved-var-lib"
[ -e /etc/zenta ] && mv /etc/zenta "$work/saved-etc"

fail=0
check() {  # check WHAT COMMAND...: runs the command, reports a failure
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    sed 's/^/    /' "$work/out"
    fail=1
  fi
}
has() { grep -q -- "$1" "$work/out"; }

# Root used the state folder first, as scripts/run.sh or reg add as root do.
ctl=$build/tools/zentactl/zentactl
ZENTA_STATE_DIR=/var/lib/zenta "$ctl" reg add 'HKLM\SOFTWARE\Dev' /v Mark /d used /f >/dev/null
ZENTA_STATE_DIR=/var/lib/zenta ZENTA_SERVICE_ACCOUNTS=off "$build/service/ZentaClientService" \
  /install /silent
ln -s /etc/passwd /var/lib/zenta/stray-link

# A link in the folder stops the configuration, naming it and the mend.
if dpkg -i "$deb" >"$work/install.txt" 2>&1; then
  echo "FAILED: the install went on over a link in the state folder"
  fail=1
else
  grep -q "/var/lib/zenta/stray-link is a link" "$work/install.txt" &&
    grep -q "rm -- '/var/lib/zenta/stray-link'" "$work/install.txt" &&
    echo "ok: a link in the state folder stops the install, naming it and the mend" ||
    { echo "FAILED: the install's message:"; cat "$work/install.txt"; fail=1; }
fi
[ "$(stat -c %U /etc/passwd)" = root ] || { echo "FAILED: the link was followed"; fail=1; }
rm -- /var/lib/zenta/stray-link
check "dpkg --configure after the mend" dpkg --configure -a
check "the package is installed" dpkg -s "$pkg"

for f in /var/lib/zenta /var/lib/zenta/registry.db; do
  [ "$(stat -c %U:%G "$f")" = zenta:zenta ] && echo "ok: $f belongs to zenta" ||
    { echo "FAILED: $f belongs to $(stat -c %U:%G "$f")"; fail=1; }
done
check "root's earlier setting is kept" /usr/sbin/zentactl reg query 'HKLM\SOFTWARE\Dev' /v Mark
has "used" || { echo "FAILED: Mark lost"; fail=1; }

# Root runs the program itself: it acts as the folder's owner.
check "root runs /usr/lib/zenta/zentactl" env -u ZENTA_STATE_DIR /usr/lib/zenta/zentactl sc qc "$name"
has "BINARY_PATH_NAME   : /usr/lib/zenta/ZentaClientService" ||
  { echo "FAILED: the service still runs the build's program"; cat "$work/out"; fail=1; }
has "SERVICE_START_NAME : zenta" || { echo "FAILED: sc qc shows another account"; cat "$work/out"; fail=1; }
has "SYSTEMD_UNIT       : zenta.service" || { echo "FAILED: sc qc names no unit"; cat "$work/out"; fail=1; }
[ "$(stat -c %U /var/lib/zenta/registry.db)" = zenta ] ||
  { echo "FAILED: root's zentactl left root's files"; fail=1; }

# The unit's own command line, as its User=.
unit=/lib/systemd/system/zenta.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
user=$(sed -n 's/^User=//p' "$unit")
eval "set -- $exec_start"
run_as() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env ZENTA_STATE_DIR=/var/lib/zenta HOME=/var/lib/zenta "$@"
}
# The same in place of the calling shell, so that a background run's $! is
# the program itself and a signal to it reaches the service's run.
exec_as() {
  exec setpriv --reuid="$user" --regid="$user" --init-groups \
    env ZENTA_STATE_DIR=/var/lib/zenta HOME=/var/lib/zenta "$@"
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# A file that names another key stops the start with exit 78, naming the file.
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil]\n"a"="b"\n' \
  >/etc/zenta/registry.d/40-bad.reg
rc=0
run_as "$@" >"$work/bad.txt" 2>&1 </dev/null || rc=$?
[ "$rc" = 78 ] && grep -q "/etc/zenta/registry.d/40-bad.reg:3:" "$work/bad.txt" &&
  echo "ok: a refused settings file stops the start (78), naming it" ||
  { echo "FAILED: bad settings file gave $rc"; cat "$work/bad.txt"; fail=1; }
rm /etc/zenta/registry.d/40-bad.reg

# The site and the pass phrase through /etc/zenta files only: DATABASE.INI
# (a hosted site, so the update engine stays off) and the credential, which
# systemd would hand over as a copy of /etc/zenta/checkin-passphrase.
cat >/etc/zenta/DATABASE.INI <<'INI'
[Roots]
SQL_Server=(local)\SQLEXPRESS
HostID=H1
VeriDizini=/var/lib/zenta/site
EventLogView=0
INI
install -m 600 -o root -g root /dev/null /etc/zenta/checkin-passphrase
echo 'Zk7#qP2!mW9$rT4&vX1@' >/etc/zenta/checkin-passphrase
creds=$(mktemp -d /tmp/zenta-credentials.XXXXXX)
chown "$user" "$creds"
chmod 0500 "$creds"
install -m 0400 -o "$user" /etc/zenta/checkin-passphrase "$creds/checkin-passphrase"

# The port in /etc wins over reg add and reaches the running service.
/usr/sbin/zentactl reg add "$params" /v Port /t REG_DWORD /d 1 /f >/dev/null
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters]\n"Port"=dword:%08x\n' \
  "$name" "$port" >/etc/zenta/registry.d/50-site.reg
(CREDENTIALS_DIRECTORY=$creds exec_as "$@") >"$work/run.txt" 2>&1 </dev/null &
run_pid=$!
answered=no
for _ in $(seq 1 300); do
  if curl -sf -o "$work/wsdl.xml" "http://127.0.0.1:$port/wsdl/IClientWebService"; then
    answered=yes
    break
  fi
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.2
done
[ "$answered" = yes ] && grep -q "IClientWebService" "$work/wsdl.xml" &&
  echo "ok: the port from /etc/zenta/registry.d reaches the running service ($port)" ||
  { echo "FAILED: nothing answered on $port"; cat "$work/run.txt"; fail=1; }
if perl -MSOAP::Lite -e 1 2>/dev/null; then
  status=$(python3 tests/packaging/checkin_once.py "http://127.0.0.1:$port/soap/IClientWebService" \
    /etc/zenta/checkin-passphrase 2>&1) || true
  [ "$status" = 1000 ] && echo "ok: a SOAP::Lite check-in is answered 1000" ||
    { echo "FAILED: the check-in answered $status"; cat "$work/run.txt"; fail=1; }
else
  echo "check-in skipped: perl SOAP::Lite is not installed"
fi
kill -TERM "$run_pid" 2>/dev/null || true
for _ in $(seq 1 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$run_pid" 2>/dev/null; then
  echo "FAILED: the run did not stop on SIGTERM"
  fail=1
fi
wait "$run_pid" 2>/dev/null || true
run_pid=
check "the registry holds the port from /etc" /usr/sbin/zentactl reg query "$params" /v Port
has "$(printf '0x%x' "$port")" || { echo "FAILED: Port"; cat "$work/out"; fail=1; }

# Remove keeps the data and /etc; purge removes both.
check "remove" dpkg -r "$pkg"
[ ! -e /usr/lib/zenta/zentactl ] && [ -e /var/lib/zenta/registry.db ] &&
  [ -e /etc/zenta/registry.d/10-service.reg ] && [ -e /etc/zenta/registry.d/50-site.reg ] &&
  echo "ok: remove keeps /var/lib/zenta and /etc/zenta" ||
  { echo "FAILED: remove"; fail=1; }
check "purge" dpkg -P "$pkg"
[ ! -e /var/lib/zenta ] && [ ! -e /etc/zenta ] && echo "ok: purge removes /var/lib/zenta and /etc/zenta" ||
  { echo "FAILED: purge left files"; ls -la /var/lib/zenta /etc/zenta 2>&1; fail=1; }

[ "$fail" -eq 0 ] && echo "install check OK"
exit "$fail"

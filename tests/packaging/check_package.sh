#!/usr/bin/env bash
# Builds the Debian package (the package target of a configured build tree)
# and checks what it holds: the programs, the unit, the sysusers and tmpfiles
# entries, the default configuration as a conffile, the maintainer scripts
# and the libraries opened at run time (libcurl, libsystemd, OpenSSL) among its
# dependencies. Runs lintian when it is installed (errors fail). Prints the
# package's content.
# usage: check_package.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
cmake --build "$build" -j "$(nproc)" --target package >/dev/null
deb=$(ls -t "$build"/zenta-client-service_*_*.deb | head -1)
echo "package: $deb"
content=$(dpkg-deb -c "$deb" | awk '{print $1, $6}')
echo "$content"

fail=0
need() {
  grep -q -- "$1" <<<"$2" || { echo "missing: $1"; fail=1; }
}
for path in ./usr/lib/zenta/ZentaClientService ./usr/lib/zenta/zentactl \
  ./usr/lib/zenta/zenta-sc-controller ./usr/sbin/zentactl; do
  need "^-rwxr-xr-x $path\$" "$content"
done
for path in ./lib/systemd/system/zenta.service ./usr/lib/sysusers.d/zenta.conf \
  ./usr/lib/tmpfiles.d/zenta.conf ./etc/zenta/DATABASE.INI ./etc/zenta/registry.d/10-service.reg \
  ./usr/share/man/man8/zentactl.8.gz ./usr/share/man/man8/ZentaClientService.8.gz \
  ./usr/share/man/man8/zenta-sc-controller.8.gz \
  ./usr/share/doc/zenta-client-service/copyright ./usr/share/doc/zenta-client-service/changelog.gz; do
  need "^-rw-r--r-- $path\$" "$content"
done

control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$deb" "$control"
need "^/etc/zenta/DATABASE.INI\$" "$(cat "$control/conffiles")"
need "^/etc/zenta/registry.d/10-service.reg\$" "$(cat "$control/conffiles")"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || { echo "missing maintainer script: $script"; fail=1; }
  sh -n "$control/$script" || fail=1
done
need "systemd-sysusers" "$(cat "$control/postinst")"
need "purge" "$(cat "$control/postrm")"
depends=$(dpkg-deb -f "$deb" Depends)
need "libsystemd0" "$depends"
need "libcurl4 (>= 7.85.0)" "$depends"
need "libssl3 (>= 3.0.0)" "$depends"
# The packaged unit is the repository's.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/zenta.service |
  cmp - dist/systemd/zenta.service || fail=1

# The shipped settings file parses and names only the service's key.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/zenta/registry.d/10-service.reg >"$control/10.reg"
need '^\[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZentaDesktopClientWService\\Parameters\]' \
  "$(grep '^\[' "$control/10.reg")"

if ! command -v lintian >/dev/null && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends lintian >/dev/null 2>&1 || true
fi
if command -v lintian >/dev/null; then
  lintian "$deb" | tee "$control/lintian.txt" || true
  if grep -q '^E:' "$control/lintian.txt"; then echo "lintian reports errors"; fail=1; fi
  if grep -q 'manpage\|manual-page' "$control/lintian.txt"; then
    echo "lintian finds fault with the manual pages"
    fail=1
  fi
else
  echo "lintian is not installed: not run"
fi
[ "$fail" -eq 0 ] && echo "package content OK"
[ "$fail" -eq 0 ] || exit "$fail"

bash tests/packaging/install_check.sh "$deb" "$build"

#!/usr/bin/env bash
# Copies a site (a folder like examples/site: DATABASE.INI, its data folder,
# and www/ with the version list and the files it names) to DEST for the
# service to use:
# - DEST/DATABASE.INI with a relative VeriDizini made absolute (relative to
#   DEST), since the service runs in "/";
# - the data folder copied only when DEST has none yet (it holds the update
#   settings and the downloads of earlier runs);
# - DEST/www renewed, with the list's URLs pointed at BASE_URL instead of
#   http://127.0.0.1:8091.
# Usage: prepare_site.sh SRC DEST BASE_URL
set -euo pipefail
src=$1 dest=$2 base=$3
[ -f "$src/DATABASE.INI" ] || { echo "prepare_site.sh: no DATABASE.INI in $src" >&2; exit 66; }
install -d -m 0755 "$dest"

veri=$(sed -n 's/\r$//; s/^[[:space:]]*VeriDizini[[:space:]]*=[[:space:]]*//Ip' "$src/DATABASE.INI" | head -n 1)
case "$veri" in
  '' | /* | [A-Za-z]:*) abs=$veri ;;  # empty, absolute, or a Windows path: as it is
  *)
    abs=$dest/$veri
    if [ ! -e "$abs" ]; then
      if [ -d "$src/$veri" ]; then cp -R "$src/$veri" "$abs"; else install -d -m 0755 "$abs"; fi
    fi
    ;;
esac
tmp=$(mktemp "$dest/.DATABASE.INI.XXXXXX")
awk -v abs="$abs" '
  { sub(/\r$/, "") }
  tolower($0) ~ /^[ \t]*veridizini[ \t]*=/ && !done { print "VeriDizini=" abs; done = 1; next }
  { print }' "$src/DATABASE.INI" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$dest/DATABASE.INI"

rm -rf "$dest/www"
if [ -d "$src/www" ]; then
  cp -R "$src/www" "$dest/www"
  find "$dest/www" -name '*.xml' -exec sed -i "s#http://127\.0\.0\.1:8091/#${base%/}/#g" {} +
  chmod -R u=rwX,go=rX "$dest/www"
fi

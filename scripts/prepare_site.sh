#!/usr/bin/env bash
# Copies a site (a folder like examples/site: DATABASE.INI, its data folder,
# and www/ with the version list and the files it names) to DEST for the
# service to use:
# - DEST/DATABASE.INI as it is (the service takes a relative VeriDizini from
#   the folder of that file);
# - a relative data folder copied only when DEST has none yet (it holds the
#   update settings and the downloads of earlier runs);
# - DEST/www renewed, with the list's URLs pointed at BASE_URL instead of
#   http://127.0.0.1:8091.
# Prints the path of a data folder it made (nothing when it made none).
# Usage: prepare_site.sh SRC DEST BASE_URL
set -euo pipefail
src=$1 dest=$2 base=$3
[ -f "$src/DATABASE.INI" ] || { echo "prepare_site.sh: no DATABASE.INI in $src" >&2; exit 66; }
install -d -m 0755 "$dest"

veri=$(sed -n 's/\r$//; s/^[[:space:]]*VeriDizini[[:space:]]*=[[:space:]]*//Ip' "$src/DATABASE.INI" | head -n 1)
veri=${veri%[/\\]}
case "$veri" in
  '' | /* | [A-Za-z]:*) ;;  # empty, absolute, or a Windows path: nothing to copy
  *)
    if [ ! -e "$dest/$veri" ]; then
      if [ -d "$src/$veri" ]; then cp -R "$src/$veri" "$dest/$veri"; else install -d -m 0755 "$dest/$veri"; fi
      echo "$dest/$veri"
    fi
    ;;
esac
install -m 0644 "$src/DATABASE.INI" "$dest/DATABASE.INI"

rm -rf "$dest/www"
if [ -d "$src/www" ]; then
  cp -R "$src/www" "$dest/www"
  find "$dest/www" -name '*.xml' -exec sed -i "s#http://127\.0\.0\.1:8091/#${base%/}/#g" {} +
  chmod -R u=rwX,go=rX "$dest/www"
fi

#!/bin/sh
# zentactl on the service's state folder (/var/lib/zenta), run as the account
# that owns it (root switches to it; other accounts cannot).
set -e
if [ "$(id -un)" = zenta ]; then
  exec env ZENTA_STATE_DIR=/var/lib/zenta /usr/lib/zenta/zentactl "$@"
fi
exec runuser -u zenta -- env ZENTA_STATE_DIR=/var/lib/zenta HOME=/var/lib/zenta \
  /usr/lib/zenta/zentactl "$@"

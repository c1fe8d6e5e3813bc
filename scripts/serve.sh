#!/bin/sh
# The demo host behind a telnet front end: telnet 127.0.0.1 2323. SERVE_OPTIONS (--utf8,
# --charset auto, --raw) go to hostsim serve.
set -e
build=$1
demo=$2
[ -f "$demo/PLAYER.DAT" ] || "$build/hostsim" init "$demo" >/dev/null
# shellcheck disable=SC2086 # the options are words of their own
exec "$build/hostsim" serve "$demo" --port "${PORT:-2323}" ${SERVE_OPTIONS:-}

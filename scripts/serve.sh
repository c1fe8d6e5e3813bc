#!/bin/sh
# The demo host behind a telnet front end: telnet 127.0.0.1 2323
set -e
build=$1
demo=$2
[ -f "$demo/PLAYER.DAT" ] || "$build/hostsim" init "$demo"
exec "$build/hostsim" serve "$demo" --port "${PORT:-2323}"

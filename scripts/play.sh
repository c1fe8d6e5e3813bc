#!/bin/sh
# A local visit of the chapel in this terminal, on a demo host made once. Node 9, the sysop's
# own, so it never shares a drop file with the nodes make serve hands out from 1.
set -e
build=$1
demo=$2
[ -f "$demo/PLAYER.DAT" ] || "$build/hostsim" init "$demo" >/dev/null
exec "$build/hostsim" visit "$demo" --player 0 --node 9 --line local

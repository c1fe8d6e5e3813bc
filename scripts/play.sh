#!/bin/sh
# A local visit of the chapel in this terminal, on a demo host made once.
set -e
build=$1
demo=$2
[ -f "$demo/PLAYER.DAT" ] || "$build/hostsim" init "$demo"
exec "$build/hostsim" visit "$demo" --player 0 --node 1 --line local

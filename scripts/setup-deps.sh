#!/bin/sh
# Installs what the build and the tests need on Debian 12, when it is missing.
set -e
need=""
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v make >/dev/null 2>&1 || need="$need make"
[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || [ -f /usr/lib/cmake/GTest/GTestConfig.cmake ] || \
  ls /usr/lib/*/cmake/GTest/GTestConfig.cmake >/dev/null 2>&1 || need="$need libgtest-dev libgmock-dev"
command -v tmux >/dev/null 2>&1 || need="$need tmux"
command -v telnet >/dev/null 2>&1 || need="$need telnet"
command -v python3 >/dev/null 2>&1 || need="$need python3"
[ -z "$need" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q $need
else
  echo "Missing:$need"
  echo "Run: sudo apt-get install -y$need"
  exit 1
fi

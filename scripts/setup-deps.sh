#!/bin/sh
# Installs, on Debian 12, what one make target needs when it is missing. Usage:
#   setup-deps.sh play    the compiler, cmake, make, pkg-config and libtelnet: the module and hostsim
#   setup-deps.sh serve   and telnet, to call in
#   setup-deps.sh test    and GoogleTest, tmux, telnet and faketime for the tests
#   setup-deps.sh bench   and Google Benchmark, valgrind and strace for the figures
#   setup-deps.sh fuzz    and clang with its libFuzzer runtime
set -e
target=${1:-test}
need=""
# Adds package $1 unless command $2 is on PATH.
command_from() { command -v "$2" >/dev/null 2>&1 || need="$need $1"; }
# Adds the packages $2... unless a file matches one of the patterns in $1.
file_from() {
  patterns=$1
  shift
  for p in $patterns; do
    ls $p >/dev/null 2>&1 && return 0
  done
  need="$need $*"
}

command_from g++ g++
command_from cmake cmake
command_from make make
command_from pkg-config pkg-config
file_from /usr/include/libtelnet.h libtelnet-dev
[ "$target" = serve ] && command_from telnet telnet
case $target in
test | bench | fuzz)
  file_from "/usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake" \
    libgtest-dev libgmock-dev
  command_from tmux tmux
  command_from telnet telnet
  command_from faketime faketime
  ;;
esac
case $target in
bench)
  file_from "/usr/lib/*/cmake/benchmark/benchmarkConfig.cmake /usr/lib/cmake/benchmark/benchmarkConfig.cmake" \
    libbenchmark-dev
  command_from valgrind valgrind
  command_from strace strace
  ;;
fuzz)
  command_from clang clang++
  file_from "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" libclang-rt-14-dev
  ;;
esac
[ -z "$need" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # apt's progress stays out of the output; its errors still show.
  echo "installing:$need"
  apt-get update -qq >/dev/null
  apt-get install -y -qq $need >/dev/null
else
  echo "Missing:$need"
  echo "Run: sudo apt-get install -y$need"
  exit 1
fi

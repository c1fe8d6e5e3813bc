#!/bin/sh
# Installs what the build and the tests need on Debian 12, when it is missing; with the
# argument "fuzz", also clang and its libFuzzer runtime for the fuzz targets; with "bench",
# valgrind and strace for the instruction and system-call counts of the benchmarks.
set -e
need=""
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v make >/dev/null 2>&1 || need="$need make"
[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || [ -f /usr/lib/cmake/GTest/GTestConfig.cmake ] || \
  ls /usr/lib/*/cmake/GTest/GTestConfig.cmake >/dev/null 2>&1 || need="$need libgtest-dev libgmock-dev"
{ ls /usr/lib/*/cmake/benchmark/benchmarkConfig.cmake || ls /usr/lib/cmake/benchmark/benchmarkConfig.cmake; } \
  >/dev/null 2>&1 || need="$need libbenchmark-dev"
command -v pkg-config >/dev/null 2>&1 || need="$need pkg-config"
[ -f /usr/include/libtelnet.h ] || need="$need libtelnet-dev"
command -v tmux >/dev/null 2>&1 || need="$need tmux"
command -v telnet >/dev/null 2>&1 || need="$need telnet"
command -v python3 >/dev/null 2>&1 || need="$need python3"
if [ "${1:-}" = fuzz ]; then
  command -v clang++ >/dev/null 2>&1 || need="$need clang"
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || \
    need="$need libclang-rt-14-dev"
fi
if [ "${1:-}" = bench ]; then
  command -v valgrind >/dev/null 2>&1 || need="$need valgrind"
  command -v strace >/dev/null 2>&1 || need="$need strace"
fi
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

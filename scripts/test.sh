#!/bin/sh
# The suite of `make test`: the normal build's tests, then the same tests under ASan/UBSan. The
# ASan build runs, niced, while the normal tests run (they mostly wait on processes), so the two
# builds cost little more wall time than one. Prints one line per failed test and a summary
# per run; the builds' and the tests' whole output stay in build/<preset>/.
# Usage: test.sh [PRESET...] -- [cmake options...]   (presets: default asan)
set -u
presets=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  presets="$presets $1"
  shift
done
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc)}

name_of() { case $1 in default) echo "normal build" ;; asan) echo "ASan/UBSan" ;; *) echo "$1 build" ;; esac; }

# Configures and builds preset $1 with the cmake options that follow; the log in its build dir.
# With nice=nice the compilers run at a lower priority.
build() {
  preset=$1
  shift
  dir=build/$preset
  mkdir -p "$dir"
  start=$(date +%s)
  if ! { cmake --preset "$preset" "$@" && ${nice:-} cmake --build --preset "$preset" -j"$jobs"; } \
    >"$dir/build.log" 2>&1; then
    grep -E "error|Error" "$dir/build.log" | cut -c1-200 | head -20
    echo "$(name_of "$preset"): the build failed (whole log: $dir/build.log)"
    return 1
  fi
  warnings=$(grep -c "warning:" "$dir/build.log")
  echo "$(name_of "$preset"): built in $(($(date +%s) - start))s, $warnings warnings" \
    "(log: $dir/build.log)"
  return 0
}

# Test names can pass 80 columns: each is cut after a '/' or '.' into lines under 78.
wrap() {
  awk '{
    line = $0; lead = "failed: ";
    while (length(lead line) > 78) {
      cut = 0;
      for (i = 78 - length(lead); i > 10; --i) {
        c = substr(line, i, 1);
        if (c == "/" || c == ".") { cut = i; break; }
      }
      if (cut == 0) cut = 78 - length(lead);
      print lead substr(line, 1, cut); line = substr(line, cut + 1); lead = "          ";
    }
    print lead line;
  }'
}

# Runs the suite of the built preset $1 in parallel.
run() {
  preset=$1
  name=$(name_of "$preset")
  dir=build/$preset
  ctest --preset "$preset" -j"$jobs" >"$dir/test.log" 2>&1
  status=$?
  # "100% tests passed, 0 tests failed out of 609"
  total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$dir/test.log" | tail -1)
  failed=$(sed -n 's/.* tests passed, \([0-9]*\) tests failed.*/\1/p' "$dir/test.log" | tail -1)
  if [ -z "$total" ]; then
    tail -20 "$dir/test.log" | cut -c1-80
    echo "$name: ctest did not finish (whole log: $dir/test.log)"
    return 1
  fi
  seconds=$(sed -n 's/^Total Test time (real) = *\([0-9]*\).*/\1/p' "$dir/test.log")
  # Skips are rare and each says why in the log; ctest counts them as passed, so they are
  # counted apart here and named under the run's summary so none goes unseen.
  skips=$(sed -n '/The following tests did not run:/,/^$/s/^[[:space:]]*[0-9]* - \([^ ]*\).*$/\1/p' \
    "$dir/test.log")
  skipped=0
  [ -n "$skips" ] && skipped=$(printf '%s\n' "$skips" | wc -l)
  skipnote=""
  [ "$skipped" -gt 0 ] && skipnote=", $skipped skipped"
  if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
    # "	 12 - Suite.Name (Failed)" under "The following tests FAILED:"
    sed -n '/The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \([^ ]*\).*$/\1/p' \
      "$dir/test.log" | wrap
    echo "$name: $failed of $total failed$skipnote in ${seconds}s (each one's output: $dir/test.log)"
    result=1
  else
    echo "$name: $((total - skipped)) passed$skipnote in ${seconds}s"
    result=0
  fi
  [ -n "$skips" ] && printf '%s\n' "$skips" | sed 's/^/  skipped: /' | cut -c1-80
  return $result
}

[ -n "$presets" ] || presets="default asan"
failures=0
previous=""
for p in $presets; do
  if [ -z "$previous" ]; then
    build "$p" "$@" || exit 1
  else
    # This build beside the previous run, at a lower priority than the tests' programs; its
    # line comes after that run's, whichever ends first.
    mkdir -p "build/$p"
    (nice=nice; build "$p" "$@") >"build/$p/build.note" 2>&1 &
    builder=$!
    run "$previous" || failures=1
    built=0
    wait "$builder" || built=$?
    cat "build/$p/build.note"
    [ "$built" -eq 0 ] || exit 1
  fi
  previous=$p
done
run "$previous" || failures=1
exit $failures

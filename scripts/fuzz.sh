#!/bin/sh
# Runs every fuzz target of a fuzz build for SECONDS each: from a working copy of its seed
# corpus plus its kept regressions. A crash lands in BUILD/fuzz-artifacts/<target>/; keep it
# in fuzz/regressions/<target>/ once fixed. Usage: fuzz.sh BUILD [SECONDS]
set -u
build=$1
seconds=${2:-60}
failed=""
for t in $(ls fuzz/corpus); do
  bin="$build/fuzz/fuzz_$t"
  work="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts/$t/"
  mkdir -p "$work" "$artifacts"
  echo "fuzz_$t: $seconds s"
  # New inputs go to the working copy (the first folder), never into the committed seeds.
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$t" "fuzz/regressions/$t" \
      >"$build/fuzz-$t.log" 2>&1; then
    failed="$failed $t"
    tail -40 "$build/fuzz-$t.log"
  fi
  grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$build/fuzz-$t.log" | tail -2
done
if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed (inputs under $build/fuzz-artifacts/)"
  exit 1
fi
echo "fuzzing: no faults found"

#!/usr/bin/env bash
# Runs each fuzz target for a bounded time over its committed corpus and
# prints what it did. Usage: fuzz/run.sh BUILD_DIR SECONDS [target...]
# New inputs go to BUILD_DIR/fuzz-corpus/<target> (the committed seeds in
# fuzz/corpus/<target> are only read); crashes to BUILD_DIR/fuzz-artifacts/.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1; seconds=$2; shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
printf '%-14s %12s %10s %8s %s\n' target executions exec/s corpus result
for t in "${targets[@]}"; do
  bin=$build/fuzz/fuzz_$t
  seeds=fuzz/corpus/$t
  work=$build/fuzz-corpus/$t
  artifacts=$build/fuzz-artifacts/$t
  log=$build/fuzz-logs/$t.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")" "$seeds"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts/")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  "$bin" "${args[@]}" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  rate=$(grep -o 'exec/s: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  units=$(find "$work" "$seeds" -type f | wc -l)
  if [ $rc -eq 0 ]; then result=ok; else result="FAILED (exit $rc, see $log)"; failed=1; fi
  printf '%-14s %12s %10s %8s %s\n' "$t" "${runs:-?}" "${rate:-?}" "$units" "$result"
done
exit $failed

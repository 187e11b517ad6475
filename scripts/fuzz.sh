#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for SECONDS each.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#
# Each target starts from a writable copy of its seed corpus
# (build/fuzz/corpus-run/<target>; the repository's fuzz/corpus is never
# written), with its dictionary when it has one. A crash, leak, time-out,
# out-of-memory or sanitizer report keeps the input in
# build/fuzz/artifacts/<target>/ and makes the script exit with 1; the full
# output of each run is in build/fuzz/logs/<target>.log.
#
# Environment: CORVANET_FUZZ_JOBS (build jobs, default 2), CORVANET_FUZZ_PARALLEL
# (targets run side by side, default 2; each uses one core).
set -euo pipefail

usage() {
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
SECONDS_EACH="$1"
shift
[[ "$SECONDS_EACH" =~ ^[0-9]+$ ]] && [ "$SECONDS_EACH" -gt 0 ] || usage

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build/fuzz"
JOBS="${CORVANET_FUZZ_JOBS:-2}"
[[ "$JOBS" =~ ^[0-9]+$ ]] || { echo "fuzz: CORVANET_FUZZ_JOBS must be a number" >&2; exit 2; }
PARALLEL="${CORVANET_FUZZ_PARALLEL:-2}"
[[ "$PARALLEL" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: CORVANET_FUZZ_PARALLEL must be a number from 1" >&2; exit 2; }

# Every target has a source file; the names on the command line must be among them.
ALL_TARGETS=()
for f in "$ROOT"/fuzz/targets/*.cpp; do
  ALL_TARGETS+=("$(basename "$f" .cpp)")
done
if [ $# -gt 0 ]; then
  TARGETS=()
  for t in "$@"; do
    if [[ ! " ${ALL_TARGETS[*]} " == *" $t "* ]]; then
      echo "fuzz: no target \"$t\" (have: ${ALL_TARGETS[*]})" >&2
      exit 2
    fi
    TARGETS+=("$t")
  done
else
  TARGETS=("${ALL_TARGETS[@]}")
fi

"$ROOT/scripts/install-deps.sh"

cd "$ROOT"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake --preset fuzz
fi
BUILD_TARGETS=()
for t in "${TARGETS[@]}"; do BUILD_TARGETS+=("fuzz_$t"); done
cmake --build "$BUILD" --target "${BUILD_TARGETS[@]}" -j "$JOBS"

# No display, no terminal: nothing the targets touch may need one.
export QT_QPA_PLATFORM=offscreen
# The archive target unpacks into a new folder for every input; in memory
# that is twice as fast as on disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# Reports name files and lines only with clang's own symbolizer.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-15/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-15/bin/llvm-symbolizer
fi

mkdir -p "$BUILD/corpus-run" "$BUILD/artifacts" "$BUILD/logs"

# One target's run; its exit code goes into logs/<target>.rc.
run_target() {
  local t="$1"
  local corpus="$BUILD/corpus-run/$t"
  local artifacts="$BUILD/artifacts/$t"
  local log="$BUILD/logs/$t.log"
  mkdir -p "$corpus" "$artifacts"
  # Seeds are copied in every time; what earlier runs found stays.
  if [ -d "$ROOT/fuzz/corpus/$t" ]; then
    cp -f "$ROOT/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  fi
  local args=(-max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$artifacts/")
  if [ -f "$ROOT/fuzz/dict/$t.dict" ]; then
    args+=(-dict="$ROOT/fuzz/dict/$t.dict")
  fi
  local rc=0
  (cd "$artifacts" && "$BUILD/bin/fuzz_$t" "${args[@]}" "$corpus") >"$log" 2>&1 </dev/null || rc=$?
  echo "$rc" > "$BUILD/logs/$t.rc"
}

# libFuzzer runs on one core; PARALLEL targets run side by side.
running=0
for t in "${TARGETS[@]}"; do
  rm -f "$BUILD/logs/$t.rc"
  if [ "$running" -ge "$PARALLEL" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzz: $t for ${SECONDS_EACH}s ..."
  run_target "$t" &
  running=$((running + 1))
done
wait || true

declare -A EXECS COV CORPUS NEWUNITS RESULT
failed=0
for t in "${TARGETS[@]}"; do
  artifacts="$BUILD/artifacts/$t"
  log="$BUILD/logs/$t.log"
  rc="$(cat "$BUILD/logs/$t.rc" 2>/dev/null || echo 1)"

  # A run that stopped early may lack any of these.
  EXECS[$t]="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)"
  NEWUNITS[$t]="$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1 || true)"
  COV[$t]="$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | sed 's/cov: //')"
  CORPUS[$t]="$( (grep -o 'corp: [0-9]*' "$log" || true) | tail -1 | sed 's/corp: //')"
  result="ok"
  if [ "$rc" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|invariant broken|ALARM: working on the last Unit|out-of-memory|==[0-9]+==ERROR' "$log"; then
    if grep -q 'ERROR: LeakSanitizer' "$log"; then result="LEAK"
    elif grep -q 'ALARM: working on the last Unit' "$log"; then result="TIMEOUT"
    elif grep -q 'out-of-memory' "$log"; then result="OOM"
    elif grep -q 'runtime error:' "$log"; then result="UB"
    elif grep -q 'invariant broken' "$log"; then result="INVARIANT"
    else result="CRASH"
    fi
    failed=1
    artifact="$(ls -t "$artifacts" 2>/dev/null | head -1)"
    [ -n "$artifact" ] && result="$result ($(realpath --relative-to="$ROOT" "$artifacts/$artifact"))"
  fi
  RESULT[$t]="$result"
done

echo
printf '%-18s %14s %8s %10s %8s  %s\n' "target" "executions" "cov" "new units" "corpus" "result"
for t in "${TARGETS[@]}"; do
  printf '%-18s %14s %8s %10s %8s  %s\n' "$t" "${EXECS[$t]:--}" "${COV[$t]:--}" "${NEWUNITS[$t]:--}" \
    "${CORPUS[$t]:--}" "${RESULT[$t]}"
done
echo "(${SECONDS_EACH}s per target; logs in build/fuzz/logs/)"
exit "$failed"

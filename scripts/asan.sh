#!/usr/bin/env bash
# The sanitizer suite: builds the unit, widget and tunnel test programs (and
# what they start or load: the devserver, the stand-in cores, the plugins)
# with AddressSanitizer and UndefinedBehaviorSanitizer in build/asan, runs
# them, and fails on any failed test or any sanitizer report, including
# reports of the programs the tests start.
#
#   scripts/asan.sh                  everything
#   scripts/asan.sh -R unit.storage  ctest options narrow the run
#
# JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset asan
cmake --build --preset asan -j "${JOBS:-2}" -- -k 0

# Every report of this run (the presets send them here by log_path).
reports=build/asan/sanitizer-reports
mkdir -p "$reports"
find "$reports" -mindepth 1 -delete

status=0
ctest --preset asan "$@" || status=$?

found=0
for f in "$reports"/*; do
  [ -e "$f" ] || continue
  found=$((found + 1))
  echo "==== sanitizer report $f"
  cat "$f"
done
# UndefinedBehaviorSanitizer writes to the test's own output (it ignores
# log_path), where CTest keeps it; the test has failed already.
log=build/asan/Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -q "runtime error:" "$log"; then
  echo "==== undefined behaviour reported (from $log)"
  grep -B2 -A12 "runtime error:" "$log"
  found=$((found + 1))
fi
if [ "$found" -gt 0 ]; then
  echo "asan: $found sanitizer report(s) in $reports" >&2
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "asan: clean"
fi
exit "$status"

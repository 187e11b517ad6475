#!/usr/bin/env bash
# Installs what is missing, builds the benchmark programs with release flags
# (the dev build's `bench` target) and prints one table: every figure is a
# median over rounds in which the floor and the client ran side by side, so a
# busy machine slows both (docs/performance.md explains the rows).
#
# Shorter runs:  CORVANET_BENCH_ROUNDS          start-up rounds (default 7)
#                CORVANET_BENCH_CONNECTED_RUNS  connected runs (default 3)
#                CORVANET_BENCH_IDLE_SECONDS    idle CPU window (default 60)
#                CORVANET_BENCH_MICRO_ROUNDS    in-process rounds (default 5)
# CORVANET_BENCH_RAW=FILE keeps every sample ("measure floor measured" lines).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# A decimal point in every number, UTF-8 for Qt.
export LC_ALL=C.UTF-8

ROUNDS=${CORVANET_BENCH_ROUNDS:-7}
CONNECTED_RUNS=${CORVANET_BENCH_CONNECTED_RUNS:-3}
IDLE_SECONDS=${CORVANET_BENCH_IDLE_SECONDS:-60}
MICRO_ROUNDS=${CORVANET_BENCH_MICRO_ROUNDS:-5}
SETTLE_MS=1000

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target bench

BIN="$ROOT/build/dev/bench-release/bin"
WORK=$(mktemp -d -t corvanet-bench.XXXXXX)
BACKGROUND=()
cleanup() {
  for pid in "${BACKGROUND[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { echo "bench: $*" >&2; }
die() { say "$*"; exit 1; }

# Every process below sees only what the bench gives it: no desktop session
# (the keyring would receive the test keys), no inherited platform choice.
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER
export QT_QPA_PLATFORM=xcb

# A display of our own, whatever the caller has: every run sees the same one.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
BACKGROUND+=($!)
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || die "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=":$(head -n1 "$WORK/display")"

# The stand-in backend and its lines on free loopback ports.
"$BIN/corvanet-devserver" --tunnel off --port 0 --data-dir "$WORK/backend" --seed "$ROOT/devkit/backend/seed.json" \
  >"$WORK/backend.log" 2>&1 &
BACKGROUND+=($!)
for _ in $(seq 1 300); do [ -f "$WORK/backend/ready.json" ] && break; sleep 0.1; done
[ -f "$WORK/backend/ready.json" ] || die "the stand-in backend did not start: $(cat "$WORK/backend.log")"
member() { sed -n "s/.*\"$1\": *\"\\([^\"]*\\)\".*/\\1/p" "$WORK/backend/ready.json" | head -n1; }
API_HOST=$(member apiHost)
CA_FILE=$(member caCertificate)
[ -n "$API_HOST" ] && [ -f "$CA_FILE" ] || die "ready.json names no API host or CA"

# A home of its own for every run: no lock, data or cache of another run. The
# client's preferences name the bench backend and the Chinese texts its users read.
# (Not called in a subshell: the counter must move.)
RUN=0
fresh_home() {
  RUN=$((RUN + 1))
  FRESH_HOME="$WORK/run$RUN"
  mkdir -p "$FRESH_HOME/data/Corvanet/Corvanet" "$FRESH_HOME/config" "$FRESH_HOME/cache" \
    "$FRESH_HOME/runtime" "$FRESH_HOME/tmp"
  chmod 700 "$FRESH_HOME/runtime"
  printf '{"SPKey_LOCALE":"zh","SPKey_CUSTOMAPIBASEURL":"%s"}' "$API_HOST" \
    >"$FRESH_HOME/data/Corvanet/Corvanet/preferences.json"
}

# run PROGRAM ARGS...: one fresh run; its "key value" lines end up in $WORK/out.
run() {
  local program=$1 home
  shift
  fresh_home
  home=$FRESH_HOME
  [ ! -e "$home/data/Corvanet/Corvanet/keys" ] || die "run $RUN would reuse a home"
  if ! HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" CORVANET_BENCH_LAUNCHED_AT=$EPOCHREALTIME \
    "$BIN/$program" "$@" >"$WORK/out" 2>"$WORK/err"; then
    tail -n 20 "$WORK/out" >&2
    cat "$WORK/err" >&2
    die "$program $* failed"
  fi
}
value() { awk -v k="$1" '$1 == k && NF == 2 { v = $2 } END { if (v == "") exit 1; print v }' "$WORK/out" \
  || die "no $1 in the output"; }

SAMPLES="$WORK/samples"
: >"$SAMPLES"
sample() { echo "$1 $2 $3" >>"$SAMPLES"; }

# Start-up and memory on the entry screen, beside the bare window and two
# windows that explain the gap (one line of Chinese text; text and one HTTPS
# request to the same backend). Round 0 warms the caches and counts for
# nothing; the order rotates so no program always goes first.
PROGRAMS=(window text tls client)
for round in $(seq 0 "$ROUNDS"); do
  if [ "$round" -eq 0 ]; then say "start-up warm-up round"; else say "start-up round $round/$ROUNDS"; fi
  for k in 0 1 2 3; do
    case ${PROGRAMS[$(((round + k) % 4))]} in
      window)
        run corvanet_bench_window --settle-ms "$SETTLE_MS"
        floor_start=$(value start_ms); floor_rss=$(value rss_settled_kb) ;;
      text)
        run corvanet_bench_window --text --settle-ms "$SETTLE_MS"
        text_start=$(value start_ms); text_rss=$(value rss_settled_kb) ;;
      tls)
        run corvanet_bench_window_tls --text --https "https://$API_HOST/" --ca "$CA_FILE" --settle-ms "$SETTLE_MS"
        tls_rss=$(value rss_settled_kb) ;;
      client)
        run corvanet_bench_client --ca "$CA_FILE" --settle-ms "$SETTLE_MS"
        client_start=$(value start_ms); client_rss=$(value rss_settled_kb); client_web=$(value webengine) ;;
    esac
  done
  if [ "$round" -gt 0 ]; then
    sample startup "$floor_start" "$client_start"
    sample startup_text "$text_start" "$client_start"
    sample rss_entry "$floor_rss" "$client_rss"
    sample rss_entry_tls "$tls_rss" "$client_rss"
    sample webengine - "$client_web"
  fi
done

# Connected to the stand-in core, beside a fresh minimal window each time.
for n in $(seq 1 "$CONNECTED_RUNS"); do
  say "connected run $n/$CONNECTED_RUNS (${IDLE_SECONDS} s hidden)"
  run corvanet_bench_window --settle-ms "$SETTLE_MS"
  floor_rss=$(value rss_settled_kb)
  run corvanet_bench_window_tls --text --https "https://$API_HOST/" --ca "$CA_FILE" --settle-ms "$SETTLE_MS"
  tls_rss=$(value rss_settled_kb)
  run corvanet_bench_client --ca "$CA_FILE" --settle-ms "$SETTLE_MS" \
    --connect alice alice123 --idle-seconds "$IDLE_SECONDS"
  client_rss=$(value rss_connected_kb); client_cpu=$(value cpu_idle_percent); client_web=$(value webengine)
  sample rss_connected "$floor_rss" "$client_rss"
  sample rss_connected_tls "$tls_rss" "$client_rss"
  # No program is the floor here: the goal itself is.
  sample cpu_idle 0.2 "$client_cpu"
  sample webengine - "$client_web"
done

# In-process figures: each round runs every floor and its measured code once.
for n in $(seq 1 "$MICRO_ROUNDS"); do
  say "in-process round $n/$MICRO_ROUNDS"
  TMPDIR="$WORK" "$BIN/corvanet_bench_micro" --benchmark_format=csv --benchmark_min_time=0.2 \
    >"$WORK/micro.csv" 2>"$WORK/err" || { cat "$WORK/err" >&2; die "corvanet_bench_micro failed"; }
  awk -F, 'NR > 1 { gsub(/"/, "", $1); t[$1] = $3 }
    END {
      print "log_line", t["log_line/bare_qfile"], t["log_line/app_logger"]
      print "convert", t["convert_1mb/bare_parse_dump"], t["convert_1mb/system_proxy"]
      print "poll_tick", "-", t["poll_tick/event_mapping"]
      print "line_list", "-", t["line_list/1000_lines"]
    }' "$WORK/micro.csv" >>"$SAMPLES"
done

if [ -n "${CORVANET_BENCH_RAW:-}" ]; then cp "$SAMPLES" "$CORVANET_BENCH_RAW"; fi

echo
echo "Corvanet bench: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1);" \
  "medians of $ROUNDS start-up rounds, $CONNECTED_RUNS connected runs (${IDLE_SECONDS} s idle), $MICRO_ROUNDS in-process rounds"
awk -v idle="$IDLE_SECONDS" '
  function median(list, n,    i, j, t, a) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function ns(v) { return v >= 1e6 ? sprintf("%.2f ms", v / 1e6) : sprintf("%.2f us", v / 1e3) }
  function shown(kind, v) {
    if (v == "-") return "-"
    if (kind == "ms") return sprintf("%.1f ms", v)
    if (kind == "kb") return sprintf("%.1f MB", v / 1024)
    if (kind == "pct") return sprintf("%.3f %%", v)
    return ns(v)
  }
  {
    floors[$1] = floors[$1] " " $2; measured[$1] = measured[$1] " " $3
    if ($2 != "-" && $2 > 0) ratios[$1] = ratios[$1] " " ($3 / $2)
    if ($1 == "webengine" && $3 != 0) webengine = 1
  }
  function row(key, title, kind, goal, limit,    f, m, r, ok) {
    if (!(key in measured)) return
    f = floors[key] ~ /-/ ? "-" : median(floors[key]); m = median(measured[key])
    r = key in ratios ? median(ratios[key]) : ""
    ok = limit == "" ? "-" : (r <= limit ? "met" : "missed")
    printf "%-46s %12s %12s %8s %-14s %s\n", title, shown(kind, f), shown(kind, m), r == "" ? "-" : sprintf("%.2fx", r), goal, ok
  }
  END {
    printf "%-46s %12s %12s %8s %-14s %s\n", "measure", "floor", "measured", "ratio", "goal", "result"
    row("startup", "start-up to the root view'"'"'s first frame", "ms", "<= 1.5x", 1.5)
    row("rss_entry", "resident memory, entry screen", "kb", "<= 1.6x", 1.6)
    row("rss_connected", "resident memory, connect screen, connected", "kb", "<= 1.6x", 1.6)
    row("cpu_idle", "CPU over " idle " s, connected, window hidden", "pct", "<= 0.2 %", 1)
    printf "%-46s %12s %12s %8s %-14s %s\n", "Qt WebEngine loaded before the QR screen", "-",
      webengine ? "loaded" : "not loaded", "-", "not loaded", webengine ? "missed" : "met"
    row("log_line", "one log line (QFile open/append/close)", "ns", "<= 1.3x", 1.3)
    row("convert", "system-proxy conversion, 1 MiB (parse+dump)", "ns", "<= 1.5x", 1.5)
    row("poll_tick", "one poll tick'"'"'s event mapping", "ns", "-", "")
    row("line_list", "line list for 1,000 lines", "ns", "-", "")
    print ""
    print "For reading the misses (no goals): the same figures against a window that pays what any client does."
    row("startup_text", "start-up vs window with one line of text", "ms", "-", "")
    row("rss_entry_tls", "memory, entry vs window + text + one HTTPS", "kb", "-", "")
    row("rss_connected_tls", "memory, connected vs window + text + HTTPS", "kb", "-", "")
  }' "$SAMPLES"

#!/usr/bin/env bash
# Whole-process CPU while a station plays in the window, beside mpv playing the
# same stream (not a test; run by hand):
#
#   bash bench/play_cpu_vs_mpv.sh [seconds] [app...]
#
# Starts the demo catalogue as scripts/run.sh does, runs every application
# under its own Xvfb with a fresh home folder, taps the first category and its
# first station (the demo's station 101) and mpv --no-video --ao=null on the
# same stream URL, all at once, and reads utime+stime from /proc/PID/stat over
# <seconds> (default 60) after a 10 s settle. Default app: build/app/kalvetrin.
# mpv is skipped when it is not installed. SHOT_DIR=<folder> saves a screenshot
# of each application once it plays (SHOT_DELAY seconds after the tap, default 5); PERF_OUT=<file> records a perf profile of
# the first application over the measured span.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
SECS="${1:-60}"; shift || true
APPS=("$@"); [ ${#APPS[@]} -gt 0 ] || APPS=("$ROOT/build/app/kalvetrin")
STATION=101   # the first station of the first category: an Icecast-style MP3 mount
TMP="$(mktemp -d /tmp/kvn-playcpu.XXXXXX)"
PIDS=(); APIDS=(); XVFB_RUNS=()
cleanup() {
  # The applications first: each xvfb-run then ends by itself and takes its
  # Xvfb with it (killing xvfb-run would leave the server behind).
  for p in "${APIDS[@]}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  for p in "${XVFB_RUNS[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP_TMP:-}" ] || rm -rf "$TMP"
}
trap cleanup EXIT

python3 tools/demo-catalogue/demo_catalogue.py --watch-pid $$ --ready-file "$TMP/ready.json" \
  --cache "${XDG_CACHE_HOME:-$HOME/.cache}/kalvetrin-demo" >"$TMP/demo.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 1200); do [ -s "$TMP/ready.json" ] && break; sleep 0.1; done
[ -s "$TMP/ready.json" ] || { echo "demo catalogue did not start"; cat "$TMP/demo.log"; exit 1; }
SPORT=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["streams"])' "$TMP/ready.json")
URL="http://127.0.0.1:$SPORT/live/$STATION.mp3"

ticks() { awk '{print $14+$15}' "/proc/$1/stat"; }

i=0; NAMES=()
for app in "${APPS[@]}"; do
  i=$((i+1)); home="$TMP/home$i"
  mkdir -p "$home/kalvetrin/Documents/.data"
  cat > "$TMP/run$i.sh" <<IN
#!/usr/bin/env bash
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy XDG_DATA_HOME="$home" "$app" &
sleep 4
python3 "$ROOT/bench/xclick.py" 260 324   # the first category
sleep 1.5
python3 "$ROOT/bench/xclick.py" 260 324   # its first station
[ -z "${SHOT_DIR:-}" ] || { sleep ${SHOT_DELAY:-5}; ffmpeg -hide_banner -loglevel error -y -f x11grab -draw_mouse 0 -video_size 640x960 -i "\$DISPLAY" -frames:v 1 "${SHOT_DIR:-}/app$i.png"; }
wait
IN
  xvfb-run -a -s "-screen 0 640x960x24" bash "$TMP/run$i.sh" >"$TMP/app$i.log" 2>&1 &
  XVFB_RUNS+=($!)
  NAMES+=("$app")
done
if command -v mpv >/dev/null; then
  mpv --no-video --ao=null --really-quiet "$URL" >/dev/null 2>&1 &
  MPV=$!; PIDS+=($MPV)
fi
sleep 8
for app in "${APPS[@]}"; do
  p=""
  for _ in $(seq 1 50); do p=$(pgrep -n -f -x "$app" || true); [ -n "$p" ] && break; sleep 0.1; done
  APIDS+=("$p")
done
sleep 5
HZ=$(getconf CLK_TCK)
declare -A T0
for p in "${APIDS[@]}" ${MPV:-}; do T0[$p]=$(ticks "$p"); done
[ -z "${PERF_OUT:-}" ] || { perf record -q --call-graph dwarf,16384 -F 499 -o "$PERF_OUT" -p "${APIDS[0]}" -- sleep "$SECS" >/dev/null 2>&1 & PIDS+=($!); }
sleep "$SECS"
echo "CPU over ${SECS} s while playing $URL (% of one core):"
mpvpct=""
if [ -n "${MPV:-}" ]; then
  mpvpct=$(awk -v a="${T0[$MPV]}" -v b="$(ticks $MPV)" -v hz="$HZ" -v s="$SECS" 'BEGIN{printf "%.2f", 100*(b-a)/hz/s}')
  echo "  mpv: $mpvpct %"
else
  echo "  mpv: skipped (not installed)"
fi
for k in "${!APIDS[@]}"; do
  p=${APIDS[$k]}
  pct=$(awk -v a="${T0[$p]}" -v b="$(ticks $p)" -v hz="$HZ" -v s="$SECS" 'BEGIN{printf "%.2f", 100*(b-a)/hz/s}')
  ratio=""; [ -n "$mpvpct" ] && ratio=$(awk -v a="$pct" -v b="$mpvpct" 'BEGIN{ if (b>0) printf " (%.2fx mpv)", a/b}')
  echo "  ${NAMES[$k]}: $pct %$ratio"
done

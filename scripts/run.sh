#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo catalogue on 127.0.0.1
# and then the application against it. The demo stops when the application
# ends. Without a display the application runs under Xvfb for a short while
# (KVN_RUN_SECONDS, default 20), a screenshot is saved, and the command ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
bash scripts/install-deps.sh
source scripts/build-folders.sh
if [ -n "${KVN_BUILD_DIR:-}" ]; then
  BUILD="$KVN_BUILD_DIR"   # an existing, configured build folder (the run-command test's own)
else
  BUILD="$KVN_RUN_BUILD"
  kvn_configure_run
fi
cmake --build "$BUILD" -j"$(nproc)" --target kalvetrin
BUILD="$(cd "$BUILD" && pwd)"
APP="$BUILD/app/kalvetrin"

RUN_DIR="$(mktemp -d /tmp/kalvetrin-run.XXXXXX)"
DEMO_PID=""
cleanup() {
  if [ -n "$DEMO_PID" ] && kill -0 "$DEMO_PID" 2>/dev/null; then
    kill "$DEMO_PID" 2>/dev/null || true
    wait "$DEMO_PID" 2>/dev/null || true
  fi
  rm -rf "$RUN_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 tools/demo-catalogue/demo_catalogue.py --watch-pid $$ --ready-file "$RUN_DIR/ready.json" \
  --cache "${XDG_CACHE_HOME:-$HOME/.cache}/kalvetrin-demo" &
DEMO_PID=$!
for _ in $(seq 1 1200); do
  [ -s "$RUN_DIR/ready.json" ] && break
  if ! kill -0 "$DEMO_PID" 2>/dev/null; then
    # Status 3: the demo has said why in one line (its port is taken).
    demo_status=0
    wait "$DEMO_PID" || demo_status=$?
    DEMO_PID=""
    [ "$demo_status" -eq 3 ] || echo "run: the demo catalogue did not start (status $demo_status)" >&2
    exit 1
  fi
  sleep 0.1
done
[ -s "$RUN_DIR/ready.json" ] || { echo "run: the demo catalogue did not start in time" >&2; exit 1; }

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$APP" || status=$?
  exit $status
fi

SECONDS_TO_RUN="${KVN_RUN_SECONDS:-20}"
SHOT="${KVN_SCREENSHOT:-$BUILD/kalvetrin-screenshot.png}"
echo "run: no display found; running the application under Xvfb for ${SECONDS_TO_RUN} s and saving a screenshot"
cat > "$RUN_DIR/headless.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run: the application, then a screenshot of the screen.
set -u
app="$1"; seconds="$2"; shot="$3"
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "$app" &
pid=$!
sleep "$seconds"
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"; echo "run: the application ended early (status $?)" >&2; exit 1
fi
ffmpeg -hide_banner -loglevel error -y -f x11grab -draw_mouse 0 -video_size 640x960 -i "$DISPLAY" -frames:v 1 "$shot"
grabbed=$?
kill -TERM "$pid" 2>/dev/null
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
exit $grabbed
INNER
xvfb-run -a -s "-screen 0 640x960x24" bash "$RUN_DIR/headless.sh" "$APP" "$SECONDS_TO_RUN" "$SHOT"
echo "run: screenshot saved to $SHOT"

#!/usr/bin/env bash
# Runs a command on a private X server and session bus, as end-to-end tests need.
# Xvfb chooses a free display itself and reports it (-displayfd): tests that
# start together can never race for one display number, as xvfb-run -a can.
# -noreset: by default the server resets when its last client leaves, and a
# client that connects during the reset can wait forever for its answer: the
# relaunched shell (its old connection just closed on exec) or a shell that
# starts between two xwininfo polls of the harness.
set -euo pipefail
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export LIBGL_ALWAYS_SOFTWARE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1

dir=$(mktemp -d)
xpid=
cleanup() {
  if [ -n "$xpid" ]; then
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# A server that dies at start is tried again: on a machine busy with tests
# started side by side, its keymap compiler can fail once ("XKB: Failed to
# compile keymap").
start_x() {
  : >"$dir/display"
  # ZAV_XVFB_DPI: the screen's resolution, for the tests of a high-density screen.
  Xvfb -displayfd 3 -screen 0 1920x1200x24 ${ZAV_XVFB_DPI:+-dpi "$ZAV_XVFB_DPI"} -nolisten tcp \
    -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
  xpid=$!
  for _ in $(seq 1 200); do
    [ -s "$dir/display" ] && return 0
    if ! kill -0 "$xpid" 2>/dev/null; then
      wait "$xpid" 2>/dev/null || true
      xpid=
      return 1
    fi
    sleep 0.05
  done
  [ -s "$dir/display" ] && return 0
  echo "Xvfb named no display in 10 s" >&2
  exit 1
}
started=0
for attempt in 1 2 3; do
  if start_x; then
    started=1
    break
  fi
  echo "Xvfb did not start (attempt $attempt):" >&2
  cat "$dir/xvfb.log" >&2
done
[ "$started" = 1 ] || exit 1
export DISPLAY=":$(head -n1 "$dir/display")"
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"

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

Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$xpid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb named no display in 10 s" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"

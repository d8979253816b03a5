#!/usr/bin/env bash
# Runs a command on a private X server and session bus, as end-to-end tests need.
set -euo pipefail
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export LIBGL_ALWAYS_SOFTWARE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" "$@"

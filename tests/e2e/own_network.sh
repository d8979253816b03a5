#!/usr/bin/env bash
# Runs a command in a network namespace of its own with loopback up, so that
# end-to-end tests started side by side each have their own 127.0.0.1:3000.
# Where no namespace can be made here (not root, no unshare), the command runs
# under an exclusive lock on <lock-file> instead, one at a time.
# Usage: own_network.sh <lock-file> <command> [args...]
set -euo pipefail
lock=$1
shift
if [ "${ZAV_E2E_NETNS:-1}" != 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec flock "$lock" "$@"

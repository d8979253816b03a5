#!/usr/bin/env bash
# The framework knows nothing of the subsystems: no file under src/framework
# may include a subsystem header.
set -euo pipefail
src="$1"
bad=$(grep -rnE '#include[[:space:]]+"(shell|context|dock|link|documents|input|updates)/' "$src/framework" || true)
if [ -n "$bad" ]; then
  echo "framework includes a subsystem header:"
  echo "$bad"
  exit 1
fi
echo "layers: ok"

#!/usr/bin/env bash
# Includes run one way: main -> shell -> the subsystems -> context -> base ->
# framework. Among the subsystems the dock ranks lowest, then the cockpit
# link, the documents, input and updates: a subsystem includes only the
# services.h of one ranked below it, never a higher one, never shell/.
# Nothing outside the framework includes a backend header, except main.cpp,
# which assembles the real application. A subsystem's face (its services.h)
# includes nothing of any subsystem but the faces it may use, and otherwise
# only framework/, base/ and context/ headers, so it cannot hand its own
# internals, or another's, past the rule above.
#
#   check_layers.sh SRC          check the tree under SRC
#   check_layers.sh --self-test  plant faults in a copy of a tiny tree and
#                                make sure each one is caught
set -euo pipefail

rank() {
  case "$1" in
    framework) echo 0 ;;
    base) echo 1 ;;
    context) echo 2 ;;
    dock) echo 3 ;;
    cockpit) echo 4 ;;
    documents) echo 5 ;;
    input) echo 6 ;;
    updates) echo 7 ;;
    shell) echo 8 ;;
    main) echo 9 ;;
    *) echo -1 ;;
  esac
}

is_subsystem() {
  case "$1" in dock | cockpit | documents | input | updates) return 0 ;; *) return 1 ;; esac
}

# One pass over every include line of the tree: grep lists them, awk judges.
check_tree() {
  local src="$1"
  (cd "$src" && grep -rHE --include='*.h' --include='*.cpp' --include='*.h.in' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' . || true) | awk '
    BEGIN {
      split("framework base context dock cockpit documents input updates shell main", order, " ")
      for (i in order) rank[order[i]] = i + 0
      split("dock cockpit documents input updates", subs, " ")
      for (i in subs) sub_of[subs[i]] = 1
      bad = 0
    }
    {
      file = $0; sub(/:.*/, "", file); sub(/^\.\//, "", file)
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
      layer = (file == "main.cpp") ? "main" : file; sub(/\/.*/, "", layer)
      # A face: only lower layers and the faces of lower subsystems.
      if ((layer in sub_of) && file == layer "/services.h" && header !~ /^(framework|base|context)\//) {
        target = header; sub(/\/.*/, "", target)
        if (!((target in sub_of) && header == target "/services.h")) {
          print "face re-exports an internal header: " file " includes " header; bad = 1
        }
      }
      if (!(layer in rank)) next
      target = header; if (index(target, "/") == 0) next
      sub(/\/.*/, "", target)
      if (!(target in rank)) next
      if (rank[target] > rank[layer]) { print "upward include: " file " includes " header; bad = 1 }
      else if (target != layer && (layer in sub_of) && (target in sub_of) && header != target "/services.h") {
        print "past a subsystem'"'"'s face: " file " includes " header " (only " target "/services.h)"; bad = 1
      }
      if ((header ~ /^framework\/(gtk|headless)\//) && layer != "framework" && layer != "main") {
        print "backend header above the framework: " file " includes " header; bad = 1
      }
    }
    END { exit bad }'
}

self_test() {
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp"/{framework/gtk,base,context,dock,cockpit,documents,input,updates,shell}
  printf '#include "framework/platform.h"\n' >"$tmp/base/a.cpp"
  printf '#include "base/a.h"\n#include "dock/services.h"\n' >"$tmp/cockpit/b.cpp"
  printf '#include "framework/platform.h"\n#include "base/a.h"\n' >"$tmp/dock/services.h"
  printf '#include "context/config.h"\n#include "dock/services.h"\n' >"$tmp/cockpit/services.h"
  printf '#include "cockpit/services.h"\n#include "documents/road.h"\n' >"$tmp/documents/road.cpp"
  printf '#include "dock/services.h"\n#include "cockpit/services.h"\n' >"$tmp/shell/c.cpp"
  printf '#include "framework/gtk/gtk_app.h"\n#include "shell/setup.h"\n' >"$tmp/main.cpp"
  if ! check_tree "$tmp" >/dev/null; then
    echo "self-test: a sound tree was refused"
    return 1
  fi
  local planted=(
    'base/a.cpp|#include "dock/services.h"'
    'framework/f.cpp|#include "base/evlog.h"'
    'dock/d.cpp|#include "cockpit/services.h"'
    'dock/e.cpp|#include "shell/setup.h"'
    'documents/g.cpp|#include "cockpit/address.h"'
    'context/h.cpp|#include "dock/services.h"'
    'input/i.cpp|#include "framework/gtk/gtk_app.h"'
    'dock/services.h|#include "dock/labels.h"'
    'cockpit/services.h|#include "cockpit/http_client.h"'
    'documents/services.h|#include "cockpit/address.h"'
    'input/services.h|#include "plan.h"'
    'updates/services.h|#include "../updates/roads.h"'
  )
  local case file text
  for case in "${planted[@]}"; do
    file="${case%%|*}"
    text="${case#*|}"
    cp -r "$tmp" "$tmp.case"
    printf '%s\n' "$text" >>"$tmp.case/$file"
    if check_tree "$tmp.case" >/dev/null; then
      echo "self-test: not caught: $file: $text"
      rm -rf "$tmp.case"
      return 1
    fi
    rm -rf "$tmp.case"
  done
  echo "layers self-test: ok (${#planted[@]} planted faults caught)"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
  exit
fi
src="$1"
if ! check_tree "$src"; then exit 1; fi
echo "layers: ok"

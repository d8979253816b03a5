#!/usr/bin/env bash
# Includes run one way: main -> shell -> the subsystems -> context -> base ->
# framework. Among the subsystems the dock ranks lowest, then the cockpit
# link, the documents, input and updates: a subsystem includes only the
# services.h of one ranked below it, never a higher one, never shell/.
# Nothing outside the framework includes a backend header, except main.cpp,
# which assembles the real application.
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

check_tree() {
  local src="$1" bad=0 file layer target header own_rank target_rank
  while IFS= read -r -d '' file; do
    local rel="${file#"$src"/}"
    if [ "$rel" = "main.cpp" ]; then layer=main; else layer="${rel%%/*}"; fi
    own_rank=$(rank "$layer")
    [ "$own_rank" -lt 0 ] && continue
    while IFS= read -r line; do
      header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$line")
      target="${header%%/*}"
      [ "$target" = "$header" ] && continue  # a header beside the file, or generated
      target_rank=$(rank "$target")
      [ "$target_rank" -lt 0 ] && continue
      if [ "$target_rank" -gt "$own_rank" ]; then
        echo "upward include: $rel includes $header"
        bad=1
      elif [ "$target" != "$layer" ] && is_subsystem "$layer" && is_subsystem "$target" &&
        [ "$header" != "$target/services.h" ]; then
        echo "past a subsystem's face: $rel includes $header (only $target/services.h)"
        bad=1
      fi
      if [[ "$header" == framework/gtk/* || "$header" == framework/headless/* ]] &&
        [ "$layer" != framework ] && [ "$layer" != main ]; then
        echo "backend header above the framework: $rel includes $header"
        bad=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
  done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) -print0)
  return $bad
}

self_test() {
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp"/{framework/gtk,base,context,dock,cockpit,documents,input,updates,shell}
  printf '#include "framework/platform.h"\n' >"$tmp/base/a.cpp"
  printf '#include "base/a.h"\n#include "dock/services.h"\n' >"$tmp/cockpit/b.cpp"
  printf '#include "dock/services.h"\n#include "cockpit/services.h"\n' >"$tmp/shell/c.cpp"
  printf '#include "framework/gtk/gtk_app.h"\n' >"$tmp/main.cpp"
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

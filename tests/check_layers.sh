#!/usr/bin/env bash
# Includes run one way: main -> shell -> the subsystems -> context -> base ->
# framework. Among the subsystems the dock ranks lowest, then the cockpit
# link, the documents, input and updates: a subsystem includes only the
# face of one ranked below it, never a higher one, never shell/.
# Nothing outside the framework includes a backend header, except main.cpp,
# which assembles the real application. A subsystem's face (its services.h,
# and the faces by topic under its services/ that services.h gathers)
# includes nothing of any subsystem but the faces it may use, and otherwise
# only framework/, base/ and context/ headers, so it cannot hand its own
# internals, or another's, past the rule above.
#
# The rules are judged twice: on the include lines as written, and on what
# the compiler really opens (clang's include tree of every source in a build's
# compile_commands.json, the `lint` preset's), so that no spelling of an
# include (a relative climb, a macro) gets past them.
#
# The link lists follow the includes: a layer's targets link no target of a
# higher layer nor of a layer its sources do not include, and reach each one
# they include; a layer's unit tests (tests/CMakeLists.txt beside SRC) link
# no target of a higher layer. They are judged with the include lines.
#
#   check_layers.sh SRC [BUILD]  check the tree under SRC; with BUILD (a build
#                                folder configured by clang without unity
#                                batches, e.g. build/lint) also what its
#                                compiles include
#   check_layers.sh --self-test  plant faults in a copy of a tiny tree and
#                                make sure each one is caught
set -euo pipefail

rank() {
  case "$1" in
    framework) echo 0 ;;
    base) echo 1 ;;
    context) echo 2 ;;
    dock) echo 3 ;;
    cockpit_link) echo 4 ;;
    documents) echo 5 ;;
    input) echo 6 ;;
    updates) echo 7 ;;
    shell) echo 8 ;;
    main) echo 9 ;;
    *) echo -1 ;;
  esac
}

is_subsystem() {
  case "$1" in dock | cockpit_link | documents | input | updates) return 0 ;; *) return 1 ;; esac
}

# Judges include lines "./FILE:#include "HEADER"" (paths under the tree).
judge() {
  awk '
    # Whether h is a face of subsystem t: its services.h or a topic face.
    function face(h, t) { return h == t "/services.h" || h ~ ("^" t "/services/[^/]+[.]h$") }
    BEGIN {
      split("framework base context dock cockpit_link documents input updates shell main", order, " ")
      for (i in order) rank[order[i]] = i + 0
      split("dock cockpit_link documents input updates", subs, " ")
      for (i in subs) sub_of[subs[i]] = 1
      bad = 0
    }
    {
      file = $0; sub(/:.*/, "", file); sub(/^\.\//, "", file)
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
      layer = (file == "main.cpp") ? "main" : file; sub(/\/.*/, "", layer)
      # A face: only lower layers and the faces of lower subsystems.
      if ((layer in sub_of) && face(file, layer) && header !~ /^(framework|base|context)\//) {
        target = header; sub(/\/.*/, "", target)
        if (!((target in sub_of) && face(header, target))) {
          print "face re-exports an internal header: " file " includes " header; bad = 1
        }
      }
      if (!(layer in rank)) next
      target = header; if (index(target, "/") == 0) next
      sub(/\/.*/, "", target)
      if (!(target in rank)) next
      if (rank[target] > rank[layer]) { print "upward include: " file " includes " header; bad = 1 }
      else if (target != layer && (layer in sub_of) && (target in sub_of) && !face(header, target)) {
        print "past a subsystem'"'"'s face: " file " includes " header " (only " target "/services.h and " target "/services/)"; bad = 1
      }
      if ((header ~ /^framework\/(gtk|headless)\//) && layer != "framework" && layer != "main") {
        print "backend header above the framework: " file " includes " header; bad = 1
      }
    }
    END { exit bad }'
}

# Judges the link lists of the layers' CMakeLists.txt files under SRC (the
# layer of src/CMakeLists.txt is main) against the include lines on stdin:
# a target links no target of a higher layer, nor of another layer its
# layer's sources do not include; only main links a backend; and each layer
# it includes is reached through its layer target's links (zav_LAYER, main's
# executable). Targets are those the files define; other entries (PkgConfig::,
# Boost::) are not judged. Arguments are read up to the call's first ")".
judge_links() {
  local src="$1" lists=() f tests=""
  [ ! -f "$src/CMakeLists.txt" ] || lists+=("$src/CMakeLists.txt")
  for f in "$src"/*/CMakeLists.txt; do [ ! -f "$f" ] || lists+=("$f"); done
  [ "${#lists[@]}" -gt 0 ] || return 0
  if [ -f "$src/../tests/CMakeLists.txt" ]; then
    tests="$src/../tests/CMakeLists.txt"
    lists+=("$tests")
  fi
  awk -v src="$src/" -v tests="$tests" '
    function layer_of_list(f) { f = substr(f, length(src) + 1); if (f == "CMakeLists.txt") return "main"; sub(/\/.*/, "", f); return f }
    # The first folder of a header an includer of folder dir names, relative
    # names taken from dir.
    function top(dir, h,    n, parts, out, i, k) {
      if (h !~ /^\./ && index(h, "/") > 0) { sub(/\/.*/, "", h); return h }
      if (h !~ /^\./) return dir
      n = split(dir "/" h, parts, "/"); k = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") { if (k > 0) k--; continue }
        out[++k] = parts[i]
      }
      return k > 1 ? out[1] : ""
    }
    BEGIN {
      split("framework base context dock cockpit_link documents input updates shell main", order, " ")
      for (i in order) rank[order[i]] = i + 0
      split("dock cockpit_link documents input updates", subs, " ")
      for (i in subs) sub_of[subs[i]] = 1
      bad = 0; calls = 0
    }
    # The include lines: which layers each layer includes.
    FILENAME == "-" {
      file = $0; sub(/:.*/, "", file); sub(/^\.\//, "", file)
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
      dir = file; if (index(dir, "/") == 0) dir = ""; else sub(/\/[^\/]*$/, "", dir)
      layer = (file == "main.cpp") ? "main" : file; sub(/\/.*/, "", layer)
      t = top(dir, header); if (t == "") t = "main"
      if (t != layer && (t in rank)) includes[layer, t] = 1
      next
    }
    # A CMakeLists.txt: comments and bracket arguments out, then one text.
    FNR == 1 { text[FILENAME] = ""; lists[++nl] = FILENAME; inbr = 0 }
    {
      line = $0
      if (inbr) { if (index(line, "]]")) { line = substr(line, index(line, "]]") + 2); inbr = 0 } else next }
      while (index(line, "[[")) {
        pre = substr(line, 1, index(line, "[[") - 1); rest = substr(line, index(line, "[[") + 2)
        if (index(rest, "]]")) line = pre substr(rest, index(rest, "]]") + 2)
        else { line = pre; inbr = 1 }
      }
      sub(/(^|[[:space:]])#.*/, "", line)
      text[FILENAME] = text[FILENAME] " " line
    }
    END {
      # Every call of the given commands: the file, the words inside the brackets.
      for (n = 1; n <= nl; n++) {
        f = lists[n]; t = text[f]; L = layer_of_list(f)
        if (f == tests) continue
        while (match(t, /(add_library|add_executable|target_link_libraries)[[:space:]]*\([^)]*\)/)) {
          c = substr(t, RSTART, RLENGTH); t = substr(t, RSTART + RLENGTH)
          cmd = c; sub(/[[:space:]]*\(.*/, "", cmd)
          args = c; sub(/^[^(]*\(/, "", args); sub(/\)$/, "", args)
          k = split(args, w, /[[:space:]]+/); j = 0
          for (i = 1; i <= k; i++) if (w[i] != "") word[calls, ++j] = w[i]
          ncall[calls] = j; kind[calls] = cmd; where[calls] = f; owner[calls] = L
          if (cmd != "target_link_libraries" && j > 0) { defined[word[calls, 1]] = L; list_of[word[calls, 1]] = f }
          calls++
        }
      }
      for (c = 0; c < calls; c++) {
        if (kind[c] != "target_link_libraries" || ncall[c] < 1) continue
        tgt = word[c, 1]; L = owner[c]; f = substr(where[c], length(src) + 1)
        for (i = 2; i <= ncall[c]; i++) {
          e = word[c, i]
          if (e ~ /^(PUBLIC|PRIVATE|INTERFACE)$/ || !(e in defined)) continue
          M = defined[e]; links[tgt, e] = 1
          if (M == L) continue
          if (rank[M] > rank[L]) {
            print "link list climbs: " f ": " tgt " links " e ", of the higher layer " M; bad = 1
          } else if (!((L, M) in includes)) {
            print "link without an include: " f ": " tgt " links " e ", but nothing under " L "/ includes " M "/"; bad = 1
          }
          if (M == "framework" && e ~ /^zav_framework_(gtk|headless)$/ && L != "main") {
            print "backend linked above the framework: " f ": " tgt " links " e; bad = 1
          }
        }
      }
      # The unit tests of a layer (zav_LAYER_tests) link no target of a higher one.
      if (tests != "") {
        t = text[tests]
        while (match(t, /zav_unit_tests[[:space:]]*\([^)]*\)/)) {
          c = substr(t, RSTART, RLENGTH); t = substr(t, RSTART + RLENGTH)
          sub(/^[^(]*\(/, "", c); sub(/\)$/, "", c)
          k = split(c, w, /[[:space:]]+/); j = 0
          for (i = 1; i <= k; i++) if (w[i] != "") v[++j] = w[i]
          L = v[1]; sub(/^zav_/, "", L); sub(/_tests$/, "", L)
          if (!(L in rank)) continue
          for (i = 3; i <= j; i++)
            if ((v[i] in defined) && rank[defined[v[i]]] > rank[L]) {
              print "unit tests climb: tests/CMakeLists.txt: " v[1] " links " v[i] ", of the higher layer " defined[v[i]]; bad = 1
            }
        }
      }
      # Each layer its sources include, reached from its layer target.
      for (T in defined) {
        L = defined[T]
        if (!(T == "zav_" L || (L == "main" && T !~ /^zav_/))) continue
        delete seen; delete reach; nq = 0; queue[++nq] = T; seen[T] = 1
        for (q = 1; q <= nq; q++)
          for (e in defined) if (((queue[q], e) in links) && !(e in seen)) { seen[e] = 1; queue[++nq] = e; reach[defined[e]] = 1 }
        for (key in includes) {
          split(key, pair, SUBSEP)
          if (pair[1] == L && !(pair[2] in reach) && pair[2] != L) {
            print "include without a link: " substr(list_of[T], length(src) + 1) ": " L "/ includes " pair[2] "/, but " T " reaches no target of it"; bad = 1
          }
        }
      }
      exit bad
    }' - "${lists[@]}"
}

# One pass over every include line of the tree: grep lists them, the judge
# rules them, and the link lists against them.
check_tree() {
  local src="$1" lines status=0
  lines=$(cd "$src" && grep -rHE --include='*.h' --include='*.cpp' --include='*.h.in' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' . || true)
  printf '%s\n' "$lines" | judge || status=1
  printf '%s\n' "$lines" | judge_links "$src" || status=1
  return "$status"
}

# What the compiler opens: every source under SRC in BUILD's
# compile_commands.json preprocessed by clang with its include tree (-H, skipped includes too, so
# a header seen before still shows under each file that includes it). Each
# edge whose includer lies under SRC becomes an include line for the judge,
# both ends as paths under SRC. A source the build makes (none under SRC) is
# left out until it exists.
check_compiled() {
  local src build work
  src=$(realpath "$1")
  build=$(realpath "$2")
  if [ ! -f "$build/compile_commands.json" ]; then
    echo "layers: no $build/compile_commands.json (cmake --preset lint)"
    return 1
  fi
  work=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" RETURN
  jq -r --arg src "$src/" '.[] | select(.file | startswith($src)) | "cd \(.directory | @sh) || exit 1; [ -e \(.file | @sh) ] || exit 0; printf \"@\\t%s\\t%s\\n\" \(.directory | @sh) \(.file | @sh); \(.command) -E -H -fshow-skipped-includes -o /dev/null"' \
    "$build/compile_commands.json" | awk -v w="$work" '{ f = sprintf("%s/%05d.sh", w, NR); print > f; close(f) }'
  if ! compgen -G "$work/*.sh" >/dev/null; then
    echo "layers: $build/compile_commands.json lists no compile"
    return 1
  fi
  if ! printf '%s\0' "$work"/*.sh | xargs -0 -P "$(nproc)" -I{} sh -c \
    'sh "$1" >"$1.out" 2>&1 || { echo "layers: cannot preprocess:"; cat "$1.out"; exit 1; }' _ {}; then
    return 1
  fi
  cat "$work"/*.sh.out | awk -v src="$src/" '
    function normal(p,    n, parts, out, i, k) {
      n = split(p, parts, "/"); k = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") { if (k > 0) k--; continue }
        out[++k] = parts[i]
      }
      p = ""
      for (i = 1; i <= k; i++) p = p "/" out[i]
      return p
    }
    /^@\t/ {
      split($0, f, "\t"); cwd = f[2]
      stack[0] = normal(f[3] ~ /^\// ? f[3] : cwd "/" f[3])
      next
    }
    /^\.+ / {
      d = index($0, " ") - 1
      path = substr($0, d + 2)
      if (path !~ /^\//) path = cwd "/" path
      path = normal(path)
      stack[d] = path
      parent = stack[d - 1]
      if (index(parent, src) == 1 && index(path, src) == 1)
        printf "./%s:#include \"%s\"\n", substr(parent, length(src) + 1), substr(path, length(src) + 1)
      next
    }
  ' | sort -u | judge
}

# Makes every header the tree's include lines name (empty), where the
# compiler looks for it first: beside the includer for a relative name, else
# under the root.
make_headers() {
  local root="$1" line file header dir
  (cd "$root" && grep -rHE '^[[:space:]]*#[[:space:]]*(include|define)[[:space:]].*"' . || true) |
    while IFS= read -r line; do
      file="${line%%:*}"
      header="${line#*\"}"
      header="${header%%\"*}"
      if [[ "$header" == .* || "$header" != */* ]]; then dir="$root/$(dirname "$file")"; else dir="$root"; fi
      mkdir -p "$(dirname "$dir/$header")"
      [ -e "$dir/$header" ] || : >"$dir/$header"
    done
}

# A compile_commands.json that compiles each file of the tree on its own
# (or only ONLY).
write_compile_commands() {
  local root="$1" only="${2:-}" first=1 f
  {
    echo "["
    while IFS= read -r f; do
      [ "$first" -eq 1 ] || echo ","
      first=0
      printf '{"directory": "%s", "file": "%s", "command": "clang++-14 -std=c++20 -x c++ -I%s -c %s -o /dev/null"}' \
        "$root" "$f" "$root" "$f"
    done < <(if [ -n "$only" ]; then echo "$root/$only"; else find "$root" -name '*.h' -o -name '*.cpp'; fi)
    echo "]"
  } >"$root/compile_commands.json"
}

# Both checks on a copy of the tiny tree with one line added to FILE, the
# compiled one on FILE's compile (with TEXT empty: the tree as it is, every
# file compiled); prints which of them refused it: "", "text", "compiled"
# or "text compiled".
refused_by() {
  local tmp="$1" file="$2" text="$3" out="" copy
  copy=$(mktemp -d "$tmp.case.XXXXXX")
  cp -r "$tmp/." "$copy"
  if [ -n "$text" ]; then
    mkdir -p "$(dirname "$copy/$file")"
    printf '%b\n' "$text" >>"$copy/$file"
  fi
  make_headers "$copy"
  write_compile_commands "$copy" "$file"
  check_tree "$copy" >/dev/null || out="text"
  check_compiled "$copy" "$copy" >/dev/null || out="${out:+$out }compiled"
  rm -rf "$copy"
  echo "$out"
}

self_test() {
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp" "$tmp".case.* "$tmp.got" "$tmp.tests"' RETURN
  mkdir "$tmp.got"
  mkdir -p "$tmp"/{framework/gtk,base,context,dock,cockpit_link,documents,input,updates,shell}
  printf '#include "framework/platform.h"\n' >"$tmp/base/a.cpp"
  printf '#include "base/a.h"\n#include "dock/services.h"\n' >"$tmp/cockpit_link/b.cpp"
  mkdir -p "$tmp/dock/services"
  printf '#include "framework/platform.h"\n#include "base/a.h"\n#include "dock/services/tabs.h"\n' >"$tmp/dock/services.h"
  printf '#include "framework/platform.h"\n' >"$tmp/dock/services/tabs.h"
  printf '#include "dock/services/tabs.h"\n' >"$tmp/cockpit_link/tabs_user.cpp"
  printf '#include "context/config.h"\n#include "dock/services.h"\n' >"$tmp/cockpit_link/services.h"
  printf '#include "cockpit_link/services.h"\n#include "documents/road.h"\n' >"$tmp/documents/road.cpp"
  printf '#include "dock/services.h"\n#include "cockpit_link/services.h"\n' >"$tmp/shell/c.cpp"
  printf '#include "framework/gtk/gtk_app.h"\n#include "shell/setup.h"\n' >"$tmp/main.cpp"
  printf '#include "../base/a.h"\n#include "labels.h"\n' >"$tmp/dock/tabs.cpp"
  printf '#include "dock/services.h"\n' >"$tmp/updates/u.cpp"
  printf '#include "framework/platform.h"\n' >>"$tmp/shell/c.cpp"
  # The link lists that go with it (a comment or a bracket argument naming a
  # climb is no link).
  printf 'add_library(zav_framework STATIC f.cpp)\nadd_library(zav_framework_gtk STATIC gtk/g.cpp)\n%s\n%s\n' \
    'add_library(zav_framework_headless STATIC headless/h.cpp)' \
    'target_link_libraries(zav_framework_gtk PUBLIC zav_framework)' >"$tmp/framework/CMakeLists.txt"
  printf 'add_library(zav_base STATIC a.cpp)\n# target_link_libraries(zav_base PUBLIC zav_shell)\n%s\n' \
    'target_link_libraries(zav_base PUBLIC zav_framework PkgConfig::GLIB)' >"$tmp/base/CMakeLists.txt"
  printf 'add_library(zav_context STATIC c.cpp)\ninstall(CODE [[\n  target_link_libraries(zav_context zav_shell)\n]])\n' \
    >"$tmp/context/CMakeLists.txt"
  printf 'add_library(zav_dock STATIC tabs.cpp)\ntarget_link_libraries(zav_dock\n  PUBLIC zav_base)\n' \
    >"$tmp/dock/CMakeLists.txt"
  printf 'add_library(zav_cockpit_link STATIC b.cpp)\ntarget_link_libraries(zav_cockpit_link PUBLIC zav_dock zav_context)\n' \
    >"$tmp/cockpit_link/CMakeLists.txt"
  printf 'add_library(zav_documents STATIC road.cpp)\ntarget_link_libraries(zav_documents PUBLIC zav_cockpit_link)\n' \
    >"$tmp/documents/CMakeLists.txt"
  printf 'add_library(zav_updates STATIC u.cpp)\ntarget_link_libraries(zav_updates PUBLIC zav_dock)\n' \
    >"$tmp/updates/CMakeLists.txt"
  printf 'add_library(zav_shell STATIC c.cpp)\ntarget_link_libraries(zav_shell PUBLIC zav_cockpit_link zav_dock)\n' \
    >"$tmp/shell/CMakeLists.txt"
  printf 'add_executable(zav-desktop main.cpp)\ntarget_link_libraries(zav-desktop PRIVATE zav_shell zav_framework_gtk)\n' \
    >"$tmp/CMakeLists.txt"
  # The unit tests' list, beside the tree (tests/ beside src/).
  printf 'function(zav_unit_tests name dir)\nendfunction()\n%s\n%s\n' \
    'zav_unit_tests(zav_dock_tests ${CMAKE_CURRENT_SOURCE_DIR}/unit/dock zav_dock zav_framework_headless)' \
    'zav_unit_tests(zav_shell_tests ${CMAKE_CURRENT_SOURCE_DIR}/unit/shell zav_shell zav_framework_headless)' \
    >"$tmp.tests"
  local got
  got=$(refused_by "$tmp" "" "")
  if [ -n "$got" ]; then
    echo "self-test: a sound tree was refused ($got)"
    return 1
  fi
  # Faults in plain spelling: both checks must refuse each.
  local planted=(
    'base/a.cpp|#include "dock/services.h"'
    'framework/f.cpp|#include "base/evlog.h"'
    'dock/d.cpp|#include "cockpit_link/services.h"'
    'dock/e.cpp|#include "shell/setup.h"'
    'documents/g.cpp|#include "cockpit_link/address.h"'
    'context/h.cpp|#include "dock/services.h"'
    'input/i.cpp|#include "framework/gtk/gtk_app.h"'
    'dock/services.h|#include "dock/labels.h"'
    'cockpit_link/services.h|#include "cockpit_link/http_client.h"'
    'documents/services.h|#include "cockpit_link/address.h"'
    'input/services.h|#include "plan.h"'
    'updates/services.h|#include "../updates/roads.h"'
    'dock/services/tabs.h|#include "dock/labels.h"'
    'dock/services/tabs.h|#include "cockpit_link/services.h"'
    'cockpit_link/services/link.h|#include "cockpit_link/http_client.h"'
    'documents/p.cpp|#include "dock/services/tabs/inner.h"'
  )
  # Climbs the include lines do not show: only what the compiler opens does.
  local climbs=(
    'dock/tabs.cpp|#include "../cockpit_link/http_client.h"'
    'dock/services.h|#include "./../shell/setup.h"'
    'base/b.h|#include "../context/../dock/services.h"'
    'cockpit_link/k.cpp|#include "../dock/labels.h"'
    'context/m.cpp|#define ZAV_UP "../documents/services.h"\n#include ZAV_UP'
    'shell/n.cpp|#include "../framework/headless/headless_app.h"'
    'input/q.cpp|#include "dock/services/../labels.h"'
  )
  # The cases run side by side; each leaves which checks refused it.
  local case file text i=0 pids=()
  for case in "${planted[@]}" "${climbs[@]}"; do
    file="${case%%|*}"
    text="${case#*|}"
    refused_by "$tmp" "$file" "$text" >"$tmp.got/$i" &
    pids+=($!)
    i=$((i + 1))
  done
  # Link lists that climb or do not follow the includes: the include lines'
  # check must refuse each, with the line given (none: the tree with its
  # tests' list is sound). Paths are under src/, with tests/ beside it.
  local links=(
    'dock/CMakeLists.txt|# target_link_libraries(zav_dock PUBLIC zav_shell)|'
    'dock/CMakeLists.txt|target_link_libraries(zav_dock PUBLIC zav_cockpit_link)|link list climbs: dock/CMakeLists.txt: zav_dock links zav_cockpit_link'
    'base/CMakeLists.txt|target_link_libraries(zav_base\n  PRIVATE zav_framework\n  zav_context)|link list climbs: base/CMakeLists.txt: zav_base links zav_context'
    'context/CMakeLists.txt|add_library(zav_context_extra STATIC x.cpp)\ntarget_link_libraries(zav_context_extra zav_shell)|link list climbs: context/CMakeLists.txt: zav_context_extra links zav_shell'
    'updates/CMakeLists.txt|target_link_libraries(zav_updates PUBLIC zav_cockpit_link)|link without an include: updates/CMakeLists.txt: zav_updates links zav_cockpit_link'
    'shell/CMakeLists.txt|target_link_libraries(zav_shell PRIVATE zav_framework_gtk)|backend linked above the framework: shell/CMakeLists.txt: zav_shell links zav_framework_gtk'
    'updates/w.cpp|#include "cockpit_link/services.h"|include without a link: updates/CMakeLists.txt: updates/ includes cockpit_link/'
    '../tests/CMakeLists.txt|zav_unit_tests(zav_dock_tests ${CMAKE_CURRENT_SOURCE_DIR}/unit/dock\n  zav_shell zav_framework_headless)|unit tests climb: tests/CMakeLists.txt: zav_dock_tests links zav_shell'
  )
  local link_out=()
  for case in "${links[@]}"; do
    file="${case%%|*}"
    text="${case#*|}"
    text="${text%|*}"
    link_out+=("$tmp.got/$i")
    (
      copy=$(mktemp -d "$tmp.case.XXXXXX")
      mkdir "$copy/src" "$copy/tests"
      cp -r "$tmp/." "$copy/src"
      cp "$tmp.tests" "$copy/tests/CMakeLists.txt"
      printf '%b\n' "$text" >>"$copy/src/$file"
      make_headers "$copy/src"
      check_tree "$copy/src" >"$tmp.got/$i" 2>&1 || echo "refused" >>"$tmp.got/$i"
      rm -rf "$copy"
    ) &
    pids+=($!)
    i=$((i + 1))
  done
  for i in "${pids[@]}"; do wait "$i"; done
  i=0
  for case in "${links[@]}"; do
    got=$(cat "${link_out[$i]}")
    if [ -z "${case##*|}" ]; then
      if [[ "$got" == *refused* ]]; then
        echo "self-test: a sound link list was refused: ${case%|*} ($got)"
        return 1
      fi
    elif [[ "$got" != *refused* || "$got" != *"${case##*|}"* ]]; then
      echo "self-test: link fault not caught as \"${case##*|}\": ${case%|*} (got: ${got:-nothing})"
      return 1
    fi
    i=$((i + 1))
  done
  i=0
  for case in "${planted[@]}" "${climbs[@]}"; do
    got=$(cat "$tmp.got/$i")
    if [ "$i" -lt "${#planted[@]}" ] && [ "$got" != "text compiled" ]; then
      echo "self-test: not caught by both checks (only: ${got:-none}): $case"
      return 1
    elif [[ "$got" != *compiled* ]]; then
      echo "self-test: climb not caught: $case"
      return 1
    fi
    i=$((i + 1))
  done
  echo "layers self-test: ok (${#planted[@]} planted faults caught by both checks," \
    "${#climbs[@]} climbs by the compiled one, $((${#links[@]} - 1)) link-list faults)"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
  exit
fi
src="$1"
build="${2:-}"
if ! check_tree "$src"; then exit 1; fi
if [ -n "$build" ]; then
  if ! check_compiled "$src" "$build"; then exit 1; fi
  echo "layers: ok (the include lines, and what the compiles of $build include)"
else
  echo "layers: ok (the include lines)"
fi

#!/usr/bin/env bash
# Checks that every file a target embeds (cmake/Embed.cmake) is an input of
# the object that embeds it, so that editing a page script rebuilds what
# carries it. .incbin is invisible to the compiler's dependency scan, and a
# unity batch would drop the declared dependency.
# Usage: check_embeds.sh <ninja build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
tables=0
failed=0
while IFS= read -r src; do
  tables=$((tables + 1))
  # The objects ninja builds from this table's source.
  query=$(ninja -C "$build" -t query "$src" 2>/dev/null || true)
  objects=$(awk '/^  outputs:/ { o = 1; next } /^  [a-z]/ { o = 0 } o { print $1 }' <<<"$query")
  if [ -z "$objects" ]; then
    echo "check_embeds: $src is compiled by nothing ninja tracks (a unity batch?)"
    failed=1
    continue
  fi
  inputs=""
  for o in $objects; do inputs+=$(ninja -C "$build" -t query "$o")$'\n'; done
  while IFS= read -r file; do
    # Ninja names files of the build folder relative to it.
    if ! grep -qxF "    | $file" <<<"$inputs" && ! grep -qxF "    | ${file#"$build"/}" <<<"$inputs"; then
      echo "check_embeds: $file is not an input of $objects"
      failed=1
    fi
  done < <(grep -o 'incbin \\"[^\\]*' "$src" | sed 's/^incbin \\"//')
done < <(find "$build" -path '*/embed_*/*.cpp' -not -path '*/CMakeFiles/*' | sort)
if [ "$tables" -eq 0 ]; then
  echo "check_embeds: no embedded tables under $build"
  exit 1
fi
[ "$failed" -eq 0 ] && echo "check_embeds: $tables tables, every embedded file tracked"
exit "$failed"

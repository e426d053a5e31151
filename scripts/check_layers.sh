#!/usr/bin/env bash
# check_layers.sh [BUILD]: fails when a folder of the library includes a
# header of a folder above it, or, given a build directory, when a folder's
# static archive links a symbol that only a folder above it defines (a call
# upward declared in a lower folder's header passes the first check, not the
# second). The layers, lowest first: host, core, builders, engine, export,
# mailhook; the HTML parser needs the core only, and the HTML import needs
# the parser and the engine (with what lies below them). Tests, tools,
# benchmarks and fuzz targets may use anything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-}"
[ -z "$build" ] || build="$(cd "$build" && pwd)"
cd "$root"

# Each folder, then the folders it may include besides itself.
rules='
host
core host
builders host core
engine host core builders
export host core builders engine htmlparse
mailhook host core builders engine export htmlparse htmlimport
htmlparse host core
htmlimport host core builders engine htmlparse
'

folders=$(awk 'NF { print $1 }' <<<"$rules")
# The awk start that reads the rules into ok["folder,used"].
read_rules='
  BEGIN {
    n = split(rules, lines, "\n")
    for (i = 1; i <= n; ++i) {
      if (split(lines[i], w, " ") == 0) continue
      for (j = 1; j <= length(w); ++j) ok[w[1] "," w[j]] = 1
    }
  }'
# shellcheck disable=SC2086
grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' $folders |
  awk -v rules="$rules" "$read_rules"'
    {
      split($0, parts, ":")
      folder = parts[1]; sub(/\/.*/, "", folder)
      target = $0; sub(/^[^"]*"/, "", target); sub(/\/.*/, "", target)
      if (!((folder "," target) in ok)) {
        print parts[1] ":" parts[2] ": " folder " includes " target " (a layer above it)"
        bad = 1
      }
    }
    END { exit bad }' || { echo "layer check failed: a lower folder includes a higher one"; exit 1; }
echo "layer check: no folder includes a layer above it"
[ -n "$build" ] || exit 0

# The link edges: each archive's undefined symbols against the symbols that
# each other archive defines (strong definitions only: an inline function or
# a template emitted in many folders belongs to none of them).
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for folder in $folders; do
  archive="$build/libcorvane_$folder.a"
  if [ ! -f "$archive" ]; then
    echo "layer check failed: $archive is missing (build first)"
    exit 1
  fi
  nm --defined-only "$archive" 2>/dev/null | awk -v f="$folder" 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3, f }' >>"$work/defined"
  nm --undefined-only "$archive" 2>/dev/null | awk -v f="$folder" 'NF == 2 && $1 == "U" { print f, $2 }' | sort -u >>"$work/undefined"
done
awk -v rules="$rules" "$read_rules"'
  FNR == NR { definer[$1] = definer[$1] " " $2; next }
  ($2 in definer) {
    # Defined in the folder itself or in one it may use: fine.
    m = split(definer[$2], owners, " ")
    allowed = 0
    for (i = 1; i <= m; ++i) if ((($1 "," owners[i]) in ok)) allowed = 1
    if (!allowed) {
      cmd = "c++filt " $2; cmd | getline name; close(cmd)
      print $1 " links " name " of" definer[$2] " (a layer above it)"
      bad = 1
    }
  }
  END { exit bad }' "$work/defined" "$work/undefined" ||
  { echo "layer check failed: a lower folder links a symbol of a higher one"; exit 1; }
echo "layer check: no folder links a symbol of a layer above it"

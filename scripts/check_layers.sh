#!/usr/bin/env bash
# Fails when a folder of the library includes a header of a folder above it.
# The layers, lowest first: host, core, builders, engine, export, mailhook;
# the HTML parser needs the core only, and the HTML import needs the parser
# and the builders (with what lies below them). Tests, tools, benchmarks and
# fuzz targets may include anything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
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
htmlimport host core builders htmlparse
'

folders=$(awk 'NF { print $1 }' <<<"$rules")
# shellcheck disable=SC2086
grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' $folders |
  awk -v rules="$rules" '
    BEGIN {
      n = split(rules, lines, "\n")
      for (i = 1; i <= n; ++i) {
        if (split(lines[i], w, " ") == 0) continue
        for (j = 1; j <= length(w); ++j) ok[w[1] "," w[j]] = 1
      }
    }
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

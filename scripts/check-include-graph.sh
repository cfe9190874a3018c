#!/usr/bin/env bash
# Fails when the folders of src/ include each other in a circle. Each folder may include only
# the folders below it (docs/architecture.md lists the order); an include of a folder from
# below turns an edge around and closes a loop, which tsort reports.
#   scripts/check-include-graph.sh
set -euo pipefail
cd "$(dirname "$0")/../src"

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

while IFS= read -r file; do
    from=$(dirname "$file")
    while IFS= read -r included; do
        to=$(dirname "$included")
        if [[ "$to" != "$from" ]]; then
            echo "$from $to"
        fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"(internal\/[^"]+)".*/\1/p' "$file")
done < <(find internal public -name '*.[ch]pp' | sed 's#^\./##' | sort) | sort -u >"$edges"

if ! tsort "$edges" >/dev/null 2>"$edges.loop"; then
    echo "the folders of src/ include each other in a circle:"
    grep -v "input contains a loop" "$edges.loop" | sed "s/^tsort: /  /" | sort -u
    echo "includes that close it:"
    while read -r from to; do
        if grep -qx "tsort: $from" "$edges.loop" && grep -qx "tsort: $to" "$edges.loop"; then
            echo "  $from -> $to"
        fi
    done <"$edges"
    rm -f "$edges.loop"
    exit 1
fi
rm -f "$edges.loop"
echo "include graph: $(wc -l <"$edges") edges between the folders of src/, no circle"

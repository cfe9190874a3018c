#!/bin/sh
# Prints the size of the stripped shared library and what its code is made of: the largest
# functions and the code grouped by where it comes from.
#
#   scripts/library-size.sh [BUILD_DIR]      (default build/default)
set -eu

build=${1:-build/default}
library=$(readlink -f "$build/src/libzarvo_parla_sdk.so")
stripped=$(mktemp)
symbols=$(mktemp)
trap 'rm -f "$stripped" "$symbols"' EXIT

strip -o "$stripped" "$library"
echo "stripped $(basename "$library"): $(stat -c %s "$stripped") bytes"
size -A "$stripped" | awk 'NR > 2 && $2 > 40000 { printf "  %-20s %9d\n", $1, $2 }'

nm -C -S --size-sort "$library" >"$symbols"
python3 - "$symbols" <<'PY'
import collections
import sys

# Aliases (a constructor's complete and base objects) share an address: counted once.
seen = {}
for line in open(sys.argv[1]):
    parts = line.rstrip("\n").split(" ", 3)
    if len(parts) < 4 or parts[2].lower() not in ("t", "w"):
        continue
    seen.setdefault(parts[0], (int(parts[1], 16), parts[3]))

GROUPS = [
    ("Boost.Beast (HTTP, WebSocket, TLS stream operations)", ("boost::beast",)),
    ("JSON converters of the wire records", ("nuvik::json::", "converter<", "json::value")),
    ("Boost.JSON (the rest is in libboost_json)", ("boost::json",)),
    ("Boost.Asio", ("boost::asio",)),
    ("async results and tasks (continuations)", ("zarvo::parla::detail::async_result",
                                                 "low_level_solver", "comm::Task",
                                                 "comm::TaskBase")),
    ("notifiers (handler lists per event type)", ("notifier_base",)),
    ("spdlog and fmt", ("spdlog", "fmt::")),
    ("the library's own code", ("nuvik", "zarvo::parla", "comm::", "spatialisation")),
    ("the C++ standard library", ("std::", "__gnu_cxx")),
]
totals = collections.Counter()
counts = collections.Counter()
total = 0
for size, name in seen.values():
    total += size
    group = next((g for g, marks in GROUPS if any(m in name for m in marks)), "other")
    totals[group] += size
    counts[group] += 1
print(f"\ncode in functions: {total} bytes")
for group, size in totals.most_common():
    print(f"  {group:55s} {size:9d} {100.0 * size / total:5.1f}%  {counts[group]:5d} functions")
print("\nlargest functions:")
for size, name in sorted(seen.values(), reverse=True)[:15]:
    print(f"  {size:7d}  {name[:150]}")
PY

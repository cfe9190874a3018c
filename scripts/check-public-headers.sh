#!/usr/bin/env bash
# Public headers are what a host application compiles: they may include standard headers and
# each other ("zarvo/parla/..."), nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r header; do
    while IFS= read -r line; do
        include=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<<"$line")
        case "$include" in
            \"zarvo/parla/*\") ;;
            \<boost/*|\<spdlog/*|\<fmt/*|\<openssl/*) echo "$header: $include"; status=1 ;;
            \<*\>)
                # Standard headers have no directory part and no extension.
                if [[ "$include" == */* || "$include" == *.* ]]; then
                    echo "$header: $include"; status=1
                fi ;;
            *) echo "$header: $include"; status=1 ;;
        esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$header")
done < <(find include media_engine/include -name '*.hpp' 2>/dev/null | sort)

if ((status != 0)); then
    echo "public headers include non-public headers (listed above)"
    exit 1
fi
echo "public headers: only standard and zarvo/parla includes"

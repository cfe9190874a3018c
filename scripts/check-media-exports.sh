#!/usr/bin/env bash
# Fails when libzarvo_parla_media.so exports anything but the engine's interface:
#   - functions of namespace zarvo::parla::internal: the engine's factories, the destructors of
#     its interfaces, its error, and the test controls of zarvo::parla::internal::testing,
#   - the members of zarvo::parla::hmx_device,
#   - the type information and virtual tables of the classes of zarvo::parla::internal.
# With a second library (libzarvo_parla_sdk.so), also fails unless that library names
# libzarvo_parla_media.so as NEEDED. The rules are written here independently of the linker
# version script, so that a name added to the script by mistake is caught too.
#   scripts/check-media-exports.sh <libzarvo_parla_media.so> [<libzarvo_parla_sdk.so>]
set -euo pipefail

library=${1:?usage: check-media-exports.sh <libzarvo_parla_media.so> [<libzarvo_parla_sdk.so>]}
dependent=${2:-}

status=0
count=0
while IFS= read -r symbol; do
    count=$((count + 1))
    case "$symbol" in
        "zarvo::parla::internal::"*"("*) ;;
        "zarvo::parla::hmx_device::"*"("*) ;;
        "typeinfo for zarvo::parla::internal::"* | "typeinfo name for zarvo::parla::internal::"*) ;;
        "vtable for zarvo::parla::internal::"*) ;;
        *) echo "unexpected export: $symbol"; status=1 ;;
    esac
done < <(nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | sort -u)

if [[ -n "$dependent" ]]; then
    if ! readelf -d "$dependent" | grep -q 'NEEDED.*\[libzarvo_parla_media\.so\]'; then
        echo "$dependent does not depend on libzarvo_parla_media.so"
        status=1
    fi
fi
if ((status != 0)); then
    exit 1
fi
echo "exports: $count symbols, all part of the engine's interface"

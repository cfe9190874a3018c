#!/usr/bin/env bash
# Fails when libzarvo_parla_sdk.so exports anything but the library's interface:
#   - zarvo::parla::sdk::create and zarvo::parla::sdk::set_log_settings,
#   - the destructors of sdk, refresh_token and event_handler_connection,
#   - the constructors of the public exception classes, except those of exception,
#     conference_exception, security_check_exception, invalid_token_exception, media_exception,
#   - the destructors and virtual tables of every public exception class, and exception::what(),
#     so that an object a host constructs can be copied, thrown and destroyed there,
#   - the setters of spatial_audio_batch_update (set_...), nothing else of it or its nested types,
#   - the type information of the classes declared in the public headers.
# The rules are written here independently of the linker version script, so that a name added
# to the script by mistake is caught too.
#   scripts/check-exports.sh <path to libzarvo_parla_sdk.so>
set -euo pipefail
cd "$(dirname "$0")/.."

library=${1:?usage: check-exports.sh <libzarvo_parla_sdk.so>}

mapfile -t public_classes < <(grep -rhoE '^[[:space:]]*(class|struct)[[:space:]]+(ZARVO_PARLA_(MEDIA_)?EXPORT[[:space:]]+)?[A-Za-z_][A-Za-z0-9_]*' \
        include media_engine/include 2>/dev/null | awk '{print $NF}' | sort -u)

ns='zarvo::parla::'
unexported_ctors=' exception conference_exception security_check_exception invalid_token_exception media_exception '

is_public_class() {
    local name
    for name in "${public_classes[@]}"; do
        [[ "$1" == "$name" ]] && return 0
    done
    return 1
}

# The root of the exception tree, async_operation_canceled and the *_exception classes.
is_exception_class() {
    [[ "$1" == exception || "$1" == async_operation_canceled || "$1" == *_exception ]] &&
        is_public_class "$1"
}

is_allowed() {
    local symbol=$1
    case "$symbol" in
        "${ns}exception::what() const") return 0 ;;
        "${ns}sdk::create("*|"${ns}sdk::set_log_settings("*) return 0 ;;
        "${ns}sdk::~sdk()"|"${ns}refresh_token::~refresh_token()"|"${ns}event_handler_connection::~event_handler_connection()") return 0 ;;
        "${ns}spatial_audio_batch_update::set_"*)
            # A setter of the batch itself; members of its nested types do not count.
            [[ "$symbol" =~ ^${ns}spatial_audio_batch_update::set_[a-z_]+\( ]] && return 0 ;;
    esac
    local re_dtor="^${ns}(services::session::)?([a-z_]+)::~([a-z_]+)\\(\\)$"
    if [[ "$symbol" =~ $re_dtor && "${BASH_REMATCH[2]}" == "${BASH_REMATCH[3]}" ]]; then
        is_exception_class "${BASH_REMATCH[2]}" && return 0
        return 1
    fi
    local re_vtable="^vtable for ${ns}(services::session::)?([a-z_]+)$"
    if [[ "$symbol" =~ $re_vtable ]]; then
        is_exception_class "${BASH_REMATCH[2]}" && return 0
        return 1
    fi
    local re_ctor="^${ns}(services::session::)?([a-z_]+)::([a-z_]+)\\("
    if [[ "$symbol" =~ $re_ctor && "${BASH_REMATCH[2]}" == "${BASH_REMATCH[3]}" ]]; then
        local class=${BASH_REMATCH[2]}
        if [[ ( "$class" == *_exception || "$class" == async_operation_canceled ) &&
              "$unexported_ctors" != *" $class "* ]] && is_public_class "$class"; then
            # Copy and move constructors are not part of the interface.
            [[ "$symbol" != *"${class} const&)" && "$symbol" != *"${class}&&)" ]] && return 0
        fi
        return 1
    fi
    if [[ "$symbol" =~ ^typeinfo(\ name)?\ for\ zarvo::parla::(.*)$ ]]; then
        local class=${BASH_REMATCH[2]}
        [[ "$class" == detail::* || "$class" == internal::* || "$class" == *_impl* ]] && return 1
        [[ "$class" == *"<"* || "$class" == *"("* ]] && return 1
        is_public_class "${class##*::}" && return 0
    fi
    return 1
}

status=0
count=0
while IFS= read -r symbol; do
    count=$((count + 1))
    if ! is_allowed "$symbol"; then
        echo "unexpected export: $symbol"
        status=1
    fi
done < <(nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | sort -u)

if ((status != 0)); then
    exit 1
fi
echo "exports: $count symbols, all part of the interface"

#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it the way a host application does: checks
# that the prefix holds exactly the SDK's files (no test controls, local service, certificates
# or stand-ins), that every installed header compiles from the prefix alone, then builds the
# demo as a project of its own once through the CMake package and once through pkg-config, and
# runs both builds.
#
#   installed_sdk_test.sh --build-dir=DIR --source-dir=DIR --work-dir=DIR --libdir=RELATIVE
#       --version=X.Y.Z --soversion=N --build-type=TYPE --media-headers=a.hpp,b.hpp
#       --cxx=COMPILER --generator=GENERATOR
#       [--local-service=PROGRAM --ca-file=PEM]
#
# With --local-service the demos run against that service in its conference mode, started here on
# port 443 (so run this inside a network namespace of its own, as
# tests/support/run_in_network_namespace.sh does), with ZARVO_PARLA_SERVICE_HOST and
# ZARVO_PARLA_CA_CERT_FILE pointing at it. Without it the demos are built but not run, and the
# test exits with 77 (skipped) once everything else has passed.
set -euo pipefail

local_service="" ca_file=""
for argument in "$@"; do
    value=${argument#*=}
    case "$argument" in
        --build-dir=*) build_dir=$value ;;
        --source-dir=*) source_dir=$value ;;
        --work-dir=*) work_root=$value ;;
        --libdir=*) libdir=$value ;;
        --version=*) version=$value ;;
        --soversion=*) soversion=$value ;;
        --build-type=*) build_type=$value ;;
        --media-headers=*) media_headers=$value ;;
        --cxx=*) cxx=$value ;;
        --generator=*) generator=$value ;;
        --local-service=*) local_service=$value ;;
        --ca-file=*) ca_file=$value ;;
        *) echo "unknown argument: $argument" >&2; exit 2 ;;
    esac
done

# shellcheck source-path=SCRIPTDIR source=installed_files.sh
source "$(dirname "$0")/installed_files.sh"

mkdir -p "$work_root"
work=$(mktemp -d "$work_root/installed.XXXXXX")
prefix="$work/prefix"
service_pid=""
cleanup() {
    if [[ -n "$service_pid" ]]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
    local log="$work/step.log"
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        fail "$*"
    fi
}

echo "-- installing into $prefix"
quietly cmake --install "$build_dir" --prefix "$prefix"

echo "-- checking the installed files"
(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | sort) >"$work/installed.txt"
report_forbidden_files <"$work/installed.txt" || fail "the prefix holds files that must not be installed"
expected_installed_files >"$work/expected.txt"
compare_file_lists "$work/expected.txt" "$work/installed.txt" "the installed tree" ||
    fail "the installed tree is not the SDK's"

lib="$prefix/$libdir"
[[ $(readlink "$lib/libzarvo_parla_sdk.so") == "libzarvo_parla_sdk.so.$soversion" ]] ||
    fail "libzarvo_parla_sdk.so does not name the SONAME link"
[[ $(readlink "$lib/libzarvo_parla_sdk.so.$soversion") == "libzarvo_parla_sdk.so.$version" ]] ||
    fail "libzarvo_parla_sdk.so.$soversion does not name the library"
readelf -d "$lib/libzarvo_parla_sdk.so.$version" | grep -q "SONAME.*\[libzarvo_parla_sdk\.so\.$soversion\]" ||
    fail "the installed library's SONAME is not libzarvo_parla_sdk.so.$soversion"
# The SDK finds the engine beside itself; a search path into the build tree would let either
# library load the build's files instead.
runpath() {
    readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p'
}
# shellcheck disable=SC2016 # the literal text $ORIGIN
[[ $(runpath "$lib/libzarvo_parla_sdk.so.$version") == '$ORIGIN' ]] ||
    fail "the installed SDK's library search path is not \$ORIGIN: $(runpath "$lib/libzarvo_parla_sdk.so.$version")"
[[ -z $(runpath "$lib/libzarvo_parla_media.so") ]] ||
    fail "the installed engine library keeps a library search path: $(runpath "$lib/libzarvo_parla_media.so")"

echo "-- compiling every installed header from the prefix alone"
(cd "$prefix/include" && find . -name '*.hpp' -printf '#include "%P"\n' | sort) >"$work/all_headers.cpp"
quietly "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" \
    "$work/all_headers.cpp"

echo "-- checking the pkg-config module"
export PKG_CONFIG_PATH="$lib/pkgconfig"
read -ra words <<<"$(pkg-config --cflags --libs zarvo-parla-sdk)"
flags="${words[*]}"
[[ "$flags" == "-I$prefix/include -L$lib -lzarvo_parla_sdk -lzarvo_parla_media" ]] ||
    fail "pkg-config gives: $flags"
[[ $(pkg-config --modversion zarvo-parla-sdk) == "$version" ]] || fail "pkg-config version"

host_flags=(-G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo
            "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror")
host_project="$source_dir/examples/host_project"

echo "-- building the demo through find_package(zarvo_parla_sdk)"
quietly cmake -S "$host_project" -B "$work/through_cmake" "${host_flags[@]}"  \
    -DCMAKE_PREFIX_PATH="$prefix"
found=$(sed -n 's/^zarvo_parla_sdk_DIR:PATH=//p' "$work/through_cmake/CMakeCache.txt")
[[ "$found" == "$lib/cmake/zarvo_parla_sdk" ]] || fail "find_package found the SDK in $found"
quietly cmake --build "$work/through_cmake"

echo "-- building the demo through pkg-config"
quietly cmake -S "$host_project" -B "$work/through_pkg_config" "${host_flags[@]}" \
    -DPARLA_DEMO_USE_PKG_CONFIG=ON
quietly cmake --build "$work/through_pkg_config"

if [[ -z "$local_service" ]]; then
    echo "SKIPPED: the demos need the local service on port 443, and no network namespace can be had" >&2
    exit 77
fi

echo "-- starting the local service"
"$local_service" --mode conference >"$work/local_service.log" 2>&1 &
service_pid=$!
# It prints this line once it listens.
for _ in $(seq 600); do
    grep -q "^serving on port" "$work/local_service.log" && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$work/local_service.log" >&2; fail "the local service ended"; }
    sleep 0.1
done
grep -q "^serving on port" "$work/local_service.log" || fail "the local service did not start"
export ZARVO_PARLA_SERVICE_HOST=localhost ZARVO_PARLA_CA_CERT_FILE="$ca_file"

# Runs one build of the demo as a host would, with the libraries found from the prefix only.
run_demo() {
    local demo=$1
    local resolved
    resolved=$(env -u LD_LIBRARY_PATH ldd "$demo")
    for library in "libzarvo_parla_sdk.so.$soversion" libzarvo_parla_media.so; do
        grep -q "$library => $lib/$library " <<<"$resolved" ||
            fail "$demo does not load $library from the prefix:"$'\n'"$resolved"
    done
    local output
    output=$(env -u LD_LIBRARY_PATH "$demo" 2>&1) || fail "$demo failed:"$'\n'"$output"
    local line
    for line in "library created" "session opened" "  participant id: local-user-[0-9]*" \
                "conference status: joined .*" "participant updated: .*, on air" \
                "conference left" "session closed" "library destroyed"; do
        grep -q "^$line\$" <<<"$output" || fail "$demo printed:"$'\n'"$output"
    done
}

echo "-- running both builds of the demo"
run_demo "$work/through_cmake/parla_demo"
run_demo "$work/through_pkg_config/parla_demo"
echo "the installed SDK builds and runs the demo through its CMake package and through pkg-config"

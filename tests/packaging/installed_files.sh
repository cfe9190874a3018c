# shellcheck shell=bash disable=SC2154
# What an install of the SDK must consist of, shared by the install and the package tests.
# Sourced; the caller sets source_dir, libdir, version, soversion, build_type and media_headers
# (comma-separated names).

# Prints every file and link a full install puts under its prefix, relative to it, sorted.
expected_installed_files() {
    local config=${build_type,,}
    local package_dir="$libdir/cmake/zarvo_parla_sdk"
    {
        printf '%s\n' \
            "$libdir/libzarvo_parla_sdk.so" \
            "$libdir/libzarvo_parla_sdk.so.$soversion" \
            "$libdir/libzarvo_parla_sdk.so.$version" \
            "$libdir/libzarvo_parla_media.so" \
            "$libdir/pkgconfig/zarvo-parla-sdk.pc" \
            "$package_dir/zarvo_parla_sdk-config.cmake" \
            "$package_dir/zarvo_parla_sdk-config-version.cmake" \
            "$package_dir/zarvo_parla_sdk-targets.cmake" \
            "$package_dir/zarvo_parla_sdk-targets-${config:-noconfig}.cmake"
        (cd "$source_dir/include" && find . -name '*.hpp' -printf 'include/%P\n')
        local header
        for header in ${media_headers//,/ }; do
            echo "include/zarvo/parla/$header"
        done
    } | sort
}

# Reads relative paths on standard input and prints, for each that must never be installed,
# the path and what it is. Succeeds when there is none.
report_forbidden_files() {
    local path found=0
    while IFS= read -r path; do
        local what=""
        case "$path" in
            */testing/* | *media_engine_controls*) what="the media engine's test controls" ;;
            *local_service*) what="the local service" ;;
            *.pem | *.key | *.crt | *certificate*) what="a test certificate or key" ;;
            *hmdnr*) what="the noise-reduction stand-in" ;;
            bin/* | */bin/*) what="a program" ;;
            *gtest* | *gmock* | *_test* | *bench*) what="a test or benchmark" ;;
        esac
        if [[ -n "$what" ]]; then
            echo "installed $what: $path"
            found=1
        fi
    done
    return $found
}

# Compares the sorted lists in two files; prints what is missing and what is extra.
compare_file_lists() {
    local expected=$1 actual=$2 what=$3
    if ! diff -q "$expected" "$actual" >/dev/null; then
        echo "$what differs from what is expected:"
        comm -23 "$expected" "$actual" | sed 's/^/  missing: /'
        comm -13 "$expected" "$actual" | sed 's/^/  unexpected: /'
        return 1
    fi
}

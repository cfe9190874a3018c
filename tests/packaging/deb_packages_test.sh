#!/usr/bin/env bash
# Makes the Debian packages with cpack and checks them against Debian's library conventions:
# the runtime package is named after the SDK's SONAME and holds only the library and its SONAME
# link, stripped, with a shlibs entry; the engine library has its own package; the -dev package
# holds the rest of the install and depends on both at the exact version; together they hold
# exactly what an install does.
#
#   deb_packages_test.sh --build-dir=DIR --source-dir=DIR --work-dir=DIR --libdir=RELATIVE
#       --version=X.Y.Z --soversion=N --build-type=TYPE --media-headers=a.hpp,b.hpp
set -euo pipefail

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
        *) echo "unknown argument: $argument" >&2; exit 2 ;;
    esac
done

# shellcheck source-path=SCRIPTDIR source=installed_files.sh
source "$(dirname "$0")/installed_files.sh"

if ! command -v dpkg-deb >/dev/null; then
    echo "SKIPPED: Debian packages need dpkg-deb" >&2
    exit 77
fi

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps is missing: install dpkg-dev (scripts/install-deps.sh)"

mkdir -p "$work_root"
work=$(mktemp -d "$work_root/deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "-- making the packages"
if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB"
fi

architecture=$(dpkg --print-architecture)
runtime=libzarvo-parla-sdk$soversion
media=libzarvo-parla-media
development=libzarvo-parla-sdk-dev
(cd "$work" && ls -- *.deb) | sort >"$work/made.txt"
printf '%s\n' "${runtime}_${version}_$architecture.deb" "${media}_${version}_$architecture.deb" \
    "${development}_${version}_$architecture.deb" | sort >"$work/wanted.txt"
compare_file_lists "$work/wanted.txt" "$work/made.txt" "the set of packages" || fail "packages made"

# Prints one field of a package's control file.
field() {
    dpkg-deb --field "$work/${1}_${version}_$architecture.deb" "$2"
}
# Prints a package's files and links, relative to /usr, sorted.
contents() {
    dpkg-deb --contents "$work/${1}_${version}_$architecture.deb" |
        awk '$1 !~ /^d/ { print $6 }' | sed -e 's|^\./usr/||' | sort
}

echo "-- checking each package"
for package in "$runtime" "$media" "$development"; do
    [[ $(field "$package" Package) == "$package" ]] || fail "$package: Package field"
    [[ $(field "$package" Version) == "$version" ]] || fail "$package: Version field"
    contents "$package" >"$work/$package.txt"
    [[ -s "$work/$package.txt" ]] || fail "$package is empty"
done
[[ $(field "$runtime" Section) == libs ]] || fail "$runtime: Section is not libs"
[[ $(field "$media" Section) == libs ]] || fail "$media: Section is not libs"
[[ $(field "$development" Section) == libdevel ]] || fail "$development: Section is not libdevel"

printf '%s\n' "$libdir/libzarvo_parla_sdk.so.$soversion" "$libdir/libzarvo_parla_sdk.so.$version" \
    >"$work/runtime_wanted.txt"
compare_file_lists "$work/runtime_wanted.txt" "$work/$runtime.txt" "$runtime" || fail "$runtime's files"
echo "$libdir/libzarvo_parla_media.so" >"$work/media_wanted.txt"
compare_file_lists "$work/media_wanted.txt" "$work/$media.txt" "$media" || fail "$media's files"

sort "$work/$runtime.txt" "$work/$media.txt" "$work/$development.txt" >"$work/packaged.txt"
report_forbidden_files <"$work/packaged.txt" || fail "the packages hold files that must not be installed"
expected_installed_files >"$work/expected.txt"
compare_file_lists "$work/expected.txt" "$work/packaged.txt" "the packages' files together" ||
    fail "the packages do not hold exactly an install"

# The runtime package's name follows the SONAME, underscores made hyphens.
dpkg-deb --extract "$work/${runtime}_${version}_$architecture.deb" "$work/runtime_root"
library="$work/runtime_root/usr/$libdir/libzarvo_parla_sdk.so.$version"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
named=$(sed -E -e 's/\.so\.([0-9]+)$/\1/' -e 's/_/-/g' <<<"$soname")
[[ "$named" == "$runtime" ]] || fail "SONAME $soname calls for a package named $named, not $runtime"
if readelf -S "$library" | grep -q '\.debug_info'; then
    fail "the runtime package's library is not stripped"
fi
dpkg-deb --ctrl-tarfile "$work/${runtime}_${version}_$architecture.deb" | tar -xO ./shlibs \
    >"$work/shlibs"
[[ $(cat "$work/shlibs") == "libzarvo_parla_sdk $soversion $runtime (>= $version)" ]] ||
    fail "shlibs entry: $(cat "$work/shlibs")"

# Depends lists the exact versions of this build's own packages, then what dpkg-shlibdeps found.
depends_on() {
    local package=$1 wanted=$2
    local depends
    depends=$(field "$package" Depends)
    grep -qF "$wanted" <<<", $depends," || fail "$package does not depend on $wanted: $depends"
}
depends_on "$runtime" ", $media (= $version),"
depends_on "$runtime" ", libc6 ("
depends_on "$media" ", libc6 ("
depends_on "$development" ", $runtime (= $version),"
depends_on "$development" ", $media (= $version),"

dpkg-deb --fsys-tarfile "$work/${development}_${version}_$architecture.deb" |
    tar -xO "./usr/$libdir/pkgconfig/zarvo-parla-sdk.pc" >"$work/zarvo-parla-sdk.pc"
grep -qx 'prefix=/usr' "$work/zarvo-parla-sdk.pc" || fail "the packaged pkg-config file does not name /usr"
echo "cpack made $runtime, $media and $development as Debian's library conventions ask"

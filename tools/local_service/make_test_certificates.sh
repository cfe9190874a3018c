#!/usr/bin/env bash
# Writes the local service's certificates into the given directory:
#   test_ca.pem                    the test root that the library is told to trust
#   localhost.pem/.key             for "localhost", "dual-stack.parla.test", 127.0.0.1 and ::1,
#                                  issued by the test root
#   wrong_host.pem/.key            valid, issued by the test root, but for another host name
#   expired.pem/.key               for localhost, issued by the test root, expired in 2020
#   unknown_ca.pem                 a second root that nobody trusts
#   unknown_ca_localhost.pem/.key  for localhost, issued by that second root
# Keys are P-256: quick to make, and usable with every TLS version the service can speak.
set -euo pipefail

out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

new_key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# new_root <name> <common name>
new_root() {
    new_key "$work/$1.key"
    openssl req -x509 -new -key "$work/$1.key" -out "$work/$1.pem" -days 3650 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    mkdir -p "$work/$1.db"
    touch "$work/$1.db/index.txt"
    echo 1000 >"$work/$1.db/serial"
    cat >"$work/$1.cnf" <<CONF
[ca]
default_ca = issuer
[issuer]
database = $work/$1.db/index.txt
new_certs_dir = $work/$1.db
serial = $work/$1.db/serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
CONF
}

# new_leaf <root> <name> <common name> <subjectAltName> <validity options...>
new_leaf() {
    local root=$1 name=$2 cn=$3 san=$4
    shift 4
    new_key "$work/$name.key"
    openssl req -new -key "$work/$name.key" -out "$work/$name.csr" -subj "/CN=$cn" \
        -addext "subjectAltName=$san" -addext "basicConstraints=critical,CA:FALSE" \
        -addext "extendedKeyUsage=serverAuth" 2>/dev/null
    openssl ca -batch -notext -config "$work/$root.cnf" -cert "$work/$root.pem" \
        -keyfile "$work/$root.key" -in "$work/$name.csr" -out "$work/$name.pem" "$@" 2>/dev/null
}

local_names="DNS:localhost,DNS:dual-stack.parla.test,IP:127.0.0.1,IP:::1"
new_root test_ca "Parla Local Service Test CA"
new_root unknown_ca "Parla Local Service Unknown CA"
new_leaf test_ca localhost localhost "$local_names" -days 3650
new_leaf test_ca wrong_host wrong-host.parla.test "DNS:wrong-host.parla.test" -days 3650
new_leaf test_ca expired localhost "$local_names" -startdate 20200101000000Z -enddate 20200102000000Z
new_leaf unknown_ca unknown_ca_localhost localhost "$local_names" -days 3650

mkdir -p "$out"
cp "$work/test_ca.pem" "$work/unknown_ca.pem" "$out/"
for leaf in localhost wrong_host expired unknown_ca_localhost; do
    cp "$work/$leaf.pem" "$work/$leaf.key" "$out/"
done

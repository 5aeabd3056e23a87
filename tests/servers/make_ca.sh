#!/bin/sh
# Throwaway CA and one server certificate for the names given (127.0.0.1 and localhost when none):
#   make_ca.sh <folder> [name...]
# Names that are IPv4 addresses go in as IP entries, the rest as DNS entries.
set -e
cd "$1"
shift
[ $# -gt 0 ] || set -- localhost 127.0.0.1
san=""
for n in "$@"; do
  case "$n" in
    *[!0-9.]*) entry="DNS:$n" ;;
    *) entry="IP:$n" ;;
  esac
  san="${san:+$san,}$entry"
done
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TolvTestCA 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$1" 2>/dev/null
printf 'subjectAltName=%s\n' "$san" > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf 2>/dev/null
# A second CA that signed nothing here: a client trusting only it must refuse the server.
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other-ca.pem -days 2 -subj /CN=OtherCA 2>/dev/null
# The same key with certificates that fail in their own ways: one expired, one for another name only.
cat > ca.cnf <<'CNF'
[ca]
default_ca = tolv
[tolv]
database = index.txt
new_certs_dir = .
serial = ca.serial
default_md = sha256
policy = any
[any]
commonName = supplied
CNF
: > index.txt
echo 01 > ca.serial
openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in server.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200201000000Z -extfile ext.cnf 2>/dev/null
printf 'subjectAltName=DNS:other.example\n' > other-name.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out wrong-name.pem -days 2 -extfile other-name.cnf 2>/dev/null

#!/usr/bin/env bash
# A throwaway certificate authority and the certificates the TLS tests need,
# made by openssl in DIR (a fresh folder of the test's own), every key RSA
# 2048 (what Windows' PFX import and Schannel take everywhere):
#   ca.pem, other-ca.pem            the CA the tests trust, and one they never trust
#   ca.der                          ca.pem in DER
#   server.pem / server-key.pem     localhost, for servers, from ca.pem
#   server-chain.pem                the same, followed by ca.pem (the CA sent)
#   wrong-name.pem                  collector.invalid, from ca.pem
#   untrusted.pem, untrusted-chain.pem  localhost from other-ca.pem (alone, and with it)
#   expired.pem                     localhost from ca.pem, valid only in 2020
#   not-for-servers.pem             localhost from ca.pem, for clients only
#   leaf-issued-chain.pem           localhost issued by client.pem (no CA), with it
#   cn-only.pem                     CN=localhost without a subject alternative name, from ca.pem
#   names.pem                       CN=cn.test, names of every form in its SAN, from ca.pem
#   permit-ca.pem, exclude-ca.pem, exclude-logs-ca.pem   CAs under ca.pem, each with a
#                                   critical name constraint (permitted;DNS:example.com,
#                                   excluded;DNS:corp.test, excluded;DNS:logs.corp.test)
#   permit-cn-only-chain.pem, exclude-cn-only-chain.pem  CN=logs.corp.test without SAN
#                                   from the first two, each with its CA
#   permit-san-chain.pem, exclude-san-chain.pem  the same with logs.corp.test in the SAN
#   permit-ok-chain.pem             logs.example.com from permit-ca.pem, with it
#   exclude-wildcard-chain.pem      *.corp.test from exclude-logs-ca.pem, with it
#   client-ca-chain.pem             localhost from a CA under ca.pem for clients only, with it
#   server-ca-chain.pem             localhost from a CA under ca.pem for servers and clients, with it
#   md5.pem, sha1.pem               localhost from ca.pem, signed with MD5, SHA-1
#   md2.pem                         md5.pem named as signed with MD2 (openssl signs with no MD2)
#   md5-outside.pem                 md5.pem whose signed part names SHA-256 (the signature, MD5)
#   rsa1024.pem / rsa1024-key.pem   localhost from ca.pem with an RSA key of 1024 bits
#   sha1-ca-chain.pem               localhost from a CA that ca.pem signed with SHA-1, with it
#   sha1-root.pem, sha1-root-leaf.pem    a root signed by itself with SHA-1, localhost from it
#   root-1024.pem, root-1024-leaf.pem    a root with an RSA key of 1024 bits, localhost from it
#   client.pem / client-key.pem / client.pfx      quillmark-client, for clients, from ca.pem
#   stranger.pem / stranger.pfx     quillmark-stranger, for clients, from ca.pem
#   SHA1-client.txt, SHA1-stranger.txt, SHA1-ca.txt   thumbprints (40 hex digits)
# The server certificates share server-key.pem (rsa1024.pem apart), the client
# ones client-key.pem, the CAs under ca.pem sub-ca-key.pem.
# DIR/done is written last.
#   tls-certificates.sh DIR
set -euo pipefail
. "$(dirname "$0")/signable-key.sh"
dir=$1
mkdir -p "$dir"
cd "$dir"
rm -f done

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }
key ca-key.pem
key other-ca-key.pem
key server-key.pem
key client-key.pem
key sub-ca-key.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024-key.pem 2>/dev/null
until signable_key client-key.pem; do key client-key.pem; done

authority() {  # NAME KEY SUBJECT (QM_MD: the hash, sha256 unless set)
  openssl req -new -x509 -key "$2" -out "$1" -days 30 -subj "/CN=$3" -"${QM_MD:-sha256}" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
authority ca.pem ca-key.pem "Quillmark Test CA"
authority other-ca.pem other-ca-key.pem "Quillmark Other CA"

# openssl ca signs with any dates; its small database lives here too.
mkdir -p ca-db
: >ca-db/index.txt
cat >ca.cnf <<'EOF'
[ca]
default_ca = test
[test]
database = ca-db/index.txt
new_certs_dir = ca-db
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
rand_serial = yes
[anything]
commonName = supplied
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:${ENV::QM_NAME}
[client]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = clientAuth
subjectAltName = DNS:${ENV::QM_NAME}
EOF
# More kinds: SECTION, then its lines beyond what every server or every CA has.
server_kind() {
  printf '[%s]\n' "$1"
  printf '%s\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature,keyEncipherment \
    extendedKeyUsage=serverAuth "${@:2}"
} >>ca.cnf
ca_kind() {
  printf '[%s]\n' "$1"
  printf '%s\n' basicConstraints=critical,CA:TRUE keyUsage=critical,keyCertSign,cRLSign "${@:2}"
} >>ca.cnf
server_kind server_names 'subjectAltName=${ENV::QM_SAN}'
server_kind server_cn_only
ca_kind sub_ca
ca_kind sub_ca_permit 'nameConstraints=critical,permitted;DNS:example.com'
ca_kind sub_ca_exclude 'nameConstraints=critical,excluded;DNS:corp.test'
ca_kind sub_ca_exclude_logs 'nameConstraints=critical,excluded;DNS:logs.corp.test'
ca_kind sub_ca_client extendedKeyUsage=clientAuth
ca_kind sub_ca_both extendedKeyUsage=serverAuth,clientAuth

# NAME KEY SUBJECT-NAME CA CA-KEY EXTENSIONS [START END]; QM_MD: the hash
# (sha256 unless set), QM_SAN: the names of server_names
issue() {
  local out=$1 keyfile=$2 name=$3 ca=$4 cakey=$5 ext=$6
  local dates=(-days 30)
  [ $# -ge 8 ] && dates=(-startdate "$7" -enddate "$8")
  openssl req -new -key "$keyfile" -subj "/CN=$name" -out "$out.csr" 2>/dev/null
  QM_NAME=$name QM_SAN=${QM_SAN:-DNS:$name} openssl ca -batch -config ca.cnf -cert "$ca" -keyfile "$cakey" \
    -extensions "$ext" -md "${QM_MD:-sha256}" "${dates[@]}" -in "$out.csr" -out "$out.full" 2>/dev/null
  openssl x509 -in "$out.full" -out "$out"
  rm -f "$out.csr" "$out.full"
}
issue server.pem server-key.pem localhost ca.pem ca-key.pem server
issue wrong-name.pem server-key.pem collector.invalid ca.pem ca-key.pem server
issue untrusted.pem server-key.pem localhost other-ca.pem other-ca-key.pem server
issue expired.pem server-key.pem localhost ca.pem ca-key.pem server 20200101000000Z 20201231000000Z
issue not-for-servers.pem server-key.pem localhost ca.pem ca-key.pem client
issue client.pem client-key.pem quillmark-client ca.pem ca-key.pem client
issue stranger.pem client-key.pem quillmark-stranger ca.pem ca-key.pem client
cat server.pem ca.pem >server-chain.pem
openssl x509 -in ca.pem -outform der -out ca.der
cat untrusted.pem other-ca.pem >untrusted-chain.pem
issue leaf-issued.pem server-key.pem localhost client.pem client-key.pem server
cat leaf-issued.pem client.pem >leaf-issued-chain.pem

# The name: the SAN alone counts, and the constraints of the CAs above.
issue cn-only.pem server-key.pem localhost ca.pem ca-key.pem server_cn_only
QM_SAN='DNS:*.wild.test,DNS:Exact.Test,DNS:f*.part.test,DNS:*.test,DNS:*.0.0.1,DNS:127.0.0.2,IP:127.0.0.1,IP:2001:db8::7' \
  issue names.pem server-key.pem cn.test ca.pem ca-key.pem server_names
for which in permit exclude exclude-logs client both; do
  issue $which-ca.pem sub-ca-key.pem "Quillmark Test CA ($which)" ca.pem ca-key.pem "sub_ca_${which//-/_}"
done
mv client-ca.pem client-only-ca.pem
mv both-ca.pem server-ca.pem
for which in permit exclude; do
  issue $which-cn-only.pem server-key.pem logs.corp.test $which-ca.pem sub-ca-key.pem server_cn_only
  issue $which-san.pem server-key.pem logs.corp.test $which-ca.pem sub-ca-key.pem server
  cat $which-cn-only.pem $which-ca.pem >$which-cn-only-chain.pem
  cat $which-san.pem $which-ca.pem >$which-san-chain.pem
done
issue permit-ok.pem server-key.pem logs.example.com permit-ca.pem sub-ca-key.pem server
cat permit-ok.pem permit-ca.pem >permit-ok-chain.pem
QM_SAN='DNS:*.corp.test' issue exclude-wildcard.pem server-key.pem www.corp.test exclude-logs-ca.pem sub-ca-key.pem \
  server_names
cat exclude-wildcard.pem exclude-logs-ca.pem >exclude-wildcard-chain.pem

# The use: a CA for clients only mints no server, one for both does.
issue client-ca-leaf.pem server-key.pem localhost client-only-ca.pem sub-ca-key.pem server
cat client-ca-leaf.pem client-only-ca.pem >client-ca-chain.pem
issue server-ca-leaf.pem server-key.pem localhost server-ca.pem sub-ca-key.pem server
cat server-ca-leaf.pem server-ca.pem >server-ca-chain.pem

# The strength: weak hashes and short keys anywhere but a root's own signature.
QM_MD=md5 issue md5.pem server-key.pem localhost ca.pem ca-key.pem server
QM_MD=sha1 issue sha1.pem server-key.pem localhost ca.pem ca-key.pem server
# md5WithRSAEncryption (1.2.840.113549.1.1.4) renamed md2WithRSAEncryption (.1.2),
# in the signed part and around it.
openssl x509 -in md5.pem -outform der |
  python3 -c 'import sys; d = sys.stdin.buffer.read(); o = bytes.fromhex("06092a864886f70d010104")
assert d.count(o) == 2; sys.stdout.buffer.write(d.replace(o, o[:-1] + b""))' |
  openssl x509 -inform der -out md2.pem
# And with its signed part alone naming sha256WithRSAEncryption (.1.11).
openssl x509 -in md5.pem -outform der |
  python3 -c 'import sys; d = sys.stdin.buffer.read(); o = bytes.fromhex("06092a864886f70d010104")
sys.stdout.buffer.write(d.replace(o, o[:-1] + b"\x0b", 1))' |
  openssl x509 -inform der -out md5-outside.pem
issue rsa1024.pem rsa1024-key.pem localhost ca.pem ca-key.pem server
QM_MD=sha1 issue sha1-ca.pem sub-ca-key.pem "Quillmark Test CA (SHA-1)" ca.pem ca-key.pem sub_ca
issue sha1-ca-leaf.pem server-key.pem localhost sha1-ca.pem sub-ca-key.pem server
cat sha1-ca-leaf.pem sha1-ca.pem >sha1-ca-chain.pem
QM_MD=sha1 authority sha1-root.pem sub-ca-key.pem "Quillmark SHA-1 Root"
issue sha1-root-leaf.pem server-key.pem localhost sha1-root.pem sub-ca-key.pem server
authority root-1024.pem rsa1024-key.pem "Quillmark 1024-bit Root"
issue root-1024-leaf.pem server-key.pem localhost root-1024.pem rsa1024-key.pem server

for who in client stranger; do
  openssl pkcs12 -export -in $who.pem -inkey client-key.pem -out $who.pfx -passout pass:quillmark -name $who
done
for cert in client stranger ca; do
  openssl x509 -in $cert.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' >SHA1-$cert.txt
done
touch done

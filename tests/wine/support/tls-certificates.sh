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
#   client.pem / client-key.pem / client.pfx      quillmark-client, for clients, from ca.pem
#   stranger.pem / stranger.pfx     quillmark-stranger, for clients, from ca.pem
#   SHA1-client.txt, SHA1-stranger.txt, SHA1-ca.txt   thumbprints (40 hex digits)
# The server certificates share server-key.pem, the client ones client-key.pem.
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
until signable_key client-key.pem; do key client-key.pem; done

authority() {  # NAME KEY SUBJECT
  openssl req -new -x509 -key "$2" -out "$1" -days 30 -subj "/CN=$3" \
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

# NAME KEY SUBJECT-NAME CA CA-KEY EXTENSIONS [START END]
issue() {
  local out=$1 keyfile=$2 name=$3 ca=$4 cakey=$5 ext=$6
  local dates=(-days 30)
  [ $# -ge 8 ] && dates=(-startdate "$7" -enddate "$8")
  openssl req -new -key "$keyfile" -subj "/CN=$name" -out "$out.csr" 2>/dev/null
  QM_NAME=$name openssl ca -batch -config ca.cnf -cert "$ca" -keyfile "$cakey" -extensions "$ext" \
    "${dates[@]}" -in "$out.csr" -out "$out.full" 2>/dev/null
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

for who in client stranger; do
  openssl pkcs12 -export -in $who.pem -inkey client-key.pem -out $who.pfx -passout pass:quillmark -name $who
done
for cert in client stranger ca; do
  openssl x509 -in $cert.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' >SHA1-$cert.txt
done
touch done

# Sourced by the scripts that make client certificates for the TLS tests.
#
# Wine 8's Schannel cannot sign with an RSA key one of whose private numbers
# is shorter than its place in the key (a leading zero byte: about 1 key in
# 20 of 2048 bits; measured, every such key fails the handshake with "GnuTLS
# error: Public key signing has failed", every other key works). Windows signs
# with any key. So a client key is made again until Wine can use it.
#   signable_key KEY: whether every private number of KEY fills its place
signable_key() {
  openssl rsa -in "$1" -noout -text 2>/dev/null | awk '
    /^[a-zA-Z0-9]+:/ { name = $1; sub(":", "", name); next }
    name != "" && /^ / { gsub(/[ \t]/, ""); hex[name] = hex[name] $0 }
    END {
      for (n in hex) { h = hex[n]; gsub(":", "", h); sub(/^(00)+/, "", h); bytes[n] = length(h) / 2 }
      m = bytes["modulus"]
      if (m == 0 || bytes["privateExponent"] != m) exit 1
      split("prime1 prime2 exponent1 exponent2 coefficient", half, " ")
      for (i in half) if (bytes[half[i]] != m / 2) exit 1
    }'
}

// The rules of a collector's certificate that need no platform: which name
// a certificate is for (RFC 6125), what a CA's name constraints allow (RFC
// 5280), and which signatures and keys are too weak. The platform decodes
// the certificate; these read its fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmark::certificates {

// The 4 or 16 bytes of an IPv4 address (four decimal parts) or an IPv6
// address (RFC 4291 text, "::" and a trailing IPv4 part allowed); nothing
// for any other text, which is a DNS name.
std::optional<std::string> AddressBytes(std::string_view text);

// Whether a DNS name of a certificate's subject alternative names is for
// `name`: equal without regard to case (one trailing dot aside), or a
// wildcard "*" as the whole left-most label, standing for exactly one label
// of `name`, with at least two labels after it. Never for an address.
bool DnsNameMatches(std::string_view presented, std::string_view name);

// Whether `name` lies within a dNSName subtree of a name constraint: the
// constraint itself or a name with labels added at its left ("." first:
// only the latter); an empty constraint holds every name.
bool WithinDnsSubtree(std::string_view name, std::string_view constraint);

// Whether the address's bytes lie within an iPAddress subtree (its address
// and then its mask: 8 bytes for IPv4, 32 for IPv6).
bool WithinAddressSubtree(std::string_view address, std::string_view subtree);

// The hash a signature is made with, where it is too weak for one.
enum class WeakHash { None, Md2, Md4, Md5, Sha1 };

// For a signature algorithm (its dotted OID, and the DER of its parameters,
// which carry the hash of RSASSA-PSS).
WeakHash WeakHashOf(std::string_view algorithm, std::string_view parameters);

// The modulus's length in bits of a DER RSAPublicKey (what the public key
// BIT STRING of an RSA key holds); 0 when it is no such key.
unsigned RsaModulusBits(std::string_view der);

constexpr unsigned kLeastRsaBits = 2048;

}  // namespace quillmark::certificates

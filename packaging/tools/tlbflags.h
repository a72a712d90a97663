// Post-processing of a widl-generated MSFT type library (.tlb).
//
// widl cannot express every type flag the component needs (predeclid on a
// coclass, nonextensible on a dispinterface), gives a dispinterface no
// version, names unnamed retval parameters "a", stamps the build time into the
// file and orders the types its own way. These edits fix that in place, on the
// bytes, without changing the size of the file. Every offset is bounds-checked:
// malformed input raises TlbError and never reads or writes outside the buffer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tlbflags {

using Bytes = std::vector<uint8_t>;

class TlbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The TYPEFLAGS word of the type named `typeName`.
uint32_t TypeFlags(const Bytes& tlb, const std::string& typeName);
// Replaces the whole TYPEFLAGS word of the named type.
void SetTypeFlags(Bytes& tlb, const std::string& typeName, uint32_t flags);

uint32_t TypeVersion(const Bytes& tlb, const std::string& typeName);  // major | minor << 16
void SetTypeVersion(Bytes& tlb, const std::string& typeName, uint16_t major, uint16_t minor);

// One parameter of a function of a type, as stored.
struct Parameter {
  std::string function;
  int invokeKind = 0;    // INVOKE_FUNC 1, PROPERTYGET 2, PROPERTYPUT 4, PUTREF 8
  std::string name;      // empty when the parameter carries no name
  uint32_t paramFlags = 0;
};
std::vector<Parameter> Parameters(const Bytes& tlb, const std::string& typeName);

// Removes the name of every [out, retval] parameter of the named type's
// functions; returns how many names were removed.
int ClearRetvalNames(Bytes& tlb, const std::string& typeName);

// The type names in the library's order (the order of the type-info records).
std::vector<std::string> TypeNames(const Bytes& tlb);

// Puts the types in `order`, which names every type of the library once:
// widl writes a coclass after the interfaces it names, whatever the IDL says.
// The records move within their segment and every reference to a type, which
// is its record's offset, is rewritten; nothing else moves. On failure the
// library is left unchanged.
void ReorderTypes(Bytes& tlb, const std::vector<std::string>& order);

// The creation stamp widl writes: the text "Created by ... at <ctime>\n" and
// the matching time value, both in the library's custom data.
struct CreationStamp {
  std::string text;
  uint32_t time = 0;
};
CreationStamp ReadCreationStamp(const Bytes& tlb);
// Rewrites both parts of the stamp for `epoch` (UTC), keeping their sizes.
void NormaliseCreationStamp(Bytes& tlb, uint32_t epoch);

}  // namespace tlbflags

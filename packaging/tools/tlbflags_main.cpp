// Build step: tlbflags IN.tlb OUT.tlb [--order TYPE,TYPE,...] [--flags TYPE=VALUE]...
//                     [--version TYPE=MAJOR.MINOR]... [--clear-retval-names TYPE]... [--epoch SECONDS]
// Writes OUT only when every edit succeeded; any failure fails the build.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tlbflags.h"

namespace {

// Cuts at the first '=', so the value may hold further ones or be empty: "T=" gives {"T", ""}, and
// the number parsing in Run then throws on the empty text.
std::pair<std::string, std::string> Split(const std::string& arg) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) throw tlbflags::TlbError("expected TYPE=VALUE: " + arg);
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// "a,b,c" -> {"a", "b", "c"}; an empty item stays, to be refused as no type.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  // The condition finds the next comma and the step moves past it, so "a,,b" gives "a", "" and
  // "b".
  for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
    items.push_back(list.substr(start, comma - start));
  items.push_back(list.substr(start));
  return items;
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: tlbflags IN.tlb OUT.tlb [--order T,T,...] [--flags T=V] [--version T=M.m] "
                 "[--clear-retval-names T] [--epoch S]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) throw tlbflags::TlbError(std::string("cannot read ") + argv[1]);
  tlbflags::Bytes tlb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // Edits run in command-line order, each on the bytes the one before left. Types are looked up by
  // name each time, so --order may come before or after the options that name a type.
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) throw tlbflags::TlbError("missing value after " + option);
    const std::string value = argv[++i];
    if (option == "--order") {
      tlbflags::ReorderTypes(tlb, SplitList(value));
    } else if (option == "--flags") {
      const auto [type, flags] = Split(value);
      // Base 0 lets the prefix choose: "0x10" is 16, "16" is 16 and "010" is octal 8.
      tlbflags::SetTypeFlags(tlb, type, uint32_t(std::stoul(flags, nullptr, 0)));
    } else if (option == "--version") {
      const auto [type, version] = Split(value);
      const size_t dot = version.find('.');
      if (dot == std::string::npos) throw tlbflags::TlbError("expected MAJOR.MINOR: " + version);
      // Both halves are whole numbers, not a decimal fraction: "1.10" is major 1, minor 10, stored
      // as 0x000A0001.
      tlbflags::SetTypeVersion(tlb, type, uint16_t(std::stoul(version.substr(0, dot))),
                               uint16_t(std::stoul(version.substr(dot + 1))));
    } else if (option == "--clear-retval-names") {
      tlbflags::ClearRetvalNames(tlb, value);
    } else if (option == "--epoch") {
      tlbflags::NormaliseCreationStamp(tlb, uint32_t(std::stoul(value)));
    } else {
      throw tlbflags::TlbError("unknown option " + option);
    }
  }

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(tlb.data()), std::streamsize(tlb.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) throw tlbflags::TlbError(std::string("cannot write ") + argv[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tlbflags: " << e.what() << "\n";
    // Also deletes an output left by an earlier run, so a failed step leaves no stale file. Run
    // returns before it can throw when argc < 3, so argv[2] exists here.
    std::remove(argv[2]);
    return 1;
  }
}

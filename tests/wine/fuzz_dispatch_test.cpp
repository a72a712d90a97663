// A seeded dispatch fuzzer for _Quill: random members by DISPID and by name,
// unknown DISPIDs, wrong invoke kinds and argument counts, every VARTYPE by
// value and by reference, null, empty, NUL-laden, non-ANSI and 1 MB strings,
// named arguments, null result and exception pointers. Each answer must be
// one of the standard ones, and exactly the one that the call's shape
// decides where the shape decides it; the process must live through it all.
//
// Containment: the DLL is a private copy in the fuzzer's temp folder (so a
// relative name is qualified into that folder), the current folder is that
// folder (so the shell resolves relative names there), and every absolute
// path the fuzzer makes starts with that folder and never climbs out of it.
//
// 2,000 calls in the normal run, 100,000 with QUILLMARK_LONG=1.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/Robust.h"

namespace quillmark::test {
namespace {

enum class Param { Bstr, BstrRef, Long, Bool };

struct Function {
  WORD kind;                  // DISPATCH_METHOD, _PROPERTYGET or _PROPERTYPUT
  std::vector<Param> params;  // without the retval; a put's value is the last
  VARTYPE result;             // VT_EMPTY for none
};

struct Member {
  const wchar_t* name;
  DISPID id;
  std::vector<Function> functions;
  std::vector<const wchar_t*> paramNames;
};

const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      {L"DeleteToRecycleBin", 0x60030006, {{DISPATCH_METHOD, {Param::Bstr}, VT_BOOL}}, {L"FileName"}},
      {L"INI_PathToINI", 0x68030005,
       {{DISPATCH_PROPERTYGET, {}, VT_BSTR}, {DISPATCH_PROPERTYPUT, {Param::Bstr}, VT_EMPTY}}, {}},
      {L"StripPath", 0x60030007, {{DISPATCH_METHOD, {Param::BstrRef}, VT_BSTR}}, {L"FullPath"}},
      {L"INI_WriteString", 0x60030008,
       {{DISPATCH_METHOD, {Param::BstrRef, Param::BstrRef, Param::BstrRef}, VT_I4}},
       {L"SectionName", L"keyname", L"WhatToWrite"}},
      {L"INI_ReadString", 0x60030009, {{DISPATCH_METHOD, {Param::BstrRef, Param::BstrRef}, VT_BSTR}},
       {L"SectionName", L"keyname"}},
      {L"EndLogFileEvents", 0x6003000a, {{DISPATCH_METHOD, {}, VT_EMPTY}}, {}},
      {L"WriteEventToLogFile", 0x6003000b, {{DISPATCH_METHOD, {Param::BstrRef}, VT_EMPTY}}, {L"Data"}},
      {L"SizeOfCurrentLogFile", 0x68030004, {{DISPATCH_PROPERTYGET, {}, VT_I4}}, {}},
      {L"OverwriteLogFile", 0x68030003,
       {{DISPATCH_PROPERTYGET, {}, VT_BOOL}, {DISPATCH_PROPERTYPUT, {Param::Bool}, VT_EMPTY}}, {}},
      {L"MaximumLogFileSize", 0x68030002,
       {{DISPATCH_PROPERTYGET, {}, VT_I4}, {DISPATCH_PROPERTYPUT, {Param::Long}, VT_EMPTY}}, {}},
      {L"LogFileName", 0x68030001,
       {{DISPATCH_PROPERTYGET, {}, VT_BSTR}, {DISPATCH_PROPERTYPUT, {Param::Bstr}, VT_EMPTY}}, {}},
      {L"DoesLogFileExist", 0x68030000, {{DISPATCH_PROPERTYGET, {}, VT_BOOL}}, {}},
      {L"DeleteLogFile", 0x60030010, {{DISPATCH_METHOD, {}, VT_EMPTY}}, {}},
      {L"DiskFreeSpace", 0x60030012, {{DISPATCH_METHOD, {}, VT_I4}}, {}},
  };
  return members;
}

// Which function of the member a set of DISPATCH_* bits reaches: a method
// or a get for METHOD|PROPERTYGET (how scripts call), else the exact kind.
const Function* Reached(const Member& m, WORD flags) {
  for (WORD kind : {WORD(DISPATCH_METHOD), WORD(DISPATCH_PROPERTYGET), WORD(DISPATCH_PROPERTYPUT),
                    WORD(DISPATCH_PROPERTYPUTREF)}) {
    if (!(flags & kind)) continue;
    for (const Function& f : m.functions)
      if (f.kind == kind) return &f;
  }
  return nullptr;
}

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(engine_()) % n; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  template <class T>
  const T& Pick(const std::vector<T>& v) { return v[Below(static_cast<uint32_t>(v.size()))]; }

 private:
  std::mt19937 engine_;
};

// Owns every argument of one call and what they point to; frees it all
// afterwards, including strings the component replaced through a reference.
class Arguments {
 public:
  Arguments() = default;
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments() {
    for (VARIANT& v : args_) Clear(v);
    for (auto& s : strings_) ::SysFreeString(*s);
    for (auto& v : inner_) ::VariantClear(v.get());
    for (SAFEARRAY* a : arrays_) ::SafeArrayDestroy(a);
  }

  VARIANT& Add() {
    args_.emplace_back();
    ::VariantInit(&args_.back());
    return args_.back();
  }
  BSTR* NewString(BSTR s) {
    strings_.push_back(std::make_unique<BSTR>(s));
    return strings_.back().get();
  }
  VARIANT* NewVariant() {
    inner_.push_back(std::make_unique<VARIANT>());
    ::VariantInit(inner_.back().get());
    return inner_.back().get();
  }
  template <class T>
  T* NewScalar(T value) {
    scalars_.push_back(std::make_unique<Scalar>());
    T* slot = reinterpret_cast<T*>(scalars_.back()->bytes);
    *slot = value;
    return slot;
  }
  void Keep(SAFEARRAY* a) { arrays_.push_back(a); }
  std::vector<VARIANT>& All() { return args_; }

 private:
  // A by-value argument owns what it holds; a by-reference one points into
  // the storage above, which is freed there.
  static void Clear(VARIANT& v) {
    if (V_VT(&v) & VT_BYREF) return;
    // Types not valid in a VARIANT (VT_VOID, VT_LPSTR, ...) carry nothing.
    if ((V_VT(&v) & VT_TYPEMASK) > VT_UINT && !(V_VT(&v) & VT_ARRAY)) return;
    ::VariantClear(&v);
  }
  struct Scalar {
    alignas(16) unsigned char bytes[16] = {};
  };
  std::vector<VARIANT> args_;
  std::vector<std::unique_ptr<BSTR>> strings_;
  std::vector<std::unique_ptr<VARIANT>> inner_;
  std::vector<std::unique_ptr<Scalar>> scalars_;
  std::vector<SAFEARRAY*> arrays_;
};

class Fuzzer {
 public:
  Fuzzer(uint32_t seed, const std::wstring& folder, IDispatch* self) : r_(seed), folder_(folder), self_(self) {}

  // A string for any argument: mostly a path in the folder or a bare name
  // (qualified into the folder), sometimes odd. Never "..", never a drive,
  // root or "/" of its own: nothing outside the folder can be named.
  std::wstring Text() {
    static const wchar_t kOdd[] = {L'a', L'Z', L'0', L' ', L'.', L'_', L'\0', L'<', L'|', L'"', L'*', L'?',
                                   L'\x00e9', L'\x20ac', L'\x4e2d', L'\xd83d', L'\xde00', L'\xfffd', L'\r',
                                   L'\n', L'\t', L'='};
    std::wstring name;
    if (r_.OneIn(300)) {
      // 1 MB of characters. Wine's private-profile calls crash on a section
      // name beyond 32,767 characters (its counted strings wrap): for the
      // settings members the long string stays below that.
      name.assign(settingsCall_ ? 32000 : 1024 * 1024, L'm');
    } else {
      const uint32_t length = r_.Below(12);
      for (uint32_t i = 0; i < length; ++i) name += kOdd[r_.Below(sizeof kOdd / sizeof kOdd[0])];
      if (r_.OneIn(3)) name = L"fuzz" + std::to_wstring(r_.Below(4)) + L".log";
      if (r_.OneIn(8)) name += L"\\";
    }
    // A leading character that would make the bare name a drive-relative,
    // rooted or climbing path is replaced by an ordinary one.
    if (!name.empty() && (name[0] == L'.' || name[0] == L'\\')) name[0] = L'n';
    switch (r_.Below(4)) {
      case 0:
        return name;  // bare: under the folder
      case 1:
        return L"";
      default:
        return folder_ + L"\\" + name;
    }
  }

  BSTR String() {
    // A null BSTR; not for INI_WriteString, where a null key deletes a
    // section, and Wine's kernel32 then crashes now and then in
    // PROFILE_DeleteSection (a platform fault, reported; not ours to hide).
    if (!sectionWrite_ && r_.OneIn(10)) return nullptr;
    const std::wstring text = Text();
    return ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }

  // One argument of any VARTYPE; by value or by reference.
  void FillAny(Arguments& args, VARIANT& v) {
    static const std::vector<VARTYPE> kTypes = {
        VT_EMPTY, VT_NULL, VT_I2,    VT_I4,    VT_R4,   VT_R8,   VT_CY,     VT_DATE, VT_BSTR,  VT_DISPATCH,
        VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN, VT_DECIMAL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8,
        VT_UI8,   VT_INT,  VT_UINT,  VT_VOID,  VT_HRESULT, VT_LPSTR, VT_LPWSTR, VT_FILETIME, VT_CLSID,
        static_cast<VARTYPE>(0x0fff), static_cast<VARTYPE>(VT_ARRAY | VT_BSTR)};
    const VARTYPE type = r_.Pick(kTypes);
    const bool byRef = r_.OneIn(3);
    if ((type > VT_UINT && type != (VT_ARRAY | VT_BSTR)) || (type == VT_VARIANT && !byRef)) invalidType_ = true;
    if (type == (VT_ARRAY | VT_BSTR)) {
      SAFEARRAYBOUND bound{2, 0};
      SAFEARRAY* array = ::SafeArrayCreate(VT_BSTR, 1, &bound);
      args.Keep(array);
      V_VT(&v) = static_cast<VARTYPE>(VT_ARRAY | VT_BSTR | (byRef ? VT_BYREF : 0));
      if (byRef) {
        V_ARRAYREF(&v) = args.NewScalar<SAFEARRAY*>(array);
      } else if (FAILED(::SafeArrayCopy(array, &V_ARRAY(&v)))) {  // the copy is the argument's own
        V_VT(&v) = VT_EMPTY;
      }
      return;
    }
    if (byRef) {
      FillReference(args, v, type);
      return;
    }
    V_VT(&v) = type;
    switch (type) {
      case VT_I2: V_I2(&v) = static_cast<SHORT>(Number()); break;
      case VT_I4: case VT_INT: case VT_ERROR: V_I4(&v) = static_cast<LONG>(Number()); break;
      case VT_UI4: case VT_UINT: V_UI4(&v) = static_cast<ULONG>(Number()); break;
      case VT_R4: V_R4(&v) = static_cast<float>(Number()) / 3.0f; break;
      case VT_R8: V_R8(&v) = r_.OneIn(5) ? 1e300 : static_cast<double>(Number()) / 7.0; break;
      case VT_DATE: V_DATE(&v) = static_cast<double>(r_.Below(80000)) / 3.0; break;
      case VT_CY: V_CY(&v).int64 = static_cast<LONGLONG>(Number()) * 10000; break;
      case VT_BOOL: V_BOOL(&v) = r_.OneIn(2) ? VARIANT_TRUE : static_cast<VARIANT_BOOL>(Number()); break;
      case VT_I1: V_I1(&v) = static_cast<CHAR>(Number()); break;
      case VT_UI1: V_UI1(&v) = static_cast<BYTE>(Number()); break;
      case VT_UI2: V_UI2(&v) = static_cast<USHORT>(Number()); break;
      case VT_I8: case VT_UI8: V_I8(&v) = static_cast<LONGLONG>(Number()) << 20; break;
      case VT_BSTR: V_BSTR(&v) = String(); break;
      case VT_DECIMAL: {
        DECIMAL d{};
        ::VarDecFromI4(static_cast<LONG>(Number()), &d);
        V_DECIMAL(&v) = d;
        V_VT(&v) = VT_DECIMAL;  // the DECIMAL overlays the type field
        break;
      }
      case VT_DISPATCH:
        V_DISPATCH(&v) = r_.OneIn(2) ? self_ : nullptr;  // the object itself, or none
        if (V_DISPATCH(&v)) V_DISPATCH(&v)->AddRef();
        break;
      case VT_UNKNOWN:
        V_UNKNOWN(&v) = r_.OneIn(2) ? static_cast<IUnknown*>(self_) : nullptr;
        if (V_UNKNOWN(&v)) V_UNKNOWN(&v)->AddRef();
        break;
      case VT_VARIANT:  // not valid by value: goes as it is, holding nothing
      default:
        V_I4(&v) = 0;
        break;
    }
  }

  void FillReference(Arguments& args, VARIANT& v, VARTYPE type) {
    V_VT(&v) = static_cast<VARTYPE>(VT_BYREF | type);
    switch (type) {
      case VT_BSTR: V_BSTRREF(&v) = args.NewString(String()); break;
      case VT_VARIANT: {
        VARIANT* inner = args.NewVariant();
        // What a script's variable holds: a string, a number, nothing.
        switch (r_.Below(4)) {
          case 0: V_VT(inner) = VT_BSTR; V_BSTR(inner) = String(); break;
          case 1: V_VT(inner) = VT_I4; V_I4(inner) = static_cast<LONG>(Number()); break;
          case 2: V_VT(inner) = VT_BYREF | VT_BSTR; V_BSTRREF(inner) = args.NewString(String()); break;
          default: break;  // VT_EMPTY
        }
        V_VARIANTREF(&v) = inner;
        break;
      }
      case VT_I2: V_I2REF(&v) = args.NewScalar<SHORT>(static_cast<SHORT>(Number())); break;
      case VT_BOOL: V_BOOLREF(&v) = args.NewScalar<VARIANT_BOOL>(VARIANT_TRUE); break;
      case VT_DECIMAL: V_DECIMALREF(&v) = args.NewScalar<DECIMAL>(DECIMAL{}); break;
      case VT_DISPATCH: case VT_UNKNOWN: V_BYREF(&v) = args.NewScalar<IUnknown*>(nullptr); break;
      case VT_EMPTY: case VT_NULL:  // no by-reference form: sent as the plain type
        V_VT(&v) = type;
        break;
      default:  // 8 bytes of zeros behind every other reference
        V_BYREF(&v) = args.NewScalar<LONGLONG>(static_cast<LONGLONG>(Number()) & 0xFFFF);
        break;
    }
  }

  // A well-formed argument for a parameter.
  void FillFor(Arguments& args, VARIANT& v, Param p) {
    switch (p) {
      case Param::Bstr:
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = String();
        break;
      case Param::BstrRef:
        if (r_.OneIn(2)) {
          V_VT(&v) = VT_BYREF | VT_BSTR;
          V_BSTRREF(&v) = args.NewString(String());
        } else {  // as VBScript passes a variable
          VARIANT* inner = args.NewVariant();
          V_VT(inner) = VT_BSTR;
          V_BSTR(inner) = String();
          V_VT(&v) = VT_BYREF | VT_VARIANT;
          V_VARIANTREF(&v) = inner;
        }
        break;
      case Param::Long:
        V_VT(&v) = VT_I4;
        V_I4(&v) = static_cast<LONG>(Number());
        break;
      case Param::Bool:
        V_VT(&v) = VT_BOOL;
        V_BOOL(&v) = r_.OneIn(2) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    }
  }

  int64_t Number() {
    static const int64_t kNumbers[] = {0, 1, -1, 2, 100, 2000000, 0x7FFFFFFF, -0x7FFFFFFF - 1, 32767, -32768, 65535, 4};
    return kNumbers[r_.Below(sizeof kNumbers / sizeof kNumbers[0])];
  }

  Random& R() { return r_; }
  // Whether an argument since the last call has a type that no VARIANT may hold.
  bool TakeInvalidType() { return std::exchange(invalidType_, false); }
  void SettingsCall(bool settings, bool sectionWrite) {
    settingsCall_ = settings;
    sectionWrite_ = sectionWrite;
  }

 private:
  Random r_;
  bool invalidType_ = false;
  bool settingsCall_ = false;
  bool sectionWrite_ = false;
  std::wstring folder_;
  IDispatch* self_;
};

// The answers a dispatch call may give at all.
bool IsStandard(HRESULT hr) {
  switch (hr) {
    case S_OK: case DISP_E_MEMBERNOTFOUND: case DISP_E_BADPARAMCOUNT: case DISP_E_PARAMNOTOPTIONAL:
    case DISP_E_TYPEMISMATCH: case DISP_E_PARAMNOTFOUND: case DISP_E_EXCEPTION: case DISP_E_BADVARTYPE:
    case DISP_E_OVERFLOW: case DISP_E_NONAMEDARGS: case DISP_E_NOTACOLLECTION:
      return true;
    default:
      return false;
  }
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

struct Tally {
  unsigned withoutIndex = 0;
  unsigned calls = 0, byName = 0, unknownMember = 0, wrongKind = 0, wellFormed = 0, wrongCount = 0,
           anyTypes = 0, named = 0, nullResult = 0, nullExcep = 0;
  std::map<HRESULT, unsigned> answers;
};

TEST(DispatchFuzz, EveryCallGetsAStandardAnswerAndTheProcessLives) {
  Apartment apartment;
  ASSERT_HRESULT_SUCCEEDED(apartment.Result());
  TempFolder temp;
  // The component folder is temp\bin: bare names land beside the DLL copy.
  const std::wstring bin = temp / L"bin";
  PrivateDll dll(bin);
  ASSERT_TRUE(dll.Ok()) << "the private copy of the DLL did not load";
  wchar_t previous[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(bin.c_str()));

  const unsigned total = Count(2000, 100000);
  const DWORD budgetMs = LongMode() ? 3 * 3600 * 1000 : 600 * 1000;  // generous: a stop, not a verdict
  const uint32_t seed = ChosenSeed("dispatch fuzzer");
  // QUILLMARK_FUZZ_TRACE=1 prints every call before it is made.
  const bool verbose = std::getenv("QUILLMARK_FUZZ_TRACE") != nullptr;
  const DWORD started = ::GetTickCount();
  Tally tally;

  BoxWatcher watcher;
  ComPtr<_Quill> quill = dll.Create();
  ASSERT_TRUE(quill);
  ComPtr<EventSink> sink = EventSink::Create();
  auto connection = std::make_unique<EventConnection>(quill.get(), sink.get());
  Fuzzer fuzz(seed, bin, quill.get());
  Random& r = fuzz.R();
  const std::vector<Member>& members = Members();

  for (unsigned call = 0; call < total; ++call) {
    if (::GetTickCount() - started > budgetMs) {
      std::printf("[robust] dispatch fuzzer: time budget spent, stopped after %u of %u calls\n", call, total);
      break;
    }
    // Now and then a fresh object, an empty folder and a cleared record.
    if (call % 500 == 499) {
      connection.reset();
      quill = dll.Create();
      ASSERT_TRUE(quill);
      fuzz = Fuzzer(seed + call, bin, quill.get());
      if (r.OneIn(2)) connection = std::make_unique<EventConnection>(quill.get(), sink.get());
      sink->Clear();
      EmptyFolder(bin, L"Quillmark.dll");
      ::CopyFileW(DllPath().c_str(), (bin + L"\\Quillmark.dll").c_str(), TRUE);
    }
    SCOPED_TRACE(testing::Message() << "call " << call << " of seed " << seed);

    // The member: a known one by DISPID or by name, or an unknown DISPID.
    const Member* member = nullptr;
    DISPID id = 0;
    const uint32_t which = r.Below(20);
    if (which == 0) {
      static const DISPID kUnknown[] = {0, -1, -4, 1, 0x60030000, 0x60030011, 0x68030006, 0x7FFFFFFF, 0x6003000c};
      id = kUnknown[r.Below(sizeof kUnknown / sizeof kUnknown[0])];
      ++tally.unknownMember;
    } else {
      member = &r.Pick(members);
      id = member->id;
      if (which < 6) {
        // By name, in any letter case, sometimes with its parameter names.
        std::wstring name = member->name;
        for (wchar_t& c : name) {
          if (!r.OneIn(3)) continue;
          if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
          else if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        std::vector<LPOLESTR> names{name.data()};
        std::vector<std::wstring> params(member->paramNames.begin(), member->paramNames.end());
        for (std::wstring& p : params) names.push_back(p.data());
        std::vector<DISPID> ids(names.size(), 12345);
        const HRESULT named =
            quill->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0x409, ids.data());
        ASSERT_EQ(named, S_OK) << "GetIDsOfNames of " << testing::PrintToString(name);
        ASSERT_EQ(ids[0], member->id);
        for (size_t p = 1; p < ids.size(); ++p) {
          ASSERT_EQ(ids[p], static_cast<DISPID>(p - 1));
        }
        ++tally.byName;
      }
      if (r.OneIn(50)) {
        // An unknown name is refused as such.
        std::wstring bogus = std::wstring(member->name) + L"X";
        LPOLESTR names[] = {bogus.data()};
        DISPID ids[1] = {0};
        ASSERT_EQ(quill->GetIDsOfNames(IID_NULL, names, 1, 0x409, ids), DISP_E_UNKNOWNNAME);
        ASSERT_EQ(ids[0], DISPID_UNKNOWN);
      }
    }

    fuzz.SettingsCall(id == 0x68030005 || id == 0x60030008 || id == 0x60030009, id == 0x60030008);

    // The invoke kind: mostly one the member has, sometimes any bits.
    static const WORD kKinds[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT,
                                  DISPATCH_PROPERTYPUTREF, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0};
    WORD flags = kKinds[r.Below(6)];
    if (member && r.Below(4) != 0) flags = r.Pick(member->functions).kind;
    const Function* function = member ? Reached(*member, flags) : nullptr;

    // The arguments: well formed, or of a wrong count, or of any types.
    Arguments args;
    std::vector<DISPID> namedIds;
    const uint32_t shape = r.Below(10);
    bool wellFormed = false, tooFew = false;
    if (function && shape < 6) {
      wellFormed = true;
      for (Param p : function->params) fuzz.FillFor(args, args.Add(), p);
    } else if (function && shape < 8) {
      const size_t want = function->params.size();
      size_t count = r.Below(static_cast<uint32_t>(want + 3));
      if (count == want) count = want + 1;
      tooFew = count < want;
      for (size_t i = 0; i < count; ++i) {
        if (i < want) fuzz.FillFor(args, args.Add(), function->params[i]);
        else fuzz.FillAny(args, args.Add());
      }
      ++tally.wrongCount;
    } else {
      const uint32_t count = r.Below(5);
      for (uint32_t i = 0; i < count; ++i) fuzz.FillAny(args, args.Add());
      ++tally.anyTypes;
    }
    // rgvarg holds the arguments last first.
    std::reverse(args.All().begin(), args.All().end());

    // Named arguments: the put's own, a parameter's index, or a bogus one.
    bool bogusName = false;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (!args.All().empty()) namedIds.push_back(DISPID_PROPERTYPUT);
    } else if (!args.All().empty() && r.OneIn(6)) {
      const DISPID pick = r.OneIn(2) ? static_cast<DISPID>(r.Below(3)) : (r.OneIn(2) ? 17 : -9);
      bogusName = !function || pick < 0 || pick >= static_cast<DISPID>(function->params.size());
      namedIds.push_back(pick);
      wellFormed = false;
      ++tally.named;
    }
    DISPPARAMS params{};
    params.cArgs = static_cast<UINT>(args.All().size());
    params.rgvarg = args.All().empty() ? nullptr : args.All().data();
    params.cNamedArgs = static_cast<UINT>(namedIds.size());
    params.rgdispidNamedArgs = namedIds.empty() ? nullptr : namedIds.data();

    // Null pVarResult, pExcepInfo and puArgErr now and then.
    VARIANT result;
    ::VariantInit(&result);
    EXCEPINFO excep{};
    UINT argErr = 0xFFFFFFFFu;
    const bool withResult = !r.OneIn(5), withExcep = !r.OneIn(5), withArgErr = !r.OneIn(5);
    tally.nullResult += withResult ? 0 : 1;
    tally.nullExcep += withExcep ? 0 : 1;

    if (verbose) {
      std::printf("[robust] call %u: member 0x%08lX flags %u args %u named %u types", call,
                  static_cast<unsigned long>(id), flags, params.cArgs, params.cNamedArgs);
      for (const VARIANT& a : args.All()) std::printf(" %04X", V_VT(&a));
      for (const VARIANT& a : args.All())
        if (V_VT(&a) == (VT_BYREF | VT_VARIANT)) std::printf(" inner %04X", V_VT(V_VARIANTREF(&a)));
      std::printf("\n");
      std::fflush(stdout);
    }
    const HRESULT hr = quill->Invoke(id, IID_NULL, 0x409, flags, &params, withResult ? &result : nullptr,
                                     withExcep ? &excep : nullptr, withArgErr ? &argErr : nullptr);
    ++tally.calls;
    ++tally.answers[hr];
    const std::string described = " member " + Hex(id) + " flags " + std::to_string(flags) + " args " +
                                  std::to_string(params.cArgs) + " named " + std::to_string(params.cNamedArgs);

    // A type that no VARIANT may hold is refused by the platform's coercion
    // as an invalid argument.
    const bool invalidType = fuzz.TakeInvalidType();
    ASSERT_TRUE(IsStandard(hr) || (invalidType && hr == E_INVALIDARG)) << Hex(hr) << described;
    if (!member) {
      ASSERT_EQ(hr, DISP_E_MEMBERNOTFOUND) << Hex(hr) << described;
    } else if (!function) {
      ASSERT_EQ(hr, DISP_E_MEMBERNOTFOUND) << Hex(hr) << described;
    } else if (wellFormed) {
      ++tally.wellFormed;
      ASSERT_EQ(hr, S_OK) << Hex(hr) << described;
      if (withResult && function->result != VT_EMPTY) {
        ASSERT_EQ(V_VT(&result), function->result) << described;
      }
    } else if (tooFew && namedIds.empty()) {
      // A put without its value lacks the named DISPID_PROPERTYPUT as well.
      ASSERT_TRUE(hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_PARAMNOTFOUND)
          << Hex(hr) << described;
    } else if (bogusName && hr == DISP_E_PARAMNOTFOUND && withArgErr) {
      // The named arguments come first in rgvarg: the bogus one is at 0.
      ASSERT_EQ(argErr, 0u) << described;
    }
    // An index, when one is given, names an argument of the call. The
    // component names the one that does not convert; a mismatch of the call's
    // shape (a named argument given twice, say) has no such argument and is
    // answered without one: those are counted and reported.
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && withArgErr && params.cArgs > 0) {
      if (argErr == 0xFFFFFFFFu) {
        ++tally.withoutIndex;
      } else {
        ASSERT_LT(argErr, params.cArgs) << Hex(hr) << " names no argument of the call" << described;
      }
    }
    if (hr == DISP_E_EXCEPTION && withExcep) {
      ASSERT_TRUE(excep.scode != 0 || excep.wCode != 0) << described;
    }
    ::SysFreeString(excep.bstrSource);
    ::SysFreeString(excep.bstrDescription);
    ::SysFreeString(excep.bstrHelpFile);
    ::VariantClear(&result);
  }
  connection.reset();
  quill = {};

  std::printf("[robust] dispatch fuzzer: %u calls (%u by name, %u unknown DISPIDs, %u well formed, "
              "%u wrong counts, %u of any types, %u with named arguments, %u null results, %u null "
              "exception infos), %zu alerts dismissed\n",
              tally.calls, tally.byName, tally.unknownMember, tally.wellFormed, tally.wrongCount, tally.anyTypes,
              tally.named, tally.nullResult, tally.nullExcep, watcher.Boxes().size());
  for (const auto& [answer, times] : tally.answers) std::printf("[robust]   %s: %u\n", Hex(answer).c_str(), times);
  std::printf("[robust]   mismatches answered without puArgErr: %u\n", tally.withoutIndex);
  EXPECT_GT(tally.calls, 0u);

  ::SetCurrentDirectoryW(previous);
  EmptyFolder(bin, L"Quillmark.dll");
}

}  // namespace
}  // namespace quillmark::test

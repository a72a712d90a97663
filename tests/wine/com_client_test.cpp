// A C++ host of the registered class: every property member by slot and by
// name with the same results, events reaching connected sinks, errors as a
// host sees them, the connection-point plumbing and the unload answer.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/CalledFrom.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"

namespace quillmark::test {
namespace {

ComPtr<_Quill> NewQuill(CalledFrom = {}) {
  ComPtr<_Quill> q;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Quill, nullptr, CLSCTX_INPROC_SERVER, IID__Quill,
                                   PutVoid(q)));
  return q;
}

std::wstring DllFolder() {
  const std::wstring path = DllPath();
  return path.substr(0, path.rfind(L'\\'));
}

// A late-bound call by name, as a script host makes it. `args` in the
// order of the parameters.
HRESULT CallByName(IDispatch* d, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
                   VARIANT* result, EXCEPINFO* excep = nullptr) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = 0;
  HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  EXCEPINFO ignored{};
  UINT argErr = 0;
  hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep ? excep : &ignored,
                 &argErr);
  if (!excep) {
    SysFreeString(ignored.bstrSource);
    SysFreeString(ignored.bstrDescription);
    SysFreeString(ignored.bstrHelpFile);
  }
  return hr;
}

// An argument by value, typed by what it holds: LONG as VT_I4, VARIANT_BOOL
// as VT_BOOL, a BSTR (borrowed, not copied) as VT_BSTR.
template <class T>
VARIANT Holding(T value) {
  VARIANT x;
  VariantInit(&x);
  if constexpr (std::is_same_v<T, LONG>) {
    V_VT(&x) = VT_I4;
    V_I4(&x) = value;
  } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
    V_VT(&x) = VT_BOOL;
    V_BOOL(&x) = value;
  } else {
    static_assert(std::is_same_v<T, BSTR>, "a LONG, a VARIANT_BOOL or a BSTR");
    V_VT(&x) = VT_BSTR;
    V_BSTR(&x) = value;
  }
  return x;
}

std::wstring Show(VARIANT& v) {
  std::wstring shown = std::to_wstring(V_VT(&v)) + L":";
  if (V_VT(&v) == VT_BSTR) shown += V_BSTR(&v) ? V_BSTR(&v) : L"(null)";
  if (V_VT(&v) == VT_I4) shown += std::to_wstring(V_I4(&v));
  if (V_VT(&v) == VT_BOOL) shown += std::to_wstring(V_BOOL(&v));
  VariantClear(&v);
  return shown;
}

class QuillClientTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, apartment_.Result()); }
  Apartment apartment_;
  TempFolder scratch_;
};

// The same session of property calls through the vtable and by name; each
// step's result is recorded as "type:value".
struct Session {
  std::wstring log, relative;
};

std::vector<std::wstring> ThroughVtable(_Quill* q, const Session& s) {
  std::vector<std::wstring> out;
  auto get = [&](auto method) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr;
    if constexpr (std::is_same_v<decltype(method), HRESULT (STDMETHODCALLTYPE _Quill::*)(BSTR*)>) {
      V_VT(&v) = VT_BSTR;
      hr = (q->*method)(&V_BSTR(&v));
    } else if constexpr (std::is_same_v<decltype(method), HRESULT (STDMETHODCALLTYPE _Quill::*)(LONG*)>) {
      V_VT(&v) = VT_I4;
      hr = (q->*method)(&V_I4(&v));
    } else {
      V_VT(&v) = VT_BOOL;
      hr = (q->*method)(&V_BOOL(&v));
    }
    out.push_back(FAILED(hr) ? L"error " + std::to_wstring(hr) : Show(v));
  };
  Bstr log(s.log), relative(s.relative);
  EXPECT_EQ(S_OK, q->put_LogFileName(log.get()));
  get(&_Quill::get_LogFileName);
  EXPECT_EQ(S_OK, q->put_MaximumLogFileSize(-5));
  get(&_Quill::get_MaximumLogFileSize);
  EXPECT_EQ(S_OK, q->put_OverwriteLogFile(1));  // stored bit for bit, not as True
  get(&_Quill::get_OverwriteLogFile);
  EXPECT_EQ(S_OK, q->put_OverwriteLogFile(VARIANT_TRUE));
  get(&_Quill::get_OverwriteLogFile);
  get(&_Quill::get_SizeOfCurrentLogFile);
  get(&_Quill::get_DoesLogFileExist);
  get(&_Quill::DiskFreeSpace);
  EXPECT_EQ(S_OK, q->put_LogFileName(relative.get()));
  get(&_Quill::get_LogFileName);
  get(&_Quill::get_DoesLogFileExist);
  get(&_Quill::get_SizeOfCurrentLogFile);
  return out;
}

std::vector<std::wstring> ByName(IDispatch* d, const Session& s) {
  std::vector<std::wstring> out;
  auto get = [&](const wchar_t* name, WORD flags = DISPATCH_PROPERTYGET) {
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = CallByName(d, name, flags, {}, &v);
    out.push_back(FAILED(hr) ? L"error " + std::to_wstring(hr) : Show(v));
  };
  auto put = [&](const wchar_t* name, VARIANT value) {
    EXPECT_EQ(S_OK, CallByName(d, name, DISPATCH_PROPERTYPUT, {value}, nullptr)) << name;
  };
  Bstr log(s.log), relative(s.relative);
  put(L"LogFileName", Holding(log.get()));
  get(L"LogFileName");
  put(L"MaximumLogFileSize", Holding(LONG{-5}));
  get(L"MaximumLogFileSize");
  put(L"OverwriteLogFile", Holding(VARIANT_BOOL{1}));
  get(L"OverwriteLogFile");
  put(L"OverwriteLogFile", Holding(VARIANT_TRUE));
  get(L"OverwriteLogFile");
  get(L"SizeOfCurrentLogFile");
  get(L"DoesLogFileExist");
  get(L"DiskFreeSpace", DISPATCH_METHOD);
  put(L"LogFileName", Holding(relative.get()));
  get(L"LogFileName");
  get(L"DoesLogFileExist");
  get(L"SizeOfCurrentLogFile");
  return out;
}

TEST_F(QuillClientTest, PropertiesBySlotAndByNameAgree) {
  const Session session{scratch_ / L"present.log", L"quillmark-no-such-file.log"};
  ASSERT_TRUE(WriteFileBytes(session.log, std::string(1234, 'x')));
  ComPtr<_Quill> bySlot = NewQuill(), byName = NewQuill();
  ASSERT_TRUE(bySlot && byName);

  const std::vector<std::wstring> slot = ThroughVtable(bySlot.get(), session);
  const std::vector<std::wstring> name = ByName(byName.get(), session);
  EXPECT_EQ(slot, name);

  ASSERT_EQ(10u, slot.size());
  EXPECT_EQ(L"8:" + session.log, slot[0]);
  EXPECT_EQ(L"3:-5", slot[1]);
  EXPECT_EQ(L"11:1", slot[2]);
  EXPECT_EQ(L"11:-1", slot[3]);
  EXPECT_EQ(L"3:1234", slot[4]);
  EXPECT_EQ(L"11:-1", slot[5]);
  EXPECT_NE(L"3:0", slot[6]);  // a real drive has free space
  // A bare name lands in the DLL's folder.
  EXPECT_EQ(L"8:" + DllFolder() + L"\\" + session.relative, slot[7]);
  EXPECT_EQ(L"11:0", slot[8]);
  EXPECT_EQ(L"3:0", slot[9]);
}

TEST_F(QuillClientTest, NewObjectStartsEmpty) {
  ComPtr<_Quill> q = NewQuill();
  ASSERT_TRUE(q);
  Bstr name;
  ASSERT_EQ(S_OK, q->get_LogFileName(name.put()));
  EXPECT_EQ(0u, SysStringLen(name.get()));
  LONG size = -1;
  ASSERT_EQ(S_OK, q->get_MaximumLogFileSize(&size));
  EXPECT_EQ(0, size);
  VARIANT_BOOL overwrite = -1;
  ASSERT_EQ(S_OK, q->get_OverwriteLogFile(&overwrite));
  EXPECT_EQ(0, overwrite);
}

// The existence probe has no 128-character limit (OpenFile had one).
TEST_F(QuillClientTest, LongPathExists) {
  std::wstring path = scratch_ / L"";
  path += std::wstring(200 - path.size() - 4, L'n') + L".log";
  ASSERT_EQ(200u, path.size());
  ASSERT_TRUE(WriteFileBytes(path, std::string(10, 'x')));
  ComPtr<_Quill> q = NewQuill();
  ASSERT_TRUE(q);
  Bstr name(path);
  ASSERT_EQ(S_OK, q->put_LogFileName(name.get()));
  VARIANT_BOOL exists = 0;
  ASSERT_EQ(S_OK, q->get_DoesLogFileExist(&exists));
  EXPECT_EQ(VARIANT_TRUE, exists);
  LONG size = 0;
  ASSERT_EQ(S_OK, q->get_SizeOfCurrentLogFile(&size));
  EXPECT_EQ(10, size);
}

class EventTest : public QuillClientTest {
 protected:
  void SetUp() override {
    QuillClientTest::SetUp();
    quill_ = NewQuill();
    ASSERT_TRUE(quill_);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, quill_->QueryInterface(IID_IConnectionPointContainer,
                                           PutVoid(container)));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID___Quill, point_.put()));
  }
  void TearDown() override {
    for (DWORD cookie : cookies_) point_->Unadvise(cookie);
  }
  DWORD Connect(EventSink* sink) {
    DWORD cookie = 0;
    EXPECT_EQ(S_OK, point_->Advise(sink, &cookie));
    cookies_.push_back(cookie);
    return cookie;
  }
  void Write(const std::wstring& log, const std::wstring& text) {
    Bstr name(log), data(text);
    ASSERT_EQ(S_OK, quill_->put_LogFileName(name.get()));
    BSTR inOut = data.get();
    ASSERT_EQ(S_OK, quill_->WriteEventToLogFile(&inOut));
  }

  ComPtr<_Quill> quill_;
  ComPtr<IConnectionPoint> point_;
  std::vector<DWORD> cookies_;
};

TEST_F(EventTest, SuccessReachesEverySinkEvenAfterOneFails) {
  ComPtr<EventSink> failing = EventSink::Create();
  ComPtr<EventSink> plainDispatch = EventSink::Create(EventSink::kPlainDispatch);
  failing->AnswerWith(E_FAIL);
  Connect(failing.get());
  Connect(plainDispatch.get());
  Write(scratch_ / L"ok.log", L"first line");
  for (EventSink* sink : {failing.get(), plainDispatch.get()}) {
    ASSERT_EQ(1u, sink->Events().size());
    EXPECT_EQ(kSuccessEvent, sink->Events()[0].id);
    EXPECT_EQ(0u, sink->Events()[0].argumentCount);
  }
  EXPECT_NE(std::string::npos, ReadFileBytes(scratch_ / L"ok.log").find(" - first line\r\n"));
}

TEST_F(EventTest, ErrorArgumentIsAReferenceTheSinkCanStoreThrough) {
  ComPtr<EventSink> sink = EventSink::Create();
  sink->StoreIntoErrorArgument(1234);
  Connect(sink.get());
  BoxWatcher boxes;
  Write(scratch_ / L"missing-folder\\x.log", L"lost");
  ASSERT_EQ(1u, sink->Events().size());
  const RecordedEvent& event = sink->Events()[0];
  EXPECT_EQ(kErrorEvent, event.id);
  EXPECT_EQ(1u, event.argumentCount);
  EXPECT_EQ(VT_BYREF | VT_I2, event.argumentType);
  EXPECT_EQ(76, event.argument);  // path not found
  // For this number the box is built from the variable the sink wrote.
  ASSERT_EQ(1u, boxes.Boxes().size());
  EXPECT_NE(std::wstring::npos, boxes.Boxes()[0].text.find(L"Run Time Error Number 1234 occurred."))
      << testing::PrintToString(boxes.Boxes()[0].text);
}

TEST_F(EventTest, SinksMayUnadviseWhileTheEventRuns) {
  ComPtr<EventSink> first = EventSink::Create(), second = EventSink::Create();
  const DWORD firstCookie = Connect(first.get());
  const DWORD secondCookie = Connect(second.get());
  // The first handler disconnects both itself and the second.
  first->OnEvent([&](const RecordedEvent&) {
    point_->Unadvise(firstCookie);
    point_->Unadvise(secondCookie);
  });
  Write(scratch_ / L"a.log", L"one");
  EXPECT_EQ(1u, first->Events().size());
  EXPECT_LE(second->Events().size(), 1u);
  const size_t secondBefore = second->Events().size();
  first->OnEvent(nullptr);
  Write(scratch_ / L"a.log", L"two");
  EXPECT_EQ(1u, first->Events().size());
  EXPECT_EQ(secondBefore, second->Events().size());
  // Both gave up their references again: only the test's own are left.
  EXPECT_EQ(1, first->References());
  EXPECT_EQ(1, second->References());
  cookies_.clear();
}

TEST_F(EventTest, ConnectionPointPlumbing) {
  IID iid{};
  EXPECT_EQ(S_OK, point_->GetConnectionInterface(&iid));
  EXPECT_EQ(DIID___Quill, iid);
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, point_->GetConnectionPointContainer(container.put()));
  ComPtr<IUnknown> viaPoint, viaObject;
  container->QueryInterface(IID_IUnknown, PutVoid(viaPoint));
  quill_->QueryInterface(IID_IUnknown, PutVoid(viaObject));
  EXPECT_EQ(viaObject.get(), viaPoint.get());

  ComPtr<IConnectionPoint> other;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IDispatch, other.put()));

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, container->EnumConnectionPoints(points.put()));
  IConnectionPoint* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, points->Next(2, got, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(point_.get(), got[0]);
  got[0]->Release();

  ComPtr<EventSink> a = EventSink::Create(), b = EventSink::Create();
  const DWORD ca = Connect(a.get()), cb = Connect(b.get());
  EXPECT_EQ(1u, ca);  // cookie = index + 1
  EXPECT_EQ(2u, cb);
  EXPECT_EQ(S_OK, point_->Unadvise(ca));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point_->Unadvise(ca));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point_->Unadvise(0));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point_->Unadvise(99));

  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(S_OK, point_->EnumConnections(connections.put()));
  CONNECTDATA data[2] = {};
  fetched = 0;
  EXPECT_EQ(S_FALSE, connections->Next(2, data, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(cb, data[0].dwCookie);
  data[0].pUnk->Release();
  EXPECT_EQ(S_OK, connections->Reset());
  ComPtr<IEnumConnections> clone;
  ASSERT_EQ(S_OK, connections->Clone(clone.put()));
  EXPECT_EQ(S_OK, clone->Skip(1));
  EXPECT_EQ(S_FALSE, clone->Next(1, data, nullptr));

  // Something that is not a dispatch sink cannot connect.
  ComPtr<IUnknown> notASink;
  ASSERT_EQ(S_OK, CreateErrorInfo(reinterpret_cast<ICreateErrorInfo**>(notASink.put())));
  DWORD cookie = 7;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point_->Advise(notASink.get(), &cookie));
  EXPECT_EQ(0u, cookie);
}

TEST_F(QuillClientTest, ClassInfoAndErrorInfoSupport) {
  ComPtr<_Quill> q = NewQuill();
  ASSERT_TRUE(q);
  ComPtr<IProvideClassInfo2> info;
  ASSERT_EQ(S_OK, q->QueryInterface(IID_IProvideClassInfo2, PutVoid(info)));
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(S_OK, info->GetClassInfo(coclass.put()));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, coclass->GetTypeAttr(&attr));
  EXPECT_EQ(CLSID_Quill, attr->guid);
  coclass->ReleaseTypeAttr(attr);
  GUID source{};
  EXPECT_EQ(S_OK, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
  EXPECT_EQ(DIID___Quill, source);

  ComPtr<ITypeInfo> dispatchInfo;
  ASSERT_EQ(S_OK, q->GetTypeInfo(0, 0, dispatchInfo.put()));
  ASSERT_EQ(S_OK, dispatchInfo->GetTypeAttr(&attr));
  EXPECT_EQ(IID__Quill, attr->guid);
  dispatchInfo->ReleaseTypeAttr(attr);

  ComPtr<ISupportErrorInfo> errors;
  ASSERT_EQ(S_OK, q->QueryInterface(IID_ISupportErrorInfo, PutVoid(errors)));
  EXPECT_EQ(S_OK, errors->InterfaceSupportsErrorInfo(IID__Quill));
  EXPECT_EQ(S_FALSE, errors->InterfaceSupportsErrorInfo(IID_IClassFactory));
}

// No member raises a run-time error on a healthy machine, so the barrier is
// shown with the one failure a host can provoke: when the address space has
// no room for the component's copy of an argument, the call ends as "Out of
// memory" (7) instead of letting a C++ exception escape.
class AddressSpaceFiller {
 public:
  // Reserves (without committing) every free region of `smallest` bytes or
  // more; small allocations still find room in what is left.
  explicit AddressSpaceFiller(size_t smallest) {
    // A 64-bit address space cannot be filled (Wine keeps a byte per reserved
    // page): CTest bounds the 64-bit run, and the budget keeps a run without
    // that bound from reserving terabytes.
    uint64_t budget = uint64_t(64) << 30;  // 64-bit even in a 32-bit build
    for (size_t size = size_t(1) << 30; size >= smallest; size /= 2)
      for (;;) {
        if (size > budget) {
          exhausted_ = false;
          break;
        }
        void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (!block) break;
        blocks_.push_back(block);
        budget -= size;
      }
  }
  // Whether the address space ran out before the budget did.
  bool Exhausted() const noexcept { return exhausted_; }
  ~AddressSpaceFiller() {
    for (void* block : blocks_) VirtualFree(block, 0, MEM_RELEASE);
  }
  AddressSpaceFiller(const AddressSpaceFiller&) = delete;
  AddressSpaceFiller& operator=(const AddressSpaceFiller&) = delete;

 private:
  std::vector<void*> blocks_;
  bool exhausted_ = true;
};

constexpr UINT kHugeChars = 16u << 20;  // 32 MB, more than any hole left
constexpr size_t kLargestHole = 8u << 20;

// The call goes by reference, so that no dispatcher copies the text first.
TEST_F(QuillClientTest, RunTimeErrorThroughTheVtableCarriesErrorInfo) {
  ComPtr<_Quill> q = NewQuill();
  ASSERT_TRUE(q);
  Bstr huge = Bstr::Adopt(SysAllocStringLen(nullptr, kHugeChars));
  ASSERT_NE(nullptr, huge.get());
  BSTR data = huge.get();
  SetErrorInfo(0, nullptr);
  {
    AddressSpaceFiller filler(kLargestHole);
    ASSERT_TRUE(filler.Exhausted()) << "address space not bounded (a 64-bit run needs QUILLMARK_WINE_AS_LIMIT)";
    EXPECT_EQ(HRESULT(0x800A0007), q->WriteEventToLogFile(&data));
  }
  ComPtr<IErrorInfo> error;
  ASSERT_EQ(S_OK, GetErrorInfo(0, error.put()));
  Bstr source, description;
  error->GetSource(source.put());
  error->GetDescription(description.put());
  EXPECT_STREQ(L"Quillmark", source.get());
  EXPECT_STREQ(L"Out of memory", description.get());
  GUID guid{};
  error->GetGUID(&guid);
  EXPECT_EQ(IID__Quill, guid);

  // The object is unharmed.
  Bstr name(L"C:\\after.log"), back;
  EXPECT_EQ(S_OK, q->put_LogFileName(name.get()));
  EXPECT_EQ(S_OK, q->get_LogFileName(back.put()));
  EXPECT_STREQ(L"C:\\after.log", back.get());
}

TEST_F(QuillClientTest, RunTimeErrorThroughInvokeFillsExcepInfo) {
  ComPtr<_Quill> q = NewQuill();
  ASSERT_TRUE(q);
  Bstr huge = Bstr::Adopt(SysAllocStringLen(nullptr, kHugeChars));
  ASSERT_NE(nullptr, huge.get());
  BSTR data = huge.get();
  VARIANT arg;
  VariantInit(&arg);
  V_VT(&arg) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&arg) = &data;
  EXCEPINFO excep{};
  HRESULT hr;
  {
    AddressSpaceFiller filler(kLargestHole);
    ASSERT_TRUE(filler.Exhausted()) << "address space not bounded (a 64-bit run needs QUILLMARK_WINE_AS_LIMIT)";
    hr = CallByName(q.get(), L"WriteEventToLogFile", DISPATCH_METHOD, {arg}, nullptr, &excep);
  }
  EXPECT_EQ(DISP_E_EXCEPTION, hr);
  EXPECT_EQ(HRESULT(0x800A0007), excep.scode);
  EXPECT_STREQ(L"Quillmark", excep.bstrSource);
  EXPECT_STREQ(L"Out of memory", excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
}

// How a script hands over an argument for an [in, out] string parameter:
// each form logs the same text and the caller's variable keeps its type.
TEST_F(QuillClientTest, ScriptArgumentsForStringReferences) {
  ComPtr<_Quill> q = NewQuill();
  ASSERT_TRUE(q);
  const std::wstring log = scratch_ / L"script.log";
  Bstr name(log);
  ASSERT_EQ(S_OK, q->put_LogFileName(name.get()));

  struct Form {
    const char* what;
    VARTYPE innerType;  // of the variable behind VT_BYREF|VT_VARIANT; VT_EMPTY: other forms
    bool named;
  };
  const Form forms[] = {{"variable holding a string", VT_BSTR, false},
                        {"variable holding a number", VT_I4, false},
                        {"named variable", VT_BSTR, true},
                        {"string by value", VT_EMPTY, false}};
  int line = 0;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    const std::wstring text = std::to_wstring(4200 + ++line);
    Bstr textBstr(text);
    VARIANT variable;
    VariantInit(&variable);
    VARIANT arg;
    VariantInit(&arg);
    if (form.innerType == VT_BSTR) {
      V_VT(&variable) = VT_BSTR;
      V_BSTR(&variable) = SysAllocString(text.c_str());
    } else if (form.innerType == VT_I4) {
      V_VT(&variable) = VT_I4;
      V_I4(&variable) = 4200 + line;
    }
    if (form.innerType != VT_EMPTY) {
      V_VT(&arg) = VT_BYREF | VT_VARIANT;
      V_VARIANTREF(&arg) = &variable;
    } else {
      arg = Holding(textBstr.get());
    }
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"WriteEventToLogFile"), const_cast<LPOLESTR>(L"Data")};
    DISPID ids[2] = {};
    ASSERT_EQ(S_OK, q->GetIDsOfNames(IID_NULL, names, form.named ? 2 : 1, 0, ids));
    DISPPARAMS params{&arg, form.named ? &ids[1] : nullptr, 1, form.named ? 1u : 0u};
    EXCEPINFO excep{};
    UINT argErr = 0;
    EXPECT_EQ(S_OK, q->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &excep, &argErr));
    EXPECT_EQ(form.innerType, V_VT(&variable));
    EXPECT_NE(std::string::npos,
              ReadFileBytes(log).find(" - " + std::string(text.begin(), text.end()) + "\r\n"));
    VariantClear(&variable);
  }
}

// A mismatch names the argument at fault in puArgErr, as an index into
// rgvarg (which holds the arguments last first), so that a host can point
// at it.
TEST_F(QuillClientTest, TypeMismatchNamesTheArgument) {
  ComPtr<_Quill> q = NewQuill();
  ASSERT_TRUE(q);
  Bstr text(L"text");
  BSTR section = text.get(), key = text.get(), value = text.get();
  LONG number = 7;
  USHORT small = 7;
  Bstr notANumber(L"abc");
  auto byRef = [](VARTYPE vt, void* target) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BYREF | vt;
    V_BYREF(&v) = target;
    return v;
  };
  struct Case {
    const char* what;
    const wchar_t* name;
    WORD flags;
    std::vector<VARIANT> rgvarg;  // as passed: the last argument first
    UINT expected;
  };
  const Case cases[] = {
      {"a put of a text that is no number", L"MaximumLogFileSize", DISPATCH_PROPERTYPUT,
       {Holding(notANumber.get())}, 0},
      {"a put of a text that is no truth value", L"OverwriteLogFile", DISPATCH_PROPERTYPUT,
       {Holding(notANumber.get())}, 0},
      {"a number by reference for a string by reference", L"WriteEventToLogFile", DISPATCH_METHOD,
       {byRef(VT_I4, &number)}, 0},
      {"the middle of three", L"INI_WriteString", DISPATCH_METHOD,
       {byRef(VT_BSTR, &value), byRef(VT_I4, &number), byRef(VT_BSTR, &section)}, 1},
      {"the first of three", L"INI_WriteString", DISPATCH_METHOD,
       {byRef(VT_BSTR, &value), byRef(VT_BSTR, &key), byRef(VT_UI2, &small)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    DISPID id = 0;
    ASSERT_EQ(S_OK, q->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    std::vector<VARIANT> args = c.rgvarg;
    DISPID put = DISPID_PROPERTYPUT;
    const bool isPut = c.flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS params{args.data(), isPut ? &put : nullptr, UINT(args.size()), isPut ? 1u : 0u};
    EXCEPINFO excep{};
    UINT argErr = 0xDEADBEEFu;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, q->Invoke(id, IID_NULL, 0, c.flags, &params, nullptr, &excep, &argErr));
    EXPECT_EQ(c.expected, argErr);
  }
  // Nothing was written or changed by the refused calls.
  LONG maximum = -1;
  ASSERT_EQ(S_OK, q->get_MaximumLogFileSize(&maximum));
  EXPECT_EQ(0, maximum);
  EXPECT_EQ(L"text", std::wstring(section));
}

using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

CanUnloadNow UnloadAnswer() {
  HMODULE dll = GetModuleHandleW(L"Quillmark.dll");
  if (!dll) return nullptr;
  return reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
}

TEST_F(QuillClientTest, CanUnloadOnlyWithNoObjectAndNoLock) {
  ComPtr<_Quill> q = NewQuill();
  ASSERT_TRUE(q);
  CanUnloadNow canUnload = UnloadAnswer();
  ASSERT_NE(nullptr, canUnload);
  EXPECT_EQ(S_FALSE, canUnload());

  // A connection point or enumerator handed out keeps the DLL needed too.
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, q->QueryInterface(IID_IConnectionPointContainer, PutVoid(container)));
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, container->EnumConnectionPoints(points.put()));
  container = ComPtr<IConnectionPointContainer>();
  q = ComPtr<_Quill>();
  EXPECT_EQ(S_FALSE, canUnload());
  points = ComPtr<IEnumConnectionPoints>();
  EXPECT_EQ(S_OK, canUnload());

  // The class object counts like an object; a lock counts while it is held.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Quill, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   PutVoid(factory)));
  EXPECT_EQ(S_FALSE, canUnload());
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
  EXPECT_EQ(S_FALSE, canUnload());

  ComPtr<IUnknown> aggregated;
  ComPtr<IUnknown> outer;
  ASSERT_EQ(S_OK, CreateErrorInfo(reinterpret_cast<ICreateErrorInfo**>(outer.put())));
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.get(), IID_IUnknown,
                                                           PutVoid(aggregated)));
  factory = ComPtr<IClassFactory>();
  EXPECT_EQ(S_OK, canUnload());
}

// A host that keeps the class object and creates with it later: COM may ask
// the DLL meanwhile whether it can go, and must hear no.
TEST_F(QuillClientTest, AHeldClassObjectKeepsTheDllLoaded) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Quill, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   PutVoid(factory)));
  CoFreeUnusedLibrariesEx(0, 0);
  CoFreeUnusedLibrariesEx(0, 0);
  ASSERT_NE(nullptr, GetModuleHandleW(L"Quillmark.dll")) << "unloaded under a held class object";
  ComPtr<_Quill> q;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID__Quill, PutVoid(q)));
  long maximum = -1;
  EXPECT_EQ(S_OK, q->get_MaximumLogFileSize(&maximum));
  EXPECT_EQ(0, maximum);
}

// An unlock without its lock is a host's bug: it must not leave the count
// below zero, where a later lock would count for nothing.
TEST_F(QuillClientTest, AnUnlockWithoutItsLockIsIgnored) {
  CanUnloadNow canUnload = nullptr;
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Quill, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   PutVoid(factory)));
  canUnload = UnloadAnswer();
  ASSERT_NE(nullptr, canUnload);
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  factory = ComPtr<IClassFactory>();
  EXPECT_EQ(S_FALSE, canUnload()) << "the lock holds";
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Quill, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   PutVoid(factory)));
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
  factory = ComPtr<IClassFactory>();
  EXPECT_EQ(S_OK, canUnload()) << "and ends with its unlock";
}

}  // namespace
}  // namespace quillmark::test

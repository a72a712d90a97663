// A careless host, through the real Quillmark.dll: calls with the wrong
// number of arguments, integers that do not fit their parameter, the last
// reference released from inside an event handler or from behind a box, and
// a log whose writers' turn another process holds for ever.
//
// The releases run in a child process each (this program started again with
// --release-case N): a component that goes on with a freed object takes its
// process down, and the parent reads that from the exit code.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/CalledFrom.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/RegisteredQuillTest.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {
namespace {

constexpr DISPID kErrorEvent = 2;

DISPID IdOf(IDispatch* object, const wchar_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

// Invokes `name` with `args` in declaration order (a put's value last, passed
// by the name DISPID_PROPERTYPUT).
HRESULT Invoke(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
               VARIANT* result = nullptr, UINT* argErr = nullptr) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  UINT unused = 0;
  const HRESULT hr = object->Invoke(IdOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                    result, nullptr, argErr ? argErr : &unused);
  for (VARIANT& v : args) VariantClear(&v);
  return hr;
}

VARIANT Text(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(text);
  return v;
}

template <class T>
VARIANT Number(VARTYPE type, T value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = type;
  switch (type) {
    case VT_I4: V_I4(&v) = static_cast<LONG>(value); break;
    case VT_UI4: V_UI4(&v) = static_cast<ULONG>(value); break;
    case VT_I8: V_I8(&v) = static_cast<LONGLONG>(value); break;
    case VT_UI8: V_UI8(&v) = static_cast<ULONGLONG>(value); break;
    case VT_R8: V_R8(&v) = static_cast<double>(value); break;
    case VT_R4: V_R4(&v) = static_cast<float>(value); break;
    default: ADD_FAILURE() << "no such number type " << type;
  }
  return v;
}

long MaximumOf(_Quill* quill, CalledFrom = {}) {
  long maximum = 0;
  EXPECT_HRESULT_SUCCEEDED(quill->get_MaximumLogFileSize(&maximum));
  return maximum;
}

class MisuseTest : public RegisteredQuillTest {
 protected:
  void SetUp() override {
    RegisteredQuillTest::SetUp();
    if (HasFatalFailure()) return;
    log_ = folder_ / L"misuse.log";
    Bstr name(log_);
    ASSERT_HRESULT_SUCCEEDED(quill_->put_LogFileName(name.get()));
    Bstr line(L"first");
    ASSERT_HRESULT_SUCCEEDED(quill_->WriteEventToLogFile(line.InOut()));
    ASSERT_TRUE(FileExists(log_));
  }

  std::wstring log_;
};

// Every member takes exactly its own arguments: one more is not ignored
// (DeleteLogFile "C:\other.log" would delete the log), one less is not made
// up. The refused call does nothing.
TEST_F(MisuseTest, AWrongNumberOfArgumentsIsRefusedAndDoesNothing) {
  IDispatch* object = quill_.get();
  const std::string before = ReadFileBytes(log_);
  BoxWatcher watcher;
  const struct {
    const wchar_t* name;
    WORD flags;
    size_t arguments;
  } cases[] = {
      {L"DeleteLogFile", DISPATCH_METHOD, 1},
      {L"EndLogFileEvents", DISPATCH_METHOD, 2},
      {L"WriteEventToLogFile", DISPATCH_METHOD, 2},
      {L"WriteEventToLogFile", DISPATCH_METHOD, 0},
      {L"DeleteToRecycleBin", DISPATCH_METHOD | DISPATCH_PROPERTYGET, 2},
      {L"StripPath", DISPATCH_METHOD, 0},
      {L"INI_WriteString", DISPATCH_METHOD, 4},
      {L"INI_ReadString", DISPATCH_METHOD, 1},
      {L"DiskFreeSpace", DISPATCH_METHOD | DISPATCH_PROPERTYGET, 1},
      {L"LogFileName", DISPATCH_PROPERTYGET, 1},
      {L"LogFileName", DISPATCH_PROPERTYPUT, 2},
      {L"MaximumLogFileSize", DISPATCH_PROPERTYPUT, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)) + " with " + std::to_string(c.arguments));
    std::vector<VARIANT> args;
    for (size_t i = 0; i < c.arguments; ++i) args.push_back(Text(L"C:\\other.log"));
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(Invoke(object, c.name, c.flags, std::move(args), &result), DISP_E_BADPARAMCOUNT);
    VariantClear(&result);
    EXPECT_EQ(ReadFileBytes(log_), before) << "nothing was written or deleted";
  }
  Bstr name;
  ASSERT_HRESULT_SUCCEEDED(quill_->get_LogFileName(name.put()));
  EXPECT_EQ(name.Str(), log_);
  EXPECT_EQ(MaximumOf(quill_.get()), 2000000);
  EXPECT_TRUE(watcher.Boxes().empty()) << "a refused call shows nothing";

  // The right number works.
  EXPECT_EQ(Invoke(object, L"WriteEventToLogFile", DISPATCH_METHOD, {Text(L"second")}), S_OK);
  EXPECT_EQ(Invoke(object, L"DeleteLogFile", DISPATCH_METHOD, {}), S_OK);
  EXPECT_FALSE(FileExists(log_));
}

// Wine's type library Invoke stores a VT_UI4 of 3,000,000,000 in a Long as
// -1,294,967,296, after which every write starts the log afresh.
TEST_F(MisuseTest, AnIntegerThatDoesNotFitItsParameterIsOverflowAndChangesNothing) {
  IDispatch* object = quill_.get();
  ASSERT_HRESULT_SUCCEEDED(quill_->put_MaximumLogFileSize(1234));
  const struct {
    const char* what;
    VARIANT value;
  } outOfRange[] = {
      {"VT_UI4 3,000,000,000", Number(VT_UI4, 3000000000u)},
      {"VT_UI4 2^31", Number(VT_UI4, 2147483648u)},
      {"VT_I8 2^31", Number(VT_I8, 2147483648LL)},
      {"VT_I8 -2^31 - 1", Number(VT_I8, -2147483649LL)},
      {"VT_UI8 2^63", Number(VT_UI8, 9223372036854775808ULL)},
      {"VT_R8 3e9", Number(VT_R8, 3e9)},
      {"VT_R8 -1e10", Number(VT_R8, -1e10)},
      {"VT_R4 3e9", Number(VT_R4, 3e9f)},
      {"VT_BSTR 3000000000", Text(L"3000000000")},
  };
  for (const auto& c : outOfRange) {
    SCOPED_TRACE(c.what);
    UINT argErr = 99;
    EXPECT_EQ(Invoke(object, L"MaximumLogFileSize", DISPATCH_PROPERTYPUT, {c.value}, nullptr, &argErr),
              DISP_E_OVERFLOW);
    EXPECT_EQ(argErr, 0u) << "the value is the argument at fault";
    EXPECT_EQ(MaximumOf(quill_.get()), 1234) << "the property keeps its value";
  }
  // A script variable holding such a value, by reference.
  VARIANT variable = Number(VT_UI4, 3000000000u);
  VARIANT reference;
  VariantInit(&reference);
  V_VT(&reference) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&reference) = &variable;
  EXPECT_EQ(Invoke(object, L"MaximumLogFileSize", DISPATCH_PROPERTYPUT, {reference}), DISP_E_OVERFLOW);
  EXPECT_EQ(MaximumOf(quill_.get()), 1234);

  const struct {
    const char* what;
    VARIANT value;
    long stored;
  } inRange[] = {
      {"VT_UI4 2^31 - 1", Number(VT_UI4, 2147483647u), 2147483647},
      {"VT_I8 -2^31", Number(VT_I8, -2147483647LL - 1), -2147483647L - 1},
      {"VT_R8 65536", Number(VT_R8, 65536.0), 65536},
      {"VT_BSTR 4096", Text(L"4096"), 4096},
  };
  for (const auto& c : inRange) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Invoke(object, L"MaximumLogFileSize", DISPATCH_PROPERTYPUT, {c.value}), S_OK);
    EXPECT_EQ(MaximumOf(quill_.get()), c.stored);
  }
}

// --- the last reference released inside a call ---------------------------------

// Each case makes one call during which the host drops its last reference:
// from a handler of one of the two events, or while one of the component's
// boxes is up. The call must return normally, and the object go when it has.
struct ReleaseCase {
  const char* what;
  bool fromHandler;                                 // else from behind the box
  std::function<void(_Quill*, const std::wstring&)> prepare;
  std::function<HRESULT(_Quill*)> call;
};

std::vector<ReleaseCase> ReleaseCases() {
  auto setLog = [](_Quill* q, const std::wstring& name) {
    Bstr text(name);
    q->put_LogFileName(text.get());
  };
  auto write = [](_Quill* q) {
    Bstr data(L"x");
    return q->WriteEventToLogFile(data.InOut());
  };
  auto folderName = [](const std::wstring& folder) { return folder; };
  auto logName = [](const std::wstring& folder) { return folder + L"\\release.log"; };
  return {
      {"ErrorWritingToLogFile handler", true,
       [=](_Quill* q, const std::wstring& f) { setLog(q, folderName(f)); }, write},
      {"SuccessfulWriteToLogFile handler", true, [=](_Quill* q, const std::wstring& f) { setLog(q, logName(f)); },
       write},
      {"the write failure box", false, [=](_Quill* q, const std::wstring& f) { setLog(q, folderName(f)); },
       write},
      {"the end marker's box", false, [=](_Quill* q, const std::wstring& f) { setLog(q, logName(f)); },
       [](_Quill* q) { return q->EndLogFileEvents(); }},
      {"the box of a refused deletion", false, [=](_Quill* q, const std::wstring& f) { setLog(q, logName(f)); },
       [](_Quill* q) { return q->DeleteLogFile(); }},
      {"the box of a deletion without a name", false, [](_Quill*, const std::wstring&) {},
       [](_Quill* q) { return q->DeleteLogFile(); }},
      {"the StripPath box", false, [](_Quill*, const std::wstring&) {},
       [](_Quill* q) {
         Bstr path(L"C:\\no such file.txt"), result;
         return q->StripPath(path.InOut(), result.put());
       }},
      {"the DeleteToRecycleBin box", false, [](_Quill*, const std::wstring&) {},
       [](_Quill* q) {
         Bstr path(L"C:\\no such file.txt");
         VARIANT_BOOL result = VARIANT_TRUE;
         return q->DeleteToRecycleBin(path.get(), &result);
       }},
      {"the INI_ReadString box", false, [](_Quill*, const std::wstring&) {},
       [](_Quill* q) {
         Bstr section(L"s"), key(L"k"), result;
         return q->INI_ReadString(section.InOut(), key.InOut(), result.put());
       }},
      {"the INI_WriteString box", false, [](_Quill*, const std::wstring&) {},
       [](_Quill* q) {
         Bstr section(L"s"), key(L"k"), value(L"v");
         long result = 0;
         return q->INI_WriteString(section.InOut(), key.InOut(), value.InOut(), &result);
       }},
  };
}

using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// The child: 0 when the call returned S_OK and the object was gone after it.
int RunReleaseCase(size_t index) {
  Apartment apartment;
  TempFolder folder;
  const ReleaseCase c = ReleaseCases()[index];
  ComPtr<_Quill> quill = CreateQuill();
  if (!quill) return 10;
  _Quill* raw = quill.get();
  c.prepare(raw, folder.Path());
  ComPtr<EventSink> sink = EventSink::Create();
  auto connection = std::make_unique<EventConnection>(raw, sink.get());
  if (FAILED(connection->Result())) return 11;
  bool released = false;
  auto release = [&] {
    if (released) return;
    released = true;
    connection.reset();  // the connection point shares the object's count
    quill = {};
  };
  if (c.fromHandler) sink->OnEvent([&](const RecordedEvent&) { release(); });
  BoxWatcher watcher;
  std::unique_ptr<BoxMomentHook> moment;
  if (!c.fromHandler) moment = std::make_unique<BoxMomentHook>(release);
  const HRESULT hr = c.call(raw);
  moment.reset();
  if (!released) return 12;
  if (hr != S_OK) return 13;
  CanUnloadNow canUnload = reinterpret_cast<CanUnloadNow>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"Quillmark.dll"), "DllCanUnloadNow")));
  if (!canUnload || canUnload() != S_OK) return 14;  // the object outlived its call
  return 0;
}

TEST(ReleaseInsideACall, TheObjectStaysUntilTheMemberReturns) {
  const size_t cases = ReleaseCases().size();
  for (size_t i = 0; i < cases; ++i) {
    SCOPED_TRACE(ReleaseCases()[i].what);
    UniqueHandle child = StartSelf(L"--release-case " + std::to_wstring(i));
    ASSERT_TRUE(child);
    EXPECT_EQ(WaitForExit(child, 60000), 0u) << "10-14: see RunReleaseCase; anything else: the child crashed";
  }
}

// --- a turn that never comes ------------------------------------------------------

// Any process that can open the log can lock the writers' turn byte and keep
// it. The writer waits a few seconds at most, then fails as for a locked
// file: run-time error 70, its event and its box.
TEST_F(MisuseTest, AWriterWhoseTurnNeverComesFailsAsALockedFile) {
  HeldTurn turn(log_);
  ASSERT_TRUE(turn.Held());
  const std::string before = ReadFileBytes(log_);

  struct Outcome {
    HRESULT hr = E_PENDING;
    std::vector<RecordedEvent> events;
    std::vector<ShownBox> boxes;
    ULONGLONG milliseconds = 0;
  } outcome;
  UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread writer([&] {
    Apartment apartment;
    ComPtr<_Quill> quill = CreateQuill();
    if (quill) {
      ComPtr<EventSink> sink = EventSink::Create();
      EventConnection connection(quill.get(), sink.get());
      Bstr name(log_), data(L"waits for its turn");
      quill->put_LogFileName(name.get());
      BoxWatcher watcher;
      const ULONGLONG start = ::GetTickCount64();
      outcome.hr = quill->WriteEventToLogFile(data.InOut());
      outcome.milliseconds = ::GetTickCount64() - start;
      outcome.events = sink->Events();
      outcome.boxes = watcher.Boxes();
    }
    ::SetEvent(done.get());
  });
  const bool returned = ::WaitForSingleObject(done.get(), 30000) == WAIT_OBJECT_0;
  EXPECT_TRUE(returned) << "the writer still waits after 30 seconds";
  turn.Release();  // lets a waiting writer finish either way
  writer.join();
  if (!returned) return;

  EXPECT_EQ(outcome.hr, S_OK);
  EXPECT_GE(outcome.milliseconds, 4000u);
  EXPECT_LT(outcome.milliseconds, 15000u);
  ASSERT_EQ(outcome.events.size(), 1u);
  EXPECT_EQ(outcome.events[0].id, kErrorEvent);
  EXPECT_EQ(outcome.events[0].argument, 70);
  ASSERT_EQ(outcome.boxes.size(), 1u);
  EXPECT_EQ(outcome.boxes[0].text, StandardAlertText(L"Run Time Error Number 70 occurred.",
                                                     L"Unable to open " + log_ + L" on the local drive."));
  EXPECT_EQ(ReadFileBytes(log_), before);
}

int RunChildIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (arguments.size() == 2 && arguments[0] == L"--release-case") {
    ::ExitProcess(static_cast<UINT>(RunReleaseCase(std::stoul(arguments[1]))));
  }
  return 0;
}

// Runs before GoogleTest's main: a child never reaches the tests.
const int kChildChecked = RunChildIfAsked();

}  // namespace
}  // namespace quillmark::test

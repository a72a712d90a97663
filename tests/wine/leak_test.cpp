// Leak counts under Wine: many create/use/release cycles of objects (with
// sinks connected and not), and many writes, with the process's handles,
// GDI and USER objects and private bytes sampled after a warm-up and at the
// end: they must stay flat within a small tolerance. DllCanUnloadNow says
// S_FALSE while an object lives and S_OK after the last release.
//
// 5,000 cycles and writes in the normal run, 100,000 with QUILLMARK_LONG=1.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "BoxWatcher.h"
#include "QuillClient.h"
#include "RobustSupport.h"

namespace quillmark::testing {
namespace {

struct Figures {
  DWORD handles = 0, gdi = 0, user = 0;
  SIZE_T privateBytes = 0;
};

// Wine answers some of the counters with 0; the test then counts itself,
// by the same measure on both sides: the open handles by probing every
// handle value, the private bytes by walking the committed private pages,
// the USER objects by the windows of the process.
DWORD ProbedHandles() {
  DWORD count = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

SIZE_T CommittedPrivateBytes() {
  SIZE_T bytes = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; ::VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
    if (region.RegionSize == 0) break;
  }
  return bytes;
}

BOOL CALLBACK CountOwnWindow(HWND window, LPARAM context) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process == ::GetCurrentProcessId()) ++*reinterpret_cast<DWORD*>(context);
  return TRUE;
}

Figures Sample() {
  Figures f;
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &f.handles) || f.handles == 0) f.handles = ProbedHandles();
  f.gdi = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
  f.user = ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS);
  if (f.user == 0) ::EnumWindows(CountOwnWindow, reinterpret_cast<LPARAM>(&f.user));
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof memory))
    f.privateBytes = memory.PrivateUsage;
  if (f.privateBytes == 0) f.privateBytes = CommittedPrivateBytes();
  return f;
}

// A leak of one handle or object per cycle shows as thousands; heap noise
// and the allocator's own caches stay well within these.
constexpr DWORD kObjectTolerance = 16;
constexpr SIZE_T kByteTolerance = 1024 * 1024;

void ExpectFlat(const char* what, unsigned count, const Figures& before, const Figures& after) {
  std::printf("[robust] %s, %u times: handles %lu -> %lu, GDI %lu -> %lu, USER %lu -> %lu, "
              "private bytes %lu -> %lu\n",
              what, count, static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
              static_cast<unsigned long>(before.gdi), static_cast<unsigned long>(after.gdi),
              static_cast<unsigned long>(before.user), static_cast<unsigned long>(after.user),
              static_cast<unsigned long>(before.privateBytes), static_cast<unsigned long>(after.privateBytes));
  std::fflush(stdout);
  EXPECT_LE(after.handles, before.handles + kObjectTolerance) << what;
  EXPECT_LE(after.gdi, before.gdi + kObjectTolerance) << what;
  EXPECT_LE(after.user, before.user + kObjectTolerance) << what;
  EXPECT_LE(after.privateBytes, before.privateBytes + kByteTolerance) << what;
}

HRESULT PutName(_Quill* quill, const std::wstring& name) {
  Bstr text(name);
  return quill->put_LogFileName(text.Get());
}

HRESULT Write(_Quill* quill, const std::wstring& data) {
  Bstr text(data);
  return quill->WriteEventToLogFile(text.InOut());
}

// One cycle: create, use every kind of member, maybe with a sink, release.
void Cycle(unsigned i, const std::wstring& log, EventSink* sink) {
  HRESULT created = E_FAIL;
  ComPtr<_Quill> quill = CreateQuill(&created);
  ASSERT_HRESULT_SUCCEEDED(created);
  std::unique_ptr<EventConnection> connection;
  if (i % 2 == 0) {
    connection = std::make_unique<EventConnection>(quill.Get(), sink);
    ASSERT_HRESULT_SUCCEEDED(connection->Result());
  }
  ASSERT_HRESULT_SUCCEEDED(PutName(quill.Get(), log));
  Bstr name;
  ASSERT_HRESULT_SUCCEEDED(quill->get_LogFileName(name.Out()));
  ASSERT_HRESULT_SUCCEEDED(quill->put_MaximumLogFileSize(100000));
  LONG free = 0;
  ASSERT_HRESULT_SUCCEEDED(quill->DiskFreeSpace(&free));
  VARIANT_BOOL exists = 0;
  ASSERT_HRESULT_SUCCEEDED(quill->get_DoesLogFileExist(&exists));
  // Through IDispatch too, as scripts call.
  DISPID id = 0;
  LPOLESTR member = const_cast<LPOLESTR>(L"SizeOfCurrentLogFile");
  ASSERT_EQ(S_OK, quill->GetIDsOfNames(IID_NULL, &member, 1, 0x409, &id));
  DISPPARAMS none{};
  VARIANT size;
  ::VariantInit(&size);
  ASSERT_EQ(S_OK, quill->Invoke(id, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, &size, nullptr, nullptr));
  ::VariantClear(&size);
  if (i % 10 == 0) {
    ASSERT_HRESULT_SUCCEEDED(Write(quill.Get(), L"cycle " + std::to_wstring(i)));
  }
  if (i % 50 == 0) {
    // An alert: a box made and destroyed.
    Bstr missing(log + L".missing");
    Bstr stripped;
    ASSERT_HRESULT_SUCCEEDED(quill->StripPath(missing.InOut(), stripped.Out()));
  }
}

class LeakTest : public ::testing::Test {
 protected:
  ComApartment apartment;
  TempFolder temp;
};

TEST_F(LeakTest, CreateUseReleaseCyclesLeaveTheCountsFlat) {
  ASSERT_HRESULT_SUCCEEDED(apartment.Result());
  const unsigned total = Count(5000, 100000);
  const unsigned warmUp = total / 10;
  const std::wstring log = temp / L"cycles.log";
  ComPtr<EventSink> sink = EventSink::Create();
  BoxWatcher watcher;
  size_t boxes = 0;
  Figures before;
  for (unsigned i = 0; i < total; ++i) {
    if (i == warmUp) before = Sample();
    ASSERT_NO_FATAL_FAILURE(Cycle(i, log, sink.Get())) << "cycle " << i;
    if (i % 100 == 0) {
      sink->Clear();
      boxes += watcher.Boxes().size();
      watcher.Clear();
    }
  }
  boxes += watcher.Boxes().size();
  ExpectFlat("create/use/release cycles", total, before, Sample());
  EXPECT_EQ(boxes, (total + 49) / 50);
}

TEST_F(LeakTest, WritesLeaveTheCountsFlat) {
  ASSERT_HRESULT_SUCCEEDED(apartment.Result());
  const unsigned total = Count(5000, 100000);
  const unsigned warmUp = total / 10;
  HRESULT created = E_FAIL;
  ComPtr<_Quill> quill = CreateQuill(&created);
  ASSERT_HRESULT_SUCCEEDED(created);
  ComPtr<EventSink> sink = EventSink::Create();
  EventConnection connection(quill.Get(), sink.Get());
  ASSERT_HRESULT_SUCCEEDED(connection.Result());
  ASSERT_HRESULT_SUCCEEDED(PutName(quill.Get(), temp / L"writes.log"));
  // Small enough that the log starts afresh now and then on the way.
  ASSERT_HRESULT_SUCCEEDED(quill->put_MaximumLogFileSize(200000));
  BoxWatcher watcher;
  Figures before;
  unsigned successes = 0;
  for (unsigned i = 0; i < total; ++i) {
    if (i == warmUp) before = Sample();
    ASSERT_HRESULT_SUCCEEDED(Write(quill.Get(), L"line " + std::to_wstring(i) + L" of the leak count"));
    successes += static_cast<unsigned>(sink->Count(1));
    sink->Clear();
  }
  ExpectFlat("writes", total, before, Sample());
  EXPECT_EQ(successes, total);
  EXPECT_EQ(watcher.Boxes().size(), 0u);
}

TEST_F(LeakTest, DllCanUnloadNowOnlyAfterTheLastRelease) {
  ASSERT_HRESULT_SUCCEEDED(apartment.Result());
  PrivateDll dll(temp / L"bin");
  ASSERT_TRUE(dll.Ok());
  {
    ComPtr<_Quill> first = dll.Create();
    ComPtr<_Quill> second = dll.Create();
    ASSERT_TRUE(first && second);
    ComPtr<EventSink> sink = EventSink::Create();
    EventConnection connection(first.Get(), sink.Get());
    ASSERT_HRESULT_SUCCEEDED(connection.Result());
    dll.ReleaseFactory();
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "two objects alive";
    second.Reset();
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "one object alive";
  }
  EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "after the last release";
}

}  // namespace
}  // namespace quillmark::testing

// Leak counts under Wine: many create/use/release cycles of objects (with
// sinks connected and not), and many writes, with the process's handles,
// GDI and USER objects and private bytes sampled after a warm-up and at the
// end: they must stay flat within a small tolerance. DllCanUnloadNow says
// S_FALSE while an object lives and S_OK after the last release.
//
// 5,000 cycles and writes in the normal run, 100,000 with QUILLMARK_LONG=1.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/ResourceSampler.h"
#include "tests/wine/support/Robust.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {
namespace {

// A leak of one handle or object per cycle shows as thousands; heap noise
// and the allocator's own caches stay well within these.
constexpr DWORD kObjectTolerance = 16;
constexpr SIZE_T kByteTolerance = 1024 * 1024;

void ExpectFlat(const char* what, unsigned count, const ResourceSample& before, const ResourceSample& after) {
  std::printf("[robust] %s, %u times: handles %lu -> %lu, GDI %lu -> %lu, USER %lu -> %lu, "
              "private bytes %lu -> %lu\n",
              what, count, static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
              static_cast<unsigned long>(before.gdiObjects), static_cast<unsigned long>(after.gdiObjects),
              static_cast<unsigned long>(before.userObjects), static_cast<unsigned long>(after.userObjects),
              static_cast<unsigned long>(before.privateBytes), static_cast<unsigned long>(after.privateBytes));
  std::fflush(stdout);
  EXPECT_LE(after.handles, before.handles + kObjectTolerance) << what;
  EXPECT_LE(after.gdiObjects, before.gdiObjects + kObjectTolerance) << what;
  EXPECT_LE(after.userObjects, before.userObjects + kObjectTolerance) << what;
  EXPECT_LE(after.privateBytes, before.privateBytes + kByteTolerance) << what;
}

HRESULT PutName(_Quill* quill, const std::wstring& name) {
  Bstr text(name);
  return quill->put_LogFileName(text.get());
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
    connection = std::make_unique<EventConnection>(quill.get(), sink);
    ASSERT_HRESULT_SUCCEEDED(connection->Result());
  }
  ASSERT_HRESULT_SUCCEEDED(PutName(quill.get(), log));
  Bstr name;
  ASSERT_HRESULT_SUCCEEDED(quill->get_LogFileName(name.put()));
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
    ASSERT_HRESULT_SUCCEEDED(Write(quill.get(), L"cycle " + std::to_wstring(i)));
  }
  if (i % 50 == 0) {
    // An alert: a box made and destroyed.
    Bstr missing(log + L".missing");
    Bstr stripped;
    ASSERT_HRESULT_SUCCEEDED(quill->StripPath(missing.InOut(), stripped.put()));
  }
}

class LeakTest : public testing::Test {
 protected:
  Apartment apartment;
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
  ResourceSample before;
  for (unsigned i = 0; i < total; ++i) {
    if (i == warmUp) before = SampleResources();
    ASSERT_NO_FATAL_FAILURE(Cycle(i, log, sink.get())) << "cycle " << i;
    if (i % 100 == 0) {
      sink->Clear();
      boxes += watcher.Boxes().size();
      watcher.Clear();
    }
  }
  boxes += watcher.Boxes().size();
  ExpectFlat("create/use/release cycles", total, before, SampleResources());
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
  EventConnection connection(quill.get(), sink.get());
  ASSERT_HRESULT_SUCCEEDED(connection.Result());
  ASSERT_HRESULT_SUCCEEDED(PutName(quill.get(), temp / L"writes.log"));
  // Small enough that the log starts afresh now and then on the way.
  ASSERT_HRESULT_SUCCEEDED(quill->put_MaximumLogFileSize(200000));
  BoxWatcher watcher;
  ResourceSample before;
  unsigned successes = 0;
  for (unsigned i = 0; i < total; ++i) {
    if (i == warmUp) before = SampleResources();
    ASSERT_HRESULT_SUCCEEDED(Write(quill.get(), L"line " + std::to_wstring(i) + L" of the leak count"));
    successes += static_cast<unsigned>(sink->Count(1));
    sink->Clear();
  }
  ExpectFlat("writes", total, before, SampleResources());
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
    EventConnection connection(first.get(), sink.get());
    ASSERT_HRESULT_SUCCEEDED(connection.Result());
    dll.ReleaseFactory();
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "two objects alive";
    second = {};
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "one object alive";
  }
  EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "after the last release";
}

}  // namespace
}  // namespace quillmark::test

// The Win32 host services under Wine, against real files in a temporary
// folder, real message boxes and a real (tiny) drive.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/RunTimeErrors.h"
#include "host/Win32Host.h"
#include "tests/wine/support/BoxWatcher.h"

namespace quillmark {
namespace {

using testing::BoxWatcher;

Text T(const std::wstring& wide) { return Text(wide.begin(), wide.end()); }
std::wstring W(const Text& text) { return std::wstring(text.begin(), text.end()); }

// 0 when the call raised nothing.
int32_t ErrorNumberOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& error) {
    return error.Number();
  }
  return 0;
}

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = nullptr) noexcept : handle_(handle) {}
  ~UniqueHandle() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

std::wstring ModuleFolder(HMODULE module) {
  wchar_t name[MAX_PATH * 2] = {};
  const DWORD length = ::GetModuleFileNameW(module, name, MAX_PATH * 2);
  std::wstring path(name, length);
  return path.substr(0, path.rfind(L'\\'));
}

std::string ReadBytes(const std::wstring& path) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return "<cannot open>";
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  return bytes;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file.valid()) << "cannot create " << std::string(path.begin(), path.end());
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr));
}

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

// A fresh, empty folder per test, removed afterwards. Each test also ends by
// freeing its thread's host state, so file numbers start over.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    folder_ = std::wstring(temp) + L"qm-host-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter);
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
  }
  void TearDown() override {
    Win32Host::ThreadDetach();
    RemoveTree(folder_);
  }
  std::wstring Path(const std::wstring& name) const { return folder_ + L"\\" + name; }

  Win32Host host_{::GetModuleHandleW(nullptr)};
  std::wstring folder_;
};

// --- the error mapping ---

TEST(RunTimeErrorMapping, MapsEachOsErrorToItsClassicNumber) {
  const struct {
    DWORD osError;
    OsFailureContext context;
    int32_t number;
  } cases[] = {
      {ERROR_DISK_FULL, OsFailureContext::General, 61},
      {ERROR_HANDLE_DISK_FULL, OsFailureContext::General, 61},
      {ERROR_FILE_NOT_FOUND, OsFailureContext::General, 53},
      // Creating a file: "not found" means the drive is missing (Wine).
      {ERROR_FILE_NOT_FOUND, OsFailureContext::CreatingFile, 76},
      {ERROR_PATH_NOT_FOUND, OsFailureContext::General, 76},
      {ERROR_PATH_NOT_FOUND, OsFailureContext::CreatingFile, 76},
      {ERROR_INVALID_DRIVE, OsFailureContext::General, 76},
      {ERROR_BAD_NETPATH, OsFailureContext::General, 76},
      {ERROR_BAD_NET_NAME, OsFailureContext::General, 76},
      {ERROR_DIRECTORY, OsFailureContext::General, 76},
      {ERROR_ACCESS_DENIED, OsFailureContext::CreatingFile, 75},
      {ERROR_SHARING_VIOLATION, OsFailureContext::General, 70},
      {ERROR_LOCK_VIOLATION, OsFailureContext::General, 70},
      {ERROR_WRITE_PROTECT, OsFailureContext::General, 70},
      {ERROR_INVALID_NAME, OsFailureContext::CreatingFile, 52},
      {ERROR_BAD_PATHNAME, OsFailureContext::General, 52},
      {ERROR_FILENAME_EXCED_RANGE, OsFailureContext::General, 52},
      {ERROR_INVALID_HANDLE, OsFailureContext::General, 52},
      {ERROR_NOT_READY, OsFailureContext::General, 71},
      {ERROR_TOO_MANY_OPEN_FILES, OsFailureContext::General, 67},
      {ERROR_NOT_ENOUGH_MEMORY, OsFailureContext::General, 7},
      {ERROR_OUTOFMEMORY, OsFailureContext::General, 7},
      {ERROR_CRC, OsFailureContext::General, 57},
      {ERROR_GEN_FAILURE, OsFailureContext::General, 57},
      {ERROR_IO_DEVICE, OsFailureContext::General, 57},
      {ERROR_SUCCESS, OsFailureContext::General, 57},
      {0xDEAD, OsFailureContext::CreatingFile, 57},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunTimeErrorFromOsError(c.osError, c.context), c.number)
        << "OS error " << c.osError << (c.context == OsFailureContext::CreatingFile ? " (creating)" : "");
  }
}

// --- sequential files ---

TEST_F(HostTest, PrintedLinesAreAnsiWithCrLfAndTruncateStartsTheFileAgain) {
  ASSERT_EQ(::GetACP(), 1252u) << "the expected bytes are those of code page 1252";
  const std::wstring path = Path(L"out.log");
  WriteBytes(path, std::string(100, 'z'));

  host_.OpenLog(1, T(path));
  host_.TakeTurn(1);
  EXPECT_EQ(host_.OpenFileLength(1), 100);
  host_.Truncate(1);
  EXPECT_EQ(host_.OpenFileLength(1), 0);
  host_.PrintLine(1, u"abc");
  host_.PrintLine(1, u"");
  // e-acute and the euro sign are in the code page; infinity is not and
  // shows as "?", never as a look-alike ("8").
  host_.PrintLine(1, u"\u00e9\u20ac \u221e");
  host_.Close(1);

  EXPECT_EQ(ReadBytes(path), "abc\r\n\r\n\xE9\x80 ?\r\n");
}

TEST_F(HostTest, OpenLogCreatesAMissingFileAndPrintsGoToTheEnd) {
  const std::wstring path = Path(L"append.log");
  host_.OpenLog(1, T(path));
  EXPECT_EQ(host_.OpenFileLength(1), 0);
  host_.PrintLine(1, u"one");
  host_.Close(1);
  host_.OpenLog(1, T(path));
  EXPECT_EQ(host_.OpenFileLength(1), 5);
  host_.PrintLine(1, u"two");
  host_.Close(1);
  EXPECT_EQ(ReadBytes(path), "one\r\ntwo\r\n");
}

// Both handles were opened when the file was empty: a writer that kept its
// own position would overwrite the other's line.
TEST_F(HostTest, TwoWritersNeverOverwriteEachOther) {
  const std::wstring path = Path(L"shared.log");
  host_.OpenLog(1, T(path));
  host_.OpenLog(2, T(path));
  host_.PrintLine(1, u"first a");
  host_.PrintLine(2, u"then b");
  host_.PrintLine(1, u"last a");
  host_.Close(2);
  host_.Close(1);
  EXPECT_EQ(ReadBytes(path), "first a\r\nthen b\r\nlast a\r\n");
}

TEST_F(HostTest, AReaderIsNotLockedOutWhileTheFileIsOpen) {
  const std::wstring path = Path(L"tail.log");
  host_.OpenLog(1, T(path));
  host_.TakeTurn(1);
  host_.PrintLine(1, u"visible");
  // Every printed line is already with the OS, so a reader sees it at once.
  EXPECT_EQ(ReadBytes(path), "visible\r\n");
  EXPECT_EQ(host_.FileLength(T(path)), 9);
  host_.Close(1);
}

// The writers' turn is one byte that any process able to open the log can
// lock: the wait for it ends, and the write fails as a locked file does.
TEST_F(HostTest, TheTurnIsWaitedForAndAHeldTurnEndsAsALockedFile) {
  const std::wstring path = Path(L"turn.log");
  host_.OpenLog(1, T(path));
  host_.TakeTurn(1);
  // A second writer of this thread waits while the first holds it...
  host_.OpenLog(2, T(path));
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(ErrorNumberOf([&] { host_.TakeTurn(2); }), 70);
  const ULONGLONG waited = ::GetTickCount64() - start;
  EXPECT_GE(waited, 4000u) << "the bound is five seconds";
  EXPECT_LT(waited, 15000u);
  // ...and gets it once the first is done.
  host_.Close(1);
  EXPECT_EQ(ErrorNumberOf([&] { host_.TakeTurn(2); }), 0);
  host_.Close(2);
  // A reader's handle (read access only) can take the turn byte too.
  UniqueHandle reader(::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader.valid());
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFE;
  turn.OffsetHigh = 0x7FFFFFFF;
  ASSERT_TRUE(::LockFileEx(reader.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn));
  host_.OpenLog(1, T(path));
  EXPECT_EQ(ErrorNumberOf([&] { host_.TakeTurn(1); }), 70);
  host_.Close(1);
}

TEST_F(HostTest, OpenFailuresGiveTheirRunTimeErrors) {
  ASSERT_TRUE(::CreateDirectoryW(Path(L"sub").c_str(), nullptr));
  // A file of that name exists for each refused look-alike, long name and
  // NUL-cut name below: the refusal must not reach it.
  WriteBytes(Path(L"keep.txt"), "keep");
  WriteBytes(Path(L"precious.log"), "precious");
  ASSERT_TRUE(::CreateDirectoryW(Path(L"sandbox").c_str(), nullptr));
  const std::wstring precious = Path(L"precious.log");
  const struct {
    std::wstring path;
    int32_t number;
  } cases[] = {
      {Path(L"no such folder\\x.log"), 76},
      {L"Q:\\x.log", 76},  // Wine says "file not found", Windows "path not found"
      {L"\\\\nosuch\\share\\x.log", 76},
      {Path(L"sub"), 75},  // a folder used as a file
      {Path(L"a<b.log"), 52},
      {Path(L"a|b.log"), 52},
      {Path(L"sub\\"), 75},  // the folder again, named with its trailing "\"
      {Path(L"x.log\\"), 52},
      {Path(std::wstring(300, L'n')), 52},
      {Path(std::wstring(L"nul\0inside.log", 14)), 52},
      {precious + std::wstring(L"\0.tmp", 5), 52},
      {Path(L"\uff4b\uff45\uff45\uff50.txt"), 52},                     // fullwidth "keep.txt"
      {Path(L"sandbox\\\uff0e\uff0e\uff3cprecious.log"), 52},       // fullwidth "..\"
      {precious + L"\\" + std::wstring(65536 - precious.size() - 1, L'x'), 52},  // wraps to it
      {L"NUL", 52},
      {Path(L"COM1"), 52},
  };
  for (const auto& c : cases) {
    const std::string shown(c.path.begin(), c.path.begin() + std::min<size_t>(c.path.size(), 80));
    EXPECT_EQ(ErrorNumberOf([&] { host_.OpenLog(1, T(c.path)); }), c.number) << shown;
    EXPECT_EQ(ErrorNumberOf([&] { host_.FileLength(T(c.path)); }) != 0, true) << shown;
  }
  // Nothing stayed open after the failures, and no other file was touched.
  EXPECT_EQ(host_.FreeFileNumber(), 1);
  EXPECT_EQ(ReadBytes(Path(L"keep.txt")), "keep");
  EXPECT_EQ(ReadBytes(precious), "precious");
}

TEST_F(HostTest, AFileHeldWithoutSharingGivesPermissionDenied) {
  const std::wstring path = Path(L"locked.log");
  UniqueHandle holder(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(holder.valid());
  EXPECT_EQ(ErrorNumberOf([&] { host_.OpenLog(1, T(path)); }), 70);
  // Asking for the attributes only does not collide with the holder.
  EXPECT_EQ(host_.FileLength(T(path)), 0);
}

TEST_F(HostTest, FileLengthIsTheReal64BitLength) {
  const std::wstring small = Path(L"small.bin");
  WriteBytes(small, std::string(1234, 'x'));
  EXPECT_EQ(host_.FileLength(T(small)), 1234);

  const std::wstring empty = Path(L"empty.bin");
  WriteBytes(empty, "");
  EXPECT_EQ(host_.FileLength(T(empty)), 0);

  // A sparse file of 3 GiB: no disk space, but past every 32-bit limit.
  const std::wstring big = Path(L"big.bin");
  {
    UniqueHandle file(
        ::CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.valid());
    LARGE_INTEGER end;
    end.QuadPart = 3LL << 30;
    ASSERT_TRUE(::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(file.get()));
  }
  EXPECT_EQ(host_.FileLength(T(big)), 3LL << 30);

  EXPECT_EQ(ErrorNumberOf([&] { host_.FileLength(T(Path(L"missing.bin"))); }), 53);
  EXPECT_EQ(ErrorNumberOf([&] { host_.FileLength(T(Path(L"no folder\\x.bin"))); }), 76);
  EXPECT_EQ(ErrorNumberOf([&] { host_.FileLength(T(folder_)); }), 75);
}

// --- file numbers ---

TEST_F(HostTest, FileNumbersFollowTheOpenFiles) {
  const Text path = T(Path(L"numbers.log"));
  EXPECT_EQ(host_.FreeFileNumber(), 1);
  host_.OpenLog(1, path);
  EXPECT_EQ(host_.FreeFileNumber(), 2);
  host_.OpenLog(3, path);
  EXPECT_EQ(host_.FreeFileNumber(), 2);
  EXPECT_EQ(ErrorNumberOf([&] { host_.OpenLog(3, path); }), 55);  // already open
  host_.Close(1);
  EXPECT_EQ(host_.FreeFileNumber(), 1);

  EXPECT_EQ(ErrorNumberOf([&] { host_.PrintLine(1, u"x"); }), 52);  // not open
  EXPECT_EQ(ErrorNumberOf([&] { host_.Close(1); }), 0);             // closing twice is harmless
  EXPECT_EQ(ErrorNumberOf([&] { host_.OpenLog(0, path); }), 52);
  EXPECT_EQ(ErrorNumberOf([&] { host_.OpenLog(512, path); }), 52);
  EXPECT_EQ(ErrorNumberOf([&] { host_.Close(512); }), 52);
  host_.Close(3);
}

TEST_F(HostTest, FreeFileNumberRunsOutAfter255OpenFiles) {
  const Text path = T(Path(L"many.log"));
  for (int number = 1; number <= 255; ++number) host_.OpenLog(number, path);
  EXPECT_EQ(ErrorNumberOf([&] { host_.FreeFileNumber(); }), 67);
  host_.OpenLog(300, path);  // an explicit number above the free range still opens
  host_.PrintLine(300, u"high");
  host_.Close(300);
  host_.Close(17);
  EXPECT_EQ(host_.FreeFileNumber(), 17);
  // TearDown's ThreadDetach closes the rest.
}

TEST_F(HostTest, EachThreadHasItsOwnFileTable) {
  const std::wstring path = Path(L"threads.log");
  host_.OpenLog(1, T(path));
  int otherFree = 0;
  int32_t otherPrint = 0;
  std::thread other([&] {
    otherFree = host_.FreeFileNumber();
    otherPrint = ErrorNumberOf([&] { host_.PrintLine(1, u"from the other thread"); });
    Win32Host::ThreadDetach();
  });
  other.join();
  EXPECT_EQ(otherFree, 1);
  EXPECT_EQ(otherPrint, 52);
  host_.Close(1);
  EXPECT_EQ(ReadBytes(path), "");
}

TEST_F(HostTest, ThreadDetachClosesWhatTheThreadLeftOpen) {
  const std::wstring path = Path(L"left-open.log");
  host_.OpenLog(1, T(path));
  Win32Host::ThreadDetach();
  // Only an unshared open proves that no handle to the file is left.
  UniqueHandle exclusive(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(exclusive.valid()) << "error " << ::GetLastError();
}

// --- apartment data ---

TEST_F(HostTest, ApartmentDataIsPerThreadAndSharedWithinOne) {
  host_.Apartment().IniPath = u"C:\\main.ini";
  Win32Host second(::GetModuleHandleW(nullptr));
  EXPECT_EQ(second.Apartment().IniPath, u"C:\\main.ini");  // module data, not object data

  Text seenOnOther = u"<not run>";
  std::thread other([&] {
    seenOnOther = host_.Apartment().IniPath;
    host_.Apartment().IniPath = u"C:\\other.ini";
    Win32Host::ThreadDetach();
  });
  other.join();
  EXPECT_EQ(seenOnOther, u"");
  EXPECT_EQ(host_.Apartment().IniPath, u"C:\\main.ini");

  Win32Host::ThreadDetach();
  EXPECT_EQ(host_.Apartment().IniPath, u"");
}

// --- the existence probe and the other Win32 calls ---

TEST_F(HostTest, ProbeFindsFilesOnly) {
  const std::wstring file = Path(L"present.txt");
  WriteBytes(file, "x");
  // A path of exactly 200 characters: the old probe failed from 128 on.
  const size_t fixed = folder_.size() + 1 + 1 + 8;  // "\" sub "\" "long.txt"
  ASSERT_LT(fixed, 200u);
  const std::wstring sub = Path(std::wstring(200 - fixed, L's'));
  ASSERT_TRUE(::CreateDirectoryW(sub.c_str(), nullptr));
  const std::wstring longFile = sub + L"\\long.txt";
  ASSERT_EQ(longFile.size(), 200u);
  WriteBytes(longFile, "y");

  const struct {
    std::wstring path;
    bool exists;
  } cases[] = {
      {file, true},
      {longFile, true},
      {sub, false},  // a folder is not a file
      {folder_ + L"\\", false},
      {Path(L"absent.txt"), false},
      {L"", false},
      {Path(L"a<b"), false},
      // Names that name no file, although the file they reach exists.
      {file + std::wstring(L"\0tail", 5), false},
      {Path(L"\uff50resent.txt"), false},  // a fullwidth "p"
      {file + L"\\" + std::wstring(65536 - file.size() - 1, L'x'), false},
      {Path(std::wstring(300 - folder_.size(), L'l')), false},
      {L"NUL", false},  // devices open, but are no files
      {L"COM1", false},
      {L"AUX", false},
  };
  WriteBytes(Path(std::wstring(240 - folder_.size(), L'l')), "within the limit");
  for (const auto& c : cases) {
    EXPECT_EQ(host_.ProbeFileForReading(T(c.path)), c.exists)
        << std::string(c.path.begin(), c.path.begin() + std::min<size_t>(c.path.size(), 80));
  }
  EXPECT_TRUE(host_.ProbeFileForReading(T(Path(std::wstring(240 - folder_.size(), L'l')))));
}

TEST_F(HostTest, ProbeSeesAFileThatAWriterHolds) {
  const std::wstring path = Path(L"held.log");
  UniqueHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(writer.valid());
  EXPECT_TRUE(host_.ProbeFileForReading(T(path)));
}

TEST_F(HostTest, DeleteFileAndDiskFreeSpaceReportTheCall) {
  const std::wstring path = Path(L"doomed.txt");
  WriteBytes(path, "x");
  // A name cut by a NUL or a look-alike names no file: nothing is deleted.
  EXPECT_FALSE(host_.DeleteFileA(T(path + std::wstring(L"\0.tmp", 5))));
  EXPECT_FALSE(host_.DeleteFileA(T(Path(L"\uff44oomed.txt"))));
  EXPECT_EQ(ReadBytes(path), "x");
  EXPECT_TRUE(host_.DeleteFileA(T(path)));
  EXPECT_EQ(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(host_.DeleteFileA(T(path)));

  DiskFreeSpaceFigures figures;
  ASSERT_TRUE(host_.GetDiskFreeSpaceA(u"C:\\", figures));
  EXPECT_GT(figures.SectorsPerCluster, 0u);
  EXPECT_GT(figures.BytesPerSector, 0u);
  EXPECT_GT(figures.TotalNumberOfClusters, 0u);
  EXPECT_LE(figures.NumberOfFreeClusters, figures.TotalNumberOfClusters);
  DiskFreeSpaceFigures untouched;
  EXPECT_FALSE(host_.GetDiskFreeSpaceA(u"Q:\\", untouched));
}

TEST_F(HostTest, PrivateProfileKeepsNullAndEmptyApart) {
  const Text ini = T(Path(L"settings.ini"));
  const Text s1 = u"One", s2 = u"Two", key = u"Key", other = u"Other", empty = u"";
  const Text value = u"caf\u00e9";
  Text got;

  ASSERT_NE(host_.WritePrivateProfileStringA(&s1, &key, &value, ini), 0);
  ASSERT_NE(host_.WritePrivateProfileStringA(&s1, &other, &empty, ini), 0);
  ASSERT_NE(host_.WritePrivateProfileStringA(&s2, &key, &empty, ini), 0);

  EXPECT_EQ(host_.GetPrivateProfileStringA(&s1, &key, u"", got, 127, ini), 4);
  EXPECT_EQ(got, value);
  // A buffer too small for the value: the platform cuts it.
  EXPECT_EQ(host_.GetPrivateProfileStringA(&s1, &key, u"", got, 3, ini), 2);
  EXPECT_EQ(got, u"ca");
  // A null key lists the keys, a null section the sections, NULs kept.
  EXPECT_EQ(host_.GetPrivateProfileStringA(&s1, nullptr, u"", got, 127, ini), 10);
  EXPECT_EQ(got, Text(u"Key\0Other\0", 10));
  EXPECT_EQ(host_.GetPrivateProfileStringA(nullptr, nullptr, u"", got, 127, ini), 8);
  EXPECT_EQ(got, Text(u"One\0Two\0", 8));

  // A null value deletes the key; an empty one had kept it.
  ASSERT_NE(host_.WritePrivateProfileStringA(&s1, &key, nullptr, ini), 0);
  EXPECT_EQ(host_.GetPrivateProfileStringA(&s1, nullptr, u"", got, 127, ini), 6);
  EXPECT_EQ(got, Text(u"Other\0", 6));
  EXPECT_EQ(host_.GetPrivateProfileStringA(&s1, &key, u"none", got, 127, ini), 4);
  EXPECT_EQ(got, u"none");
  // A null key deletes the section.
  ASSERT_NE(host_.WritePrivateProfileStringA(&s1, nullptr, nullptr, ini), 0);
  EXPECT_EQ(host_.GetPrivateProfileStringA(nullptr, nullptr, u"", got, 127, ini), 4);
  EXPECT_EQ(got, Text(u"Two\0", 4));
}

TEST_F(HostTest, ShellDeleteTakesTheOneNameList) {
  const std::wstring path = Path(L"to-trash.txt");
  WriteBytes(path, "x");
  ShellFileOperation request;
  request.wFunc = FO_DELETE_FUNCTION;
  request.pFrom = T(path) + u'\0';
  request.fFlags = FOF_NOCONFIRMATION_FLAG | FOF_ALLOWUNDO_FLAG;
  EXPECT_EQ(host_.SHFileOperationA(request), 0);
  EXPECT_EQ(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

  EXPECT_NE(host_.SHFileOperationA(request), 0);  // it is gone now
}

// --- runtime services ---

TEST(HostRuntime, TitleAndTheExecutablesOwnFolder) {
  Win32Host host(::GetModuleHandleW(nullptr));
  EXPECT_EQ(host.ComponentTitle(), u"Quillmark");
  EXPECT_EQ(W(host.ComponentFolder()), ModuleFolder(nullptr));
}

class ProbeModule {
 public:
  explicit ProbeModule(const std::wstring& path) : module_(::LoadLibraryW(path.c_str())) {}
  ~ProbeModule() {
    if (module_) ::FreeLibrary(module_);
  }
  ProbeModule(const ProbeModule&) = delete;
  ProbeModule& operator=(const ProbeModule&) = delete;
  HMODULE get() const noexcept { return module_; }

 private:
  HMODULE module_;
};

TEST(HostRuntime, VersionAndFolderComeFromTheGivenModule) {
  const std::wstring here = ModuleFolder(nullptr);
  const struct {
    const wchar_t* dll;
    ComponentVersion expected;
  } cases[] = {
      {L"qm_version_probe_1_1_0_1.dll", {1, 1, 1}},
      {L"qm_version_probe_2_3_4_5.dll", {2, 3, 5}},  // the build number is not shown
  };
  for (const auto& c : cases) {
    ProbeModule module(here + L"\\" + c.dll);
    ASSERT_NE(module.get(), nullptr) << "cannot load " << std::string(here.begin(), here.end());
    Win32Host host(module.get());
    const ComponentVersion version = host.ComponentVersionNumbers();
    EXPECT_EQ(version.Major, c.expected.Major);
    EXPECT_EQ(version.Minor, c.expected.Minor);
    EXPECT_EQ(version.Revision, c.expected.Revision);
    EXPECT_EQ(W(host.ComponentFolder()), here);
  }
  // The test program carries no version block.
  const ComponentVersion none = Win32Host(::GetModuleHandleW(nullptr)).ComponentVersionNumbers();
  EXPECT_EQ(none.Major, 0);
  EXPECT_EQ(none.Minor, 0);
  EXPECT_EQ(none.Revision, 0);
}

TEST(HostRuntime, AComponentInADriveRootHasTheRootAsFolder) {
  const std::wstring source = ModuleFolder(nullptr) + L"\\qm_version_probe_1_1_0_1.dll";
  const std::wstring rooted = L"C:\\qm_version_probe_root.dll";
  ASSERT_TRUE(::CopyFileW(source.c_str(), rooted.c_str(), FALSE));
  {
    ProbeModule module(rooted);
    ASSERT_NE(module.get(), nullptr);
    EXPECT_EQ(W(Win32Host(module.get()).ComponentFolder()), L"C:\\");
  }
  ::DeleteFileW(rooted.c_str());
}

int SecondsOfDay(const SYSTEMTIME& t) { return (t.wHour * 60 + t.wMinute) * 60 + t.wSecond; }

TEST(HostRuntime, TimeAndDateTextsFollowTheUserLocale) {
  Win32Host host(::GetModuleHandleW(nullptr));
  SYSTEMTIME before{}, after{};
  ::GetLocalTime(&before);
  const std::wstring time = W(host.CurrentTimeText());
  const std::wstring date = W(host.CurrentDateText());
  ::GetLocalTime(&after);
  ASSERT_FALSE(time.empty());
  ASSERT_FALSE(date.empty());
  if (::GetUserDefaultLCID() != 0x0409) GTEST_SKIP() << "the exact formats are those of en-US";

  std::wsmatch m;
  ASSERT_TRUE(std::regex_match(time, m, std::wregex(L"(1[0-2]|[1-9]):([0-5][0-9]):([0-5][0-9]) (AM|PM)")))
      << std::string(time.begin(), time.end());
  const int hour12 = std::stoi(m[1].str());
  const int hour = hour12 % 12 + (m[4].str() == L"PM" ? 12 : 0);
  const int seconds = (hour * 60 + std::stoi(m[2].str())) * 60 + std::stoi(m[3].str());
  if (SecondsOfDay(before) <= SecondsOfDay(after)) {  // not across midnight
    EXPECT_GE(seconds, SecondsOfDay(before));
    EXPECT_LE(seconds, SecondsOfDay(after));
  }

  auto dateOf = [](const SYSTEMTIME& t) {
    return std::to_wstring(t.wMonth) + L"/" + std::to_wstring(t.wDay) + L"/" + std::to_wstring(t.wYear);
  };
  EXPECT_TRUE(date == dateOf(before) || date == dateOf(after)) << std::string(date.begin(), date.end());
}

// --- the message box ---

TEST(HostMessageBox, ShowsTheTextCaptionAndIcon) {
  Win32Host host(::GetModuleHandleW(nullptr));
  BoxWatcher watcher;
  host.MessageBoxA(u"Heading\r\nDetail caf\u00e9", MB_STYLE_CRITICAL, u"Quillmark.dll version 1.1.1");
  host.MessageBoxA(u"Unable to delete file x", MB_STYLE_INFORMATION, u"Second");
  ASSERT_EQ(watcher.Boxes().size(), 2u) << "is there a display?";
  const auto& first = watcher.Boxes()[0];
  EXPECT_EQ(first.windowClass, L"#32770");
  EXPECT_EQ(first.caption, L"Quillmark.dll version 1.1.1");
  EXPECT_EQ(first.text, L"Heading\r\nDetail caf\u00e9");
  EXPECT_EQ(first.icon, MB_STYLE_CRITICAL);
  const auto& second = watcher.Boxes()[1];
  EXPECT_EQ(second.caption, L"Second");
  EXPECT_EQ(second.text, L"Unable to delete file x");
  EXPECT_EQ(second.icon, MB_STYLE_INFORMATION);
}

// In a window station without WSF_VISIBLE (a service) nobody could dismiss a
// box: the alert goes to the debugger output instead. Run in a child process
// under this one as its debugger, since the station cannot be switched back.
constexpr wchar_t kChildVariable[] = L"QUILLMARK_INVISIBLE_STATION_CHILD";

TEST(HostMessageBox, InvisibleWindowStationSendsTheAlertToTheDebugger) {
  wchar_t exe[MAX_PATH * 2] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
  std::wstring command = L"\"" + std::wstring(exe) +
                         L"\" --gtest_also_run_disabled_tests"
                         L" --gtest_filter=InvisibleStationChild.DISABLED_ShowsNoBox";
  ::SetEnvironmentVariableW(kChildVariable, L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE,
                                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableW(kChildVariable, nullptr);
  ASSERT_TRUE(started) << "error " << ::GetLastError();
  UniqueHandle childProcess(process.hProcess), childThread(process.hThread);

  std::string debugOutput;
  DWORD exitCode = 999;
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    ASSERT_TRUE(::WaitForDebugEvent(&event, INFINITE));
    DWORD continuation = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) ::CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) ::CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        const auto& info = event.u.DebugString;
        std::string chunk(info.nDebugStringLength, '\0');
        SIZE_T got = 0;
        ::ReadProcessMemory(process.hProcess, info.lpDebugStringData, chunk.data(), chunk.size(), &got);
        chunk.resize(got);
        if (!chunk.empty() && chunk.back() == '\0') chunk.pop_back();
        debugOutput += chunk;
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // The loader's first breakpoint is ours to pass; everything else is
        // the child's own business.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          continuation = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        exitCode = event.u.ExitProcess.dwExitCode;
        running = false;
        break;
      default:
        break;
    }
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
  }
  EXPECT_EQ(exitCode, 0u) << "the child's checks failed; its output is above";
  EXPECT_NE(debugOutput.find("Invisible caption\r\nHeading\r\nDetail\r\n"), std::string::npos)
      << debugOutput;
}

TEST(InvisibleStationChild, DISABLED_ShowsNoBox) {
  if (!::GetEnvironmentVariableW(kChildVariable, nullptr, 0)) GTEST_SKIP() << "runs as a child only";
  HWINSTA station = ::CreateWindowStationW(nullptr, 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(station, nullptr) << "error " << ::GetLastError();
  ASSERT_TRUE(::SetProcessWindowStation(station));
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  ASSERT_TRUE(::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &flags,
                                          sizeof flags, &needed));
  ASSERT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);
  EXPECT_FALSE(Win32Host::WindowStationIsVisible());

  Win32Host host(::GetModuleHandleW(nullptr));
  BoxWatcher watcher;
  host.MessageBoxA(u"Heading\r\nDetail", MB_STYLE_CRITICAL, u"Invisible caption");
  EXPECT_TRUE(watcher.Boxes().empty());
}

// --- a full disk ---

// The drive letter of a 64 KiB tmpfs that the CTest fixture links into the
// prefix; absent when mounting was refused.
std::wstring TinyDriveRoot() {
  wchar_t letter[8] = {};
  if (!::GetEnvironmentVariableW(L"QUILLMARK_TINY_DRIVE", letter, 8)) return {};
  const std::wstring root = std::wstring(letter) + L"\\";
  ULARGE_INTEGER freeBytes{}, totalBytes{};
  if (!::GetDiskFreeSpaceExW(root.c_str(), &freeBytes, &totalBytes, nullptr)) return {};
  if (totalBytes.QuadPart > 1024 * 1024) return {};  // not the tiny drive
  return root;
}

TEST_F(HostTest, DiskFullIsError61AndTheNextOpenWorksOnceThereIsSpace) {
  const std::wstring root = TinyDriveRoot();
  if (root.empty()) {
    GTEST_SKIP() << "no tiny drive: the fixture could not mount a tmpfs (mounting refused?)";
  }
  const std::wstring fill = root + L"fill.log";
  const Text line(1000, u'x');
  host_.OpenLog(1, T(fill));
  int32_t number = 0;
  int64_t printed = 0;  // lines reported as written
  for (int i = 0; i < 1000 && number == 0; ++i) {
    number = ErrorNumberOf([&] { host_.PrintLine(1, line); });
    if (number == 0) ++printed;
  }
  EXPECT_EQ(number, 61) << "the line that crossed the limit";
  EXPECT_EQ(ErrorNumberOf([&] { host_.PrintLine(1, line); }), 61) << "the line after it";
  EXPECT_EQ(ErrorNumberOf([&] { host_.Close(1); }), 0);
  // Every line reported as written is in the file whole; only the failing
  // call may have left a part of its line.
  const int64_t length = host_.FileLength(T(fill));
  const int64_t lineBytes = 1000 + 2;
  EXPECT_GE(length, printed * lineBytes);
  EXPECT_LT(length, (printed + 1) * lineBytes);
  ASSERT_TRUE(host_.DeleteFileA(T(fill)));
  const std::wstring after = root + L"after.log";
  host_.OpenLog(1, T(after));
  host_.PrintLine(1, u"space again");
  host_.Close(1);
  EXPECT_EQ(ReadBytes(after), "space again\r\n");
  ::DeleteFileW(after.c_str());
}

}  // namespace
}  // namespace quillmark

// The seam between the portable core and the platform.
//
// Everything the logger and the utilities need beyond their own memory goes
// through HostServices (files, clock, regional texts, the message box, the
// Win32 calls) or EventRaiser (the object's connection point). The core never
// includes <windows.h>; Win32Host implements this on Windows, FakeHost in the
// native tests with a journal and fault injection.
//
// Texts are automation strings: UTF-16. Where a null string must stay distinct
// from an empty one (the private-profile calls give a null section, key or
// value a meaning of its own) the parameter is a pointer and nullptr is null.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quillmark {

using Text = std::u16string;

// The classic automation run-time error numbers the component raises or tells
// apart. Only the host services pick a number for an OS failure.
namespace RunTimeErrorNumber {
constexpr int32_t Overflow = 6;
constexpr int32_t OutOfMemory = 7;
constexpr int32_t BadFileNameOrNumber = 52;
constexpr int32_t FileNotFound = 53;
constexpr int32_t FileAlreadyOpen = 55;  // a file number used twice, not an OS failure
constexpr int32_t DeviceIOError = 57;
constexpr int32_t DiskFull = 61;
constexpr int32_t TooManyFiles = 67;
constexpr int32_t PermissionDenied = 70;
constexpr int32_t DiskNotReady = 71;
constexpr int32_t PathFileAccessError = 75;
constexpr int32_t PathNotFound = 76;
}  // namespace RunTimeErrorNumber

// A failing runtime operation. Inside a routine whose failure path is armed it
// is caught there; anywhere else it ends the public call and reaches the host
// as that call's error (0x800A0000 + number).
class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(int32_t number) noexcept : number_(number) {}
  int32_t Number() const noexcept { return number_; }
  const char* what() const noexcept override { return "Quillmark run-time error"; }

 private:
  int32_t number_;
};

struct ComponentVersion {
  int16_t Major = 0;
  int16_t Minor = 0;
  int16_t Revision = 0;
};

// The four outputs of GetDiskFreeSpaceA, as the OS gives them (DWORDs).
struct DiskFreeSpaceFigures {
  uint32_t SectorsPerCluster = 0;
  uint32_t BytesPerSector = 0;
  uint32_t NumberOfFreeClusters = 0;
  uint32_t TotalNumberOfClusters = 0;
};

// The ANSI SHFILEOPSTRUCT of a delete request, field for field.
struct ShellFileOperation {
  uintptr_t hwnd = 0;
  uint32_t wFunc = 0;
  // The name followed by one NUL (u"C:\\a.txt" + u'\0'); the terminating NUL
  // of the ANSI copy handed to the shell is the second NUL that ends the list.
  Text pFrom;
  const Text* pTo = nullptr;  // null
  uint16_t fFlags = 0;
  int32_t fAnyOperationsAborted = 0;
  const void* hNameMappings = nullptr;
  const Text* lpszProgressTitle = nullptr;
};

constexpr uint32_t FO_DELETE_FUNCTION = 3;
constexpr uint16_t FOF_NOCONFIRMATION_FLAG = 0x0010;
constexpr uint16_t FOF_ALLOWUNDO_FLAG = 0x0040;
constexpr uint32_t MB_ICONEXCLAMATION_SOUND = 0x30;
constexpr int32_t MB_STYLE_CRITICAL = 16;     // stop icon, OK
constexpr int32_t MB_STYLE_INFORMATION = 64;  // information icon, OK

// Module-level data that the runtime keeps once per apartment (thread).
struct ApartmentData {
  Text IniPath;
};

class HostServices {
 public:
  virtual ~HostServices() = default;

  // --- automation runtime services ---
  virtual Text ComponentTitle() = 0;
  // Folder of the component's own module file, without a trailing "\" unless
  // it is a drive root.
  virtual Text ComponentFolder() = 0;
  virtual ComponentVersion ComponentVersionNumbers() = 0;
  // Present time of day / today's date as text by the user's regional settings.
  virtual Text CurrentTimeText() = 0;
  virtual Text CurrentDateText() = 0;

  // Sequential text files. Every failure throws RuntimeError.
  //
  // A file name that names no file is a bad file name (52) before any call
  // reaches the OS: one with an embedded NUL, one longer than the platform's
  // ANSI calls accept (259 characters), one that the ANSI code page cannot
  // hold exactly (a look-alike of another name), and a device (NUL, COM1).
  virtual int FreeFileNumber() = 0;
  // Opens the log for reading and writing, creating it when missing, with
  // full sharing: readers and other writers are never locked out. Whether
  // the file is new, empty or long is decided by the caller under the turn.
  virtual void OpenLog(int fileNumber, const Text& path) = 0;
  // Waits for the writers' turn on the open file: while one writer holds it
  // no other writer changes the file's end, so a length measured now still
  // holds when the caller prints. The wait is bounded; a turn that does not
  // come in time (a reader that holds it, a writer that hangs) is a locked
  // file (70). Close ends the turn.
  virtual void TakeTurn(int fileNumber) = 0;
  // The real 64-bit length of the open file.
  virtual int64_t OpenFileLength(int fileNumber) = 0;
  // Cuts the open file to length 0, on the open file itself: a writer that
  // waits for the turn then prints after the new beginning.
  virtual void Truncate(int fileNumber) = 0;
  // Writes the text in the ANSI code page followed by CR LF at the end of the
  // file, all or nothing as far as the caller can tell: a short write is an
  // error (61). A character the code page lacks is written as "?".
  virtual void PrintLine(int fileNumber, const Text& text) = 0;
  // Ends the turn, closes the file and releases the number, even when the
  // close fails.
  virtual void Close(int fileNumber) = 0;
  // The real 64-bit length of a named file.
  virtual int64_t FileLength(const Text& path) = 0;

  // Modal box; returns when dismissed. The answer is never used.
  virtual void MessageBoxA(const Text& text, int32_t style, const Text& caption) = 0;

  // The calling thread's module-level data; starts empty on every thread.
  virtual ApartmentData& Apartment() = 0;

  // --- Win32 calls (ANSI copies of the texts are made inside) ---
  // A file name that names no file (see above) makes each of these answer as
  // the OS answers for a name it refuses, without calling it.
  //
  // Existence probe: an open for reading with full sharing, closed at once.
  // A folder or a device is not a file. Never fails; false for whatever the
  // OS refuses.
  virtual bool ProbeFileForReading(const Text& path) = 0;
  // False when the call reports failure.
  virtual bool GetDiskFreeSpaceA(const Text& rootPath, DiskFreeSpaceFigures& figures) = 0;
  virtual bool DeleteFileA(const Text& path) = 0;
  // Fills `returned` with the characters placed in a buffer of `size`
  // characters (without the terminating NUL; for a list, with the inner NULs)
  // and returns their count, as the platform call does. A section or key that
  // the ANSI code page cannot hold exactly names nothing in the file: 0.
  virtual int32_t GetPrivateProfileStringA(const Text* section, const Text* key,
                                           const Text& defaultValue, Text& returned,
                                           int32_t size, const Text& fileName) = 0;
  // A section, key or value that the ANSI code page cannot hold exactly, or a
  // settings file that is a device, is not stored: 0.
  virtual int32_t WritePrivateProfileStringA(const Text* section, const Text* key,
                                             const Text* value, const Text& fileName) = 0;
  // A delete with FOF_ALLOWUNDO never destroys the file: where the shell
  // would delete it for good (no usable recycle bin), the file stays and the
  // result is non-zero.
  virtual int32_t SHFileOperationA(const ShellFileOperation& request) = 0;
  virtual void MessageBeep(uint32_t type) = 0;
};

enum class QuillEvent : int32_t {
  SuccessfulWriteToLogFile = 1,
  ErrorWritingToLogFile = 2,
};

// Raises an event to every handler the host connected; returns when all of
// them have returned. `runTimeErrorNum` is the by-reference argument of
// ErrorWritingToLogFile (null for SuccessfulWriteToLogFile): a handler's store
// through it is in the variable when the call returns.
class EventRaiser {
 public:
  virtual ~EventRaiser() = default;
  virtual void RaiseEvent(QuillEvent event, int16_t* runTimeErrorNum) = 0;
};

}  // namespace quillmark

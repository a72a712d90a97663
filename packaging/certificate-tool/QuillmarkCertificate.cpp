// QuillmarkCertificate.exe: puts a machine's client certificate for a TLS
// collector (docs/central-logging.md) into the user's personal store, with
// its private key in the user's key set, and prints the thumbprint that
// ForwardClientCertificate names.
//
//   QuillmarkCertificate.exe import FILE.pfx <PASSWORD-FILE
//
// The PFX password is read from the standard input (its first line), never
// from the command line, where every process list shows it; from a console
// it is asked for without echo. Exit codes: 0 imported, 1 wrong arguments,
// 2 the file cannot be read or is no PFX file, 3 wrong password, 4 the file
// holds no certificate with its private key or more than one, 5 the store
// did not take it or the key cannot be used afterwards.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "collector/win32/CryptoHandles.h"
#include "platform/win32/Handles.h"

namespace {

using quillmark::UniqueCertificate;
using quillmark::UniqueCertificateStore;
using quillmark::UniqueHFile;

enum ExitCode : int { kImported = 0, kUsage = 1, kBadFile = 2, kBadPassword = 3, kNoSingleKey = 4, kStoreFailed = 5 };

// Text as the console shows it, or as UTF-8 where the output goes to a file
// or a pipe (where a redirected script reads it).
void Write(DWORD which, const std::wstring& text) {
  const HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (::GetConsoleMode(out, &mode)) {
    ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring Hex(DWORD value) {
  wchar_t digits[16];
  std::swprintf(digits, 16, L"0x%08lX", static_cast<unsigned long>(value));
  return digits;
}

int Fail(int code, const std::wstring& text) {
  Write(STD_ERROR_HANDLE, L"QuillmarkCertificate: " + text + L"\r\n");
  return code;
}

int Usage() {
  return Fail(kUsage,
              L"usage: QuillmarkCertificate.exe import FILE.pfx <PASSWORD-FILE\r\n"
              L"  puts the certificate and its private key of FILE.pfx into CurrentUser\\My (the key into this "
              L"user's key set)\r\n"
              L"  and prints its thumbprint for ForwardClientCertificate. The password is the first line of the "
              L"standard\r\n"
              L"  input; from a console it is asked for, without echo.");
}

// A password that is wiped when it goes, whatever the path out.
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(); }
  std::wstring& text() noexcept { return text_; }
  std::string& bytes() noexcept { return bytes_; }
  void Wipe() noexcept {
    if (!text_.empty()) ::SecureZeroMemory(text_.data(), text_.size() * sizeof(wchar_t));
    if (!bytes_.empty()) ::SecureZeroMemory(bytes_.data(), bytes_.size());
    text_.clear();
    bytes_.clear();
  }

 private:
  std::wstring text_;
  std::string bytes_;
};

// Asked for on the console without echo, the console's mode given back.
bool ReadFromConsole(HANDLE in, DWORD mode, Secret& password) {
  Write(STD_ERROR_HANDLE, L"PFX password: ");
  ::SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  std::wstring& text = password.text();
  text.reserve(256);
  bool ok = true;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!::ReadConsoleW(in, &c, 1, &read, nullptr) || read == 0) {
      ok = !text.empty();
      break;
    }
    if (c == L'\r' || c == L'\n') break;
    if (text.size() == text.capacity()) {
      ok = false;  // longer than any password: not grown, so nothing is left behind unwiped
      break;
    }
    text.push_back(c);
  }
  ::SetConsoleMode(in, mode);
  Write(STD_ERROR_HANDLE, L"\r\n");
  return ok;
}

// The first line of a redirected input: UTF-8 (with or without its mark),
// else the ANSI code page.
bool ReadFromInput(HANDLE in, Secret& password) {
  std::string& bytes = password.bytes();
  bytes.reserve(4096);
  char buffer[512];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(in, buffer, sizeof buffer, &read, nullptr) || read == 0) break;
    if (bytes.size() + read > bytes.capacity()) {
      ::SecureZeroMemory(buffer, sizeof buffer);
      return false;
    }
    bytes.append(buffer, read);
    if (bytes.find('\n') != std::string::npos) break;
  }
  ::SecureZeroMemory(buffer, sizeof buffer);
  const size_t end = bytes.find_first_of("\r\n");
  size_t length = end == std::string::npos ? bytes.size() : end;
  size_t start = 0;
  if (length >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  length -= start;
  if (length == 0) return true;
  UINT codePage = CP_UTF8;
  int size = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data() + start, static_cast<int>(length),
                                   nullptr, 0);
  if (size <= 0) {
    codePage = CP_ACP;
    size = ::MultiByteToWideChar(codePage, 0, bytes.data() + start, static_cast<int>(length), nullptr, 0);
    if (size <= 0) return false;
  }
  password.text().assign(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data() + start, static_cast<int>(length), password.text().data(), size);
  return true;
}

bool ReadPassword(Secret& password) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode)) return ReadFromConsole(in, mode, password);
  return ReadFromInput(in, password);
}

bool ReadWholeFile(const wchar_t* name, std::vector<BYTE>& bytes, DWORD& error) {
  UniqueHFile file(::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
  if (!file) {
    error = ::GetLastError();
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) {
    error = ::GetLastError();
    return false;
  }
  // A PFX file is a few kilobytes; anything near this is not one.
  if (size.QuadPart > 16 * 1024 * 1024) {
    error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                         read != bytes.size())) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

std::wstring Thumbprint(PCCERT_CONTEXT certificate) {
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!::CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size) || size != sizeof hash) {
    return {};
  }
  std::wstring digits;
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  for (const BYTE b : hash) {
    digits += kDigits[b >> 4];
    digits += kDigits[b & 15];
  }
  return digits;
}

std::wstring SubjectOf(PCCERT_CONTEXT certificate) {
  CERT_NAME_BLOB* subject = &certificate->pCertInfo->Subject;
  const DWORD size = ::CertNameToStrW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, 0);
  if (size <= 1) return L"(no subject)";
  std::wstring text(size, L'\0');
  ::CertNameToStrW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, text.data(), size);
  text.resize(size - 1);
  return text;
}

struct KeyPlace {
  std::wstring container, provider;
  DWORD type = 0, flags = 0;
};

bool KeyPlaceOf(PCCERT_CONTEXT certificate, KeyPlace& place) {
  DWORD size = 0;
  if (!::CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return false;
  std::vector<BYTE> info(size);
  if (!::CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size)) return false;
  const auto* key = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(info.data());
  if (key->pwszContainerName != nullptr) place.container = key->pwszContainerName;
  if (key->pwszProvName != nullptr) place.provider = key->pwszProvName;
  place.type = key->dwProvType;
  place.flags = key->dwFlags & CRYPT_MACHINE_KEYSET;
  return true;
}

void DeleteKey(const KeyPlace& place) noexcept {
  HCRYPTPROV provider = 0;
  ::CryptAcquireContextW(&provider, place.container.c_str(), place.provider.empty() ? nullptr : place.provider.c_str(),
                         place.type, place.flags | CRYPT_DELETEKEYSET);
}

// The keys the PFX import persisted: deleted again unless the certificate
// that needs them went into the store.
class ImportedKeys {
 public:
  explicit ImportedKeys(HCERTSTORE imported) {
    for (PCCERT_CONTEXT c = ::CertEnumCertificatesInStore(imported, nullptr); c != nullptr;
         c = ::CertEnumCertificatesInStore(imported, c)) {
      KeyPlace place;
      if (KeyPlaceOf(c, place) && !place.container.empty()) places_.push_back(place);
    }
  }
  ImportedKeys(const ImportedKeys&) = delete;
  ImportedKeys& operator=(const ImportedKeys&) = delete;
  ~ImportedKeys() {
    for (const KeyPlace& place : places_) {
      if (place.container != kept_) DeleteKey(place);
    }
  }
  void Keep(const std::wstring& container) { kept_ = container; }

 private:
  std::vector<KeyPlace> places_;
  std::wstring kept_;
};

UniqueCertificateStore OpenUserPersonalStore() {
  return UniqueCertificateStore(
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My"));
}

// The certificate as a script's process finds it: in CurrentUser\My by its
// thumbprint, with a private key this account can use.
int CheckStored(const CRYPT_HASH_BLOB& hash) {
  UniqueCertificateStore store = OpenUserPersonalStore();
  if (!store) return Fail(kStoreFailed, L"CurrentUser\\My cannot be opened again (error " + Hex(::GetLastError()) + L").");
  UniqueCertificate found(
      ::CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr));
  if (!found) return Fail(kStoreFailed, L"the certificate is not in CurrentUser\\My after the import.");
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD keySpec = 0;
  BOOL free = FALSE;
  if (!::CryptAcquireCertificatePrivateKey(found.get(), CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &key, &keySpec, &free)) {
    return Fail(kStoreFailed, L"the certificate is in CurrentUser\\My, but its private key cannot be used (error " +
                                  Hex(::GetLastError()) + L").");
  }
  if (free) ::CryptReleaseContext(key, 0);
  return kImported;
}

int Import(const wchar_t* fileName) {
  std::vector<BYTE> bytes;
  DWORD error = 0;
  if (!ReadWholeFile(fileName, bytes, error)) {
    return Fail(kBadFile, std::wstring(L"cannot read ") + fileName + L" (error " + std::to_wstring(error) + L").");
  }
  CRYPT_DATA_BLOB pfx{static_cast<DWORD>(bytes.size()), bytes.data()};
  if (bytes.empty() || !::PFXIsPFXBlob(&pfx)) {
    return Fail(kBadFile, std::wstring(fileName) + L" is not a PFX (PKCS #12) file.");
  }
  Secret password;
  if (!ReadPassword(password)) {
    return Fail(kBadPassword, L"no password could be read from the standard input.");
  }
  // The key into this user's key set: Schannel refuses the credentials of a
  // key in the machine's (under Wine), and an account that is not an
  // administrator cannot read a machine key unless its ACL says so.
  HCERTSTORE raw = ::PFXImportCertStore(&pfx, password.text().c_str(), CRYPT_USER_KEYSET);
  if (raw == nullptr && password.text().empty()) raw = ::PFXImportCertStore(&pfx, nullptr, CRYPT_USER_KEYSET);
  error = ::GetLastError();
  // Not every system says ERROR_INVALID_PASSWORD for a wrong one (Wine does
  // not): the file's own check of the password tells.
  const bool wrongPassword =
      raw == nullptr &&
      (error == ERROR_INVALID_PASSWORD ||
       (!::PFXVerifyPassword(&pfx, password.text().c_str(), 0) &&
        !(password.text().empty() && ::PFXVerifyPassword(&pfx, nullptr, 0))));
  password.Wipe();
  if (wrongPassword) {
    return Fail(kBadPassword, std::wstring(L"the password is not that of ") + fileName + L".");
  }
  if (raw == nullptr) {
    return Fail(kBadFile, std::wstring(L"the PFX file ") + fileName + L" cannot be imported (error " + Hex(error) + L").");
  }
  UniqueCertificateStore imported(raw);
  ImportedKeys keys(imported.get());

  // The machine's own certificate is the one with its key; the file's CA
  // certificates stay out of the personal store.
  UniqueCertificate chosen;
  int withKey = 0;
  for (PCCERT_CONTEXT c = ::CertEnumCertificatesInStore(imported.get(), nullptr); c != nullptr;
       c = ::CertEnumCertificatesInStore(imported.get(), c)) {
    KeyPlace place;
    if (!KeyPlaceOf(c, place)) continue;
    ++withKey;
    chosen.reset(::CertDuplicateCertificateContext(c));
  }
  if (withKey == 0) return Fail(kNoSingleKey, std::wstring(fileName) + L" holds no certificate with its private key.");
  if (withKey > 1) {
    return Fail(kNoSingleKey, std::wstring(fileName) + L" holds " + std::to_wstring(withKey) +
                                  L" certificates with private keys; export the machine's certificate alone.");
  }
  const std::wstring thumbprint = Thumbprint(chosen.get());
  KeyPlace place;
  KeyPlaceOf(chosen.get(), place);

  BYTE hash[20];
  DWORD hashSize = sizeof hash;
  ::CertGetCertificateContextProperty(chosen.get(), CERT_SHA1_HASH_PROP_ID, hash, &hashSize);
  const CRYPT_HASH_BLOB blob{hashSize, hash};
  // The key of the same certificate imported before: deleted once this one
  // replaced it, unless it is the same container.
  KeyPlace replaced;
  {
    UniqueCertificateStore store = OpenUserPersonalStore();
    if (!store) return Fail(kStoreFailed, L"CurrentUser\\My cannot be opened (error " + Hex(::GetLastError()) + L").");
    UniqueCertificate earlier(
        ::CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr));
    if (earlier) KeyPlaceOf(earlier.get(), replaced);
    earlier.reset();
    PCCERT_CONTEXT added = nullptr;
    if (!::CertAddCertificateContextToStore(store.get(), chosen.get(), CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
      return Fail(kStoreFailed, L"CurrentUser\\My did not take the certificate (error " + Hex(::GetLastError()) + L").");
    }
    ::CertFreeCertificateContext(added);
    // Wine writes a system store's additions only when it is closed.
    HCERTSTORE closing = store.release();
    if (!::CertCloseStore(closing, 0)) {
      return Fail(kStoreFailed, L"CurrentUser\\My was not written (error " + Hex(::GetLastError()) + L").");
    }
  }
  keys.Keep(place.container);
  if (!replaced.container.empty() && replaced.container != place.container) DeleteKey(replaced);
  const int checked = CheckStored(blob);
  if (checked != kImported) return checked;
  Write(STD_OUTPUT_HANDLE, L"Imported into CurrentUser\\My, with its private key in this user's key set: " +
                               SubjectOf(chosen.get()) + L"\r\n");
  Write(STD_OUTPUT_HANDLE, L"ForwardClientCertificate: " + thumbprint + L"\r\n");
  return kImported;
}

int Run(int argc, wchar_t** argv) {
  if (argc == 3 && ::_wcsicmp(argv[1], L"import") == 0) return Import(argv[2]);
  return Usage();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    return Run(argc, argv);
  } catch (...) {
    // Out of memory: told without allocating.
    static const char kText[] = "QuillmarkCertificate: out of memory.\r\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kText, sizeof kText - 1, &written, nullptr);
    return kStoreFailed;
  }
}

#include "tests/wine/support/Certificates.h"

#include <wincrypt.h>

#include <cstdio>

#include "tests/wine/support/Files.h"
#include "tests/wine/support/Processes.h"

namespace quillmark::test {
namespace {

const std::string kRoot = QUILLMARK_COLLECTOR_ROOT;

std::string Hex(const BYTE* bytes, DWORD size) {
  std::string hex;
  char digits[3];
  for (DWORD i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    hex += digits;
  }
  return hex;
}

std::string ThumbprintOf(PCCERT_CONTEXT certificate) {
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!::CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
  return Hex(hash, size);
}

struct StorePlace {
  DWORD location;
  const wchar_t* name;
  HKEY root;
  const wchar_t* key;  // where Wine keeps the store's certificates
};

StorePlace PlaceOf(Store store) {
  switch (store) {
    case Store::UserRoot:
      return {CERT_SYSTEM_STORE_CURRENT_USER, L"Root", HKEY_CURRENT_USER,
              L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"};
    case Store::UserPersonal:
      return {CERT_SYSTEM_STORE_CURRENT_USER, L"My", HKEY_CURRENT_USER,
              L"Software\\Microsoft\\SystemCertificates\\My\\Certificates\\"};
    case Store::MachinePersonal:
      break;
  }
  return {CERT_SYSTEM_STORE_LOCAL_MACHINE, L"My", HKEY_LOCAL_MACHINE,
          L"Software\\Microsoft\\SystemCertificates\\My\\Certificates\\"};
}

}  // namespace

TestCertificates::TestCertificates(CertificateMaker maker) {
  const bool page = maker == CertificateMaker::CentralLoggingPage;
  unixFolder_ = kRoot + (page ? "/page-certificates-" : "/certificates-") + std::to_string(::GetCurrentProcessId());
  const std::string script = page ? "\"" QUILLMARK_PAGE_CERTIFICATES_SCRIPT "\" \"" QUILLMARK_SOURCE_DIR "\" certificates"
                                  : "\"" QUILLMARK_TLS_CERTIFICATES_SCRIPT "\"";
  const std::wstring command = L"/bin/bash " + std::wstring(script.begin(), script.end()) + L" \"" +
                               std::wstring(unixFolder_.begin(), unixFolder_.end()) + L"\"";
  // A Unix program: Wine starts it but hands back no process to wait for;
  // its last file says it is done. A folder of this name left by a test
  // that crashed (process ids come back) would say so before it began.
  RemoveTree(DosPath(unixFolder_));
  StartProcess(command);
  for (int waited = 0; waited < 60000; waited += 50) {
    if (FileExists(Dos("done"))) {
      ok_ = true;
      return;
    }
    ::Sleep(50);
  }
}

TestCertificates::~TestCertificates() { RemoveTree(DosPath(unixFolder_)); }

std::wstring TestCertificates::Dos(const std::string& name) const { return DosPath(Unix(name)); }

std::string TestCertificates::Thumbprint(const std::string& who) const {
  std::string digits = ReadFileBytes(Dos("SHA1-" + who + ".txt"));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) digits.pop_back();
  return digits;
}

StoredCertificate::StoredCertificate(Store store, const std::wstring& file, const wchar_t* password)
    : store_(store) {
  const std::string bytes = ReadFileBytes(file);
  if (bytes.empty()) return;
  const StorePlace place = PlaceOf(store);
  HCERTSTORE target = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, place.location, place.name);
  if (target == nullptr) return;
  PCCERT_CONTEXT added = nullptr;
  if (password == nullptr) {
    ::CertAddEncodedCertificateToStore(target, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()),
                                       static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
  } else {
    CRYPT_DATA_BLOB pfx{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    // The key goes into the user's key set whichever store the certificate
    // goes to: Wine's Schannel looks for a certificate's key only there
    // (it drops CRYPT_MACHINE_KEYSET of the key's properties).
    HCERTSTORE imported = ::PFXImportCertStore(&pfx, password, CRYPT_USER_KEYSET);
    if (imported != nullptr) {
      PCCERT_CONTEXT certificate = ::CertEnumCertificatesInStore(imported, nullptr);
      if (certificate != nullptr) {
        ::CertAddCertificateContextToStore(target, certificate, CERT_STORE_ADD_REPLACE_EXISTING, &added);
        ::CertFreeCertificateContext(certificate);
      }
      ::CertCloseStore(imported, 0);
    }
  }
  if (added != nullptr) {
    Remember(added);
    ::CertFreeCertificateContext(added);
  }
  ::CertCloseStore(target, 0);
}

StoredCertificate::StoredCertificate(Store store, const AlreadyStored& stored) : store_(store) {
  const StorePlace place = PlaceOf(store);
  HCERTSTORE target = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, place.location, place.name);
  if (target == nullptr) return;
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (stored.thumbprint.size() == 40 &&
      ::CryptStringToBinaryA(stored.thumbprint.c_str(), 40, CRYPT_STRING_HEX, hash, &size, nullptr, nullptr) &&
      size == sizeof hash) {
    const CRYPT_HASH_BLOB blob{size, hash};
    PCCERT_CONTEXT found =
        ::CertFindCertificateInStore(target, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (found != nullptr) {
      Remember(found);
      ::CertFreeCertificateContext(found);
    }
  }
  ::CertCloseStore(target, 0);
}

// Its thumbprint, and where its key is, for the removal.
void StoredCertificate::Remember(PCCERT_CONTEXT certificate) {
  thumbprint_ = ThumbprintOf(certificate);
  DWORD size = 0;
  if (::CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    std::string info(size, '\0');
    if (::CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size)) {
      const auto* key = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(info.data());
      if (key->pwszContainerName) container_ = key->pwszContainerName;
      if (key->pwszProvName) provider_ = key->pwszProvName;
      providerType_ = key->dwProvType;
      keyFlags_ = key->dwFlags & CRYPT_MACHINE_KEYSET;
      hasKey_ = !container_.empty();
    }
  }
}

StoredCertificate::~StoredCertificate() {
  if (thumbprint_.empty()) return;
  // Wine's store answers a deletion with TRUE and keeps the certificate:
  // its registry key goes instead.
  const StorePlace place = PlaceOf(store_);
  const std::wstring key = place.key + std::wstring(thumbprint_.begin(), thumbprint_.end());
  ::RegDeleteTreeW(place.root, key.c_str());
  ::RegDeleteKeyW(place.root, key.c_str());
  if (!container_.empty()) {
    HCRYPTPROV provider = 0;
    ::CryptAcquireContextW(&provider, container_.c_str(), provider_.empty() ? nullptr : provider_.c_str(),
                           providerType_, keyFlags_ | CRYPT_DELETEKEYSET);
  }
}

namespace {

// An inheritable handle for a child's standard input or output.
UniqueHandle InheritableFile(const std::wstring& name, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return UniqueHandle(::CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &inherit,
                                    write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

ToolRun RunTheTool(const std::wstring& arguments, const std::wstring& inputFile) {
  ToolRun run;
  run.exitCode = static_cast<DWORD>(-1);
  const std::wstring output = inputFile + L".tool-out.txt", errors = inputFile + L".tool-err.txt";
  {
    UniqueHandle in = InheritableFile(inputFile, false);
    UniqueHandle out = InheritableFile(output, true);
    UniqueHandle err = InheritableFile(errors, true);
    if (!in || !out || !err) return run;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    std::wstring command = L"\"" + DosPath(std::string(QUILLMARK_CERTIFICATE_TOOL_PATH)) + L"\"" +
                           (arguments.empty() ? L"" : L" " + arguments);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      return run;
    }
    UniqueHandle owned(process.hProcess);
    ::CloseHandle(process.hThread);
    run.exitCode = WaitForExit(owned, 30000);
  }
  run.output = ReadFileBytes(output);
  run.errors = ReadFileBytes(errors);
  ::DeleteFileW(output.c_str());
  ::DeleteFileW(errors.c_str());
  return run;
}

ToolRun ImportWithTheTool(const std::wstring& pfx, const std::wstring& passwordFile) {
  return RunTheTool(L"import \"" + pfx + L"\"", passwordFile);
}

}  // namespace quillmark::test

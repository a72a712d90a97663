// The certificates of the TLS tests: a throwaway CA and the server and
// client certificates made by openssl at test time (tls-certificates.sh
// names them), or those that the central logging page's own commands make
// (tests/samples/central-logging-tls.sh), in a folder of the build tree,
// removed with it; and a certificate put into one of the prefix's stores
// for one test and taken out again.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace quillmark::test {

// Whose commands make the certificates.
enum class CertificateMaker { Tests, CentralLoggingPage };

class TestCertificates {
 public:
  explicit TestCertificates(CertificateMaker maker = CertificateMaker::Tests);  // makes them (about a second)
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool Ok() const noexcept { return ok_; }
  std::string Unix(const std::string& name) const { return unixFolder_ + "/" + name; }  // for rsyslogd
  std::wstring Dos(const std::string& name) const;                                     // for the component
  // "client", "stranger", "ca" (the page's: "ws-042"): 40 upper-case hex digits.
  std::string Thumbprint(const std::string& who) const;

 private:
  std::string unixFolder_;
  bool ok_ = false;
};

// Where a stored certificate goes.
enum class Store { UserRoot, UserPersonal, MachinePersonal };

// A certificate that another program put into a store.
struct AlreadyStored {
  std::string thumbprint;
};

class StoredCertificate {
 public:
  // A DER certificate alone (no password), or a PFX with its key (the key
  // goes into the user's key set whichever the store, where Wine's Schannel
  // looks for it).
  StoredCertificate(Store store, const std::wstring& file, const wchar_t* password = nullptr);
  // Found in the store by its thumbprint (not Ok when it is not there, or
  // has no key), and taken out at the end as the others are.
  StoredCertificate(Store store, const AlreadyStored& stored);
  ~StoredCertificate();  // out again, with its key
  StoredCertificate(const StoredCertificate&) = delete;
  StoredCertificate& operator=(const StoredCertificate&) = delete;

  bool Ok() const noexcept { return !thumbprint_.empty(); }
  const std::string& Thumbprint() const noexcept { return thumbprint_; }
  bool HasKey() const noexcept { return hasKey_; }

 private:
  Store store_;
  std::string thumbprint_;
  std::wstring container_, provider_;  // of the key
  DWORD providerType_ = 0;
  DWORD keyFlags_ = 0;
  bool hasKey_ = false;

  void Remember(PCCERT_CONTEXT certificate);
};

// The central logging page's import: QuillmarkCertificate.exe import PFX,
// with the password file as its standard input. Its exit code (or
// WAIT_TIMEOUT) and what it printed to its standard output and error.
struct ToolRun {
  DWORD exitCode = 0;
  std::string output, errors;
};
ToolRun ImportWithTheTool(const std::wstring& pfx, const std::wstring& passwordFile);
// QuillmarkCertificate.exe with any arguments and that file as its input.
ToolRun RunTheTool(const std::wstring& arguments, const std::wstring& inputFile);

}  // namespace quillmark::test

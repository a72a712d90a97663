// The certificates of the TLS tests: a throwaway CA and the server and
// client certificates made by openssl at test time (tls-certificates.sh
// names them), or those that the central logging page's own commands make
// (tests/samples/central-logging-tls.sh), in a folder of the build tree,
// removed with it; and a certificate put into one of the prefix's stores
// for one test and taken out again.
#pragma once

#include <windows.h>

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

class StoredCertificate {
 public:
  // A DER certificate alone (no password), or a PFX with its key (the key
  // goes into the user's key set whichever the store, where Wine's Schannel
  // looks for it).
  StoredCertificate(Store store, const std::wstring& file, const wchar_t* password = nullptr);
  ~StoredCertificate();  // out again, with its key
  StoredCertificate(const StoredCertificate&) = delete;
  StoredCertificate& operator=(const StoredCertificate&) = delete;

  bool Ok() const noexcept { return !thumbprint_.empty(); }
  const std::string& Thumbprint() const noexcept { return thumbprint_; }

 private:
  Store store_;
  std::string thumbprint_;
  std::wstring container_, provider_;  // of the key
  DWORD providerType_ = 0;
  DWORD keyFlags_ = 0;
};

}  // namespace quillmark::test

// QuillmarkCertificate.exe (packaging/certificate-tool), the client
// certificate's import of docs/central-logging.md, run as a reader runs it:
// the PFX named, the password file as its standard input. Each refusal with
// its exit code and its line, and nothing left behind by it (no certificate
// in CurrentUser\My, no key container); an import that the store then holds
// with a key this user can use, its thumbprint printed; a second import of
// the same file leaves one key, not two. That the component then uses the
// certificate is central_log_test's ThePagesSetUpDeliversToItsCollector.
//
// The prefix's certificate stores are shared: it runs alone.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/wine/support/Certificates.h"
#include "tests/wine/support/Files.h"

namespace quillmark::test {
namespace {

// The names of this user's key containers, of either provider type a PFX
// import may use.
std::set<std::string> UserKeyContainers() {
  std::set<std::string> names;
  for (const DWORD type : {DWORD{PROV_RSA_FULL}, DWORD{PROV_RSA_AES}}) {
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT)) continue;
    char name[1024];
    for (DWORD flags = CRYPT_FIRST;; flags = 0) {
      DWORD size = sizeof name;
      if (!::CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags)) break;
      names.insert(name);
    }
    ::CryptReleaseContext(provider, 0);
  }
  return names;
}

bool InUserStore(const std::string& thumbprint) {
  return StoredCertificate(Store::UserPersonal, AlreadyStored{thumbprint}).Ok();
}

class CertificateToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new TestCertificates; }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(certificates_->Ok()) << "openssl made no certificates"; }
  static const TestCertificates& Certs() { return *certificates_; }
  std::wstring Input(const std::string& bytes) {
    const std::wstring name = folder / (L"input-" + std::to_wstring(++inputs_) + L".txt");
    WriteFileBytes(name, bytes);
    return name;
  }

  TempFolder folder;

 private:
  static TestCertificates* certificates_;
  int inputs_ = 0;
};
TestCertificates* CertificateToolTest::certificates_ = nullptr;

std::string Ansi(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST_F(CertificateToolTest, EachRefusalHasItsCodeAndLineAndLeavesNothing) {
  const std::wstring pfx = Certs().Dos("client.pfx");
  const std::wstring missing = folder / L"missing.pfx";
  const std::wstring pem = Certs().Dos("ca.pem");
  const std::string client = Certs().Thumbprint("client");
  ASSERT_FALSE(InUserStore(client));
  const struct {
    const char* what;
    std::wstring arguments;
    std::string input;
    DWORD exitCode;
    std::string firstLine;  // of the standard error
  } cases[] = {
      {"no arguments", L"", "", 1, "QuillmarkCertificate: usage: QuillmarkCertificate.exe import FILE.pfx <PASSWORD-FILE"},
      {"another command", L"export \"" + pfx + L"\"", "", 1,
       "QuillmarkCertificate: usage: QuillmarkCertificate.exe import FILE.pfx <PASSWORD-FILE"},
      {"the password as an argument", L"import \"" + pfx + L"\" quillmark", "", 1,
       "QuillmarkCertificate: usage: QuillmarkCertificate.exe import FILE.pfx <PASSWORD-FILE"},
      {"a file that is not there", L"import \"" + missing + L"\"", "quillmark\r\n", 2,
       "QuillmarkCertificate: cannot read " + Ansi(missing) + " (error 2)."},
      {"a PEM file", L"import \"" + pem + L"\"", "quillmark\r\n", 2,
       "QuillmarkCertificate: " + Ansi(pem) + " is not a PFX (PKCS #12) file."},
      {"a wrong password", L"import \"" + pfx + L"\"", "quillmarK\r\n", 3,
       "QuillmarkCertificate: the password is not that of " + Ansi(pfx) + "."},
      {"an empty input", L"import \"" + pfx + L"\"", "", 3,
       "QuillmarkCertificate: the password is not that of " + Ansi(pfx) + "."},
      {"the password on the second line", L"import \"" + pfx + L"\"", "\r\nquillmark\r\n", 3,
       "QuillmarkCertificate: the password is not that of " + Ansi(pfx) + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> before = UserKeyContainers();
    const ToolRun run = RunTheTool(c.arguments, Input(c.input));
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, "");
    // Wine's own GnuTLS may add its complaint about the wrong password.
    const size_t at = run.errors.find("QuillmarkCertificate: ");
    ASSERT_NE(at, std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.substr(at, run.errors.find("\r\n", at) - at), c.firstLine);
    EXPECT_FALSE(InUserStore(client));
    EXPECT_EQ(UserKeyContainers(), before);
  }
}

TEST_F(CertificateToolTest, TheImportedCertificateIsInTheUserStoreWithAKeyOnceHowOftenItIsImported) {
  const std::string client = Certs().Thumbprint("client");
  const std::string expected = "Imported into CurrentUser\\My, with its private key in this user's key set: "
                               "CN=quillmark-client\r\nForwardClientCertificate: " + client + "\r\n";
  const std::set<std::string> before = UserKeyContainers();
  // A password file as an editor may save it: a UTF-8 mark, CR LF.
  const ToolRun first = RunTheTool(L"import \"" + Certs().Dos("client.pfx") + L"\"", Input("\xEF\xBB\xBFquillmark\r\n"));
  const StoredCertificate stored(Store::UserPersonal, AlreadyStored{client});  // taken out again at the end
  EXPECT_EQ(first.exitCode, 0u) << first.errors;
  EXPECT_EQ(first.output, expected);
  EXPECT_EQ(first.errors, "");
  ASSERT_TRUE(stored.Ok());
  EXPECT_TRUE(stored.HasKey());
  const std::set<std::string> once = UserKeyContainers();
  EXPECT_EQ(once.size(), before.size() + 1);
  // Again, with a bare password and no line end: replaced, and still one key.
  const ToolRun second = ImportWithTheTool(Certs().Dos("client.pfx"), Input("quillmark"));
  EXPECT_EQ(second.exitCode, 0u) << second.errors;
  EXPECT_EQ(second.output, expected);
  EXPECT_EQ(UserKeyContainers().size(), before.size() + 1);
  const StoredCertificate again(Store::UserPersonal, AlreadyStored{client});
  EXPECT_TRUE(again.HasKey());
}

}  // namespace
}  // namespace quillmark::test

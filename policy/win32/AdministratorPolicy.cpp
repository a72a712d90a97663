#include "policy/win32/AdministratorPolicy.h"

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/Handles.h"
#include "policy/win32/PolicyKeys.h"

namespace quillmark {
namespace {

const auto& kKeys = kPolicyKeys;
constexpr int kKeyCount = kPolicyKeyCount;
constexpr int kValueCount = 13;

// One flag per key and value: each bad value is told once per process; and
// one per key for a key that exists but cannot be read.
std::atomic<bool> g_told[kKeyCount][kValueCount];
std::atomic<bool> g_toldUnreadable[kKeyCount];

// The longest word a value of words takes, with room to tell a longer one
// apart.
constexpr size_t kLongestWord = 16;

class OpenKey {
 public:
  explicit OpenKey(const PolicyKey& key) noexcept
      : status_(::RegOpenKeyExW(key.root, key.path, 0, KEY_QUERY_VALUE | kPolicyView, key_.put())) {
    if (status_ != ERROR_SUCCESS) key_.release();  // not a key: nothing to close
  }
  HKEY get() const noexcept { return key_.get(); }
  // A key that is there but cannot be opened for reading (its ACL denies it),
  // as against one that is simply not there.
  bool Unreadable() const noexcept {
    return status_ != ERROR_SUCCESS && status_ != ERROR_FILE_NOT_FOUND && status_ != ERROR_PATH_NOT_FOUND;
  }
  LSTATUS status() const noexcept { return status_; }

 private:
  UniqueHKey key_;
  LSTATUS status_;
};

enum class Read { Absent, Valid, Invalid };

// A REG_SZ of at most `longest` characters; anything else is invalid.
Read ReadWord(HKEY key, const char16_t* name, std::u16string& word, size_t longest = kLongestWord) {
  DWORD type = 0;
  std::wstring buffer(longest + 1, L'\0');
  DWORD bytes = static_cast<DWORD>((longest + 1) * sizeof(wchar_t));  // and the stored terminator
  const LSTATUS status = ::RegQueryValueExW(key, reinterpret_cast<const wchar_t*>(name), nullptr, &type,
                                            reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return Read::Absent;
  if (status != ERROR_SUCCESS || type != REG_SZ) return Read::Invalid;
  std::u16string_view text(reinterpret_cast<const char16_t*>(buffer.data()), bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == u'\0') text.remove_suffix(1);  // the stored terminator
  word.assign(text);
  return Read::Valid;
}

Read ReadNumber(HKEY key, const char16_t* name, uint32_t& number) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD bytes = sizeof value;
  const LSTATUS status = ::RegQueryValueExW(key, reinterpret_cast<const wchar_t*>(name), nullptr, &type,
                                            reinterpret_cast<BYTE*>(&value), &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return Read::Absent;
  if (status != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof value) return Read::Invalid;
  number = value;
  return Read::Valid;
}

// "HKLM\SOFTWARE\Policies\Quillmark": the names are ASCII.
void AppendKeyName(std::string& message, int keyIndex) {
  for (const wchar_t* c = kKeys[keyIndex].rootName; *c != L'\0'; ++c) message += static_cast<char>(*c);
  message += '\\';
  for (const wchar_t* c = kKeys[keyIndex].path; *c != L'\0'; ++c) message += static_cast<char>(*c);
}

void TellIgnored(int keyIndex, int valueIndex, const char16_t* name) noexcept {
  if (g_told[keyIndex][valueIndex].exchange(true)) return;
  try {
    std::string message = "Quillmark: the policy value ";
    AppendKeyName(message, keyIndex);
    message += '\\';
    for (const char16_t* c = name; *c != u'\0'; ++c) message += static_cast<char>(*c);
    message += " has the wrong type or is out of range; it is ignored.\r\n";
    ::OutputDebugStringA(message.c_str());
  } catch (...) {
    // Out of memory: not told.
  }
}

// A key that cannot be read counts as absent, so the next key in the order
// decides, and a preference may then win over a policy: the administrator
// must hear of it.
void TellUnreadable(int keyIndex, LSTATUS status) noexcept {
  if (g_toldUnreadable[keyIndex].exchange(true)) return;
  try {
    std::string message = "Quillmark: the policy key ";
    AppendKeyName(message, keyIndex);
    message += " cannot be read (error " + std::to_string(status) + "); its values are ignored.\r\n";
    ::OutputDebugStringA(message.c_str());
  } catch (...) {
    // Out of memory: not told.
  }
}

// The first key that holds a valid value of the name gives it; `parse`
// reads one key's value and says whether it was there.
template <class Value, class Parse>
std::optional<Value> FirstValid(const OpenKey (&keys)[kKeyCount], int valueIndex, const char16_t* name,
                                Parse parse) {
  for (int k = 0; k < kKeyCount; ++k) {
    if (keys[k].get() == nullptr) continue;
    std::optional<Value> value;
    const Read read = parse(keys[k].get(), value);
    if (read == Read::Valid && value) return value;
    if (read != Read::Absent) TellIgnored(k, valueIndex, name);
  }
  return std::nullopt;
}

template <class Value, class From>
std::optional<Value> WordValue(const OpenKey (&keys)[kKeyCount], int valueIndex, const char16_t* name, From from,
                               size_t longest = kLongestWord) {
  return FirstValid<Value>(keys, valueIndex, name, [name, from, longest](HKEY key, std::optional<Value>& value) {
    std::u16string text;
    const Read read = ReadWord(key, name, text, longest);
    if (read == Read::Valid) value = from(text);
    return read;
  });
}

template <class Value>
std::optional<Value> NumberValue(const OpenKey (&keys)[kKeyCount], int valueIndex, const char16_t* name,
                                 std::optional<Value> (*from)(uint32_t) noexcept) {
  return FirstValid<Value>(keys, valueIndex, name, [name, from](HKEY key, std::optional<Value>& value) {
    uint32_t number = 0;
    const Read read = ReadNumber(key, name, number);
    if (read == Read::Valid) value = from(number);
    return read;
  });
}

}  // namespace

Policy ReadAdministratorPolicy() noexcept {
  try {
    const OpenKey keys[kKeyCount] = {OpenKey(kKeys[0]), OpenKey(kKeys[1]), OpenKey(kKeys[2]), OpenKey(kKeys[3])};
    for (int k = 0; k < kKeyCount; ++k) {
      if (keys[k].Unreadable()) TellUnreadable(k, keys[k].status());
    }
    Policy policy;
    if (auto alerts = WordValue<AlertMode>(keys, 0, policy::kAlerts, policy::AlertsFrom)) policy.alerts = *alerts;
    if (auto kept = NumberValue(keys, 1, policy::kKeepLogFiles, policy::KeptLogFilesFrom)) policy.keptLogFiles = *kept;
    if (auto encoding = WordValue<LogEncoding>(keys, 2, policy::kEncoding, policy::EncodingFrom)) {
      policy.encoding = *encoding;
    }
    if (auto stamps = WordValue<TimeStampStyle>(keys, 3, policy::kTimeStamps, policy::TimeStampsFrom)) {
      policy.timeStamps = *stamps;
    }
    if (auto forward = WordValue<Collector>(keys, 4, policy::kForward, policy::ForwardFrom, policy::kLongestForward)) {
      policy.forward = *forward;
    }
    if (auto facility = NumberValue(keys, 5, policy::kForwardFacility, policy::ForwardFacilityFrom)) {
      policy.forwardFacility = *facility;
    }
    // Its bounds are the transport's that Forward gave.
    const CollectorTransport transport = policy.forward.transport;
    if (auto longest = FirstValid<uint32_t>(
            keys, 6, policy::kForwardMaxMessage, [transport](HKEY key, std::optional<uint32_t>& value) {
              uint32_t number = 0;
              const Read read = ReadNumber(key, policy::kForwardMaxMessage, number);
              if (read == Read::Valid) value = policy::ForwardMaxMessageFrom(number, transport);
              return read;
            })) {
      policy.forward.maxMessage = *longest;
    }
    if (auto every = WordValue<LogPeriod>(keys, 7, policy::kStartNewLogEvery, policy::StartNewLogEveryFrom)) {
      policy.startNewLogEvery = *every;
    }
    if (auto days = NumberValue(keys, 8, policy::kKeepLogFilesDays, policy::KeptLogDaysFrom)) {
      policy.keptLogDays = *days;
    }
    // Read whatever the transport, so that a mistyped value is told before
    // TLS is switched on.
    CollectorTls tls;
    if (auto ca = WordValue<std::u16string>(keys, 9, policy::kForwardCA, policy::ForwardCAFrom,
                                            policy::kLongestFileName)) {
      tls.caFile = *ca;
    }
    if (auto name = WordValue<std::string>(keys, 10, policy::kForwardServerName, policy::ForwardServerNameFrom,
                                           policy::kLongestServerName)) {
      tls.serverName = *name;
    }
    if (auto thumbprint = WordValue<std::string>(keys, 11, policy::kForwardClientCertificate,
                                                 policy::ForwardClientCertificateFrom, policy::kLongestThumbprint)) {
      tls.clientCertificate = *thumbprint;
    }
    tls.silentAlerts = policy.alerts == AlertMode::Silent;
    if (policy.forward.OverTls()) policy.forward.tls = tls;
    // Every collector's problems (a RELP refusal, its backlog) reach the
    // event log under Alerts = Silent.
    policy.forward.tls.silentAlerts = tls.silentAlerts;
    // Read whatever the transport, as the TLS values are; UDP keeps no
    // backlog.
    if (auto backlog = NumberValue(keys, 12, policy::kForwardBacklog, policy::ForwardBacklogFrom)) {
      const CollectorTransport over = policy.forward.transport;
      if (over != CollectorTransport::Udp && over != CollectorTransport::None) policy.forward.backlogBytes = *backlog;
    }
    return policy;
  } catch (...) {
    // Out of memory while building a text: the classic behaviour.
    return Policy{};
  }
}

}  // namespace quillmark

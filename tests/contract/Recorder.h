// What a user and a host would see of a call, recorded: a decorator of any
// host that pins the clock texts (so the bytes of a line are known) and the
// policy when one is given (the registry's is not the test's), keeps
// the box and the sound from the user and journals them instead, and
// journals the events it raises in the same list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/doubles/FakeHost.h"
#include "tests/doubles/ForwardingHost.h"

namespace quillmark::test {

class Recorder final : public ForwardingHost, public EventRaiser {
 public:
  explicit Recorder(HostServices& inner) noexcept : ForwardingHost(inner) {}

  static constexpr char16_t kTime[] = u"10:15:02";
  static constexpr char16_t kDate[] = u"12/21/1997";

  Text CurrentTimeText() override { return kTime; }
  Text CurrentDateText() override { return kDate; }
  void SetPolicy(const Policy& policy) { policy_ = policy; }
  Policy ReadPolicy() override { return policy_ ? *policy_ : ForwardingHost::ReadPolicy(); }
  // The caption carries the module's version, which is not the same for the
  // hosts: only the style and the text are kept.
  void ShowBox(const Text&, const Text& text, int32_t style) override {
    journal_.push_back("box " + std::to_string(style) + " " + AnsiBytes(text));
  }
  void PlayAlertSound(uint32_t type) override { journal_.push_back("sound " + std::to_string(type)); }
  void RaiseEvent(QuillEvent event, int16_t* runTimeErrorNum) override {
    std::string entry = "event " + std::to_string(static_cast<int32_t>(event));
    if (runTimeErrorNum != nullptr) entry += " " + std::to_string(*runTimeErrorNum);
    journal_.push_back(entry);
  }

  const std::vector<std::string>& Journal() const noexcept { return journal_; }
  void Clear() noexcept { journal_.clear(); }

 private:
  std::vector<std::string> journal_;
  std::optional<Policy> policy_;
};

}  // namespace quillmark::test

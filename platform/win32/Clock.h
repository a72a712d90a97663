// The present time of day and today's date as texts, by the user's regional
// settings (en-US: "4:32:26 PM", "12/22/2026").
#pragma once

#include <cstdint>
#include <optional>

#include "host/HostServices.h"

namespace quillmark {

Text LocalTimeText();
Text LocalDateText();
// ISO 8601 with milliseconds and the offset from UTC:
// "2026-12-22T09:48:22.123+01:00".
Text LocalTimeStamp();
// The present moment as a FILETIME count, and a moment's local day by the
// zone's rule for that moment (host/HostServices.h).
int64_t MomentNow() noexcept;
std::optional<int64_t> LocalDayOfMoment(int64_t moment) noexcept;

}  // namespace quillmark

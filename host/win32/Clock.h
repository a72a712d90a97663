// The present time of day and today's date as texts, by the user's regional
// settings (en-US: "4:32:26 PM", "12/22/2026").
#pragma once

#include "host/HostServices.h"

namespace quillmark {

Text LocalTimeText();
Text LocalDateText();
// ISO 8601 with milliseconds and the offset from UTC:
// "2026-12-22T09:48:22.123+01:00".
Text LocalTimeStamp();

}  // namespace quillmark

// History by the calendar (StartNewLogEvery): a log's file kept under the
// name of its period, and the kept files that are then due deleted. When is
// decided in the writer's turn (history/WriteDecision.h); the names and the
// rules are history/LogCalendar.h's.
#include <vector>

#include "logger/LogFile.h"
#include "logger/Quill.h"

namespace quillmark {

namespace {
// Names taken beyond what the folder listed (another program's, or a listing
// that failed) are passed over one by one, up to this many.
constexpr int kMostNamesTried = 100;
}  // namespace

// The file's moment is most often the one this object marked it with at its
// last write: that moment's day is not asked of the platform again.
std::optional<Period> Quill::PeriodOfMoment(std::optional<int64_t> moment) {
  if (!moment) return std::nullopt;
  if (*moment != dayKnown_.moment) {
    const std::optional<int64_t> day = host_.LocalDayOf(*moment);
    if (!day) return std::nullopt;
    dayKnown_ = KnownDay{*moment, *day};
  }
  return PeriodOf(policy_.startNewLogEvery, dayKnown_.day);
}

// In the turn: the kept files are listed and renamed by the writer that
// holds it, so no other writer of this policy renames or deletes one
// meanwhile. A name that is taken is never replaced; a refusal keeps the
// file where it is (the caller tries again at the next write).
bool Quill::KeepForPeriod(LogFile& log, const Period& period, bool periodEnds, std::optional<int64_t> today) {
  const Text prefix = KeptNamePrefix(LogFileName);
  const Text folder = prefix.substr(0, prefix.find_last_of(u"\\/") + 1);
  std::vector<KeptLogFile> kept;
  for (const Text& name : host_.FileNamesStartingWith(prefix)) {
    if (std::optional<KeptLogFile> file = KeptFileOf(LogFileName, name)) kept.push_back(std::move(*file));
  }
  int number = NextKeptNumber(kept, period, periodEnds);
  for (int tried = 0;; ++tried, ++number) {
    if (tried == kMostNamesTried) return false;
    const Text keptPath = KeptName(LogFileName, period, number);
    const KeptAs outcome = log.KeepAs(keptPath);
    if (outcome == KeptAs::Refused) return false;
    if (outcome == KeptAs::Kept) {
      kept.push_back(KeptLogFile{keptPath.substr(folder.size()), period, number});
      break;
    }
  }
  // Only names of this scheme for this log are ever deleted, and only plain
  // files of its folder: a link named like a kept file is neither counted
  // nor deleted (the host tells of it). A file that cannot be deleted (held
  // open elsewhere) stays until a later keep. The file kept just now is
  // known to be a plain one.
  const Text justKept = kept.back().name;
  const auto plain = [&](const std::vector<KeptLogFile>& batch) {
    std::vector<Text> asked;
    for (const KeptLogFile& file : batch) {
      if (file.name != justKept) asked.push_back(folder + file.name);
    }
    const std::vector<bool> answers = asked.empty() ? std::vector<bool>() : host_.ArePlainKeptFiles(asked);
    std::vector<bool> result;
    size_t next = 0;
    for (const KeptLogFile& file : batch) {
      const bool known = file.name == justKept;
      result.push_back(known || (next < answers.size() && answers[next]));
      if (!known) ++next;
    }
    return result;
  };
  const int keepDays = today ? policy_.keptLogDays : 0;
  for (const Text& name : KeptFilesDue(std::move(kept), today.value_or(0), keepDays, policy_.keptLogFiles, plain)) {
    host_.RemoveKeptFile(folder + name);
  }
  return true;
}

}  // namespace quillmark

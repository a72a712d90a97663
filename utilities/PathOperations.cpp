// StripPath and DeleteToRecycleBin: file conveniences beside the logging.
#include <cstdint>

#include "alerts/Alerts.h"
#include "logger/Quill.h"

namespace quillmark {

Text Quill::StripPath(const Text& FullPath) {
  if (!FileExists(FullPath)) {
    alerts_.StandardAlert(u"Error!", u"Cannot find file " + VisibleName(FullPath) + u", function StripPath aborted!");
    return Text();
  }
  // Only "\" separates; "/" and ":" are ordinary characters.
  const Text::size_type last = FullPath.rfind(u'\\');
  if (last == Text::npos) return FullPath;
  return FullPath.substr(last + 1);
}

int16_t Quill::DeleteToRecycleBin(const Text& FileName) {
  if (!FileExists(FileName)) {
    alerts_.StandardAlert(u"Error!", u"Cannot delete a file that doesn't exist, function DeleteToRecycleBin aborted!");
    return AutomationFalse;
  }
  // The name goes as given: a relative name is the shell's to resolve
  // against the current folder, not placed under the component folder.
  return host_.RecycleFile(FileName) == 0 ? AutomationTrue : AutomationFalse;
}

}  // namespace quillmark

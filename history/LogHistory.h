// The names of a log's earlier files: the same rules for every host.
#pragma once

#include <string>

#include "host/HostServices.h"

namespace quillmark {

// `insert` put before the extension of the path's last name ("C:\logs\app.log",
// ".x" -> "C:\logs\app.x.log"); a name without an extension gets it at its
// end, and a dot that begins the name (".log") or stands in a folder is no
// extension's.
Text InsertBeforeExtension(const Text& path, const Text& insert);
// Where that insert goes: the index of the extension's dot, or the size.
size_t ExtensionStart(const Text& path) noexcept;

// NAME.EXT's Nth earlier file: NAME.N.EXT ("C:\logs\app.log", 2 ->
// "C:\logs\app.2.log"); a name without an extension gets ".N" at its end.
Text HistoryName(const Text& path, int n);

}  // namespace quillmark

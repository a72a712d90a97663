// QuillmarkExit.dll (exit-helper/QuillmarkExit.cpp), the module from whose
// detach a process's end sends what the sender threads left: loaded once
// after the first TLS handshake, so that it is detached before everything
// the handshake loaded (docs/central-logging.md, "Threads, unloading and
// process exit").
#pragma once

namespace quillmark {

// On a sender thread, after a TLS handshake succeeded (never under the
// loader lock): the first call of this module's life loads the helper from
// this module's own folder, pins it and gives it the exit flush. A helper
// that is missing or unusable is told once to the debugger's output; the
// flush then runs from this module's own detach only. Later calls return at
// once.
void ArmExitHelper() noexcept;

// In every DLL_PROCESS_DETACH of this module, first: from here on the
// helper calls nothing of it (it may be unloaded next).
void DisarmExitHelper() noexcept;

}  // namespace quillmark

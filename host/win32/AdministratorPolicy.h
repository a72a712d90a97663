// The administrator's policy from the registry (host/Policy.h names the
// values and the keys in the order they are read).
#pragma once

#include "host/Policy.h"

namespace quillmark {

// Never fails: a value that cannot be read is absent, and one of the wrong
// type or out of range is absent too, told once per process to the
// debugger's output.
Policy ReadAdministratorPolicy() noexcept;

}  // namespace quillmark

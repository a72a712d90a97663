// policy/win32/: the policy on Windows. AdministratorPolicy.* (here) reads
// the values from the keys named in PolicyKeys.h; PolicyCache.* keeps what
// was read until the registry reports a change.
//
// The administrator's policy from the registry (policy/Policy.h names the
// values and the keys in the order they are read).
#pragma once

#include "policy/Policy.h"

namespace quillmark {

// Never fails: a missing key or value is absent; a value of the wrong type
// or out of range, and a key that is there but cannot be read (its ACL
// denies it), count as absent too, each told once per process to the
// debugger's output.
Policy ReadAdministratorPolicy() noexcept;

}  // namespace quillmark

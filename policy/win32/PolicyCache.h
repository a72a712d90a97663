// The administrator's policy as every creation of an object reads it: the
// four keys are read once, and again only after the registry has reported a
// change under them (RegNotifyChangeKeyValue), so that a creation costs one
// look at the notifications instead of four key opens and their values.
#pragma once

#include "policy/Policy.h"

namespace quillmark {

// What ReadAdministratorPolicy() would answer now. A change made to one of
// the keys (a value set or deleted, the key made or removed, its ACL) is
// seen by every read that begins after the call that made it has returned,
// where the registry reports it; one it does not report (under Wine a key's
// new ACL) by every read a second later. Never fails: where a key cannot be
// watched, every read reads the keys.
Policy CurrentAdministratorPolicy() noexcept;

// Lets go of the keys and events that the watch holds (the DLL's unload).
void EndPolicyWatch() noexcept;

}  // namespace quillmark

// The per-user type library calls of oleaut32. mingw-w64's oleauto.h does not
// declare them, though its import library has them; the signatures are the
// documented ones.
#pragma once

#include <windows.h>
#include <oleauto.h>

WINOLEAUTAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* fullPath, OLECHAR* helpDir);
WINOLEAUTAPI UnRegisterTypeLibForUser(REFGUID libraryId, WORD major, WORD minor, LCID lcid,
                                      SYSKIND syskind);

// The class object of Quill, handed out by DllGetClassObject.
#pragma once

#include <windows.h>

namespace quillmark::com {

HRESULT GetQuillClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept;

}  // namespace quillmark::com

// Defines (once for the DLL) the GUIDs that the widl header declares.
#include <initguid.h>

#include "Quillmark_h.h"

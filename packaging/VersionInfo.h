// The numbers of the version block; the component's version service reads
// them back from the built DLL (1.1.0.1 gives 1, 1, 1).
#pragma once

#define QUILLMARK_VERSION_BINARY 1, 1, 0, 1
#define QUILLMARK_VERSION_TEXT "1.01.0001"

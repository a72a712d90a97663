// Run-time errors at the COM boundary: the HRESULT a host sees, with an
// IErrorInfo or an EXCEPINFO that carries the classic description.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>

#include "host/HostServices.h"

namespace quillmark::com {

// The classic automation description of a run-time error number.
const wchar_t* RunTimeErrorDescription(int32_t number) noexcept;
// 0x800A0000 + number (FACILITY_CONTROL).
HRESULT RunTimeErrorHresult(int32_t number) noexcept;
// Sets the thread's error info for `number` and returns its HRESULT.
HRESULT ReportRunTimeError(int32_t number) noexcept;
// Fills an EXCEPINFO for a failure of Invoke itself; returns DISP_E_EXCEPTION.
HRESULT FillExcepInfo(EXCEPINFO* excepInfo, int32_t number) noexcept;

}  // namespace quillmark::com

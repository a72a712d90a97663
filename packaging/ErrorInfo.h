// The one exception barrier of the COM layer: every interface method and
// exported function runs its body inside Barrier(), so no C++ exception ever
// reaches a host. A run-time error becomes 0x800A0000 + number with an
// IErrorInfo ("Quillmark", the classic description).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <new>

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

template <class Body>
HRESULT Barrier(Body&& body) noexcept {
  try {
    return body();
  } catch (const RunTimeError& e) {
    return ReportRunTimeError(e.Number());
  } catch (const std::bad_alloc&) {
    return ReportRunTimeError(RunTimeErrorNumber::OutOfMemory);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The barrier for IDispatch::Invoke, whose callers read errors from EXCEPINFO.
template <class Body>
HRESULT InvokeBarrier(EXCEPINFO* excepInfo, Body&& body) noexcept {
  try {
    return body();
  } catch (const RunTimeError& e) {
    return FillExcepInfo(excepInfo, e.Number());
  } catch (const std::bad_alloc&) {
    return FillExcepInfo(excepInfo, RunTimeErrorNumber::OutOfMemory);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace quillmark::com

// The one exception barrier of the COM layer: every interface method and
// exported function runs its body inside Barrier(), so no C++ exception ever
// reaches a host. A run-time error becomes 0x800A0000 + number with an
// IErrorInfo ("Quillmark", the classic description); out of memory is
// run-time error 7; anything else is E_UNEXPECTED. Invoke's callers read an
// error from the EXCEPINFO instead: InvokeBarrier() fills that.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <new>

#include "ErrorInfo.h"
#include "host/HostServices.h"

namespace quillmark::com {

// The ladder both barriers share: the body's HRESULT, or what `report`
// makes of the run-time error number of the exception that ended it.
template <class Body, class Report>
HRESULT Guarded(Body&& body, Report&& report) noexcept {
  try {
    return body();
  } catch (const RunTimeError& e) {
    return report(e.Number());
  } catch (const std::bad_alloc&) {
    return report(RunTimeErrorNumber::OutOfMemory);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

template <class Body>
HRESULT Barrier(Body&& body) noexcept {
  return Guarded(body, [](int32_t number) noexcept { return ReportRunTimeError(number); });
}

template <class Body>
HRESULT InvokeBarrier(EXCEPINFO* excepInfo, Body&& body) noexcept {
  return Guarded(body, [excepInfo](int32_t number) noexcept { return FillExcepInfo(excepInfo, number); });
}

}  // namespace quillmark::com

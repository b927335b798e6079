#include <windows.h>

namespace {

// Wine hands an unhandled exception to its debugger, after which the process may still
// end with status 0; a test that crashed must fail, so it ends here with the exception's
// code instead.
LONG WINAPI EndWithTheExceptionCode(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception && exception->ExceptionRecord
                         ? exception->ExceptionRecord->ExceptionCode
                         : static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION);
  // The Linux side sees the low byte alone.
  TerminateProcess(GetCurrentProcess(), (code & 0xFF) != 0 ? code : 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

const bool installed = [] {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndWithTheExceptionCode);
  return true;
}();

}  // namespace

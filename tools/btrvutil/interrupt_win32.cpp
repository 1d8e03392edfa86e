#include <windows.h>

#include <atomic>

#include "interrupt.h"

namespace btrvutil {
namespace {

std::atomic<bool> interrupted{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: interrupted = true; return TRUE;
    case CTRL_CLOSE_EVENT:
      // The system ends the process once this returns: give the command a
      // moment to finish cleanly first (the system allows about five
      // seconds).
      interrupted = true;
      Sleep(4000);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool Interrupted() { return interrupted; }

}  // namespace btrvutil

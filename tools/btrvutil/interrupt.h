// Ctrl-C and its kin for commands that stop cleanly when asked to.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_INTERRUPT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_INTERRUPT_H_

namespace btrvutil {

// From now on SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and
// the console's closing) no longer end the process but make Interrupted()
// true.
void CatchInterrupts();

// True once an interrupt has arrived.
bool Interrupted();

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_INTERRUPT_H_

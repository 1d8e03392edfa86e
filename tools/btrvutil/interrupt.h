// Ctrl-C for commands that can be stopped half-way (load, export): the
// command polls Interrupted() and cleans up itself.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_INTERRUPT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_INTERRUPT_H_

namespace btrvutil {

// Installs the handler for SIGINT, SIGTERM and SIGHUP (on Windows a console
// control handler) that makes Interrupted() true.
void CatchInterrupts();

// True once an interrupt has arrived.
bool Interrupted();

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_INTERRUPT_H_

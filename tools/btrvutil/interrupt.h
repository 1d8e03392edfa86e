// Ctrl-C (and a request to stop from the system) for the commands that can
// stop half-way and leave everything as it was: the handler only notes the
// request, and the command looks at Interrupted() between steps.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_INTERRUPT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_INTERRUPT_H_

namespace btrvutil {

// From now on SIGINT, SIGTERM and SIGHUP (on Windows, the console's control
// events) no longer end the process but make Interrupted() true.
void CatchInterrupts();

// Whether an interrupt has come since CatchInterrupts().
bool Interrupted();

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_INTERRUPT_H_

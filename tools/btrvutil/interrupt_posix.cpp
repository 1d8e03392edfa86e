/*
 * Turns the signals that ask the process to stop into a flag, with a handler that does nothing but
 * one store.
 */
#include "interrupt.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace btrvutil {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // Without SA_RESTART, a blocking read or write under way could fail with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool Interrupted() { return interrupted != 0; }

}  // namespace btrvutil

// btrvutil: creates, loads, dumps, describes and checks data files of our
// record manager; exports, records and replays BTRCALL calls.
//
// Exit status: 0 on success, 1 when the operation failed, 2 on a usage error,
// 130 when a load or an export was interrupted (replay: 1 for differences;
// record: the command's). Every failure is one line on stderr.
#include <cstdio>
#include <exception>

#include "commands/command.h"

int main(int argc, char** argv) {
  // RunBtrvutil turns what a command throws into its one line; this catches
  // what is thrown before a command runs (building the command line).
  try {
    btrvutil::Env* env = btrvutil::Env::Default();
    return btrvutil::RunBtrvutil(env, env->StartUp(argc, argv), stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "btrvutil: unexpected error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "btrvutil: unexpected error\n");
  }
  return btrvutil::kExitFailure;
}

// btrvutil: creates, loads, dumps, describes and checks data files of our
// record manager; exports, records and replays BTRCALL calls.
//
// Exit status: 0 on success, 1 when the operation failed, 2 on a usage error,
// 130 when a load or an export was interrupted (replay: 1 for differences;
// record: the command's). Every failure is one line on stderr.
#include <cstdio>

#include "commands/command.h"

int main(int argc, char** argv) {
  btrvutil::Env* env = btrvutil::Env::Default();
  return btrvutil::RunBtrvutil(env, env->StartUp(argc, argv), stderr);
}

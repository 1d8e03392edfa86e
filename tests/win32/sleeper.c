/* A Windows program that waits: sleeps for ten minutes; with the argument
   "child", first starts a copy of itself that sleeps as long. What
   wine_exec_interrupt_test.sh interrupts. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "child") == 0) {
    char path[MAX_PATH], command[MAX_PATH + 16];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (GetModuleFileNameA(NULL, path, MAX_PATH) == 0) return 1;
    snprintf(command, sizeof command, "\"%s\"", path);
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 1;
    printf("started a child\n");
    fflush(stdout);
  }
  Sleep(600000);
  return 0;
}

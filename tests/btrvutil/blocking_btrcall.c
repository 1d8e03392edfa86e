/* A BTRCALL library whose open succeeds and whose every other call never
 * returns, as a record manager hung on a dead network drive would: export's
 * interrupt must end the process all the same. When BTRV_TEST_BLOCKED names
 * a file, the call makes it once it is about to block. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

int16_t BTRCALL(uint16_t operation, void* position, void* data, int32_t* data_length, void* key,
                uint8_t key_length, int8_t key_number) {
  (void)position, (void)data, (void)data_length, (void)key, (void)key_length, (void)key_number;
  if (operation == 0) return 0;
  const char* mark = getenv("BTRV_TEST_BLOCKED");
  if (mark != NULL) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  for (;;) pause(); /* a signal's handler returns here */
}

/* A BTRCALL library for the call recorder's tests, loaded as its target:
 *
 * - RECORDER_TARGET_LOADING="PID WFD RFD": while process PID loads the
 *   library, its constructor writes a byte to WFD and waits for one on RFD,
 *   as a target that is slow to load (in any other process it does
 *   nothing);
 * - RECORDER_TARGET_INSIDE="WFD RFD": operation 50 does the same inside the
 *   call, as a call that takes its time;
 * - a call with a data length sets errno to that length, one without leaves
 *   errno alone, as the system calls of a real target leave it.
 *
 * Every call answers status 0. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Writes a byte to wfd, then waits for one on rfd. */
static void SayAndWait(int wfd, int rfd) {
  char byte = 'x';
  while (write(wfd, &byte, 1) < 0 && errno == EINTR) {
  }
  while (read(rfd, &byte, 1) < 0 && errno == EINTR) {
  }
}

__attribute__((constructor)) static void Load(void) {
  const char* loading = getenv("RECORDER_TARGET_LOADING");
  long pid = 0;
  int wfd = -1, rfd = -1;
  if (loading != NULL && sscanf(loading, "%ld %d %d", &pid, &wfd, &rfd) == 3 && pid == (long)getpid()) {
    SayAndWait(wfd, rfd);
  }
}

__attribute__((visibility("default"))) int16_t BTRCALL(uint16_t operation, void* position_block, void* data_buffer,
                                                       int32_t* data_length, void* key_buffer, uint8_t key_length,
                                                       int8_t key_number) {
  (void)position_block;
  (void)data_buffer;
  (void)key_buffer;
  (void)key_length;
  (void)key_number;
  const char* inside = getenv("RECORDER_TARGET_INSIDE");
  int wfd = -1, rfd = -1;
  if (operation == 50 && inside != NULL && sscanf(inside, "%d %d", &wfd, &rfd) == 2) SayAndWait(wfd, rfd);
  if (data_length != NULL) errno = (int)*data_length;
  return 0;
}

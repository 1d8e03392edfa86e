#include <stdio.h>
#include <stdlib.h>
#include <wbtrv32/wbtrv32.h>

/* list-records FILE KEY: prints FILE's records in the order of key KEY. */
int main(int argc, char** argv) {
  char pos[WBTRV32_POSITION_BLOCK_SIZE] = {0}, path[255] = {0}, record[4096];
  int32_t length = sizeof record;
  if (argc != 3) return fprintf(stderr, "usage: list-records FILE KEY\n"), 2;
  snprintf(path, sizeof path, "%s", argv[1]);
  int status = BTRCALL(WBTRV32_OP_OPEN, pos, record, &length, path, sizeof path, 0);
  for (int op = WBTRV32_OP_READ_FIRST; status == 0; op = WBTRV32_OP_READ_NEXT) {
    length = sizeof record;  /* key values come back in path's first bytes */
    status = BTRCALL(op, pos, record, &length, path, sizeof path, atoi(argv[2]));
    if (status == 0) printf("%.*s\n", (int)length, record);
  }
  if (status != WBTRV32_STATUS_END_OF_FILE)
    fprintf(stderr, "%s: status %d (%s)\n", argv[1], status, wbtrv32_status_text(status));
  BTRCALL(WBTRV32_OP_CLOSE, pos, record, &length, path, sizeof path, 0);
  return status == WBTRV32_STATUS_END_OF_FILE ? 0 : 1;
}

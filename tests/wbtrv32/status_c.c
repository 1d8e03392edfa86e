/* The public header as a C program sees it: the status constants and
 * wbtrv32_status_text() compile as C and give what the C++ core gives. */
#include "status_c.h"

#include "wbtrv32/wbtrv32.h"

int CStatusEndOfFile(void) { return WBTRV32_STATUS_END_OF_FILE; }

const char* CStatusText(int status) { return wbtrv32_status_text(status); }

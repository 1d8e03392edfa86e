// What status_c.c, compiled as C, reports of the public header.
#ifndef BTRVTEST_TESTS_WBTRV32_STATUS_C_H_
#define BTRVTEST_TESTS_WBTRV32_STATUS_C_H_

#ifdef __cplusplus
extern "C" {
#endif

int CStatusEndOfFile(void);
const char* CStatusText(int status);

#ifdef __cplusplus
}
#endif

#endif  // BTRVTEST_TESTS_WBTRV32_STATUS_C_H_

// The two outlets through which the record operations report to the window.
#ifndef BTRVTEST_UI_WINDOWOUTLETS_H_
#define BTRVTEST_UI_WINDOWOUTLETS_H_

#include <string_view>

#include "records/BtrvRecords.h"
#include "vcl/StdCtrls.h"

// Shows text (code page 932), up to its first NUL, in a modal information
// box (title "情報", one OK button) and returns once the user has closed it.
void ShowInformation(std::string_view text);

// Appends a record line (code page 932, any bytes) to list as a new last line
// (TStrings::Add). The list shows the line up to its first NUL byte; a line
// that was cut there brings no line break of its own, so the next line still
// starts on a new line and no blank line appears between entries.
void AddRecordLine(vcl::TMemo& list, std::string_view line);

// ShowInformation, and AddRecordLine on list.
btrv::TBtrvOutlets WindowOutlets(vcl::TMemo& list);

#endif  // BTRVTEST_UI_WINDOWOUTLETS_H_

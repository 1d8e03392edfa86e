// The two outlets through which the record operations report to the window.
#ifndef BTRVTEST_UI_WINDOWOUTLETS_H_
#define BTRVTEST_UI_WINDOWOUTLETS_H_

#include <QString>

#include <string_view>

#include "BtrvRecords.h"
#include "StdCtrls.h"

// Decodes code page 932 (Shift-JIS with the Windows extensions) text, all of
// it: a NUL byte becomes U+0000. A byte or pair that does not decode, a lead
// byte at the end included, becomes U+FFFD; the bytes after it decode on
// their own.
QString DecodeCodePage932(std::string_view bytes);

// Shows text, up to its first NUL, in a modal information box (title "情報",
// one OK button) and returns once the user has closed it.
void ShowInformation(std::string_view text);

// Appends a record line to list as a new last line (TStrings::Add). The list
// shows the line up to its first NUL byte; a line that was cut there brings
// no line break of its own, so the next line still starts on a new line and
// no blank line appears between entries.
void AddRecordLine(vcl::TMemo& list, std::string_view line);

// ShowInformation, and AddRecordLine on list.
btrv::TBtrvOutlets WindowOutlets(vcl::TMemo& list);

#endif  // BTRVTEST_UI_WINDOWOUTLETS_H_

/*
 * Connects the record operations' reports to a message box and a memo.
 */
#include "ui/WindowOutlets.h"

#include "vcl/Dialogs.h"

void ShowInformation(std::string_view text) {
  vcl::MessageDlg(text, vcl::TMsgDlgType::mtInformation);
}

void AddRecordLine(vcl::TMemo& list, std::string_view line) { list.Lines->Add(line); }

btrv::TBtrvOutlets WindowOutlets(vcl::TMemo& list) {
  // The lambda keeps a reference, so the memo must outlive the returned outlets.
  return {ShowInformation, [&list](std::string_view line) { AddRecordLine(list, line); }};
}

// The modal message dialog.
#ifndef BTRVTEST_PLATFORM_VCL_DIALOGS_H_
#define BTRVTEST_PLATFORM_VCL_DIALOGS_H_

#include <string_view>

namespace vcl {

enum class TMsgDlgType { mtInformation, mtError };

// Shows Msg, code page 932 text up to its first NUL byte, in a modal message
// box of the given kind and returns once the user has closed it. The box has
// the kind's icon and title ("情報" for information), one OK button that is
// both its default and its cancel button (a click, Enter, Esc and the title
// bar's close box all close it), a fixed frame sized to its content, and
// stands centred on the screen; no other window of the program takes input
// while it is shown. HelpCtx is accepted for the callers' sake; no help is
// attached.
void MessageDlg(std::string_view Msg, TMsgDlgType DlgType, int HelpCtx = 0);

}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_DIALOGS_H_

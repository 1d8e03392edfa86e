// The message dialog on the Win32 API: the system's message box, owned by
// the main window so that the window takes no input while it is shown.
#include "vcl/Dialogs.h"

#include "VclWin32.h"

namespace vcl {

void MessageDlg(std::string_view Msg, TMsgDlgType DlgType, int /*HelpCtx*/) {
  const std::wstring text = win32::Decode932(Msg.substr(0, Msg.find('\0')));
  const bool error = DlgType == TMsgDlgType::mtError;
  MessageBoxW(win32::MainWindow(), text.c_str(), error ? L"エラー" : L"情報",
              MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace vcl

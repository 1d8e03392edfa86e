// The message box on the Win32 API: the system's message box, owned by the
// main window so that the window takes no input while it is shown.
#include "Backend.h"
#include "VclWin32.h"

namespace vcl::backend {

void ShowMessageBox(const TText& text, const TText& caption, TMsgDlgType DlgType) {
  // The system's narrow encoding is code page 932 here, as the program's is.
  const std::wstring wideText = win32::Decode932(text.Bytes);
  const std::wstring wideCaption = win32::Decode932(caption.Bytes);
  const UINT icon = DlgType == TMsgDlgType::mtError ? MB_ICONERROR : MB_ICONINFORMATION;
  win32::CheckCreated(MessageBoxW(win32::MainWindow(), wideText.c_str(), wideCaption.c_str(), MB_OK | icon),
                      "MessageBoxW");
}

}  // namespace vcl::backend

// The message dialog over the backend's message box.
#include "vcl/Dialogs.h"

#include "Backend.h"

namespace vcl {
namespace {

// "情報" and "エラー" in code page 932.
constexpr std::string_view kInformationCaption = "\x8f\xee\x95\xf1";
constexpr std::string_view kErrorCaption = "\x83\x47\x83\x89\x81\x5b";

}  // namespace

void MessageDlg(std::string_view Msg, TMsgDlgType DlgType, int /*HelpCtx*/) {
  const std::string_view caption =
      DlgType == TMsgDlgType::mtError ? kErrorCaption : kInformationCaption;
  backend::ShowModalBox({Msg.substr(0, Msg.find('\0')), backend::TEncoding::CodePage932},
                        {caption, backend::TEncoding::CodePage932}, DlgType);
}

}  // namespace vcl

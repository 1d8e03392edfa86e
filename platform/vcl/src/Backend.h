// The seam between the window-class layer's common code (src/) and its
// window-system backend (qt/ or win32/; the build compiles exactly one).
//
// The public classes' members are all defined in the common code, over the
// functions below. A backend defines the two classes that the public
// headers only name, TControl::TImpl (a control's window, which it owns) and
// TApplication::TImpl (the window system's side of the process), and every
// function declared in this header outside the "common code" section, and
// nothing else of the layer. A third backend starts from this list.
//
// Texts: what the program hands the layer (captions, names, font names,
// message texts, record lines) is code page 932. Exception messages and the
// application's title are in the system's own narrow encoding (TEncoding).
// A function that asks the window system to create something (a window, a
// font, a device context, a message box) and is refused throws
// std::runtime_error, whose message names the call and gives the system's
// reason: at start-up the program shows it and ends; later it ends in the
// error box of DispatchEvent.
#ifndef BTRVTEST_PLATFORM_VCL_SRC_BACKEND_H_
#define BTRVTEST_PLATFORM_VCL_SRC_BACKEND_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/Dialogs.h"
#include "vcl/FormLayout.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace vcl::backend {

// How the bytes of a text handed to a backend are to be read.
enum class TEncoding {
  CodePage932,  // what the program hands the layer
  System,       // the locale's encoding on Linux; on Windows code page 932 too
};

struct TText {
  std::string_view Bytes;
  TEncoding Encoding;
};

struct TSize {
  int Width;
  int Height;
};

// ---- The application object

// Connects to the window system; afterwards forms can be made.
std::unique_ptr<TApplication::TImpl, TApplication::TImplDelete> MakeApplication();
void DeleteImpl(TApplication::TImpl* impl) noexcept;

// The program's file name without its folder (and, on Windows, its
// extension), in the system's encoding.
std::string ApplicationTitle(const TApplication::TImpl& app);

// Runs the message loop until QuitMessageLoop; mainForm is shown already.
// The keys that move between controls and click buttons work in its window.
void RunMessageLoop(TApplication::TImpl& app, TForm& mainForm);

// Makes RunMessageLoop return once the event being handled is done.
void QuitMessageLoop(TApplication::TImpl& app);

// ---- Windows and controls

// A new form's window, not shown; it links back to form. A backend may make
// the window itself only when it is first needed (NameForm, or a control
// made on the form).
TControl::TImplPtr MakeForm(TForm& form);

// A new control's window, a child of parent's client area (parent may be
// null: a control on no window), linked back to the control. A button's
// click runs DispatchEvent(button.OnClick, &button); a memo behaves as
// TMemo says.
TControl::TImplPtr MakeLabel(TLabel& label, TForm* parent);
TControl::TImplPtr MakeButton(TButton& button, TForm* parent);
TControl::TImplPtr MakeMemo(TMemo& memo, TForm* parent);

void DeleteImpl(TControl::TImpl* impl) noexcept;

// ---- Building a form from its layout
//
// Once per form: NameForm, ScreenScale, SetFormFont; for each control
// SetControlName, SetCaption, SetControlFont (and CaptionSize for a label);
// SetTabOrder. Then, and again each time the form is scaled anew
// (TForm::ScaleForPPI): SetFormFont and each SetControlFont where the scale
// changed, CaptionSize for the labels, SetBounds for each control,
// FormScaled, SetScrollExtent, SetOuterBounds.

// Gives the form's window its name (on Windows its window class is "T" and
// the name) and its caption. Comes before any control is made on the form.
void NameForm(TForm& form, std::string_view name, std::string_view caption);

// How a form meets the screen that it opens on (where its layout's bounds
// put it, or the main screen): the layout is fitted as on a screen of
// PixelsPerInch, then everything is multiplied by Dpi / PixelsPerInch
// (TForm::ScaleForPPI). A window system that scales windows itself gives its
// own (logical) pixels per inch for both; one that hands the program the
// screen's pixels gives 96, the pixels that the layout's figures mean to
// such a program, and the screen's DPI.
struct TScreenScale {
  int PixelsPerInch;
  int Dpi;
};
TScreenScale ScreenScale(TForm& form, const TBounds& where);

// Gives the form's window font, which its controls without a font of their
// own take, and keeps it as long as the window (or until FormScaled, once a
// new one has taken its place). Returns the height in pixels of the text "0"
// in it, internal leading included.
int SetFormFont(TForm& form, const TFontSpec& font);

// A control made on form, given its name and (labels and buttons only) its
// caption; then its own font, or form's window font when font is null.
void SetControlName(TControl& control, std::string_view name);
void SetCaption(TControl& control, std::string_view caption);
void SetControlFont(TForm& form, TControl& control, const TFontSpec* font);

// The size that a label's caption takes in its font.
TSize CaptionSize(const TControl& label);

// Places a control on form's client area, from the area's top-left corner
// whatever it has scrolled to.
void SetBounds(TForm& form, TControl& control, const TBounds& bounds);

// Every control of form has its font and bounds for the form's present scale
// (SetFormFont, SetControlFont and SetBounds, again when the window was
// scaled anew): the backend may let go of fonts that no window uses now.
void FormScaled(TForm& form);

// Tab and Shift+Tab go through order, and order's first control takes the
// focus when the window is shown or activated.
void SetTabOrder(TForm& form, const std::vector<TControl*>& order);

// The size of the area that the client area scrolls over: scroll bars show
// when the client area is smaller.
void SetScrollExtent(TForm& form, const TSize& extent);

// Puts the window's outer rectangle, frame included, at bounds.
void SetOuterBounds(TForm& form, const TBounds& bounds);

// ---- Showing

// Shows the form's window at its place, brings it to the front and gives
// the focus to the first control in tab order.
void ShowForm(TForm& form);

// TStrings::Add: appends S to the memo's box by the rule of AppendedText.
void AppendLine(TMemo& memo, std::string_view S);

// ---- Text

// UTF-16 for code page 932 bytes that hold whole characters only, as
// DecodeCodePage932 hands them: half-width katakana (0xA1-0xDF) and lead
// bytes each followed by a trail byte. A pair that the code page leaves
// unassigned becomes one U+FFFD.
std::u16string DecodeCharacters(std::string_view bytes);

// Shows text in a modal box with caption, DlgType's icon and one OK button
// (default and cancel button), centred on the screen; no other window of
// the program takes input meanwhile. Returns once it is closed.
void ShowMessageBox(const TText& text, const TText& caption, TMsgDlgType DlgType);

// ---- From the common code, for the backends

// Code page 932 bytes as UTF-16, all of them, by the one rule that every
// backend shows text by: a byte 0x00-0x7F is U+0000-U+007F; a lead byte
// (0x81-0x9F, 0xE0-0xFC) and the trail byte after it (0x40-0x7E,
// 0x80-0xFC) are one character; a lead byte with no trail byte after it,
// and a byte that begins no character (0x80, 0xA0, 0xFD-0xFF), become one
// U+FFFD each, and the byte after them decodes on its own. The other
// characters (double-byte ones and half-width katakana) go to the backend's
// DecodeCharacters.
std::u16string DecodeCodePage932(std::string_view bytes);

// The text that TStrings::Add inserts at the end of a box's text: S up to
// its first NUL byte (as the system's text box takes it), decoded on its own
// (DecodeCodePage932, so that no byte of S pairs with the line break), then
// lineBreak when the box is empty or its text ends with a line break
// (startsLine); otherwise lineBreak, then S. S cut at a NUL brings no line
// break after it.
std::u16string AppendedText(std::string_view S, bool startsLine, std::u16string_view lineBreak);

// Every message box of the layer (MessageDlg, ShowException): shows it with
// ShowMessageBox; until it is closed, ModalBoxShown is true and
// DispatchEvent runs no event handler.
void ShowModalBox(const TText& text, const TText& caption, TMsgDlgType DlgType);
bool ModalBoxShown();

// A backend calls this when the user has closed form's window (which is
// hidden, not destroyed): closing the application's main form ends the
// message loop.
void FormClosed(TForm& form);

}  // namespace vcl::backend

#endif  // BTRVTEST_PLATFORM_VCL_SRC_BACKEND_H_

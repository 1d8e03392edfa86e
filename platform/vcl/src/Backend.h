// What each window-system backend provides to the common code, and what the
// common code gives the backends. The backends live in qt/ and win32/;
// exactly one is built.
#ifndef BTRVTEST_PLATFORM_VCL_SRC_BACKEND_H_
#define BTRVTEST_PLATFORM_VCL_SRC_BACKEND_H_

#include <string>
#include <string_view>
#include <vector>

#include "vcl/FormLayout.h"
#include "vcl/Forms.h"

namespace vcl::backend {

// Gives the form its name, caption and window font, the font's height first
// fitted to the screen that the window opens on, and returns the layout
// fitted to what that font measures (ScaleLayout), with the fitted window
// font.
TFormLayout BeginLayout(TForm& form, const TFormLayout& layout);

// Gives a control that the form made for item its name, caption, own font
// and bounds; a label then sizes itself to its caption.
void PlaceControl(TForm& form, TControl& control, const TControlSpec& item);

// Orders the tab stops, sizes the area that the client area scrolls over and
// puts the window at the layout's outer place and size.
void EndLayout(TForm& form, const TFormLayout& fitted, const std::vector<TControl*>& tabOrder);

// From the common code: the code page 932 text that TStrings::Add inserts at
// the end of a box's text. S then lineBreak when the box is empty or its
// text ends with a line break (startsLine), else lineBreak then S; either
// way only up to the first NUL byte, as the system's text box takes it.
std::string AppendedText(std::string_view S, bool startsLine, std::string_view lineBreak);

}  // namespace vcl::backend

#endif  // BTRVTEST_PLATFORM_VCL_SRC_BACKEND_H_

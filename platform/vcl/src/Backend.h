// What each window-system backend provides to the common form code. The
// backends live in qt/ and win32/; exactly one is built.
#ifndef BTRVTEST_PLATFORM_VCL_SRC_BACKEND_H_
#define BTRVTEST_PLATFORM_VCL_SRC_BACKEND_H_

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

}  // namespace vcl::backend

#endif  // BTRVTEST_PLATFORM_VCL_SRC_BACKEND_H_

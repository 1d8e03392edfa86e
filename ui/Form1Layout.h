// The stored layout of TForm1.
#ifndef BTRVTEST_UI_FORM1LAYOUT_H_
#define BTRVTEST_UI_FORM1LAYOUT_H_

#include "vcl/FormLayout.h"

// Positions and sizes on a screen of 120 pixels per inch, controls in the
// order the window creates them; texts in code page 932.
const vcl::TFormLayout& Form1Layout();

#endif  // BTRVTEST_UI_FORM1LAYOUT_H_

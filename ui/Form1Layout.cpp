/*
 * Holds the main window's layout as constant data: two fonts, the window's own values and a table
 * of its controls. It is built on the first call, and later calls return the same object. The
 * names in the table are the link to TForm1, whose constructor looks up its fields and handlers by
 * them.
 */
#include "ui/Form1Layout.h"

using vcl::TControlKind;
using vcl::TFontSpec;

// The fonts are defined before the layout that uses them, and being local statics all three are
// initialized in that order.
const vcl::TFormLayout& Form1Layout() {
  // "ＭＳ Ｐゴシック" and "ＭＳ ゴシック", stored in code page 932.
  static const TFontSpec WindowFont{"\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e",
                                    -15, SHIFTJIS_CHARSET};
  static const TFontSpec ListFont{"\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e", -15,
                                  SHIFTJIS_CHARSET};
  // Rows are 56 pixels apart: buttons start at 24, 80, 136 and 192, and each label 8 lower, which
  // centres its 15 pixels on the button's 33. The buttons end at 160 + 121 = 281, 15 short of the
  // memo at 296. Tab numbers run on from the memo's 1, so it comes between the first two buttons.
  static const vcl::TFormLayout layout{
      "Form1", {152, 148, 770, 332}, "Form1", WindowFont,
      /*PixelsPerInch=*/120, /*TextHeight=*/15,
      {
          // Name          Kind                   Left Top  W    H    Caption          Tab  OnClick             Font
          {"Label1",      TControlKind::Label,  {40,  32,  70,  15},  "Btrv OPEN",     {}, {},                 {}},
          {"Label2",      TControlKind::Label,  {40,  88,  78,  15},  "Btrv CLOSE",    {}, {},                 {}},
          {"Label3",      TControlKind::Label,  {40,  144, 98,  15},  "Btrv GETFIRST", {}, {},                 {}},
          {"Label4",      TControlKind::Label,  {40,  200, 98,  15},  "Btrv GETFIRST", {}, {},                 {}},
          {"btnOpen",     TControlKind::Button, {160, 24,  121, 33},  "OPEN",          0,  "btnOpenClick",     {}},
          {"Memo1",       TControlKind::Memo,   {296, 16,  441, 273}, {},              1,  {},                 ListFont},
          {"btnCLOSE",    TControlKind::Button, {160, 80,  121, 33},  "CLOSE",         2,  "btnCLOSEClick",    {}},
          {"btnGetFirst", TControlKind::Button, {160, 136, 121, 33},  "GET First",     3,  "btnGetFirstClick", {}},
          {"btnGetNext",  TControlKind::Button, {160, 192, 121, 33},  "GET Next",      4,  "btnGetNextClick",  {}},
      }};
  return layout;
}

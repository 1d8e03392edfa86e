// The main window: four buttons that run the four record operations, each
// with its label, and the record list Memo1.
#ifndef BTRVTEST_UI_BTRVUNIT1_H_
#define BTRVTEST_UI_BTRVUNIT1_H_

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

using vcl::TButton;
using vcl::TForm;
using vcl::TLabel;
using vcl::TMemo;
using vcl::TObject;

// Built from its stored layout (Form1Layout), which creates, owns and
// destroys the controls; the fields refer to them without owning them.
class TForm1 : public TForm {
 public:
  TButton* btnOpen = nullptr;
  TMemo* Memo1 = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  TButton* btnCLOSE = nullptr;
  TLabel* Label3 = nullptr;
  TButton* btnGetFirst = nullptr;
  TLabel* Label4 = nullptr;
  TButton* btnGetNext = nullptr;

  // Each runs its one record operation with this window's outlets.
  void btnOpenClick(TObject* Sender);
  void btnCLOSEClick(TObject* Sender);
  void btnGetFirstClick(TObject* Sender);
  void btnGetNextClick(TObject* Sender);

  TForm1();
};

// The main window, set when the application creates it.
extern TForm1* Form1;

#endif  // BTRVTEST_UI_BTRVUNIT1_H_

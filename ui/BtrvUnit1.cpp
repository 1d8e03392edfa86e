/*
 * Ties the main window's stored layout to its fields and click handlers. The constructor passes
 * two name tables to LoadLayout, and each button's handler then runs one record operation that
 * reports through outlets built on Memo1.
 */
#include "ui/BtrvUnit1.h"

#include "records/BtrvRecords.h"
#include "ui/Form1Layout.h"
#include "ui/WindowOutlets.h"

TForm1* Form1 = nullptr;

TForm1::TForm1() {
  // The strings must match the control and OnClick names in Form1Layout(); a control or handler
  // renamed there has to be renamed here too.
  LoadLayout(Form1Layout(),
             {
                 Field("btnOpen", btnOpen),
                 Field("Memo1", Memo1),
                 Field("Label1", Label1),
                 Field("Label2", Label2),
                 Field("btnCLOSE", btnCLOSE),
                 Field("Label3", Label3),
                 Field("btnGetFirst", btnGetFirst),
                 Field("Label4", Label4),
                 Field("btnGetNext", btnGetNext),
             },
             {
                 Method("btnOpenClick", this, &TForm1::btnOpenClick),
                 Method("btnCLOSEClick", this, &TForm1::btnCLOSEClick),
                 Method("btnGetFirstClick", this, &TForm1::btnGetFirstClick),
                 Method("btnGetNextClick", this, &TForm1::btnGetNextClick),
             });
}

// The outlets are built anew for each click and refer to the memo itself, so Memo1 must be set by
// then.
void TForm1::btnOpenClick(TObject* /*Sender*/) { btrv::BtrvOpen(WindowOutlets(*Memo1)); }

void TForm1::btnCLOSEClick(TObject* /*Sender*/) { btrv::BtrvClose(WindowOutlets(*Memo1)); }

void TForm1::btnGetFirstClick(TObject* /*Sender*/) {
  btrv::BtrvGetFirst(WindowOutlets(*Memo1));
}

void TForm1::btnGetNextClick(TObject* /*Sender*/) {
  btrv::BtrvGetNext(WindowOutlets(*Memo1));
}

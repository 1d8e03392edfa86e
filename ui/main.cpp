// btrvtest: the main window over the record manager.
#include "ui/BtrvUnit1.h"

int main() {
  vcl::TApplication application;
  vcl::Application->Initialize();
  vcl::Application->CreateForm(Form1);
  vcl::Application->Run();
  return 0;
}

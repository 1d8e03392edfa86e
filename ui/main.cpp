// btrvtest: the main window over the record manager.
#include "ui/BtrvUnit1.h"

int main(int argc, char** argv) {
  // The program takes no arguments; only the program's name reaches Qt.
  int appArgc = argc > 0 ? 1 : 0;
  vcl::TApplication application(appArgc, argv);
  vcl::Application->Initialize();
  vcl::Application->CreateForm(Form1);
  vcl::Application->Run();
  return 0;
}

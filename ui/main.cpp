// btrvtest: the main window over the record manager.
#include <exception>

#include "BtrvUnit1.h"

// A failure to start (a window or font that the system would not make) is
// shown as the program's error, and the program ends with exit code 1.
int main() {
  vcl::TApplication application;
  try {
    application.Initialize();
    application.CreateForm(Form1);
    application.Run();
  } catch (const std::exception& e) {
    application.ShowException(&e);
    return 1;
  }
  return 0;
}

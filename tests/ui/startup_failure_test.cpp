// A main form that cannot be made ends the program at start-up: one error box
// with the failure's text, then exit code 1, with no message loop run. The
// process really ends, so CTest checks what this program prints (the boxes
// seen, from an exit handler) and its exit code.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ui_test_support.h"
#include "vcl/Forms.h"

namespace {

class TRefusedForm : public vcl::TForm {
 public:
  TRefusedForm() { throw std::runtime_error("CreateWindowExW failed: refused for the test"); }
};

const BoxWatcher* watcher = nullptr;

void ReportBoxes() {
  std::printf("boxes seen: %zu\n", watcher->Seen().size());
  for (const SeenBox& box : watcher->Seen()) {
    std::printf("box: %s | %s\n", box.title.toStdString().c_str(), box.text.toStdString().c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main() {
  vcl::TApplication application;
  application.Initialize();
  BoxWatcher closer(CloseBy::Enter);
  watcher = &closer;
  std::atexit(ReportBoxes);
  TRefusedForm* form = nullptr;
  application.CreateForm(form);
  std::printf("start-up went on after a refused form\n");
  application.Run();
  return 0;
}

// The root of the window classes and the type of their events.
#ifndef BTRVTEST_PLATFORM_VCL_CLASSES_H_
#define BTRVTEST_PLATFORM_VCL_CLASSES_H_

#include <functional>

namespace vcl {

// Every window, control and the application object derive from TObject, so
// that an event can name the object that raised it.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// An event such as a button's click: called with the object that raised it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Runs an event handler on behalf of the event loop. An exception that
// escapes the handler is caught here and handed to the application object,
// which shows it; nothing ever propagates into the window system. While a
// message box of this layer is shown, no handler runs: the event is
// dropped, as the windows behind the box take no input (a click that a tool
// posts to a button of theirs arrives all the same). Every event binding of
// this layer goes through this one function.
void DispatchEvent(const TNotifyEvent& handler, TObject* Sender) noexcept;

}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_CLASSES_H_

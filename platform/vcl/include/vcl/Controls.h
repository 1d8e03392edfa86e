// The base of every window and control: a named object with a window of the
// window system behind it.
#ifndef BTRVTEST_PLATFORM_VCL_CONTROLS_H_
#define BTRVTEST_PLATFORM_VCL_CONTROLS_H_

#include <memory>
#include <string>

#include "vcl/Classes.h"

namespace vcl {

// A control owns its window-system window (TImpl, which each backend
// defines) and destroys it with itself. Controls are created with their
// parent form, which owns those it makes from its layout.
class TControl : public TObject {
 public:
  class TImpl;

  ~TControl() override;

  // The name that the layout gives the control ("btnOpen"); empty for one
  // made outside a layout.
  const std::string& Name() const { return name_; }

  // The backend's side of the control.
  TImpl& Impl() const { return *impl_; }

 protected:
  // A backend's constructor may pass null and set impl_ in its body, once
  // the window can link back to the finished control.
  explicit TControl(std::unique_ptr<TImpl> impl);

  std::unique_ptr<TImpl> impl_;

 private:
  friend class TForm;
  std::string name_;
};

}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_CONTROLS_H_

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
  // Destroys a TImpl, which only the backend knows whole.
  struct TImplDelete {
    void operator()(TImpl* impl) const noexcept;
  };
  using TImplPtr = std::unique_ptr<TImpl, TImplDelete>;

  ~TControl() override;

  // The name that the layout gives the control ("btnOpen"); empty for one
  // made outside a layout.
  const std::string& Name() const { return name_; }

  // The backend's side of the control.
  TImpl& Impl() const { return *impl_; }

 protected:
  // A subclass passes null and sets impl_ in its body, once the window can
  // link back to the finished control.
  explicit TControl(TImplPtr impl);

  TImplPtr impl_;

 private:
  friend class TForm;
  std::string name_;
};

}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_CONTROLS_H_

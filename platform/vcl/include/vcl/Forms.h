// The application object and the form: a top-level window built from a
// stored layout.
#ifndef BTRVTEST_PLATFORM_VCL_FORMS_H_
#define BTRVTEST_PLATFORM_VCL_FORMS_H_

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/FormLayout.h"

namespace vcl {

// A top-level window built from a stored layout (LoadLayout) and fitted to
// the screen it opens on. Its controls stand on a client area that scrolls
// when the window is made smaller than the area they cover (AutoScroll);
// nothing is anchored, so resizing moves no control. The form owns the
// controls that its layout makes; closing the application's main form ends
// the application.
//
// Where the window system hands the program the screen's own pixels (on
// Windows, to a program that declares itself DPI-aware), the layout is
// fitted as on a screen of 96 pixels per inch and then the whole window
// (place, outer size, every control's bounds and every font's height) is
// multiplied by the screen's DPI / 96: the same geometry as on a 96 screen,
// drawn sharp. Where it scales windows itself (Qt), the factor is 1.
class TForm : public TControl {
 public:
  TForm();
  ~TForm() override;

  // Shows the window at its stored place and gives the focus to the first
  // control in tab order.
  void Show();

  // The layout as fitted when the form was built, on a screen of its
  // PixelsPerInch (the window system's layout pixels per inch): the window
  // font's height on such a screen, the controls' bounds and own fonts
  // scaled by the measured font height, labels sized to their captions.
  const TFormLayout& FittedLayout() const { return fitted_; }

  // Scales the window to a screen of NewPPI pixels per inch: the window
  // font, the controls' own fonts and every control's bounds become those of
  // FittedLayout multiplied by NewPPI / its PixelsPerInch (a label grows to
  // its caption where the larger font needs more room than that), and the
  // window's outer rectangle, frame included, goes to Outer. LoadLayout
  // scales to the screen's DPI; a backend calls this when the window moves
  // to a screen of another density, with the rectangle the system suggests.
  void ScaleForPPI(int NewPPI, const TBounds& Outer);

  // The pixels per inch that the window is scaled to now.
  int PixelsPerInch() const { return pixelsPerInch_; }

 protected:
  // How a form lists the fields and methods that its layout binds by name.
  struct TPublishedField {
    std::string_view Name;
    std::function<bool(TControl*)> Assign;  // false if the control's class does not fit
  };
  struct TPublishedMethod {
    std::string_view Name;
    TNotifyEvent Method;
  };
  template <class T>
  static TPublishedField Field(std::string_view name, T*& field) {
    return {name, [&field](TControl* control) {
              field = dynamic_cast<T*>(control);
              return field != nullptr;
            }};
  }
  template <class F>
  static TPublishedMethod Method(std::string_view name, F* form,
                                 void (F::*method)(TObject*)) {
    return {name, [form, method](TObject* Sender) { (form->*method)(Sender); }};
  }

  // Builds the window and its controls in the layout's order, scaled to the
  // screen; stores each control in the field of the same name and binds each
  // button's click to the method that the layout names. Texts in the layout
  // (captions, font names) are code page 932. Throws std::logic_error if the
  // layout names a field or method the form does not list, or a field of
  // another class.
  void LoadLayout(const TFormLayout& layout,
                  const std::vector<TPublishedField>& fields,
                  const std::vector<TPublishedMethod>& methods);

 private:
  std::vector<std::unique_ptr<TControl>> controls_;  // fitted_.Controls' order; destroyed before the window
  TFormLayout fitted_;
  int pixelsPerInch_ = 0;
};

// The application object: the window system's side of the process and the
// forms it creates. One instance per process, reachable as Application while
// it lives.
class TApplication : public TObject {
 public:
  class TImpl;
  // Destroys a TImpl, which only the backend knows whole.
  struct TImplDelete {
    void operator()(TImpl* impl) const noexcept;
  };

  // Connects to the window system (on Linux, the X display that DISPLAY
  // names). The program's name, for the title, comes from the system.
  TApplication();
  ~TApplication() override;

  void Initialize();

  // Creates a form of class T owned by the application and stores it in
  // Reference. The first form created becomes the main form. A form that
  // cannot be made (a window or font the system refuses) ends the program
  // through FailStartup.
  template <class T>
  void CreateForm(T*& Reference) {
    try {
      auto form = std::make_unique<T>();
      Reference = form.get();
      AddForm(std::move(form));
    } catch (const std::exception& e) {
      FailStartup(e);
    }
  }

  // Shows the main form and runs the message loop until the main form is
  // closed. The forms stay alive until the application object is destroyed.
  // A main form that cannot be shown ends the program through FailStartup.
  void Run();
  void Terminate();

  // Shows an exception that escaped an event handler, or the program's
  // start-up, in a modal error box (error icon, one OK button, Title as
  // caption, E's message or "Exception of unknown type." when E is null) and
  // returns when it is closed.
  void ShowException(const std::exception* E);

  TForm* MainForm() const { return mainForm_; }
  // The application's title: the program's file name without its folder
  // (and, on Windows, its extension).
  std::string Title() const;

  TImpl& Impl() const { return *impl_; }

  // A failure to start: shows E in the error box of ShowException, destroys
  // the forms and the window system's side, and ends the process with exit
  // code 1.
  [[noreturn]] void FailStartup(const std::exception& E);

 private:
  void AddForm(std::unique_ptr<TForm> form);

  std::unique_ptr<TImpl, TImplDelete> impl_;
  std::vector<std::unique_ptr<TForm>> forms_;  // destroyed before impl_
  TForm* mainForm_ = nullptr;
};

extern TApplication* Application;

}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_FORMS_H_

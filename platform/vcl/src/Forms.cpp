// The controls, the form and the application object over the backend's seam
// (Backend.h): building a form from its layout, binding its fields and
// methods, the application's run and teardown, and the one place where
// event handlers' exceptions end.
#include "vcl/Forms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "Backend.h"
#include "vcl/StdCtrls.h"

namespace vcl {

TApplication* Application = nullptr;

namespace {

void HandleException(const std::exception* e) noexcept {
  try {
    if (Application != nullptr) {
      Application->ShowException(e);
    } else {
      std::fprintf(stderr, "unhandled exception in an event handler: %s\n",
                   e != nullptr ? e->what() : "of unknown type");
    }
  } catch (...) {
    // Reporting failed too; the event loop must still see no exception.
  }
}

constexpr std::string_view kUnknownException = "Exception of unknown type.";

std::logic_error LayoutError(const TFormLayout& layout, std::string_view what,
                             std::string_view name) {
  return std::logic_error(std::string(layout.Name) + ": " + std::string(what) +
                          " " + std::string(name));
}

// Gives a control that the form made for item its name, caption, own font
// and bounds; a label is sized to its caption.
void PlaceControl(TForm& form, TControl& control, const TControlSpec& item) {
  backend::SetControlName(control, item.Name);
  if (item.Kind != TControlKind::Memo) backend::SetCaption(control, item.Caption);
  backend::SetControlFont(form, control, item.Font ? &*item.Font : nullptr);
  TBounds bounds = item.Bounds;
  if (item.Kind == TControlKind::Label) {
    const backend::TSize size = backend::CaptionSize(control);
    bounds.Width = size.Width;
    bounds.Height = size.Height;
  }
  backend::SetBounds(form, control, bounds);
}

}  // namespace

void DispatchEvent(const TNotifyEvent& handler, TObject* Sender) noexcept {
  if (!handler) return;
  try {
    handler(Sender);
  } catch (const std::exception& e) {
    HandleException(&e);
  } catch (...) {
    HandleException(nullptr);
  }
}

void TForm::LoadLayout(const TFormLayout& layout,
                       const std::vector<TPublishedField>& fields,
                       const std::vector<TPublishedMethod>& methods) {
  backend::NameForm(*this, layout.Name, layout.Caption);
  // The window font first follows the screen's pixels per inch; if "0" then
  // measures other than the layout expects, the controls and their own fonts
  // follow the measured height.
  TFontSpec windowFont = layout.Font;
  windowFont.Height = ScreenFontHeight(layout, backend::ScreenPixelsPerInch(layout.Bounds));
  fitted_ = ScaleLayout(layout, backend::SetFormFont(*this, windowFont));
  fitted_.Font = windowFont;

  std::vector<std::pair<int, TControl*>> tabStops;
  for (const TControlSpec& item : fitted_.Controls) {
    std::unique_ptr<TControl> control;
    switch (item.Kind) {
      case TControlKind::Label:
        control = std::make_unique<TLabel>(this);
        break;
      case TControlKind::Button: {
        auto button = std::make_unique<TButton>(this);
        if (!item.OnClick.empty()) {
          auto method = std::find_if(methods.begin(), methods.end(),
                                     [&](const TPublishedMethod& m) { return m.Name == item.OnClick; });
          if (method == methods.end()) throw LayoutError(layout, "no method", item.OnClick);
          button->OnClick = method->Method;
        }
        control = std::move(button);
        break;
      }
      case TControlKind::Memo:
        control = std::make_unique<TMemo>(this);
        break;
    }
    control->name_ = std::string(item.Name);
    PlaceControl(*this, *control, item);
    if (item.TabOrder) tabStops.emplace_back(*item.TabOrder, control.get());

    auto field = std::find_if(fields.begin(), fields.end(),
                              [&](const TPublishedField& f) { return f.Name == item.Name; });
    if (field == fields.end()) throw LayoutError(layout, "no field", item.Name);
    if (!field->Assign(control.get())) throw LayoutError(layout, "wrong class for field", item.Name);
    controls_.push_back(std::move(control));
  }

  std::stable_sort(tabStops.begin(), tabStops.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TControl*> tabOrder;
  for (const auto& stop : tabStops) tabOrder.push_back(stop.second);
  backend::SetTabOrder(*this, tabOrder);
  const TBounds extent = ControlExtent(fitted_);
  backend::SetScrollExtent(*this, {extent.Width, extent.Height});
  backend::SetOuterBounds(*this, fitted_.Bounds);
}

void TControl::TImplDelete::operator()(TImpl* impl) const noexcept { backend::DeleteImpl(impl); }

TControl::TControl(TImplPtr impl) : impl_(std::move(impl)) {}
TControl::~TControl() = default;

TForm::TForm() : TControl(nullptr) {
  // The window needs the finished TControl to link back to.
  impl_ = backend::MakeForm(*this);
}

TForm::~TForm() = default;

void TForm::Show() { backend::ShowForm(*this); }

void TApplication::TImplDelete::operator()(TImpl* impl) const noexcept { backend::DeleteImpl(impl); }

TApplication::TApplication() : impl_(backend::MakeApplication()) { Application = this; }

TApplication::~TApplication() {
  forms_.clear();
  mainForm_ = nullptr;
  Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::Run() {
  if (mainForm_ == nullptr) return;
  try {
    mainForm_->Show();
  } catch (const std::exception& e) {
    FailStartup(e);
  }
  backend::RunMessageLoop(*impl_, *mainForm_);
}

void TApplication::FailStartup(const std::exception& E) {
  try {
    ShowException(&E);
  } catch (const std::exception& shown) {
    std::fprintf(stderr, "%s\n(and the error box failed: %s)\n", E.what(), shown.what());
  }
  forms_.clear();
  mainForm_ = nullptr;
  impl_.reset();
  Application = nullptr;
  std::exit(1);
}

void TApplication::Terminate() { backend::QuitMessageLoop(*impl_); }

void TApplication::ShowException(const std::exception* E) {
  const std::string title = Title();
  backend::ShowMessageBox({E != nullptr ? std::string_view(E->what()) : kUnknownException,
                           backend::TEncoding::System},
                          {title, backend::TEncoding::System}, TMsgDlgType::mtError);
}

std::string TApplication::Title() const { return backend::ApplicationTitle(*impl_); }

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  if (mainForm_ == nullptr) mainForm_ = form.get();
  forms_.push_back(std::move(form));
}

namespace backend {

void FormClosed(TForm& form) {
  if (Application != nullptr && Application->MainForm() == &form) Application->Terminate();
}

}  // namespace backend
}  // namespace vcl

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

// Gives a control that the form made for item its name, caption and own
// font; a label is sized to its caption (item's bounds say so from then on).
void PlaceControl(TForm& form, TControl& control, TControlSpec& item) {
  backend::SetControlName(control, item.Name);
  if (item.Kind != TControlKind::Memo) backend::SetCaption(control, item.Caption);
  backend::SetControlFont(form, control, item.Font ? &*item.Font : nullptr);
  if (item.Kind == TControlKind::Label) {
    const backend::TSize size = backend::CaptionSize(control);
    item.Bounds.Width = size.Width;
    item.Bounds.Height = size.Height;
  }
}

}  // namespace

void DispatchEvent(const TNotifyEvent& handler, TObject* Sender) noexcept {
  if (!handler) return;
  // A click that reaches a window while one of our boxes is up (a tool can
  // post one to a button of the disabled window) is dropped: run inside the
  // box, it would make a second call over the state that the first one is
  // still reporting on.
  if (backend::ModalBoxShown()) return;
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
  // The window font first follows the layout pixels per inch; if "0" then
  // measures other than the layout expects, the controls and their own fonts
  // follow the measured height. The whole is then scaled to the screen.
  const backend::TScreenScale screen = backend::ScreenScale(*this, layout.Bounds);
  TFontSpec windowFont = layout.Font;
  windowFont.Height = ScreenFontHeight(layout, screen.PixelsPerInch);
  fitted_ = ScaleLayout(layout, backend::SetFormFont(*this, windowFont));
  fitted_.Font = windowFont;
  fitted_.PixelsPerInch = screen.PixelsPerInch;
  pixelsPerInch_ = screen.PixelsPerInch;

  std::vector<std::pair<int, TControl*>> tabStops;
  for (TControlSpec& item : fitted_.Controls) {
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
  const TBounds& stored = fitted_.Bounds;
  auto scale = [&](int n) { return MulDiv(n, screen.Dpi, screen.PixelsPerInch); };
  ScaleForPPI(screen.Dpi, {scale(stored.Left), scale(stored.Top), scale(stored.Width), scale(stored.Height)});
}

void TForm::ScaleForPPI(int NewPPI, const TBounds& Outer) {
  const bool rescale = NewPPI != pixelsPerInch_;
  const TFormLayout scaled = ScaleBy(fitted_, NewPPI, fitted_.PixelsPerInch);
  if (rescale) backend::SetFormFont(*this, scaled.Font);
  TBounds extent{0, 0, 0, 0};
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const TControlSpec& item = scaled.Controls[i];
    TControl& control = *controls_[i];
    TBounds bounds = item.Bounds;
    if (rescale) backend::SetControlFont(*this, control, item.Font ? &*item.Font : nullptr);
    if (item.Kind == TControlKind::Label && NewPPI != fitted_.PixelsPerInch) {
      const backend::TSize size = backend::CaptionSize(control);
      bounds.Width = std::max(bounds.Width, size.Width);
      bounds.Height = std::max(bounds.Height, size.Height);
    }
    backend::SetBounds(*this, control, bounds);
    extent.Width = std::max(extent.Width, bounds.Right());
    extent.Height = std::max(extent.Height, bounds.Bottom());
  }
  pixelsPerInch_ = NewPPI;
  backend::FormScaled(*this);
  backend::SetScrollExtent(*this, {extent.Width, extent.Height});
  backend::SetOuterBounds(*this, Outer);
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
  backend::ShowModalBox({E != nullptr ? std::string_view(E->what()) : kUnknownException, backend::TEncoding::System},
                        {title, backend::TEncoding::System}, TMsgDlgType::mtError);
}

std::string TApplication::Title() const { return backend::ApplicationTitle(*impl_); }

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  if (mainForm_ == nullptr) mainForm_ = form.get();
  forms_.push_back(std::move(form));
}

namespace backend {

namespace {
int modalBoxes = 0;  // boxes shown and not yet closed (one may open over another)
}  // namespace

void ShowModalBox(const TText& text, const TText& caption, TMsgDlgType DlgType) {
  struct Shown {
    Shown() { ++modalBoxes; }
    ~Shown() { --modalBoxes; }
  } shown;
  ShowMessageBox(text, caption, DlgType);
}

bool ModalBoxShown() { return modalBoxes > 0; }

void FormClosed(TForm& form) {
  if (Application != nullptr && Application->MainForm() == &form) Application->Terminate();
}

}  // namespace backend
}  // namespace vcl

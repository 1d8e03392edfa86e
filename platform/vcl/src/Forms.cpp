// The parts of the form and the application object that do not depend on the
// window system: building a form from its layout, binding its fields and
// methods, and the one place where event handlers' exceptions end.
#include "vcl/Forms.h"

#include <algorithm>
#include <cstdio>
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

std::logic_error LayoutError(const TFormLayout& layout, std::string_view what,
                             std::string_view name) {
  return std::logic_error(std::string(layout.Name) + ": " + std::string(what) +
                          " " + std::string(name));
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
  fitted_ = backend::BeginLayout(*this, layout);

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
    backend::PlaceControl(*this, *control, item);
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
  backend::EndLayout(*this, fitted_, tabOrder);
}

void TApplication::Initialize() {}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  if (mainForm_ == nullptr) mainForm_ = form.get();
  forms_.push_back(std::move(form));
}

}  // namespace vcl

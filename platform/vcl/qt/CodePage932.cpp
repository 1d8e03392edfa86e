// Code page 932 text as Qt shows it, decoded with ICU.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "VclQt.h"

namespace vcl::qt {
namespace {

// Writes one U+FFFD for each sequence that does not decode, so that nothing
// undecodable disappears or turns into an invisible control character.
void ReplaceUndecodable(const void* /*context*/, UConverterToUnicodeArgs* args,
                        const char* /*codeUnits*/, int32_t /*length*/,
                        UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to write
  *error = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

struct ConverterClose {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

UConverter* CodePage932() {
  static const std::unique_ptr<UConverter, ConverterClose> converter = [] {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> c(ucnv_open("windows-31j", &error));
    if (U_SUCCESS(error)) {
      ucnv_setToUCallBack(c.get(), ReplaceUndecodable, nullptr, nullptr, nullptr, &error);
    }
    if (U_FAILURE(error)) {
      throw std::runtime_error(std::string("code page 932 is not available: ") +
                               u_errorName(error));
    }
    return c;
  }();
  return converter.get();
}

}  // namespace

QString DecodeCodePage932(std::string_view bytes) {
  if (bytes.empty()) return QString();
  UConverter* converter = CodePage932();
  ucnv_reset(converter);  // each text decodes on its own
  // One byte never yields more than one UTF-16 unit here.
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  UChar* target = reinterpret_cast<UChar*>(text.data());
  UChar* const targetBegin = target;
  const char* source = bytes.data();
  UErrorCode error = U_ZERO_ERROR;
  ucnv_toUnicode(converter, &target, targetBegin + text.size(), &source,
                 bytes.data() + bytes.size(), nullptr, /*flush=*/true, &error);
  if (U_FAILURE(error)) {
    throw std::runtime_error(std::string("code page 932 decoding failed: ") +
                             u_errorName(error));
  }
  text.truncate(target - targetBegin);
  return text;
}

}  // namespace vcl::qt

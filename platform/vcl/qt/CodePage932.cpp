// Code page 932 text as Qt shows it: the whole characters decoded with ICU.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "Backend.h"
#include "VclQt.h"

namespace vcl {
namespace {

// Writes one U+FFFD for a pair that the code page leaves unassigned (the
// common code hands over nothing else that fails to decode).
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

namespace backend {

std::u16string DecodeCharacters(std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  UConverter* converter = CodePage932();
  ucnv_reset(converter);  // each text decodes on its own
  // One byte never yields more than one UTF-16 unit here.
  std::u16string text(bytes.size(), u'\0');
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
  text.resize(static_cast<std::size_t>(target - targetBegin));
  return text;
}

}  // namespace backend

namespace qt {

QString FromUtf16(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString DecodeCodePage932(std::string_view bytes) { return FromUtf16(backend::DecodeCodePage932(bytes)); }

}  // namespace qt
}  // namespace vcl

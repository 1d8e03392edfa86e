// Fuzzes btrvutil load's input readers (fixed and tsv) on arbitrary input.
// The first bytes choose the format, the encoding, the record length and the
// fields; the rest is the input file.
//
// Findings: a crash or sanitizer report; a record of the wrong length; a
// fixed record that is not the input's bytes; a tsv record with bytes other
// than spaces outside its fields; a failure without a message, or a message
// that names no line or record; a reader that never ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "formats/record_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider in(bytes, size);
  const bool tsv = in.ConsumeBool();
  const auto encoding = in.ConsumeBool() ? btrvutil::Encoding::kCp932 : btrvutil::Encoding::kUtf8;
  const uint32_t record_length = in.ConsumeIntegralInRange<uint32_t>(1, 300);
  std::vector<btrvutil::Span> fields;
  const int field_count = in.ConsumeIntegralInRange<int>(1, 5);
  for (int i = 0; i < field_count; ++i) {
    btrvutil::Span span;
    span.offset = in.ConsumeIntegralInRange<uint32_t>(0, record_length);
    span.length = in.ConsumeIntegralInRange<uint32_t>(1, record_length);
    fields.push_back(span);
  }
  const std::string input = in.ConsumeRemainingBytesAsString();

  static const std::string path = fuzz::ScratchDir() + "/input";
  fuzz::WriteWholeFile(path, input);

  std::string error;
  std::unique_ptr<btrvutil::RecordReader> reader;
  if (tsv) {
    if (!btrvutil::CheckFields(fields, record_length, &error)) return 0;
    reader = btrvutil::OpenTsvReader(btrvutil::Env::Default(), path, record_length, fields, encoding, &error);
  } else {
    reader = btrvutil::OpenFixedReader(btrvutil::Env::Default(), path, record_length, &error);
  }
  if (!reader) fuzz::Finding("the input could not be opened: " + error);

  std::string record;
  std::size_t count = 0;
  while (reader->Next(&record, &error)) {
    if (++count > input.size() + 1) fuzz::Finding("more records than the input can hold");
    if (record.size() != record_length) fuzz::Finding("record of the wrong length");
    if (!tsv && record != input.substr((count - 1) * record_length, record_length)) {
      fuzz::Finding("fixed record is not the input's bytes");
    }
    if (tsv) {
      std::vector<bool> covered(record_length, false);
      for (const auto& f : fields) {
        for (uint32_t i = 0; i < f.length; ++i) covered[f.offset + i] = true;
      }
      for (uint32_t i = 0; i < record_length; ++i) {
        if (!covered[i] && record[i] != ' ') fuzz::Finding("tsv record has a byte outside its fields");
      }
    }
  }
  if (!tsv) {
    const bool whole = input.size() % record_length == 0;
    if (count != input.size() / record_length) fuzz::Finding("fixed reader lost or invented records");
    if (whole != error.empty()) fuzz::Finding("fixed reader: a short last record and its error disagree: " + error);
  }
  if (!error.empty() && error.find("line") == std::string::npos && error.find("record") == std::string::npos) {
    fuzz::Finding("error names no line or record: " + error);
  }
  if (reader->bytes_read() > input.size()) fuzz::Finding("read more bytes than the input holds");
  return 0;
}

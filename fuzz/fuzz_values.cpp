// Typed attribute values and dates: a text read as every kind and rendered back, the schedule
// date reader with its conversions, and the XML date reader.
#include <cstdint>
#include <cstring>
#include <string>

#include "Base/VxClock.h"
#include "Base/VxDateTime.h"
#include "XML/XMLValue.h"

namespace {

// The input as UTF-16 units, terminated.
std::u16string Text(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

void TypedValue(const std::u16string& text) {
  for (LONG type = XMLParse::eXAT_Bool; type <= XMLParse::eXAT_Elapsed; ++type) {
    XMLParse::XMLAttribute* attribute = nullptr;
    if (FAILED(XMLParse::XMLAttribute::CreateInstance(&attribute))) return;
    attribute->TextSet(text.c_str());
    attribute->ValueAs(type);
    attribute->TextGet();
    // From the kind to each other kind, through the rendered text.
    attribute->ChangeType((type % XMLParse::eXAT_DateTime) + 1);
    attribute->TextGet();
    attribute->Release();
  }
}

void Dates(const std::u16string& text) {
  VX_DATETIME record;
  VxDateTime::DateTimeFromStr(&record, text.c_str());
  SysTimeToRefTime(&record);
  VX_DATETIME resolved;
  LONGLONG fileTime = 0;
  DateTimeResolveAt(&resolved, &record, &fileTime, 133000000000000000LL);
  WCHAR buffer[128];
  VxDateTimeToStr(&resolved, buffer);
  SYSTEMTIME system;
  DateTimeToSystemTime(&system, &record);
  SYSTEMTIME xml{};
  DateTimeFromStr(text.c_str(), &xml);
  DateTimeToStr(&xml, buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::u16string text = Text(data, size);
  TypedValue(text);
  Dates(text);
  return 0;
}

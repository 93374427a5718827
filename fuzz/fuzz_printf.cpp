// The printf dialect with outside formats, through the type-checked front end (which checks every
// conversion against its argument): wide and narrow, to strings and into small buffers.
#include <cstdint>
#include <cstring>
#include <string>

#include "win/text.h"

using corvane::win::CaptureFormatArg;
using corvane::win::FormatArg;
namespace detail = corvane::win::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // Two of the arguments carry the address of count, once as an int pointer and once as a plain
  // pointer, so it has to outlive every call below.
  int count = 0;
  const std::u16string wide = u"wide \u00e9\U0001F600";
  const FormatArg args[] = {CaptureFormatArg(42),      CaptureFormatArg(-7LL),       CaptureFormatArg(3.25),
                            CaptureFormatArg("narrow"), CaptureFormatArg(wide),       CaptureFormatArg(&count),
                            CaptureFormatArg(1e300),   CaptureFormatArg(0xFFFFFFFFu), CaptureFormatArg(u'x'),
                            CaptureFormatArg(static_cast<const void*>(&count))};
  const size_t n = sizeof args / sizeof args[0];

  // The input has no terminator, so the copy supplies one; a zero byte inside it ends the format
  // early.
  const std::string narrow(reinterpret_cast<const char*>(data), size);
  detail::PrintStringA(narrow.c_str(), args, n);
  char small[16];
  detail::PrintSecureA(small, sizeof small, _TRUNCATE, narrow.c_str(), args, n);
  detail::PrintBoundedA(small, sizeof small, narrow.c_str(), args, n);

  // Two bytes make one unit and an odd last byte is dropped: 7 bytes give 3 units.
  std::u16string format(size / 2, u'\0');
  // Copying avoids reading the bytes through a char16_t pointer, which they may not be aligned
  // for.
  if (!format.empty()) std::memcpy(format.data(), data, format.size() * 2);
  detail::PrintStringW(format.c_str(), args, n);
  char16_t buffer[16];
  // Wide capacities count units, so this is 16 where sizeof would give 32.
  detail::PrintSecureW(buffer, 16, _TRUNCATE, format.c_str(), args, n);
  detail::PrintBoundedW(buffer, 16, true, format.c_str(), args, n);
  char16_t wsprintfBuffer[1024];  // wsprintfW's fixed size
  // No capacity is passed here, so the array itself must have the full 1024 units.
  detail::PrintWsprintfW(wsprintfBuffer, format.c_str(), args, n);
  detail::PrintStrSafeW(buffer, 16, format.c_str(), args, n);
  detail::PrintCountW(format.c_str(), args, n);
  return 0;
}

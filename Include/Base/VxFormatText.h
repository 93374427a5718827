// Short texts of object states and media formats for logs, statistics and status strings:
// "48000 Hz, 2 Ch, 16-bit", "HD1080-50i UYVY 1920x1080@25.00iT 16:9", "eVxS_Running".
#pragma once
#include <cstddef>

#include "TypeLib/VxTypes.h"

// Constant name of a state ("eVxS_Error", "eVxS_Close", "eVxS_Stopped", "eVxS_Paused",
// "eVxS_Running", "eVxS_Break"); any other value fails an assertion and gives "###eVxState###".
LPCWSTR StateName(LONG state);

// The display name of a format by its low 8 bits ("HD1080-59i" for 0x140F); null above 94.
LPCWSTR VideoFormatName(LONG format);

// "16:9"; returns `buffer` (null for a null buffer).
LPWSTR AspectToStr(INT x, INT y, LPWSTR buffer, size_t size);

// The name at `index` of a null-terminated table; null for a null table, a negative index or an
// index at or past the table's end.
LPCWSTR NameTableAt(const LPCWSTR* table, INT index);

// "<None>" for format 94; "<Auto/Not Specified>" for a record without a format or a complete size;
// else "[name ][FourCC ]WxH@rate[interlace][ x:y]" of a normalised copy, such as
// "HD1080-50i HDYC 1920x1080@25.00iT 16:9". Null when the record or the buffer is absent.
LPWSTR VidPropsToStr2(const VX_VID_PROPS* _pVidProps, LPWSTR buffer, size_t size);

namespace VxFormatText {
// "48000 Hz, 2 Ch, 16-bit", with " (float)" and 32 bits for bits -32; "<None>" for audio that is
// off; "<Auto/Not Specified>" for absent or unusable properties (8-bit audio included).
LPWSTR AudPropsToStr(const VX_AUD_PROPS* props, LPWSTR buffer, size_t size);
}  // namespace VxFormatText

template <size_t N>
LPWSTR VidPropsToStr2(const VX_VID_PROPS* props, WCHAR (&buffer)[N]) {
  return VidPropsToStr2(props, buffer, N);
}
template <size_t N>
LPWSTR AspectToStr(INT x, INT y, WCHAR (&buffer)[N]) {
  return AspectToStr(x, y, buffer, N);
}
namespace VxFormatText {
template <size_t N>
LPWSTR AudPropsToStr(const VX_AUD_PROPS* props, WCHAR (&buffer)[N]) {
  return AudPropsToStr(props, buffer, N);
}
}  // namespace VxFormatText

// Fixed-layout diagnostic texts of frames, formats, times and identifiers for trace lines and
// statistics: the one-line description of a frame, video and audio properties, timecodes and frame
// times, byte counts, GPU texture format names and the display names of media-type and component
// identifiers. Nothing parses them back. Each function writes into the caller's buffer (cutting
// longer texts) and returns it.
#pragma once
#include <cstddef>

#include "TypeLib/VxTypes.h"
#include "objbase.h"

// ---- letter tables ----
// "A", "iT", "iB", "p", "INV", "OF" for the interlace values 0 to 5, "ER" for any other.
LPCWSTR InterlaceLetters(LONG interlace);
// "", "I", "L", "C" for the scale types 0 to 3, "N" for any other.
LPCWSTR ScaleTypeLetters(LONG scaleType);

// Short names of the GPU (DXGI) texture formats; only the low 8 bits of the code count. Unknown
// numbers give "#ERR#"; format 0 is "NONE" in the first form and empty in the second.
LPCWSTR PixelFormatName(LONG format);
LPCWSTR PixelFormatName2(LONG format);

// Position of a frame in its sender's buffer from the frame flags: -1.0 empty, 0.0 at the minimum
// (and when not set), 1.0 at the maximum, about 1.016 overflowing.
double BufferPosFromFlags(LONG flags);

// "1920(3840)x1080(UYVY)@25.000p (16:9L) GPU:BGRA32UN x2"; empty for null props and props that say
// nothing.
LPWSTR VidPropsToStr(const VX_VID_PROPS* props, LPWSTR buffer, size_t size);

// "hh:mm:ss:ff", ";" before the frames for drop frame. With field bits in the flags, mode -1 adds
// ".field"; TimecodeToStr2 adds it always in mode 1. Empty for a null timecode.
LPWSTR TimecodeToStr(const VX_TIMECODE* tc, LPWSTR buffer, size_t size, INT mode = -1);
LPWSTR TimecodeToStr2(const VX_TIMECODE* tc, LPWSTR buffer, size_t size, INT mode = -1);

// "start..end(timecode)Fflags"; empty for a null time.
LPWSTR FrameTimeToStr(const VX_TIME* time, LPWSTR buffer, size_t size);

// "1 234 567", "-1 000"; the constant "MINLONGLONG" for the most negative value (the buffer is then
// not written). Null for a null buffer.
LPCWSTR Int64ToStrGrouped(LONGLONG value, LPWSTR buffer, size_t size);

// "1023 Bytes", "1.500 KB", "1 MB", up to " TB" (and " PB" from 2^50 bytes). Null for a null buffer.
LPWSTR BytesToStr(LONGLONG bytes, LPWSTR buffer, size_t size);

// The registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (39 characters with the terminator are
// enough); null for a null buffer.
LPWSTR GuidToStr(const GUID* guid, LPWSTR buffer, size_t size);

// Sorts the identifier name table once; later calls do nothing.
void GuidTableSort();
// The display name of a well-known identifier; empty when the table is not sorted yet or has no
// row for it.
LPCWSTR GuidNameLookup(const GUID* guid);
// The display name, else "TAG_0x55(MP3)" or "FCC_abcd" for FourCC subtypes, else the registry
// form; at most 127 characters. Sorts the table on first use. An empty constant for a null buffer.
LPCWSTR GuidName(const GUID* guid, LPWSTR buffer, size_t size);

// One line on a frame: times, timecode, flags, buffer position, video and audio formats, age,
// side data (captions, SCTE-35) and buffers; at most 512 characters with the terminator.
// "IQvFrame=NULL (0x...)" for a null object or one without IQvFrame.
LPWSTR FrameDescToStr(IUnknown* object, LPWSTR buffer, size_t size);
// As FrameDescToStr; "IQvFrame(0x...) QI FAILED hr=0x..." for an object without IQvFrame.
LPWSTR FrameToStr(IUnknown* object, LPWSTR buffer, size_t size);

namespace VxText {
// "2,48000,16i:" (channels, rate, bits, i integer / f float, then the track-split bits from bit 31
// down, cut after the last 1); "disabled" for audio that is off; empty for null props and props
// that say nothing.
LPWSTR AudPropsToStr(const VX_AUD_PROPS* props, LPWSTR buffer, size_t size);
}  // namespace VxText

// The statistics name of that text (the "audio_format_out" of a playback stream).
inline LPWSTR FormatSpecToStr(const VX_AUD_PROPS* props, LPWSTR buffer, size_t size) {
  return VxText::AudPropsToStr(props, buffer, size);
}
template <size_t N>
LPWSTR FormatSpecToStr(const VX_AUD_PROPS* props, WCHAR (&buffer)[N]) {
  return VxText::AudPropsToStr(props, buffer, N);
}

template <size_t N>
LPWSTR FrameDescToStr(IUnknown* object, WCHAR (&buffer)[N]) {
  return FrameDescToStr(object, buffer, N);
}
template <size_t N>
LPWSTR FrameToStr(IUnknown* object, WCHAR (&buffer)[N]) {
  return FrameToStr(object, buffer, N);
}
template <size_t N>
LPWSTR VidPropsToStr(const VX_VID_PROPS* props, WCHAR (&buffer)[N]) {
  return VidPropsToStr(props, buffer, N);
}
template <size_t N>
LPWSTR TimecodeToStr(const VX_TIMECODE* tc, WCHAR (&buffer)[N], INT mode = -1) {
  return TimecodeToStr(tc, buffer, N, mode);
}
template <size_t N>
LPWSTR TimecodeToStr2(const VX_TIMECODE* tc, WCHAR (&buffer)[N], INT mode = -1) {
  return TimecodeToStr2(tc, buffer, N, mode);
}
template <size_t N>
LPWSTR FrameTimeToStr(const VX_TIME* time, WCHAR (&buffer)[N]) {
  return FrameTimeToStr(time, buffer, N);
}
template <size_t N>
LPCWSTR Int64ToStrGrouped(LONGLONG value, WCHAR (&buffer)[N]) {
  return Int64ToStrGrouped(value, buffer, N);
}
template <size_t N>
LPWSTR BytesToStr(LONGLONG bytes, WCHAR (&buffer)[N]) {
  return BytesToStr(bytes, buffer, N);
}
template <size_t N>
LPWSTR GuidToStr(const GUID* guid, WCHAR (&buffer)[N]) {
  return GuidToStr(guid, buffer, N);
}
template <size_t N>
LPCWSTR GuidName(const GUID* guid, WCHAR (&buffer)[N]) {
  return GuidName(guid, buffer, N);
}
namespace VxText {
template <size_t N>
LPWSTR AudPropsToStr(const VX_AUD_PROPS* props, WCHAR (&buffer)[N]) {
  return AudPropsToStr(props, buffer, N);
}
}  // namespace VxText

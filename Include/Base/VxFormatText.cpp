#include "Base/VxFormatText.h"

#include "Base/VxAudioCalc.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Include\\Base\\VxHelpers";

template <class... A>
LPWSTR Print(LPWSTR buffer, size_t size, const char16_t* format, const A&... args) {
  if (!buffer || size == 0) return buffer;
  _snwprintf_s(buffer, size, _TRUNCATE, format, args...);
  return buffer;
}

LPWSTR Copy(LPWSTR buffer, size_t size, LPCWSTR text) { return Print(buffer, size, u"%ws", text); }
}  // namespace

LPCWSTR StateName(LONG state) {
  switch (state) {
    case eVxS_Error: return u"eVxS_Error";
    case eVxS_Closed: return u"eVxS_Close";
    case eVxS_Stopped: return u"eVxS_Stopped";
    case eVxS_Paused: return u"eVxS_Paused";
    case eVxS_Running: return u"eVxS_Running";
    case eVxS_Break: return u"eVxS_Break";
    default: break;
  }
  VX_ASSERT_AT(kSource, !"VxState2Name - WRONG STATE");
  return u"###eVxState###";
}

LPCWSTR VideoFormatName(LONG format) {
  const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(format & 0xFF);
  return row ? row->pszName : nullptr;
}

LPWSTR AspectToStr(INT x, INT y, LPWSTR buffer, size_t size) {
  return Print(buffer, size, u"%d%c%d", x, u':', y);
}

LPCWSTR NameTableAt(const LPCWSTR* table, INT index) {
  if (!table || index < 0) return nullptr;
  for (INT i = 0; i < index; ++i)
    if (!table[i]) return nullptr;
  return table[index];
}

LPWSTR VidPropsToStr2(const VX_VID_PROPS* _pVidProps, LPWSTR buffer, size_t size) {
  if (!_pVidProps || !buffer) return nullptr;
  VX_VID_PROPS p = *_pVidProps;
  VidPropsRowBytesFix(&p, false, false);
  if (p.eVideoFormat == eVxVF_Disabled) return Copy(buffer, size, u"<None>");
  if (!(p.eVideoFormat > 0 || (p.nWidth > 0 && p.nHeight != 0 && p.fccType != 0)))
    return Copy(buffer, size, u"<Auto/Not Specified>");

  LPCWSTR name = p.eVideoFormat != 0 ? VideoFormatName(p.eVideoFormat) : nullptr;
  WCHAR fcc[32] = {};
  if (p.fccType != 0) FourCCToStr(static_cast<DWORD>(p.fccType), fcc, 32);
  LPCWSTR interlace = u"";
  if (p.eInterlace != 0) {
    VX_ASSERT_AT(kSource, _pVidProps->eInterlace <= eVxI_OneField);
    interlace = InterlaceLetters(_pVidProps->eInterlace);
  }
  WCHAR aspect[32] = {};
  if (p.nAspectX != 0 && p.nAspectY != 0) Print(aspect, 32, u" %d:%d", p.nAspectX, p.nAspectY);
  return Print(buffer, size, u"%ws%ws%ws%ws%ws%dx%d@%.2f%ws%ws", u"", name ? name : u"",
               p.eVideoFormat != 0 ? u" " : u"", fcc, p.fccType != 0 ? u" " : u"", p.nWidth, p.nHeight, p.dblRate,
               interlace, aspect);
}

namespace VxFormatText {
LPWSTR AudPropsToStr(const VX_AUD_PROPS* props, LPWSTR buffer, size_t size) {
  if (!props) return Copy(buffer, size, u"<Auto/Not Specified>");
  if (props->nChannels < 0) return Copy(buffer, size, u"<None>");
  if (!AudPropsIsSpecified(props, true)) return Copy(buffer, size, u"<Auto/Not Specified>");
  if (props->nBitsPerSample == -32)
    return Print(buffer, size, u"%d Hz, %d Ch, %d-bit (float)", props->nSamplesPerSec, props->nChannels, 32);
  return Print(buffer, size, u"%d Hz, %d Ch, %d-bit", props->nSamplesPerSec, props->nChannels,
               props->nBitsPerSample);
}
}  // namespace VxFormatText

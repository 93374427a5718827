/*
 * Enlarges a frame to a target aspect ratio without scaling it: the picture is laid in the middle
 * of a new frame that grows in width or height, with the background colour around it. The field
 * shown is settled first, then the ratio and the new size, and only then is the frame made. The
 * caller's frame may be switched to one field even when no new frame results. The output pointer
 * is written last, so a failure leaves it as it was.
 */
#include "VxLetterBox.h"

#include <cmath>
#include <algorithm>
#include <string>

#include "Base/VxColors.h"
#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "XML/XMLProps.h"
#include "atlbase.h"

namespace {
constexpr const char* kSource = "Objects\\VxMixer\\VxVideoBlock";

LONG RoundHalfAway(double v) { return static_cast<LONG>(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5)); }
// Rounds up to an even number: 1079 gives 1080, and 1080 stays.
LONG EvenUp(LONG v) { return (v + 1) & ~1; }

// The decimal integer at `*pos` (leading blanks skipped, 0 without digits); `*pos` moves past it.
LONG Integer(std::u16string_view t, size_t* pos) {
  while (*pos < t.size() && (t[*pos] == u' ' || t[*pos] == u'\t')) ++*pos;
  LONG v = 0;
  // The cap after each digit keeps the product from overflowing and the result within the SHORT of
  // the aspect fields.
  for (; *pos < t.size() && t[*pos] >= u'0' && t[*pos] <= u'9'; ++*pos) v = std::min<LONG>(v * 10 + (t[*pos] - u'0'), 0x7FFF);
  return v;
}

// The target ratio: the output's, or the text's "n<c>d" when it holds a digit (d kept when nothing
// follows n).
void RatioGet(CoXMLNode* node, const VX_VID_PROPS& output, LONG* n, LONG* d) {
  *n = output.nAspectX, *d = output.nAspectY;
  CComBSTR text;
  XMLParse::PropsGetStr(node, u"letter-box-ar", text);
  const std::u16string_view t = text ? std::u16string_view(text) : std::u16string_view();
  if (t.find_first_of(u"0123456789") == std::u16string_view::npos) return;
  size_t pos = 0;
  // "16:9" gives 16 and 9, and "16" alone keeps the output's d. With "16:" d becomes 0, and the
  // frame is left as it is.
  const LONG first = Integer(t, &pos);
  *n = first;
  if (pos < t.size()) {
    ++pos;  // the one character between
    *d = Integer(t, &pos);
  }
}

// A frame that shows one field of an interleaved picture is told to become that field alone.
void FieldDeinterlace(IUnknown* frame) {
  const INT field = FrameFieldGet(frame);
  if (field != 1 && field != 2) return;
  CComQIPtr<IQvFrame> f(frame);
  if (!f) return;
  VX_AV_PROPS props{};
  props.vidProps.eInterlace = field == 1 ? eVxI_DeinterlaceF1 : eVxI_DeinterlaceF2;
  f->QvAVPropsSet(&props, nullptr);
}

}  // namespace

HRESULT LetterBoxFrame(IUnknown* frame, IUnknown** out, CoXMLNode* node, const VX_VID_PROPS& output) {
  if (!(VX_ASSERT_TEXT_AT(kSource, node, "_pLetterBoxXML") == 1) || !frame || !out) return E_INVALIDARG;
  FieldDeinterlace(frame);
  LONG n = 0, d = 0;
  RatioGet(node, output, &n, &d);
  // A ratio with no height (n:0) has no shape either: the frame stays as it is.
  if (n < 1 || d < 1) return S_FALSE;
  const double a = static_cast<double>(n) / d;
  LONG samples = 0;
  BYTE* audio = nullptr;
  VX_AV_PROPS av{};
  FrameInfoGet(&av, frame, &samples, nullptr, &audio);
  const LONG W = av.vidProps.nWidth, H = std::abs(av.vidProps.nHeight);
  if (W <= 0 || H <= 0) return S_FALSE;
  // For 1440x1080 at 16:9, wide is 1920 and tall is 810, so only the width grows; the height keeps
  // the frame's 1080.
  const LONG wide = RoundHalfAway(a * H), tall = RoundHalfAway(W / a);
  const LONG W2 = wide >= W ? wide : W, H2 = tall >= H ? tall : H;
  if (W2 < W + 8 && H2 < H + 8) return S_FALSE;

  VX_AV_PROPS made = av;
  made.vidProps.eVideoFormat = eVxVF_Custom;
  made.vidProps.nWidth = EvenUp(W2);
  // The sign of the height, which tells the row order, is carried over.
  made.vidProps.nHeight = av.vidProps.nHeight < 0 ? -EvenUp(H2) : EvenUp(H2);
  made.vidProps.nAspectX = static_cast<SHORT>(n);
  made.vidProps.nAspectY = static_cast<SHORT>(d);
  made.vidProps.nRowBytes = FourCCRowBytes(static_cast<DWORD>(made.vidProps.fccType), made.vidProps.nWidth);
  WCHAR colour[VX_COLOR_TEXT_MAX];
  const std::u16string hint =
      std::u16string(u"solid_color=") + ColorToStr(XMLParse::PropsColorGet(node, u"letter-box-bg", 0xFF000000), colour);
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  CComPtr<IUnknown> result;
  // The samples go into the new frame here, so the overlay below is told to leave audio out.
  HRESULT hr = factory->QvFrameCreateFromMem(&made, 0, samples, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(audio)),
                                             &result, CComBSTR(hint.c_str()));
  if (FAILED(hr)) return hr;
  CComQIPtr<IQvFrame> target(result), source(frame);
  if (!target || !source) return E_NOINTERFACE;
  // The row offset uses EvenUp(H2) because nHeight can be negative. A picture of 1440 columns on
  // 1920 starts at column 240.
  hr = target->QvOverlay(source, nullptr, (made.vidProps.nWidth - W) / 2, (EvenUp(H2) - H) / 2, 1.0, CComBSTR(u"audio=false"));
  if (FAILED(hr)) return hr;
  SideDataCopy(frame, result, eSDC_Strings | eSDC_Data | eSDC_Objects);
  *out = result.Detach();
  return S_OK;
}

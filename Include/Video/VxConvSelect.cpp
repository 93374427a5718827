// The mixer's one-step conversion of a block's picture: the choice between the two scalers by
// quality and interlace, and the exception guard around it.
#include <algorithm>
#include <cstdlib>
#include <exception>

#include "Base/VxLog.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"

using namespace VxConverterImpl;

namespace VxConverter {

// Picks the scaler for one picture and turns standard exceptions into a result code. ConvertFrame
// wraps ConvertFrameSelect, which has the quality split here into a field-aware request and an
// interpolation code, then calls ConvertFrame3 or ConvertFrame2. Ten is taken off once only: 12
// gives field-aware with 2, and 20 gives field-aware with 16.
INT QualityInterpolation(INT quality, bool* fieldAware) {
  const bool aware = quality >= 10;
  if (fieldAware) *fieldAware = aware;
  if (aware) quality -= 10;
  if (quality <= 0) return 1;
  if (quality <= 2) return quality;
  if (quality == 3) return 2;
  if (quality <= 7) return 6;
  return quality == 8 ? 8 : 16;
}

HRESULT ConvertFrameSelect(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* output,
                           const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT quality, INT colourHint) {
  if (!VX_CONV_ASSERT(propsIn && propsOut, "_pVidPropsIn && _pVidPropsOut")) return E_INVALIDARG;
  bool fieldAware = false;
  const INT interpolation = QualityInterpolation(quality, &fieldAware);
  const bool mask = propsIn->fccType == eQvCC_RGB8 || propsOut->fccType == eQvCC_RGB8;
  // Heights are compared without their sign, which only tells the row order. Going from 1080 to
  // 576 lines, both interlaced, quality 5 (interpolation 6) meets the test and quality 3
  // (interpolation 2) does not.
  const bool interlacedReduction = std::abs(propsOut->nHeight) < std::abs(propsIn->nHeight) && interpolation > 4 &&
                                   FieldOrder(propsIn) != 0 && FieldOrder(propsOut) != 0;
  const INT colourSpace = colourHint == eVxCH_BT601 ? 0 : 1;
  // An RGB8 side rules out ConvertFrame3 even at qualities of 10 and above. Quality 12 arrives
  // with interpolation 2, which is raised to 6.
  if (!mask && (interlacedReduction || fieldAware))
    return ConvertFrame3(engine, input, output, nullptr, nullptr, propsIn, propsOut, colourSpace,
                         std::max(interpolation, 6), 1);
  return ConvertFrame2(engine, input, output, nullptr, nullptr, propsIn, propsOut, colourSpace, interpolation, 1);
}

HRESULT ConvertFrame(CVxConvEngine* engine, const QV_VID_PTR* input, const QV_VID_PTR* output,
                     const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT quality, INT colourHint) {
  // Only types derived from std::exception are caught; failure codes of ConvertFrameSelect pass
  // through unchanged.
  try {
    return ConvertFrameSelect(engine, input, output, propsIn, propsOut, quality, colourHint);
  } catch (const std::exception& e) {
    VX_TRACE_AT(kConverterSource, eVxLL_Error, "VxConverter::ConvertFrame", u"###Err### ConvertFrame(%08X): Exception %hs\n",
                static_cast<unsigned>(input ? input->lpVideoPlanes[0] : 0), e.what());
    return kConvExceptionResult;
  }
}

}  // namespace VxConverter

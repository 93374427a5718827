// Conversion of a frame to a target format: picture (pixel format, size, field order, rate label)
// through the system's frame converter, audio through QvAudioConverter. Serves the frame's
// QvConvert and the converter class QvConverter.
#pragma once

#include <deque>
#include <memory>

#include "QvAudioConvert.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"

class VxConverterRC2;

namespace corvane::runtime {

class QvRateLine;
struct QvRateSettings;

// The format that converting `source` to `target` gives: what the target leaves at 0 is the
// source's; a target without any video field keeps the source's picture, one without audio the
// source's audio. E_INVALIDARG for a target that names no usable picture or audio format.
HRESULT ConvertTargetResolve(const VX_AV_PROPS& source, const VX_AV_PROPS& target, VX_AV_PROPS* out);

// The picture converter's settings named in an option text ("scaling_quality='3' crop='8,0,8,0'"):
// "scaling_quality", "scaling_deinterlace_first", "crop", "mirror" and "rotate"; empty when none.
XMLNodePtr ConvertOptionsTree(LPCWSTR list);

// The engines of one conversion line, kept between frames of a stream.
class QvConvertLine {
 public:
  QvConvertLine();
  ~QvConvertLine();
  QvConvertLine(const QvConvertLine&) = delete;
  QvConvertLine& operator=(const QvConvertLine&) = delete;

  // A new frame holding `source` in the format ConvertTargetResolve gives for `target`, with the
  // source's time and side data. `options` (may be empty) is read by the picture converter
  // ("scaling_quality", "crop", ...). `flush` ends the audio stream after this frame.
  HRESULT Convert(IQvFrame* source, const VX_AV_PROPS& target, XMLNodePtr options, bool flush, IQvFrame** out);
  // A frame of a stream: converted as Convert does, or, when the frame rates differ, the speed is
  // not 1 or the settings force it, onto the target's time grid by the rate planner (none, one or
  // more frames). The frames are appended to `out`.
  HRESULT ConvertStream(IQvFrame* source, const VX_AV_PROPS& target, XMLNodePtr options,
                        const QvRateSettings& settings, std::deque<CComPtr<IQvFrame>>& out);
  // The picture of `first` (woven with `second` when given) converted to `to`: `field` 0 or 1 one
  // of its fields, 2 and above the whole picture. The result has the first frame's time and side data.
  HRESULT ConvertSlotPicture(IUnknown* first, IUnknown* second, UINT field, const VX_VID_PROPS& to, XMLNodePtr options,
                             CComPtr<IQvFrame>& out);
  // Ends the stream: the picture converter's threads stopped, the audio filter forgotten.
  void Reset();

 private:
  // The source in memory (a GPU picture copied), its format, sample count and the target resolved.
  HRESULT Prepare(IQvFrame*& source, CComPtr<IQvFrame>& inMemory, VX_AV_PROPS& from, LONG& samples,
                  const VX_AV_PROPS& target, VX_AV_PROPS& to);
  HRESULT ConvertPicture(IQvFrame* source, const VX_AV_PROPS& from, const VX_AV_PROPS& to, XMLNodePtr options,
                         CComPtr<IQvFrame>& result);
  HRESULT ConvertSound(IQvFrame* source, const VX_AV_PROPS& from, LONG samples, const VX_AUD_PROPS& to, bool flush,
                       IQvFrame* result);

  VxConverterRC2* m_video = nullptr;
  QvAudioConverter m_audio;
  std::unique_ptr<QvRateLine> m_rate;
};

}  // namespace corvane::runtime

// The video half of a conversion line: frame-level frames wrapped as media frames, converted by a
// FormatConverterAV to one target format and turned back into frame-level frames, which wait in
// the converter's own output queue until the frame path takes them. No lock of its own: the frame
// path serialises the calls.
#pragma once
#include <deque>
#include <memory>

#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"
#include "atlbase.h"
#include "src/converters/format_converter_av.h"

namespace nvmediaconv {

class QvNvMediaConverterVideo {
 public:
  struct PutResult {
    HRESULT hr = S_FALSE;
    std::shared_ptr<nvkit::IMediaFrame> frame;  // the source as a media frame, on S_OK
  };

  QvNvMediaConverterVideo(const VX_VID_PROPS& target, IQvFrame* source, CoXMLNode* node);
  ~QvNvMediaConverterVideo();
  QvNvMediaConverterVideo(const QvNvMediaConverterVideo&) = delete;
  QvNvMediaConverterVideo& operator=(const QvNvMediaConverterVideo&) = delete;

  // Brings the converter to the target; an equal target keeps everything.
  void Init(const VX_VID_PROPS& target, IQvFrame* source, CoXMLNode* node);
  // Flushes the format converter's pending frame into the output queue and drops the converter.
  void Reset();
  PutResult PutFrame(IQvFrame* source, CoXMLNode* node);
  // S_FALSE with an empty queue; the front frame into `out` (when given), removed with `remove`.
  HRESULT GetFrame(IQvFrame** out, bool remove);
  void StatGet(CoXMLNode* node) const;

  const VX_VID_PROPS& Target() const { return target_; }
  bool Initialised() const { return converter_ != nullptr; }

 private:
  // Frames the bridge names UYVY keep a requested HDYC (same bytes).
  static void MatchFourcc(IQvFrame* frame, eQvCC requested);
  void Queue(const std::shared_ptr<const nvkit::IMediaFrame>& frame, bool match);

  VX_VID_PROPS target_{};
  std::unique_ptr<nvkit::IFormatConverter> converter_;
  std::deque<CComPtr<IQvFrame>> queue_;
  std::shared_ptr<nvkit::IMediaFrame> source_;
};

}  // namespace nvmediaconv

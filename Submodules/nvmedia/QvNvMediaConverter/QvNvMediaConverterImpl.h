// The media converter's frame path: per line a pair of converters (video and audio), made,
// replaced and dropped as the target changes; each conversion puts at most one converted frame into
// the object's output queue, and each call that brings a frame takes at most one out. One time base
// for the whole object: the converters see times relative to the first frame since the last reset.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "QvNvMediaConverterAudio.h"
#include "QvNvMediaConverterVideo.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

namespace nvmediaconv {

// One queued conversion request.
struct NvMediaConverterFrameArgs {
  std::u16string line;
  CComPtr<IQvFrame> frame;
  VX_AV_PROPS target{};
  bool hasTarget = false;  // false: the caller gave no target record
};

// The converters of one line. `lock` is held while a conversion, a reset or a statistics read uses
// them, so that the queue thread and a caller's thread never work on them at once.
struct ConvertersForQvFrame {
  std::mutex lock;
  std::shared_ptr<QvNvMediaConverterVideo> spConverterVideo;
  std::shared_ptr<QvNvMediaConverterAudio> spConverterAudio;
};

class QvNvMediaConverterImpl {
 public:
  QvNvMediaConverterImpl() = default;
  ~QvNvMediaConverterImpl();
  QvNvMediaConverterImpl(const QvNvMediaConverterImpl&) = delete;
  QvNvMediaConverterImpl& operator=(const QvNvMediaConverterImpl&) = delete;

  // The call's line, else the calling thread's decimal id.
  static std::u16string LineName(BSTR line);
  // The target of a frame: the request with its unset parts taken from the input.
  static VX_AV_PROPS TargetPropsGet(const VX_AV_PROPS& input, const VX_AV_PROPS* requested);

  // Converts one frame on the line: S_OK when a frame was queued for output, S_FALSE when none
  // was, E_NOTIMPL when the target has neither video nor audio.
  HRESULT FramePut(const std::u16string& line, IQvFrame* frame, const VX_AV_PROPS* target, const XMLNodePtr& root);
  // The oldest converted frame into `out` (releasing what it held), the number left into `rest`.
  HRESULT FrameGet(IQvFrame** out, LONG* rest);
  // Empties the output and the time base; drops the line's pair ("-1": every line's).
  HRESULT ConverterReset(BSTR line);
  // Writes the converters' statistics below the node (below a child per line with several lines).
  void StatUpdate(CoXMLNode* stat);

 private:
  std::shared_ptr<ConvertersForQvFrame> PairGet(const std::u16string& line);
  // Under the pair's lock: the converters brought to the target.
  static void ConvertersUpdate(ConvertersForQvFrame& pair, const VX_AV_PROPS& target, IQvFrame* frame,
                               const XMLNodePtr& root);
  static void PairReset(ConvertersForQvFrame& pair);
  static void PairStatGet(ConvertersForQvFrame& pair, CoXMLNode* node);
  // Under the pair's lock: the frame to hand out, or none.
  static CComPtr<IQvFrame> OutputChoose(ConvertersForQvFrame& pair);
  // The time base's start (the frame's own when it is the first since construction or a reset).
  LONGLONG TimeBaseTake(const VX_TIME& time);
  // Under the pair's lock: the clone into the video converter, the frame's audio into the audio one.
  static void ConvertersPut(ConvertersForQvFrame& pair, IQvFrame* clone, IQvFrame* frame, const XMLNodePtr& root);
  // The frame's times moved back by the time base, then the frame queued for the callers.
  void OutputPut(IQvFrame* out, LONGLONG base);

  std::shared_mutex mapLock_;
  std::map<std::u16string, std::shared_ptr<ConvertersForQvFrame>> converters_;
  std::mutex outLock_;
  std::deque<CComPtr<IQvFrame>> framesOut_;
  std::optional<VX_TIME> timeBase_;
};

}  // namespace nvmediaconv

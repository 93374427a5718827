// The media converter's frame path.
#include "QvNvMediaConverterImpl.h"

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "Base/VxVidPropsComplete.h"
#include "Base/VxVideoFormat.h"
#include "ConversionProps.h"
#include "win/utf.h"

namespace nvmediaconv {

namespace {
// Runs frames through per-line converter pairs and queues the results for all callers. FramePut
// completes the target, finds the line's pair, brings its converters to the target, feeds them a
// time-shifted clone and the source audio, and queues at most one finished frame, which FrameGet
// later removes. Three kinds of lock split the state: one for the map of lines, one per pair, one
// for the output queue and time base. The map lock may be held while taking a pair's lock, and a
// pair's lock while taking the output lock; taking them the other way round could deadlock.
constexpr const char* kSource = "Submodules\\nvmedia\\QvNvMediaConverter\\QvNvMediaConverterImpl";

// The frame's properties (all zero without them).
VX_AV_PROPS PropsOf(IQvFrame* frame) {
  VX_AV_PROPS props{};
  // Whatever a failed call wrote into the record is discarded.
  if (frame && FAILED(frame->QvAVPropsGet(&props, nullptr))) props = VX_AV_PROPS{};
  return props;
}

VX_TIME TimeOf(IQvFrame* frame) {
  VX_TIME time{};
  if (frame) frame->QvTimeGet(&time);
  return time;
}

XMLNodePtr ChildNode(const XMLNodePtr& root, LPCWSTR name) {
  XMLNodePtr child;
  // A lookup only: a missing child gives an empty pointer, which JsonSettingGet reads as no
  // settings.
  if (CoXMLNode* node = root.Peek()) node->NodeGetByPath(child, name, false);
  return child;
}
}  // namespace

// Takes no lock, so no other call may still be running on the object.
QvNvMediaConverterImpl::~QvNvMediaConverterImpl() {
  timeBase_.reset();
  framesOut_.clear();
  converters_.clear();
}

std::u16string QvNvMediaConverterImpl::LineName(BSTR line) {
  // An empty string counts as no line. A reset without a line therefore reaches only the pair
  // stored under the calling thread's own id.
  if (line && *line) return std::u16string(line);
  return corvane::win::ToUtf16(std::to_string(static_cast<int>(GetCurrentThreadId())));
}

VX_AV_PROPS QvNvMediaConverterImpl::TargetPropsGet(const VX_AV_PROPS& input, const VX_AV_PROPS* requested) {
  if (!requested) return input;
  VX_AV_PROPS target{};
  // A disabled video format leaves the zeroed record, which VideoRequested refuses, so the target
  // has no video.
  if (requested->vidProps.eVideoFormat != eVxVF_Disabled)
    VidPropsComplete(&target.vidProps, &requested->vidProps, &input.vidProps, false);
  const VX_AUD_PROPS& wanted = requested->audProps;
  const VX_AUD_PROPS& in = input.audProps;
  // A negative channel count switches audio off, while zero means "as the input". A request for 0
  // channels, 0 bits and 48000 Hz on a 16-bit stereo input at 44100 Hz becomes 2 channels, 16
  // bits, 48000 Hz.
  if (wanted.nChannels >= 0) {
    target.audProps = wanted;
    if (AudioRequested(in)) {
      VX_AUD_PROPS& out = target.audProps;
      if (out.nChannels == 0) out.nChannels = in.nChannels;
      if (out.nSamplesPerSec < 1) out.nSamplesPerSec = in.nSamplesPerSec;
      if (out.nBitsPerSample == 0) out.nBitsPerSample = in.nBitsPerSample;
      // Has to follow the channel fill-in above: a count just taken from the input matches it, so
      // the track split is taken over as well.
      if (out.nTrackSplitBits == 0 && out.nChannels == in.nChannels) out.nTrackSplitBits = in.nTrackSplitBits;
    }
  }
  VidPropsRowBytesFix(&target.vidProps, false, false);
  return target;
}

// The caller shares ownership, so a pair that ConverterReset removes from the map stays alive
// until the running conversion has finished with it.
std::shared_ptr<ConvertersForQvFrame> QvNvMediaConverterImpl::PairGet(const std::u16string& line) {
  {
    std::shared_lock lock(mapLock_);
    if (auto found = converters_.find(line); found != converters_.end()) return found->second;
  }
  // Looked up again under the writer's lock: two puts of one line may both have missed it.
  std::unique_lock lock(mapLock_);
  auto [it, added] = converters_.try_emplace(line);
  if (added) it->second = std::make_shared<ConvertersForQvFrame>();
  return it->second;
}

void QvNvMediaConverterImpl::ConvertersUpdate(ConvertersForQvFrame& pair, const VX_AV_PROPS& target, IQvFrame* frame,
                                              const XMLNodePtr& root) {
  if (pair.spConverterVideo && !VidPropsEqual(&pair.spConverterVideo->Target(), &target.vidProps, 2))
    pair.spConverterVideo.reset();
  // Compares the same three fields as the audio converter's own test. A converter that survives
  // has an equal format, so the Init call below returns at once and keeps its buffered audio.
  if (pair.spConverterAudio) {
    const VX_AUD_PROPS& held = pair.spConverterAudio->Target();
    if (held.nChannels != target.audProps.nChannels || held.nBitsPerSample != target.audProps.nBitsPerSample ||
        held.nSamplesPerSec != target.audProps.nSamplesPerSec)
      pair.spConverterAudio.reset();
  }
  if (VideoRequested(target.vidProps)) {
    const XMLNodePtr video = ChildNode(root, u"video");
    if (pair.spConverterVideo)
      pair.spConverterVideo->Init(target.vidProps, frame, video.Peek());
    else
      pair.spConverterVideo = std::make_shared<QvNvMediaConverterVideo>(target.vidProps, frame, video.Peek());
  } else if (pair.spConverterVideo) {
    pair.spConverterVideo->Reset();
    pair.spConverterVideo.reset();
  }
  if (AudioRequested(target.audProps)) {
    const XMLNodePtr audio = ChildNode(root, u"audio");
    if (pair.spConverterAudio)
      pair.spConverterAudio->Init(target.audProps, audio.Peek());
    else
      pair.spConverterAudio = std::make_shared<QvNvMediaConverterAudio>(target.audProps, audio.Peek());
  } else if (pair.spConverterAudio) {
    // Reset() drops the stream and its samples even if someone else still holds the converter;
    // reset() then gives up the pair's reference.
    pair.spConverterAudio->Reset();
    pair.spConverterAudio.reset();
  }
}

// The picture sets the pace: with both converters, no video frame means no output, and the audio
// stays buffered in its stream. Without video, whatever audio is ready becomes a frame of its own.
// The second GetFrame call, with a null pointer and true, is made only when the video frame is
// really going out.
CComPtr<IQvFrame> QvNvMediaConverterImpl::OutputChoose(ConvertersForQvFrame& pair) {
  CComPtr<IQvFrame> out;
  QvNvMediaConverterVideo* video = pair.spConverterVideo.get();
  QvNvMediaConverterAudio* audio = pair.spConverterAudio.get();
  if (video && video->GetFrame(&out, false) != S_OK) out.Release();
  if (video && audio) {
    if (!out) return out;
    // A frame whose audio could not be read still leaves once, without that audio, so that a
    // source without sound under an audio target does not hold the picture back for ever.
    audio->AudioReadToFrame(out);
    video->GetFrame(nullptr, true);
  } else if (audio) {
    if (FAILED(audio->GetFrame(&out)) || !out) out.Release();
  } else if (video && out) {
    video->GetFrame(nullptr, true);
  }
  return out;
}

LONGLONG QvNvMediaConverterImpl::TimeBaseTake(const VX_TIME& time) {
  std::lock_guard lock(outLock_);
  // The first converted frame of any line fixes the base for all of them. With a first start of
  // 50000000, a frame at 50400000 reaches the converters as 400000, and OutputPut adds the base
  // back.
  if (!timeBase_) timeBase_ = time;
  return timeBase_->rtStartTime;
}

void QvNvMediaConverterImpl::ConvertersPut(ConvertersForQvFrame& pair, IQvFrame* clone, IQvFrame* frame,
                                           const XMLNodePtr& root) {
  std::shared_ptr<nvkit::IMediaFrame> media;
  if (pair.spConverterVideo) {
    const XMLNodePtr video = ChildNode(root, u"video");
    // Video goes first because its media frame carries the segment that the audio extraction
    // joins. Without a video converter the pointer stays empty and the audio is extracted without
    // a segment.
    media = pair.spConverterVideo->PutFrame(clone, video.Peek()).frame;
  }
  if (pair.spConverterAudio) pair.spConverterAudio->PutFrame(frame, media);
}

void QvNvMediaConverterImpl::OutputPut(IQvFrame* out, LONGLONG base) {
  VX_TIME time = TimeOf(out);
  time.rtStartTime += base;
  time.rtEndTime += base;
  // The final times are set before the frame enters the queue, as another thread may take it out
  // as soon as it is there.
  out->QvTimeSet(&time);
  std::lock_guard lock(outLock_);
  framesOut_.push_back(out);
}

HRESULT QvNvMediaConverterImpl::FramePut(const std::u16string& line, IQvFrame* frame, const VX_AV_PROPS* requested,
                                         const XMLNodePtr& root) {
  const VX_AV_PROPS target = TargetPropsGet(PropsOf(frame), requested);
  const std::shared_ptr<ConvertersForQvFrame> pair = PairGet(line);
  // Held until the result is queued, so frames of one line are converted one at a time and leave
  // in that order.
  std::lock_guard pairLock(pair->lock);
  VX_TIME time = TimeOf(frame);
  if (!VideoRequested(target.vidProps) && !AudioRequested(target.audProps)) {
    // Run although nothing can be converted: with neither part requested, it drops the converters
    // left from an earlier target.
    ConvertersUpdate(*pair, target, frame, root);
    VX_ASSERT_TEXT_AT(kSource, false, "spConv->spConverterVideo || spConv->spConverterAudio");
    return E_NOTIMPL;
  }
  if (time.eFFlags & eQvF_SkippedFrame) {
    // Not converted, yet the line's converters follow the current target.
    ConvertersUpdate(*pair, target, frame, root);
    WCHAR text[512];
    VX_TRACE_AT(kSource, eVxLL_Trace, "QvNvMediaConverterImpl<class CCoQvNvMediaConverter>::FramePut",
                u"Skipped frame: %s", FrameToStr(frame, text));
    return S_FALSE;
  }
  // Taken only after the exits above, so an unsupported target or a skipped frame never fixes the
  // time base.
  const LONGLONG base = TimeBaseTake(time);
  time.rtStartTime -= base;
  time.rtEndTime -= base;
  // The converters see times from the time base on, their set-up frame included, so that a
  // converter made for this frame does not take it for the start of a new segment.
  CComPtr<IQvFrame> clone = FrameClone(frame, eQvC_Reference);
  if (!clone) return E_POINTER;
  clone->QvTimeSet(&time);
  ConvertersUpdate(*pair, target, clone, root);
  ConvertersPut(*pair, clone, frame, root);
  CComPtr<IQvFrame> out = OutputChoose(*pair);
  // No output is a normal result, for instance while the video converter has no frame ready yet.
  if (!out) return S_FALSE;
  OutputPut(out, base);
  return S_OK;
}

HRESULT QvNvMediaConverterImpl::FrameGet(IQvFrame** out, LONG* rest) {
  CComPtr<IQvFrame> taken;
  {
    std::lock_guard lock(outLock_);
    if (!framesOut_.empty()) {
      taken = framesOut_.front();
      framesOut_.pop_front();
    }
    // Counted after the removal: with three frames queued the caller gets one and reads 2.
    if (rest) *rest = static_cast<LONG>(framesOut_.size());
  }
  // A null `out` still removes the oldest frame, which is then discarded.
  if (!out) return taken ? S_OK : S_FALSE;
  // The pointer must be null or a valid interface on entry, because the old frame is released
  // here, even when no new one follows.
  if (*out) {
    (*out)->Release();
    *out = nullptr;
  }
  if (!taken) return S_FALSE;
  return taken.QueryInterface(out);
}

void QvNvMediaConverterImpl::PairReset(ConvertersForQvFrame& pair) {
  // Waits for a conversion in progress on this pair before touching its converters.
  std::lock_guard lock(pair.lock);
  if (pair.spConverterVideo) pair.spConverterVideo->Reset();
  if (pair.spConverterAudio) pair.spConverterAudio->Reset();
}

HRESULT QvNvMediaConverterImpl::ConverterReset(BSTR line) {
  const std::u16string name = LineName(line);
  {
    // The queue is shared, so resetting one line also discards the waiting frames of the others.
    std::lock_guard lock(outLock_);
    framesOut_.clear();
  }
  {
    std::unique_lock lock(mapLock_);
    if (name == u"-1") {
      // Each pair's lock is taken with the map locked. This cannot block against FramePut, which
      // has released the map lock before it takes a pair's lock.
      for (auto& [key, pair] : converters_) PairReset(*pair);
      converters_.clear();
    } else if (auto found = converters_.find(name); found != converters_.end()) {
      PairReset(*found->second);
      converters_.erase(found);
    }
  }
  std::lock_guard lock(outLock_);
  timeBase_.reset();
  return S_OK;
}

void QvNvMediaConverterImpl::PairStatGet(ConvertersForQvFrame& pair, CoXMLNode* node) {
  std::lock_guard lock(pair.lock);
  if (pair.spConverterVideo) pair.spConverterVideo->StatGet(StatChildGet(node, u"video").Peek());
  if (pair.spConverterAudio) pair.spConverterAudio->StatGet(StatChildGet(node, u"audio").Peek());
}

void QvNvMediaConverterImpl::StatUpdate(CoXMLNode* stat) {
  std::map<std::u16string, std::shared_ptr<ConvertersForQvFrame>> copy;
  {
    std::shared_lock lock(mapLock_);
    // Copying the map lets the statistics wait for a busy pair without holding up calls that need
    // the map; the shared pointers keep the pairs alive meanwhile.
    copy = converters_;
  }
  if (!stat) return;
  // A single line writes its video and audio children straight below the node; with several, each
  // line first gets a child of its own name. Without lines nothing is written.
  if (copy.size() == 1) {
    PairStatGet(*copy.begin()->second, stat);
    return;
  }
  for (auto& [line, pair] : copy) PairStatGet(*pair, StatChildGet(stat, line.c_str()).Peek());
}

}  // namespace nvmediaconv

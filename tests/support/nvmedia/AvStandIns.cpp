/*
 * Ends a test pipeline by turning each decoded frame into a text line that holds its MD5, and
 * builds the JSON scheme that puts this output behind a file input and a decoder. Registration
 * gives the handler factory a creator, through which a loaded scheme makes the output by its type
 * name. Init then records the input streams, MediaPut takes their units, and a test waits for the
 * end before it reads the lines. One mutex guards the counters, lines and flags that the feeding
 * and the reading threads share.
 */
#include "AvStandIns.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "nvkit/media/ObjectsFactory.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/factory/MediaHandlersFactory.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace nvkit::testing {

namespace {

bool Flagged(const IMediaObject& unit, NvMediaFlags flag) {
  return (static_cast<int32_t>(unit.FlagsGet()) & static_cast<int32_t>(flag)) != 0;
}

// H needs the five-argument constructor used below. The creator captures nothing, so the specs can
// be copied and outlive this call.
template <class H>
IMediaHandler::Specs SpecsOf(HandlerCategory category, const char* type, const char* description) {
  IMediaHandler::Specs specs;
  specs.category = category;
  specs.type_name = type;
  specs.description = description;
  specs.creator = [](const IMediaHandler::Specs& s, const std::shared_ptr<const INode>& config, std::string_view name,
                     std::shared_ptr<const IData> events,
                     std::shared_ptr<INode> props) -> nvbase::NvResult<std::shared_ptr<IMediaHandler>> {
    return std::shared_ptr<IMediaHandler>(std::make_shared<H>(s, config, name, std::move(events), std::move(props)));
  };
  return specs;
}

// Each snprintf writes two digits and a zero byte that the next pair overwrites: 16 pairs and the
// last zero fill the 33 chars.
std::string Hex(const uint8_t digest[16]) {
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
  return hex;
}

}  // namespace

void AvStandInsRegister() {
  // The initialiser of a local static runs once, so repeated calls register the type a single
  // time.
  static const bool registered = [] {
    IMediaHandlersFactory* factory = HandlersFactoryGet();
    factory->HandlerRegister(SpecsOf<AvHashOutput>(HandlerCategory::kOutputDevice, kAvHashOutputType, "hashing output"));
    return true;
  }();
  (void)registered;
}

// ---- hashing output ----

AvHashOutput::AvHashOutput(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                           std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> props)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(props)) {}

nvbase::NvResult<StreamUnits> AvHashOutput::Init(IContainerScheme::Source, const std::shared_ptr<INode>& initProps,
                                                 const StreamUnits& streams) {
  std::lock_guard lock(mutex_);
  // Hashing is on unless the props turn it off, also when there are no props.
  hash_ = !initProps || initProps->ValueGetConst(NvKey("hash")).value.ToBool(true);
  streams_ = streams;
  for (const auto& stream : streams) {
    const NvStreamInfo* info = stream->StreamInfoGet();
    indexes_[stream->UidsGet().stm_uid.value_or(0)] = info && info->idx ? *info->idx : 0;
  }
  HandlerStateSet(State::Running, "AvHashOutput::Init");
  return StreamUnits{};
}

StreamUnits AvHashOutput::InputStreamsGet(const std::vector<uint64_t>&) const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::error_code AvHashOutput::MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) {
  if (!unit) return {};
  std::unique_lock lock(mutex_);
  if (closed_) {
    ++late_;
    return make_error_code(NvError::NotRunning);
  }
  // Tested before the frame cast, so an end mark counts whatever kind of object carries it.
  if (Flagged(*unit, NvMediaFlags::kEndOfStream)) {
    ++ended_;
    lock.unlock();
    changed_.notify_all();
    return {};
  }
  const auto* frame = dynamic_cast<const IMediaFrame*>(unit.get());
  // A stream announcement may be a clone of a frame, and counting it would add a line for a
  // picture that was not delivered.
  if (!frame || Flagged(*unit, NvMediaFlags::kStreamInfo)) return {};
  ++frames_;
  if (!hash_) return {};
  // Looked up under the lock because operator[] inserts index 0 for an unknown uid.
  const uint32_t index = indexes_[unit->UidsGet().stm_uid.value_or(0)];
  // FrameLine touches no members, so the slow hashing runs unlocked and readers need not wait for
  // it. Meanwhile Frames() can be ahead of the number of lines.
  lock.unlock();
  std::string line = FrameLine(*frame, index);
  lock.lock();
  lines_.push_back(std::move(line));
  return {};
}

// The frame's time in the output's time base: one tick per picture or per sample.
int64_t AvHashOutput::OutputPts(const IMediaFrame& frame) {
  const NvTime* time = frame.TimeGet();
  if (!time || time->ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  const AVRational from = NvRational::OrTimeBase(time->base);
  const NvFormat* format = frame.FormatGet();
  AVRational to = from;
  if (const NvVideoFormat* video = format ? format->VideoConst() : nullptr)
    to = NvRational::ToAVRational(video->frame_rate, true, from);
  else if (const NvAudioFormat* audio = format ? format->AudioConst() : nullptr)
    to = AVRational{1, audio->sample_rate};
  // For audio at 48000 Hz, a time of 3600 in base 1/90000 becomes 3600 * 48000 / 90000 = 1920.
  // Without a format both bases are equal and the time stays as it is.
  return av_rescale_q(time->ts, from, to);
}

// Pictures row by row as wide as each plane's pixels, packed samples as they are.
std::string AvHashOutput::FrameLine(const IMediaFrame& frame, uint32_t index) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  uint64_t size = 0;
  const NvFormat* format = frame.FormatGet();
  if (const NvVideoFormat* video = format ? format->VideoConst() : nullptr) {
    const auto pixelFormat = static_cast<AVPixelFormat>(av_lib::VideoFormatPixFmt(video));
    const std::vector<NvPlaneV> planes = frame.VideoPlanesGet();
    for (size_t p = 0; p < planes.size(); ++p) {
      // The width in bytes without row padding, so the hash doesn't depend on how the buffer is
      // aligned.
      const int bytes = av_image_get_linesize(pixelFormat, video->width, static_cast<int>(p));
      for (int y = 0; y < planes[p].height; ++y)
        av_md5_update(md5, planes[p].data + static_cast<ptrdiff_t>(y) * planes[p].linesize, bytes);
      size += static_cast<uint64_t>(bytes) * planes[p].height;
    }
  } else {
    for (const NvPlaneA& plane : frame.AudioPlanesGet()) {
      av_md5_update(md5, plane.data, plane.size);
      size += plane.size;
    }
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  return std::to_string(index) + "," + std::to_string(OutputPts(frame)) + "," + std::to_string(size) + "," +
         Hex(digest);
}

int64_t AvHashOutput::Close() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter can't miss it between testing its condition and going
    // to sleep.
    closed_ = true;
  }
  changed_.notify_all();
  return MediaHandlerBase::Close();
}

std::vector<std::string> AvHashOutput::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

uint64_t AvHashOutput::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

uint64_t AvHashOutput::LateUnits() const {
  std::lock_guard lock(mutex_);
  return late_;
}

// Without input streams it can't succeed and lasts until the timeout or Close. Close wins even
// when every stream has ended.
bool AvHashOutput::WaitForEnd(int64_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return closed_ || (!streams_.empty() && ended_ >= streams_.size()); }) &&
         !closed_;
}

std::string AvStandInScheme(const std::string& clip, const std::string& output) {
  std::string text = R"({"container_items":[{"name":"in","handler_type":"INPUT","open_url":"CLIP"},
    {"name":"dec","handler_type":"DECODER","wrappers":[{"wrapper_type":"multistream"}],"links":[{"link_source":"in"}]},
    {"name":"out","handler_type":"OUTPUT","links":[{"link_source":"dec"}]}]})";
  // The clip goes in last: its path may itself contain one of the other words, which a later
  // search would find and replace. It is inserted as it stands, so it must already be valid inside
  // a JSON string.
  for (const auto& [word, value] : {std::pair<std::string, std::string>{"INPUT", kAvFileInputType},
                                    {"DECODER", kAvDecoderType}, {"OUTPUT", output}, {"CLIP", clip}})
    text.replace(text.find(word), word.size(), value);
  return text;
}

}  // namespace nvkit::testing

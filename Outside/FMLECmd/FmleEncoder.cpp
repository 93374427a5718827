#include "FmleEncoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace fmle {
namespace {

using corvane::writerffm::WffCodec;
using corvane::writerffm::WffParams;

// The codecs of the profile's formats. FFmpeg has no VP6 encoder: VP6 streams are coded as
// Sorenson Spark, which FLV players and servers take as well.
const WffCodec kH264{"h264", "H.264", "libx264", true, {}};
const WffCodec kSpark{"flv1", "Sorenson Spark", "flv", true, {}};
const WffCodec kMp3{"mp3", "MP3", "libmp3lame", false, {}};
const WffCodec kNellyMoser{"nellymoser", "NellyMoser", "nellymoser", false, {}};

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

Encoder::Encoder(const Profile& profile, std::vector<Destination> destinations) : profile_(profile) {
  for (Destination& d : destinations) {
    auto output = std::make_unique<Output>();
    output->destination = std::move(d);
    outputs_.push_back(std::move(output));
  }
}

Encoder::~Encoder() = default;

WffParams Encoder::ParamsOf(size_t stream) const {
  WffParams p;
  const bool h264 = profile_.videoFormat == eVideoFormat::H264;
  p.video.codec = h264 ? &kH264 : &kSpark;
  p.video.bitrate = std::to_string(profile_.datarates[stream] * 1000);
  const double rate = profile_.frameRate > 0 ? profile_.frameRate : 25.0;
  p.video.gop = static_cast<int>(profile_.keyframeSeconds * rate + 0.5);
  if (h264) {
    p.video.preset = "veryfast";  // a live encoder keeps up with the capture
    // and sends each picture at once: no reordered pictures, whose negative decoding times FLV
    // cannot carry when the streams interleave late
    p.video.tune = "zerolatency";
    p.video.profile = profile_.h264Profile;
  }
  // An interlaced capture is coded field by field unless the profile deinterlaces it.
  p.video.interlace =
      profile_.deinterlace ? corvane::writerffm::eWffInterlace::Progressive : corvane::writerffm::eWffInterlace::Auto;
  if (stream < profile_.outputSizes.size()) {
    p.video.width = profile_.outputSizes[stream].first;
    p.video.height = profile_.outputSizes[stream].second;
  }
  const bool nelly = profile_.audioFormat == eAudioFormat::NellyMoser;
  p.audio.codec = nelly ? &kNellyMoser : &kMp3;
  p.audio.bitrate = std::to_string(profile_.audioKbps * 1000);
  p.audio.sampleRate = profile_.sampleRate;
  p.audio.channels = nelly ? 1 : profile_.channels;
  return p;
}

bool Encoder::Open(const VX_AV_PROPS* video, const VX_AV_PROPS* audio, std::string* error) {
  VX_VID_PROPS videoFormat = video ? video->vidProps : VX_VID_PROPS{};
  if (videoFormat.dblRate <= 0) videoFormat.dblRate = profile_.frameRate;
  const VX_AUD_PROPS audioFormat = audio ? audio->audProps : VX_AUD_PROPS{};
  hasAudio_ = audio != nullptr;
  for (auto& output : outputs_) {
    WffParams params = ParamsOf(output->destination.stream);
    params.muxer = output->destination.muxer;
    const HRESULT hr = output->out.Open(output->destination.url, params, videoFormat, audioFormat);
    if (FAILED(hr)) {
      *error = "cannot open the output " + output->destination.muxer + " (" + Hex(hr) + ")";
      return false;
    }
  }
  return !outputs_.empty();
}

void Encoder::Failed(Output& output, HRESULT hr) {
  output.failed = true;
  if (firstError_.empty()) firstError_ = "an output failed (" + Hex(hr) + ")";
  std::fprintf(stderr, "FMLECmd: the output %s failed (%s)\n", output.destination.muxer.c_str(), Hex(hr).c_str());
}

void Encoder::PictureWrite(const VxVirtualFrame& frame) {
  const auto& h = frame.header;
  // Pictures lost on the way: the one that came stands in for them.
  const uint64_t repeat = 1 + (h.dropped > lostPictures_ ? h.dropped - lostPictures_ : 0);
  lostPictures_ = h.dropped;
  VX_VID_PROPS picture = h.props.vidProps;
  picture.nRowBytes = static_cast<LONG>(h.rowBytes[0]);
  const LONG bytes = static_cast<LONG>(std::min<size_t>(frame.data.size(), LONG_MAX));
  for (auto& output : outputs_) {
    SilenceKeepUp(*output);
    for (uint64_t i = 0; i < repeat && !output->failed; ++i)
      if (const HRESULT hr = output->out.VideoWrite(0, frame.data.data(), bytes, picture); FAILED(hr))
        Failed(*output, hr);
  }
  const LONGLONG length = picture.dblRate > 0 ? std::llround(1e7 / picture.dblRate) : 400000;
  picturesEnd_ = h.time.rtEndTime > h.time.rtStartTime ? h.time.rtEndTime : h.time.rtStartTime + length;
  pictureTimed_ = true;
}

// Sound that starts (again) after silence goes where the pictures of its time are: the two devices'
// records come on their own pipes, and the pictures may have gone ahead. The silence is made up to
// that place, or the sound's first part that falls before it is left out.
void Encoder::SoundPlace(const VxVirtualFrame& frame) {
  if (!pictureTimed_ || outputs_.empty()) return;
  const double offset = static_cast<double>(frame.header.time.rtStartTime - picturesEnd_) / 1e7;
  if (std::abs(offset) > kSoundGapSeconds) return;  // times of another time line
  soundSkipSeconds_ = 0;
  for (auto& output : outputs_) {
    if (output->failed) continue;
    const double missing = output->out.SoundBehind(0) + offset;
    if (missing < 0) soundSkipSeconds_ = std::max(soundSkipSeconds_, -missing);
    if (const HRESULT hr = output->out.SilenceFill(0, offset); FAILED(hr)) Failed(*output, hr);
  }
}

// The bytes at the start of a sound record that fall before its place.
size_t Encoder::SoundSkipBytes(const VxVirtualFrame& frame) {
  const VX_AUD_PROPS& sound = frame.header.props.audProps;
  const size_t block = static_cast<size_t>(sound.nChannels) * (std::abs(sound.nBitsPerSample) / 8);
  if (soundSkipSeconds_ <= 0 || block == 0) return 0;
  const size_t whole = frame.data.size() / block;
  const size_t samples = std::min(whole, static_cast<size_t>(soundSkipSeconds_ * sound.nSamplesPerSec));
  // A record left out whole leaves the rest to the next one.
  soundSkipSeconds_ = samples == whole ? soundSkipSeconds_ - static_cast<double>(samples) / sound.nSamplesPerSec : 0;
  return samples * block;
}

// While the sound device sends nothing (a source without sound yet, or one that lost it) the sound
// track gets silence up to the time of the picture about to be written, so that sound coming with
// that picture or later is in step with it.
void Encoder::SilenceKeepUp(Output& output) {
  if (!hasAudio_ || output.failed) return;
  if (soundFlowing_ && output.out.SoundBehind(0) < kSoundGapSeconds) return;
  soundFlowing_ = false;
  if (const HRESULT hr = output.out.SilenceFill(0); FAILED(hr)) Failed(output, hr);
}

void Encoder::SoundWrite(const VxVirtualFrame& frame) {
  const auto& h = frame.header;
  if (!soundFlowing_) SoundPlace(frame);
  soundFlowing_ = true;
  const uint64_t lost = h.dropped > lostSound_ ? h.dropped - lostSound_ : 0;
  lostSound_ = h.dropped;
  silence_.assign(frame.data.size(), 0);
  const LONG bytes = static_cast<LONG>(frame.data.size());
  const size_t skipped = SoundSkipBytes(frame);
  for (auto& output : outputs_) {
    for (uint64_t i = 0; i < lost && !output->failed; ++i)
      if (const HRESULT hr = output->out.AudioWrite(0, silence_.data(), bytes, h.props.audProps); FAILED(hr))
        Failed(*output, hr);
    if (output->failed || skipped == frame.data.size()) continue;
    if (const HRESULT hr = output->out.AudioWrite(0, frame.data.data() + skipped, bytes - static_cast<LONG>(skipped),
                                                  h.props.audProps);
        FAILED(hr))
      Failed(*output, hr);
  }
}

bool Encoder::Write(const VxVirtualFrame& frame) {
  std::lock_guard guard(lock_);
  if (finished_) return false;
  const VX_AV_PROPS& props = frame.header.props;
  if (frame.header.kind == eVxVirtualKind::Picture && frame.header.planes > 0 && props.vidProps.nWidth > 0)
    PictureWrite(frame);
  if (frame.header.kind == eVxVirtualKind::Sound && hasAudio_ && props.audProps.nChannels > 0 &&
      props.audProps.nSamplesPerSec > 0 && !frame.data.empty())
    SoundWrite(frame);
  for (auto& output : outputs_)
    if (!output->failed) return true;
  return false;
}

bool Encoder::Finish(std::string* error) {
  std::lock_guard guard(lock_);
  finished_ = true;
  for (auto& output : outputs_)
    if (const HRESULT hr = output->out.Finish(); FAILED(hr) && !output->failed) Failed(*output, hr);
  *error = firstError_;
  return firstError_.empty();
}

}  // namespace fmle

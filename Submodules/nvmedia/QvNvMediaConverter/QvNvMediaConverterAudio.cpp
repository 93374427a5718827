// The audio converter of a conversion line.
#include "QvNvMediaConverterAudio.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "Base/VxAudioCalc.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "Base/VxText.h"
#include "ConversionProps.h"
#include "atlbase.h"
#include "nvkit/media/AudioBlock.h"
#include "nvkit/node/NodePath.h"
#include "src/handlers/qv_bridge.win/qv_formats.h"
#include "src/handlers/qv_bridge.win/qv_frame_bridge.h"

namespace nvmediaconv {

namespace {
// Converts audio by pushing each source frame's samples into a stream of the target format and
// pulling blocks of converted samples out again. Init must have built the stream before PutFrame,
// AudioReadToFrame or GetFrame can work; without it they return E_POINTER. Output goes either into
// an existing frame, by that frame's duration, or into a new frame timed by the running sample
// count. Both ways advance the same count, and the end mark set by PutFrame changes how much is
// read and how new frames are flagged. The class takes no lock, so calls on one object must not
// overlap.
constexpr const char* kSource = "Submodules\\nvmedia\\QvNvMediaConverter\\QvNvMediaConverterAudio";

// Channels, bits and rate alike (a zero field equals only zero).
bool IsSameFormat(const VX_AUD_PROPS* a, const VX_AUD_PROPS* b) {
  return a->nChannels == b->nChannels && a->nBitsPerSample == b->nBitsPerSample &&
         a->nSamplesPerSec == b->nSamplesPerSec;
}

// Rounds up to whole bytes and ignores the sign that marks float samples: 20 bits give 27 / 8 = 3
// bytes, -32 gives 39 / 8 = 4.
LONG BytesPerSample(const VX_AUD_PROPS& props) { return (std::abs(props.nBitsPerSample) + 7) / 8; }

// The segment of the video converter's media frame of the same source: the audio joins it.
std::optional<nvkit::NvTime::Segment> SegmentOf(const std::shared_ptr<nvkit::IMediaFrame>& video) {
  // No video frame, or one without a time, gives no segment, and the extraction then runs without
  // one.
  const nvkit::NvTime* time = video ? video->TimeGet() : nullptr;
  if (!time) return std::nullopt;
  return time->seg;
}
}  // namespace

QvNvMediaConverterAudio::QvNvMediaConverterAudio(const VX_AUD_PROPS& target, CoXMLNode* node) { Init(target, node); }

QvNvMediaConverterAudio::~QvNvMediaConverterAudio() {
  Reset();
  last_.reset();
  stream_.reset();
}

void QvNvMediaConverterAudio::Init(const VX_AUD_PROPS& target, CoXMLNode* node) {
  // The frame path calls Init for every frame, so this early return is what keeps buffered audio
  // from being thrown away. It also means that the settings node is read only when a stream is
  // built, not on each call.
  if (IsSameFormat(&target, &target_)) return;
  Reset();
  if (!AudioRequested(target)) return;
  const nvkit::NvAudioFormat formatAudio = nvkit::AudioFormatFromQv(target);
  if (!VX_CHECK_TEXT_AT(kSource, nvkit::NvAudioFormat::IsValid(&formatAudio), "nvkit::nvformat::IsValid(&formatAudio)"))
    return;
  std::unique_ptr<nvkit::IAudioStream> stream = nvkit::AudioStream::Create(formatAudio, 0);
  if (const std::shared_ptr<nvkit::INode> options = JsonSettingGet(node, u"nvmedia_conversion_props")) {
    nvkit::NvKeyPath path = nvkit::NvKeyPath::FromText("av_filter_graph_desc_out");
    // The filter text is optional: without the JSON setting, or with an empty value in it, the
    // stream is left without a filter.
    const std::string text = nvkit::NodeValueGetAtPath(options, path).value.ToString(std::string());
    if (!text.empty()) stream->FilterSet(nvkit::AudioFilterSpec{std::nullopt, text});
  }
  stream_ = std::move(stream);
  // Recorded only once the stream exists, since the comparison at the top of Init takes an equal
  // target as a sign that there is nothing to build.
  if (stream_) target_ = target;
}

void QvNvMediaConverterAudio::Reset() {
  if (stream_) {
    stream_->Reset(std::nullopt);
    stream_.reset();
  }
  samplesOut_ = 0;
  eos_ = false;
  last_.reset();
}

HRESULT QvNvMediaConverterAudio::PutFrame(IQvFrame* source, const std::shared_ptr<nvkit::IMediaFrame>& video) {
  if (!VX_CHECK_TEXT_AT(kSource, stream_ != nullptr, "m_upAudioStream")) return E_POINTER;
  if (!source) return S_FALSE;
  WCHAR text[512];
  // The previous media frame serves as the template for this one, and the video frame's segment is
  // passed along so that both parts of a source share it.
  auto rMediaFrame = nvkit::ExtractAudio(source, last_, 0, SegmentOf(video));
  if (!VX_CHECK_TEXT_AT(kSource, rMediaFrame.HasValue(), "!rMediaFrame.HasError()")) {
    VX_TRACE_AT(kSource, eVxLL_Error, "QvNvMediaConverterAudio::PutFrame", u"nvkit::ExtractAudio(%s) error_code=%d",
                FrameToStr(source, text), rMediaFrame.Error().value());
    return HrFromError(rMediaFrame.Error());
  }
  last_ = rMediaFrame.Value();
  auto block = nvkit::NvAudioBlock::FromFrame(last_);
  if (!block) {
    VX_TRACE_AT(kSource, eVxLL_Error, "QvNvMediaConverterAudio::PutFrame", u"nvkit::FromMediaFrame(%s) error_code=%d",
                FrameToStr(source, text), block.Error().value());
    return HrFromError(block.Error());
  }
  if (auto written = stream_->WriteFrame(block.Value().get(), 0); !written) {
    VX_TRACE_AT(kSource, eVxLL_Error, "QvNvMediaConverterAudio::PutFrame",
                u"nvkit::AudioStream::WriteFrame(%s) error_code=%d", FrameToStr(source, text), written.Error().value());
    return HrFromError(written.Error());
  }
  VX_TIME time{};
  source->QvTimeGet(&time);
  // Writing a null block tells the stream that no more input follows. The end mark is set only
  // after the stream has accepted that, because from then on AudioReadToFrame asks for all
  // available samples instead of one frame's duration.
  if (time.eFFlags & eQvF_Last) {
    auto ended = stream_->WriteFrame(nullptr, 0);
    if (!ended) {
      VX_TRACE_AT(kSource, eVxLL_Error, "QvNvMediaConverterAudio::PutFrame",
                  u"nvkit::AudioStream::WriteFrame(nullptr) error_code=%d", ended.Error().value());
      return HrFromError(ended.Error());
    }
    eos_ = true;
  }
  return S_OK;
}

// Needs a frame whose audio format and size are already set, since it writes into the channel
// buffers the frame hands out. The loop stops at the smaller of the channel count and the number
// of planes.
HRESULT QvNvMediaConverterAudio::ChannelsCopy(IQvFrame* frame, const nvkit::NvAudioBlock& block,
                                              const VX_AUD_PROPS& props) {
  const LONG perChannel = static_cast<LONG>(block.samples * BytesPerSample(props));
  for (size_t i = 0; i < static_cast<size_t>(props.nChannels) && i < block.planes.size(); ++i) {
    LONGLONG address = 0;
    LONG cbAudio = 0;
    const HRESULT hr = frame->QvAudioChannelGetBytes(static_cast<LONG>(i), &address, &cbAudio, FALSE);
    if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)")) return hr;
    VX_ASSERT_TEXT_AT(kSource, cbAudio == perChannel, "cbAudio == cbConvertedBytesPerChannel");
    // Bounded by both sizes, so a buffer that differs from the expected size is neither overrun
    // nor filled from beyond the block's data.
    std::memcpy(reinterpret_cast<void*>(address), block.planes[i], std::min(cbAudio, perChannel));
  }
  // The channel buffers were written directly, so the frame has to rebuild its interleaved audio
  // from them.
  return frame->QvAudioChannelsUpdate();
}

HRESULT QvNvMediaConverterAudio::AudioReadToFrame(IQvFrame* frame) {
  if (!VX_CHECK_TEXT_AT(kSource, frame, "_pFrame")) return E_INVALIDARG;
  if (!stream_) return E_POINTER;
  VX_TIME time{};
  frame->QvTimeGet(&time);
  const nvkit::AudioStreamStatus status = stream_->StatusGet();
  int64_t count = status.available_samples;
  // Times are in units of 100 ns: a 40 ms frame lasts 400000 units, which at 48000 Hz gives 48000
  // * 400000 / 1e7 = 1920 samples. Fractions are rounded to the nearest sample.
  if (!eos_)
    count = AudioRequested(target_) ? std::llround(static_cast<double>(target_.nSamplesPerSec) *
                                                   static_cast<double>(time.rtEndTime - time.rtStartTime) / 1e7)
                                    : 0;
  VX_ASSERT_TEXT_AT(kSource, !eos_ || status.delayed_samples == 0, "!m_bEOS || status.delayed_samples == 0");
  auto read = stream_->ReadFrame(count, 0);
  if (!read || !read.Value()) {
    WCHAR text[512];
    VX_TRACE_AT(kSource, eVxLL_Error, "QvNvMediaConverterAudio::AudioReadToFrame",
                u"nvkit::AudioStream::ReadFrame(%s) error_code=%d", FrameToStr(frame, text), read.Error().value());
    // A read can also come back without an error and without a block; there is no code to convert
    // then, so the result is E_FAIL.
    return read.KindGet() == decltype(read)::Kind::kError ? HrFromError(read.Error()) : E_FAIL;
  }
  const nvkit::NvAudioBlock& block = *read.Value();
  nvkit::QvAudioResult converted = nvkit::AudioFormatToQv(&block.format);
  VX_AUD_PROPS props = converted.props;
  if (!VX_CHECK_TEXT_AT(kSource, IsSameFormat(&target_, &props), "IsSameFormat(&m_props, &audProps)")) return E_NOTIMPL;
  const LONG bytes = static_cast<LONG>(AudSamplesToBytes(&props, block.samples));
  HRESULT hr;
  // Separate planes cannot be handed over as one buffer, so the frame first gets format and size
  // with no data and is then filled channel by channel. A single planar channel has the same
  // layout as interleaved audio and takes the direct way.
  if (converted.planar && props.nChannels > 1) {
    hr = frame->QvAudioSet(&props, bytes, 0);
    if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)")) return hr;
    hr = ChannelsCopy(frame, block, props);
    if (FAILED(hr)) return hr;
  } else {
    hr = frame->QvAudioSet(&props, bytes, reinterpret_cast<LONGLONG>(block.planes.empty() ? nullptr : block.planes[0]));
    if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)")) return hr;
  }
  samplesOut_ += static_cast<uint64_t>(block.samples);
  return S_OK;
}

HRESULT QvNvMediaConverterAudio::GetFrame(IQvFrame** out) {
  if (!stream_) return E_POINTER;
  auto read = stream_->ReadFrame(0, 0);
  if (!read || !read.Value()) {
    VX_TRACE_AT(kSource, eVxLL_Error, "QvNvMediaConverterAudio::GetFrame", u"nvkit::AudioStream::ReadFrame() error_code=%d",
                read.Error().value());
    return read.KindGet() == decltype(read)::Kind::kError ? HrFromError(read.Error()) : E_FAIL;
  }
  const nvkit::NvAudioBlock& block = *read.Value();
  const nvkit::QvAudioResult converted = nvkit::AudioFormatToQv(&block.format);
  VX_AV_PROPS props{};
  props.audProps = converted.props;
  const bool channelCopy = converted.planar && props.audProps.nChannels > 1;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  CComPtr<IUnknown> made;
  // A zero address creates the frame without sample data; ChannelsCopy fills it afterwards.
  const LONGLONG audio = channelCopy || block.planes.empty() ? 0 : reinterpret_cast<LONGLONG>(block.planes[0]);
  HRESULT hr = factory->QvFrameCreateFromMem(&props, 0, static_cast<LONG>(block.samples), audio, &made, nullptr);
  CComQIPtr<IQvFrame> cpQvFrame(made);
  if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr) && cpQvFrame, "(((HRESULT)(hr)) >= 0) && cpQvFrame"))
    return FAILED(hr) ? hr : E_UNEXPECTED;
  if (channelCopy && FAILED(hr = ChannelsCopy(cpQvFrame, block, props.audProps))) return hr;
  VX_TIME time{};
  // The count still excludes this block, so it marks the block's start. With 48000 samples handed
  // out at 48 kHz, a block of 960 covers 1.00 s to 1.02 s. These times start at zero; the frame
  // path adds its time base later.
  time.rtStartTime = AudSamplesToTime(&target_, static_cast<LONGLONG>(samplesOut_));
  time.rtEndTime = AudSamplesToTime(&target_, static_cast<LONGLONG>(samplesOut_ + block.samples));
  // The first block since a reset is flagged as a break, and blocks read after the end mark as
  // last.
  time.eFFlags = static_cast<eVxFrameFlags>((samplesOut_ == 0 ? eQvF_Break : 0) | (eos_ ? eQvF_Last : 0));
  cpQvFrame->QvTimeSet(&time);
  samplesOut_ += static_cast<uint64_t>(block.samples);
  return cpQvFrame.QueryInterface(out);
}

void QvNvMediaConverterAudio::StatGet(CoXMLNode* node) const {
  if (!VX_CHECK_TEXT_AT(kSource, node, "_pXmlStatNode")) return;
  XMLNodePtr held;
  held.Set(node);
  AudPropsToXML(held, &target_);
  StatSet(node, u"samples_out", std::to_string(samplesOut_));
  // Format and sample count are written even without a stream; the values below come from the
  // stream itself.
  if (!stream_) return;
  const nvkit::AudioStreamStatus status = stream_->StatusGet();
  StatSet(node, u"delayed_samples", std::to_string(status.delayed_samples));
  StatSet(node, u"available_samples", std::to_string(status.available_samples));
  StatSet(node, u"head_timestamp", std::to_string(status.head_timestamp));
  StatSet(node, u"is_eos_received", status.is_eos_received ? "1" : "0");
  StatSet(node, u"stream_format", nvkit::NvAudioFormat::ToString(stream_->FormatGet()));
}

}  // namespace nvmediaconv

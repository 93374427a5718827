// The filter plug-ins over libavfilter.
#include "VxFilterFFM.h"

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "XML/XMLProps.h"
#include "win/utf.h"

namespace corvane::filterffm {
namespace {

// Feeds a media object's frames to a libavfilter graph and gives the filtered picture or sound
// back in new frames. Receive branches to pictures or sound; both paths have Prepare keep or
// rebuild the graph, wrap the frame's memory as an AVFrame, push it and drain the sink. The graph
// lasts from call to call, so filters that look at several frames keep their state until the
// description or the input's key changes. A second picture made from one input waits in m_held for
// a Receive without a frame.
constexpr const char* kSource = "Platform\\Corvane\\FilterFFM\\VxFilterFFM";
// A start time of this value means the frame has none; the wrappers turn it into AV_NOPTS_VALUE.
constexpr LONGLONG kTimeNone = static_cast<LONGLONG>(0x8000000000000000ull);

using fileffm::FFMFrameNew;
using fileffm::FFMFramePtr;

// The filter's time base: 100-ns units.
constexpr AVRational kTimeBase{1, 10000000};

// av_d2q looks for a fraction with terms up to 1001000, enough to hit broadcast rates exactly:
// 30000.0 / 1001 gives "30000/1001", 25.0 gives "25/1". A rate of zero or less counts as 25.
std::string RateText(double rate) {
  const AVRational q = av_d2q(rate > 0 ? rate : 25.0, 1001000);
  return std::to_string(q.num) + "/" + std::to_string(q.den);
}

// ---- video ----

// The picture of a frame as an AVFrame over the frame's own memory.
bool WrapPicture(const VX_VID_PROPS& props, const QV_VID_PTR& planes, AVPixelFormat pix, const VX_TIME& time,
                 AVFrame* out) {
  // `out` gets no buffer reference, so it is valid only while the source frame's memory is. That
  // is why ReceiveVideo hands the frame to PushPicture as the owner.
  out->format = pix;
  out->width = props.nWidth;
  // The height may be negative, while libavfilter wants a row count: -1080 becomes 1080. The row
  // steps are taken over as they are.
  out->height = props.nHeight < 0 ? -props.nHeight : props.nHeight;
  for (int i = 0; i < 4 && planes.lpVideoPlanes[i]; ++i) {
    out->data[i] = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(planes.lpVideoPlanes[i]));
    out->linesize[i] = planes.cbVideoRowBytes[i];
  }
  // The scan travels with each picture, where deinterlacing filters read it; VideoSourceArgs does
  // not carry it.
  out->interlaced_frame = props.eInterlace == eVxI_Field1First || props.eInterlace == eVxI_Field2First;
  out->top_field_first = props.eInterlace == eVxI_Field1First;
  out->pts = time.rtStartTime == kTimeNone ? AV_NOPTS_VALUE : time.rtStartTime;
  return out->data[0] != nullptr && out->width > 0 && out->height > 0;
}

// The key holds more than the source's arguments do: a change of scan or of the height's sign also
// rebuilds the graph, which drops the pictures its filters still held.
std::string VideoKey(const VX_VID_PROPS& p, AVPixelFormat pix) {
  return std::to_string(p.nWidth) + "x" + std::to_string(p.nHeight) + ":" + std::to_string(pix) + ":" +
         RateText(p.dblRate) + ":" + std::to_string(p.eInterlace);
}

std::string VideoSourceArgs(const VX_VID_PROPS& p, AVPixelFormat pix) {
  const int height = p.nHeight < 0 ? -p.nHeight : p.nHeight;
  // The time base equals the unit of rtStartTime, so pts need no scaling: at 25 frames a second,
  // neighbouring pictures are 400000 units apart.
  return "video_size=" + std::to_string(p.nWidth) + "x" + std::to_string(height) + ":pix_fmt=" +
         std::to_string(pix) + ":time_base=1/10000000:pixel_aspect=1/1:frame_rate=" + RateText(p.dblRate);
}

// ---- audio ----

// The sample format that carries audio of these bits (24-bit samples travel as 32-bit ones).
AVSampleFormat SampleFormatOf(LONG bits) {
  // libavutil has no 24-bit sample format, hence the 32-bit carrier. -32 stands for floating
  // point. Other depths, such as 8, give NONE, which ReceiveAudio refuses.
  switch (bits) {
    case 16: return AV_SAMPLE_FMT_S16;
    case 24:
    case 32: return AV_SAMPLE_FMT_S32;
    case -32: return AV_SAMPLE_FMT_FLT;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

// Interleaved samples held elsewhere as an AVFrame over that memory.
void WrapSound(const VX_AUD_PROPS& audio, AVSampleFormat format, const BYTE* data, LONG samples, const VX_TIME& time,
               AVFrame* out) {
  out->format = format;
  out->sample_rate = audio.nSamplesPerSec;
  out->nb_samples = samples;
  av_channel_layout_default(&out->ch_layout, audio.nChannels);
  // Interleaved sound is one plane whatever the channel count: 480 stereo samples of 16 bits make
  // a line of 480 * 2 * 2 = 1920 bytes. No buffer is attached, so the graph's Push copies the
  // samples.
  out->data[0] = const_cast<uint8_t*>(data);
  out->extended_data = out->data;
  out->linesize[0] = samples * audio.nChannels * av_get_bytes_per_sample(format);
  out->pts = time.rtStartTime == kTimeNone ? AV_NOPTS_VALUE : time.rtStartTime;
}

std::string AudioSourceArgs(const VX_AUD_PROPS& a, AVSampleFormat format) {
  std::string args = "time_base=1/10000000:sample_rate=" + std::to_string(a.nSamplesPerSec) +
                     ":sample_fmt=" + av_get_sample_fmt_name(format);
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, a.nChannels);
  char text[128] = {};
  // A channel count with a native default layout goes by its name, so two channels give
  // ":channel_layout=stereo". Otherwise the bare count is passed.
  if (layout.order == AV_CHANNEL_ORDER_NATIVE && av_channel_layout_describe(&layout, text, sizeof(text)) > 0)
    args += std::string(":channel_layout=") + text;
  else
    args += ":channels=" + std::to_string(a.nChannels);
  av_channel_layout_uninit(&layout);
  return args;
}

// Up to two pictures of the sink; the rest are dropped (a host collects two outputs of one input).
std::vector<FFMFramePtr> TakePictures(CFFMGraph& graph) {
  std::vector<FFMFramePtr> pictures;
  // The limit matches the two-entry array in ReceiveVideo. An empty sink and a failed pull both
  // end the loop.
  while (pictures.size() < 2) {
    FFMFramePtr out = FFMFrameNew();
    if (!out || graph.Pull(out.get()) != S_OK) break;
    pictures.push_back(std::move(out));
  }
  // Pictures left in the sink would come out as results of the next input, so it is emptied here.
  for (FFMFramePtr rest = FFMFrameNew(); rest && graph.Pull(rest.get()) == S_OK; av_frame_unref(rest.get())) {
  }
  return pictures;
}

// Everything the sink holds now, as one block of interleaved samples; `out` takes its channels and
// rate.
std::vector<BYTE> TakeSound(CFFMGraph& graph, AVSampleFormat format, VX_AUD_PROPS* out) {
  // The sink delivers the interleaved format set in Prepare, so data[0] holds all channels: 1024
  // stereo samples of 32 bits add 1024 * 2 * 4 = 8192 bytes. With no block in the sink, `out`
  // stays as it was.
  std::vector<BYTE> sound;
  for (FFMFramePtr block = FFMFrameNew(); block && graph.Pull(block.get()) == S_OK; av_frame_unref(block.get())) {
    out->nChannels = block->ch_layout.nb_channels;
    out->nSamplesPerSec = block->sample_rate;
    const size_t size = static_cast<size_t>(block->nb_samples) * static_cast<size_t>(out->nChannels) *
                        static_cast<size_t>(av_get_bytes_per_sample(format));
    sound.insert(sound.end(), block->data[0], block->data[0] + size);
  }
  return sound;
}

// A copy of the frame (its picture by reference) that carries the filtered sound.
HRESULT AudioOutput(IQvFrame* frame, VX_AUD_PROPS audio, std::vector<BYTE>& sound, IUnknown** result) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED
  CComPtr<IUnknown> copy;
  HRESULT hr = factory->QvFrameClone(frame, &copy, eQvC_Reference, eQvCC_Default);
  CComQIPtr<IQvFrame> qv(copy);
  // A failure of the clone itself is reported first; a clone without the frame interface gives
  // E_NOINTERFACE. `result` is set after the sound is in place, so a failure leaves it untouched.
  if (FAILED(hr) || !qv) return FAILED(hr) ? hr : E_NOINTERFACE;
  hr = qv->QvAudioSet(&audio, static_cast<LONG>(sound.size()),
                      static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(sound.data())));
  if (FAILED(hr)) return hr;
  *result = copy.Detach();
  return S_OK;
}

}  // namespace

// ---- the core ----

HRESULT CFFMFilterCore::Prepare(const std::string& description, const std::string& inputKey,
                                const std::string& sourceArgs, int sinkFormat, std::string* error) {
  // Rebuilding would lose the filters' state, so the graph is kept while both texts match.
  if (m_graph.Ready() && description == m_description && inputKey == m_inputKey) return S_OK;
  // The old state is dropped before anything can fail. After a failure the graph is not ready, so
  // the next frame tries again instead of running through the former filters.
  m_description.clear();
  m_inputKey.clear();
  m_graph.Reset();
  std::string refused;
  // This comes before Configure because parsing a description already creates and initialises its
  // filters.
  if (FilterDescriptionCheck(description, &refused) != S_OK) {
    *error = "filter \"" + refused + "\" is refused: it opens files, devices or the network or loads code";
    return E_ACCESSDENIED;
  }
  const HRESULT hr = m_graph.Configure(m_video, description, sourceArgs, sinkFormat, error);
  if (FAILED(hr)) return hr;
  m_description = description;
  m_inputKey = inputKey;
  return S_OK;
}

HRESULT CFFMFilterCore::Receive(const std::string& description, IUnknown* frame, IUnknown** result,
                                std::string* error) {
  // A null frame asks for output without giving input. S_FALSE means nothing is waiting.
  if (!frame) {
    // The second output of the last input.
    if (m_held.empty()) return S_FALSE;
    *result = m_held.front().Detach();
    m_held.pop_front();
    return S_OK;
  }
  // A second output that was not collected before the next input is discarded.
  m_held.clear();
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return E_NOINTERFACE;
  return m_video ? ReceiveVideo(description, qv, result, error) : ReceiveAudio(description, qv, result, error);
}

HRESULT CFFMFilterCore::ReceiveVideo(const std::string& description, IQvFrame* frame, IUnknown** result,
                                     std::string* error) {
  VX_AV_PROPS props{};
  LONG samples = 0;
  HRESULT hr = frame->QvAVPropsGet(&props, &samples);
  if (FAILED(hr)) return hr;
  QV_VID_PTR planes{};
  const AVPixelFormat pix = fileffm::PixelFormatOf(props.vidProps.fccType);
  if (pix == AV_PIX_FMT_NONE || frame->QvVideoGetBytesEx(&planes) != S_OK) {
    *error = "the picture's format cannot be filtered";
    return E_NOTIMPL;
  }
  // The sink is given the input's own pixel format, so filters may work in another one and the
  // result still comes back in the input's.
  hr = Prepare(description, VideoKey(props.vidProps, pix), VideoSourceArgs(props.vidProps, pix), pix, error);
  if (FAILED(hr)) return hr;

  VX_TIME time{};
  frame->QvTimeGet(&time);
  FFMFramePtr in = FFMFrameNew();
  if (!in || !WrapPicture(props.vidProps, planes, pix, time, in.get())) return E_OUTOFMEMORY;
  // A filter may keep the picture beyond this call, for example to compare it with the next one.
  // The frame passed as owner then stays referenced until the filter lets go.
  hr = m_graph.PushPicture(in.get(), frame);
  if (FAILED(hr)) return hr;
  std::vector<FFMFramePtr> pictures = TakePictures(m_graph);
  // Empty is no error: a filter that needs later pictures first gives nothing.
  if (pictures.empty()) return S_FALSE;
  const AVFrame* taken[2] = {pictures[0].get(), pictures.size() > 1 ? pictures[1].get() : nullptr};
  return VideoOutputs(frame, props, samples, time, taken, static_cast<int>(pictures.size()), result);
}

HRESULT CFFMFilterCore::VideoOutputs(IQvFrame* frame, const VX_AV_PROPS& props, LONG samples, const VX_TIME& time,
                                     const AVFrame* const* pictures, int count, IUnknown** result) {
  // The input's sound, shared out between the outputs at sample boundaries.
  LONG audioBytes = 0;
  LONGLONG audioAddress = 0;
  if (props.audProps.nChannels <= 0 || frame->QvAudioGetBytes(&audioBytes, &audioAddress) != S_OK) samples = 0;
  const BYTE* sound = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(audioAddress));
  // Bytes of one sample over all channels: 6404 bytes for 1601 samples make 4, as in 16-bit
  // stereo.
  const int sampleBytes = samples > 0 ? audioBytes / samples : 0;
  int first = 0;
  for (int i = 0; i < count; ++i) {
    // The last output takes the remainder, so no sample is lost to rounding: 1601 samples over two
    // outputs give 800 and 801, the second starting at byte 800 * 4 = 3200.
    const int share = i + 1 < count ? samples / count : samples - first;
    VX_VID_PROPS target{};
    target.fccType = props.vidProps.fccType;
    CComPtr<IQvFrame> made;
    // Two pictures from one input double the rate, 25 to 50, and each carries half the sound.
    const HRESULT hr = m_maker.Make(pictures[i], props.vidProps.dblRate * count, eVxI_Default,
                                    target, samples > 0 ? &props.audProps : nullptr, share,
                                    sound ? sound + static_cast<ptrdiff_t>(first) * sampleBytes : nullptr, time, &made);
    if (FAILED(hr)) return hr;
    first += share;
    if (i == 0)
      *result = made.Detach();
    else
      m_held.emplace_back(made.p);
  }
  return S_OK;
}

HRESULT CFFMFilterCore::ReceiveAudio(const std::string& description, IQvFrame* frame, IUnknown** result,
                                     std::string* error) {
  VX_AV_PROPS props{};
  LONG samples = 0;
  HRESULT hr = frame->QvAVPropsGet(&props, &samples);
  if (FAILED(hr)) return hr;
  LONG bytes = 0;
  LONGLONG address = 0;
  const VX_AUD_PROPS audio = props.audProps;
  if (audio.nChannels <= 0 || samples <= 0 || frame->QvAudioGetBytes(&bytes, &address) != S_OK || !address)
    return S_FALSE;  // nothing to filter
  const AVSampleFormat format = SampleFormatOf(audio.nBitsPerSample);
  if (format == AV_SAMPLE_FMT_NONE) {
    *error = "audio of " + std::to_string(audio.nBitsPerSample) + " bits cannot be filtered";
    return E_NOTIMPL;
  }
  // The bits are in the key although 24 and 32 share a sample format, so a change between them
  // rebuilds the graph.
  const std::string key = std::to_string(audio.nChannels) + ":" + std::to_string(audio.nSamplesPerSec) + ":" +
                          std::to_string(audio.nBitsPerSample);
  hr = Prepare(description, key, AudioSourceArgs(audio, format), format, error);
  if (FAILED(hr)) return hr;

  const BYTE* data = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
  std::vector<BYTE> unpacked;
  // WrapSound points into `unpacked`, so the vector has to live until Push has returned. 480
  // stereo samples are 960 values: 2880 bytes come in and 3840 go to the filter.
  if (audio.nBitsPerSample == 24) {
    const size_t values = static_cast<size_t>(samples) * static_cast<size_t>(audio.nChannels);
    unpacked.resize(values * 4);
    Unpack24(data, values, unpacked.data());
    data = unpacked.data();
  }
  VX_TIME time{};
  frame->QvTimeGet(&time);
  FFMFramePtr in = FFMFrameNew();
  if (!in) return E_OUTOFMEMORY;
  WrapSound(audio, format, data, samples, time, in.get());
  hr = m_graph.Push(in.get());
  if (FAILED(hr)) return hr;

  // The depth stays the input's, as the sink delivers the same sample format; TakeSound replaces
  // channels and rate, which a filter may change.
  VX_AUD_PROPS outAudio = audio;
  std::vector<BYTE> sound = TakeSound(m_graph, format, &outAudio);
  // The filter may hold back all it got until it has enough for a block.
  if (sound.empty()) return S_FALSE;
  if (audio.nBitsPerSample == 24) {
    const size_t values = sound.size() / 4;
    // Packing goes over the same buffer, since 3 bytes a value fit where 4 were; the resize then
    // cuts the tail, 3840 bytes to 2880 for 960 values.
    Pack24(sound.data(), values, sound.data());
    sound.resize(values * 3);
  }
  // The split set for the input's channels is not carried over to another channel count, as after
  // a mix from stereo to mono.
  if (outAudio.nChannels != audio.nChannels) outAudio.nTrackSplitBits = 0;
  return AudioOutput(frame, outAudio, sound, result);
}

// ---- the objects ----

template <class T, bool kVideo>
std::string CVxFFMFilterT<T, kVideo>::Description() {
  // The lock covers just the reading of the property; conversion and trimming work on the local
  // copy. Leading blanks are cut and trailing ones stay; a text of blanks alone becomes empty.
  CComBSTR text;
  {
    CRWSynchroLock lock(this->m_lockProps, false);
    XMLParse::PropsGetStr(this->m_pXMLProps, T::kDescriptionKey, text);
  }
  std::string out = corvane::win::ToUtf8(text.m_str);
  const size_t begin = out.find_first_not_of(" \t\r\n");
  return begin == std::string::npos ? std::string() : out.substr(begin);
}

template <class T, bool kVideo>
void CVxFFMFilterT<T, kVideo>::ErrorNote(const std::string& description, HRESULT hr, const std::string& error) {
  // The lock is exclusive because the properties are written here; m_failedFor changes under it
  // too.
  CRWSynchroLock lock(this->m_lockProps, true);
  // S_FALSE counts as success, so a filter that is still gathering input clears an earlier error
  // as well. The property is removed only if a failure was noted here.
  if (SUCCEEDED(hr)) {
    if (!m_failedFor.empty()) XMLParse::PropsRemove(this->m_pXMLProps, u"error");
    m_failedFor.clear();
    return;
  }
  // A failing description would otherwise be logged again with every frame. A success in between
  // clears m_failedFor, so a later failure is told anew.
  if (description == m_failedFor) return;
  m_failedFor = description;
  const std::u16string text = corvane::win::ToUtf16(error.empty() ? "the frame cannot be filtered" : error);
  XMLParse::PropsStringSet(this->m_pXMLProps, u"error", text.c_str(), true, false);
  VX_TRACE_AT(kSource, eVxLL_Error, "CVxFFMFilterT::OnMediaReceive", u"###Err### %ws(%08X) %ws FAILED hr=%08X",
              T::kDescriptionKey, this, text.c_str(), hr);
}

// The member templates are defined in this source file, so other sources link against these two
// instantiations. A further filter class needs its own line here.
template class CVxFFMFilterT<CVxAudioFFM, false>;
template class CVxFFMFilterT<CVxFilterFFM, true>;

}  // namespace corvane::filterffm

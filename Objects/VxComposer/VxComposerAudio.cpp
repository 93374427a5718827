// The composer's sound: each output frame carries one frame's worth of its inputs' audio, every
// stream at the gain of the active scene's "video" elements that show it ("audio_gain" in dB, else
// following the element's opacity), added track by track into the output's tracks.
#include <cmath>

#include "Audio/VxChannelBits.h"
#include "Base/VxLog.h"
#include "CoVxComposer.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxComposerAudio.cpp";
using VxScenes::CoElement;
using VxScenes::ElementPtr;

UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// The "video" elements below `node`, not within a "view".
void VideoElementsCollect(CoElement* node, std::vector<ElementPtr>& found) {
  for (int i = 0; i < node->ChildCount(); ++i) {
    const ElementPtr child = node->ElementChildAt(i);
    if (child.IsEmpty() || child.Peek()->ElementTypeIs(u"view")) continue;
    if (child.Peek()->ElementTypeIs(u"video")) found.push_back(child);
    VideoElementsCollect(child.Peek(), found);
  }
}

// Whether the element shows the stream `id` at position `index`: by "stream_id" when it has one,
// else by "stream_idx" (0 when absent).
bool ShowsStream(CoElement* element, const std::u16string& id, LONG index) {
  CComBSTR named;
  element->ElementStringGet(u"stream_id", named);
  if (named.Length()) return _wcsicmp(named.m_str, id.c_str()) == 0;
  return static_cast<LONG>(element->ElementDoubleGet(u"stream_idx", 0)) == index;
}

// The element's part of its stream's gain at scene time `t`: 10^(dB / 20), times its alpha unless it
// sets "audio_gain" itself; 0 when it does not count (hidden without a gain of its own).
double ElementGain(CoElement* element, double t, double rate) {
  CComBSTR own;
  element->ElementStringGet(u"audio_gain", own);
  const bool explicitGain = own.Length() > 0;
  if (!explicitGain && !element->ElementIsShown()) return 0;
  const double gain = std::pow(10.0, element->ElementValueAt(u"audio_gain", 0, t, 0, rate) / 20);
  return explicitGain ? gain : gain * element->ElementValueAt(u"alpha", 1.0, t, 0, rate);
}
}  // namespace

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::StreamGainsSet(double t, double rate, std::vector<INT>& layout) {
  std::vector<ElementPtr> elements;
  if (const ElementPtr scene = Self()->ActiveSceneGet_I(); !scene.IsEmpty()) VideoElementsCollect(scene.Peek(), elements);
  CRWSynchroLock lock(m_lockStreams, false);
  for (size_t i = 0; i < m_deqStreams.size(); ++i) {
    const Entry& entry = m_deqStreams[i];
    if (entry.item.IsEmpty() || !entry.item.Peek()->Inner()) continue;
    double gain = 0;
    for (const ElementPtr& element : elements)
      if (ShowsStream(element.Peek(), entry.id, static_cast<LONG>(i))) gain += ElementGain(element.Peek(), t, rate);
    const CAutoObj<VxComposerStream> stream = ItemStreamGet(entry.item, false);
    if (stream.IsEmpty()) continue;
    stream.Peek()->m_dblGain = gain;
    stream.Peek()->m_dblGainStep = 0;
    stream.Peek()->AudioMix(layout, nullptr, nullptr, nullptr);
  }
}

// The samples between the start and the stop of the output time at `rate`, counted from time 0 so
// that frames of any length add up without drift; a frame shorter than 1 ms counts as 1/29.97 s.
template <class T, class TItem, class TFile, class TElement>
LONG IVxComposerImpl<T, TItem, TFile, TElement>::SamplesNeeded(const VX_TIME& time, LONG rate) {
  LONGLONG start = time.rtStartTime, stop = time.rtEndTime;
  if (stop - start < 10000) stop = start + 333667;
  const auto at = [rate](LONGLONG t) { return static_cast<LONGLONG>(std::llround(static_cast<double>(t) * rate / 1e7)); };
  const LONG need = static_cast<LONG>(at(stop) - at(start));
  VX_ASSERT_TEXT_AT(kSource, need < 20000, "lSamplesOut < 20000");
  return std::clamp<LONG>(need, 0, 19999);
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::DoMixing_Audio(VX_AUD_PROPS* props, const VX_TIME& time,
                                                                  LONG* samples, const BYTE** buffer) {
  if (VX_ASSERT_TEXT_AT(kSource, props && samples && buffer, "_pAudProps && _pcbAudioOut && _ppbAudioOut") != 1)
    return E_POINTER;
  *samples = 0;
  *buffer = nullptr;
  if (props->nChannels < 0) return S_FALSE;
  m_perfAudio.Begin();
  const double field = this->FieldDurationGet();
  const double t = this->SceneTimeGet(-1);
  const double rate = field > 0 ? 1e7 / field : 25;
  std::vector<INT> layout;
  StreamGainsSet(t, rate, layout);
  if (!layout.empty()) {
    CSimpleArray<INT> sizes;
    INT channels = 0;
    for (INT size : layout) {
      sizes.Add(size);
      channels += size;
    }
    props->nChannels = channels;
    props->nTrackSplitBits = 0;
    SplitBits_FromTrackSizes(sizes, &props->nTrackSplitBits);
  }
  if (props->nChannels == 0) props->nChannels = 2;
  if (props->nBitsPerSample == 0) props->nBitsPerSample = 16;
  if (props->nSamplesPerSec == 0) props->nSamplesPerSec = 48000;
  const LONG need = SamplesNeeded(time, props->nSamplesPerSec);
  m_audioOut.Clear(true);
  m_audioOut.FormatSet(props);
  const std::vector<BYTE> silence(static_cast<size_t>(m_audioOut.BytesNeeded(props, need)), 0);
  m_audioOut.PutAudio(props, silence.data(), static_cast<LONG>(silence.size()));
  {
    CRWSynchroLock lock(m_lockStreams, false);
    for (const Entry& entry : m_deqStreams) {
      const CAutoObj<VxComposerStream> stream = ItemStreamGet(entry.item, false);
      if (entry.item.IsEmpty() || !entry.item.Peek()->Inner() || stream.IsEmpty()) continue;
      double gainSum = 0;
      LONG rest = 0;
      const LONG added = stream.Peek()->AudioMix(layout, &m_audioOut, &gainSum, &rest);
      VX_TRACE_AT(kSource, eVxLL_Trace, "IVxComposerImpl::DoMixing_Audio",
                  u"IVxComposerImpl(%08X)::DoMixing_Audio(%ws) [MIX] %ws Gain:%.3f Need:%d Add:%d Rest:%d\n",
                  Address(this), entry.id.c_str(), added < need ? u"NOT ENOUGH AUDIO" : u"AUDIO OK",
                  stream.Peek()->m_dblGain, need, added, rest);
    }
  }
  *samples = m_audioOut.SamplesGet();
  m_audioScratch.resize(static_cast<size_t>(m_audioOut.BytesNeeded(props, *samples)));
  m_audioOut.CopyAudio(m_audioScratch.data(), *samples);
  m_audioOut.Clear(false);
  *buffer = m_audioScratch.data();
  m_perfAudio.End(Self()->PropsRoot_I(), u"stat::mix.audio", this->CycleTimeGet(), kSource,
                  "IVxComposerImpl::DoMixing_Audio", u"IVxComposerImpl(%08X)::DoMixing_Audio() [CPERF] Step:%s Tine:%s\n",
                  this);
  return S_OK;
}

using VxComposerEngine = IVxComposerImpl<CCoVxComposer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
template HRESULT VxComposerEngine::DoMixing_Audio(VX_AUD_PROPS*, const VX_TIME&, LONG*, const BYTE**);

#include "VxWriterFFM.h"

#include <cerrno>
#include <filesystem>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "Base/VxLog.h"
#include "Base/VxUrlMask.h"
#include "WFFCatalog.h"
#include "XML/XMLProps.h"
#include "win/utf.h"

extern "C" {
#include <libavutil/log.h>
}

namespace corvane::writerffm {
namespace {
constexpr char kSource[] = "Outside\\WriterFFM\\VxWriterFFM";
constexpr std::u16string_view kSendersInfo = u"multiple-senders-info";

HRESULT TextOut(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::u16string Number(double value) {
  WCHAR text[48] = {};
  _snwprintf_s(text, 48, _TRUNCATE, u"%.3f", value);
  return text;
}
std::u16string Number(int64_t value) { return corvane::win::ToUtf16(std::to_string(value)); }

std::u16string Text(CoXMLNode* node, LPCWSTR path) {
  CComBSTR value;
  XMLParse::PropsGetStr(node, path, value);
  return value.m_str ? value.m_str : u"";
}

bool IsTrue(LPCWSTR text) {
  const std::u16string value(text ? text : u"");
  return value == u"1" || value == u"true" || value == u"TRUE" || value == u"True";
}
}  // namespace

CVxWriterFFM::CVxWriterFFM() {
  // The encoders' progress lines stay off the console; their errors still show.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    av_log_set_level(AV_LOG_ERROR);
    HugePagesOff();
    LargeBlocksMapped();
  });
}

CVxWriterFFM::~CVxWriterFFM() = default;

void CVxWriterFFM::FinalRelease() { Close(); }

// ---- configuration ----

STDMETHODIMP CVxWriterFFM::WriterNameSet(BSTR _bsName, BSTR _bsProps) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CVxWriterFFM::WriterNameSet", u"(%ws, %ws)",
              MaskUrl(_bsName ? _bsName : u"").c_str(), MaskUrlsInLine(_bsProps ? _bsProps : u"").c_str());
  // Destinations come from remote clients too: only the protocols of an output are written to.
  if (!WffDestinationAllowed(_bsName)) return E_INVALIDARG;
  WffParams config;
  const HRESULT hr = WffParamsRead(_bsName, _bsProps, config);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_lock);
  if (m_eRun == eRun::Running) return E_UNEXPECTED;
  m_config = config;
  m_destination = _bsName;
  m_params = _bsProps ? _bsProps : u"";
  m_bConfigured = true;
  m_eRun = eRun::Idle;
  return S_OK;
}

STDMETHODIMP CVxWriterFFM::WriterNameGet(BSTR* _pbsName) {
  std::lock_guard lock(m_lock);
  return TextOut(m_destination, _pbsName);
}

STDMETHODIMP CVxWriterFFM::WriterGet(BSTR* _pbsPath, BSTR* _pbsOptions) {
  std::lock_guard lock(m_lock);
  if (_pbsPath && FAILED(TextOut(m_destination, _pbsPath))) return E_OUTOFMEMORY;
  if (_pbsOptions && FAILED(TextOut(m_params, _pbsOptions))) return E_OUTOFMEMORY;
  return S_OK;
}

STDMETHODIMP CVxWriterFFM::ObjectNameSet(BSTR _bsName) {
  std::lock_guard lock(m_lock);
  m_name = _bsName ? _bsName : u"";
  return S_OK;
}

STDMETHODIMP CVxWriterFFM::ObjectNameGet(BSTR* _pbsName) {
  std::lock_guard lock(m_lock);
  return TextOut(m_name, _pbsName);
}

STDMETHODIMP CVxWriterFFM::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  const std::u16string key(_bsPropName ? _bsPropName : u"");
  if (key == u"supported_list") return TextOut(WffCatalogText(), _pbsPropValue);
  if (key == u"extern_supported_list_is_supported") return TextOut(u"true", _pbsPropValue);
  if (key == u"srt.force_ffmpeg") {
    std::lock_guard lock(m_lock);
    return TextOut(m_config.forceSrt ? u"true" : u"false", _pbsPropValue);
  }
  return Props::PropsGet(_bsPropName, _pbsPropValue);
}

HRESULT CVxWriterFFM::OnSetMProps(BSTR name, BSTR value) {
  const std::u16string_view key(name ? name : u"");
  if (key == u"_test.hold" || key.substr(0, kSendersInfo.size() + 2) == std::u16string(kSendersInfo) + u"::") {
    std::lock_guard lock(m_lock);
    if (key == u"_test.hold") m_bHeld = IsTrue(value);
    m_changed.notify_all();
  }
  return S_OK;
}

// ---- the run ----

STDMETHODIMP CVxWriterFFM::StateGet(eVxState* _peState, IUnknown** _ppReceiver) {
  if (_ppReceiver) *_ppReceiver = nullptr;
  if (!_peState) return E_POINTER;
  std::lock_guard lock(m_lock);
  *_peState = m_eRun == eRun::Running ? eVxS_Running : eVxS_Closed;
  return S_OK;
}

HRESULT CVxWriterFFM::OutputOpen(const std::vector<WffChannelFormat>& channels) {
  const HRESULT hr = m_output.Open(corvane::win::ToUtf8(m_destination), m_config, channels);
  const VX_VID_PROPS& video = channels.front().video;
  VX_TRACE_AT(kSource, FAILED(hr) ? eVxLL_Error : eVxLL_Info, "CVxWriterFFM::OutputOpen",
              u"%ws %dx%d %.3f fps, %d channel(s): %08X", MaskUrl(m_destination).c_str(), static_cast<int>(video.nWidth),
              static_cast<int>(video.nHeight), video.dblRate, static_cast<int>(channels.size()), static_cast<unsigned>(hr));
  m_channelIds.clear();
  for (const WffChannelFormat& c : channels) m_channelIds.push_back(c.id);
  return hr;
}

std::vector<WffChannelFormat> CVxWriterFFM::ChannelsRead(const VX_VID_PROPS& frame) {
  std::vector<WffChannelFormat> channels;
  XMLNodePtr info;
  if (!m_pXMLProps.Peek()->NodeGetByPath(info, std::u16string(kSendersInfo).c_str(), false) || info.IsEmpty())
    return channels;
  const int count = info.Peek()->ChildCount();
  for (int i = 0; i < count; ++i) {
    XMLNodePtr entry;
    if (!info.Peek()->ChildAt(i, entry) || entry.IsEmpty() || entry.Peek()->IsText()) continue;
    CoXMLNode* e = entry.Peek();
    CComBSTR id;
    e->NameGet(id, nullptr, true);
    WffChannelFormat c;
    c.id = corvane::win::ToUtf8(id.m_str ? id.m_str : u"");
    c.video = frame;
    c.video.nWidth = XMLParse::PropsIntGet(e, u"video::width", 0);
    c.video.nHeight = XMLParse::PropsIntGet(e, u"video::height", 0);
    c.video.dblRate = XMLParse::PropsDoubleGet(e, u"video::rate", 0.0);
    c.video.nRowBytes = 0;
    c.video.eInterlace = WffInterlaceOfText(Text(e, u"video::interlace"), frame.eInterlace);
    c.video.fccType = WffPixelFormatOfText(Text(e, u"video::pixel_format"), frame.fccType);
    c.audio.nChannels = XMLParse::PropsIntGet(e, u"audio::channels", 0);
    c.audio.nSamplesPerSec = XMLParse::PropsIntGet(e, u"audio::rate", 0);
    c.audio.nBitsPerSample = XMLParse::PropsIntGet(e, u"audio::bits", 16);
    if (c.video.nWidth <= 0 || c.video.nHeight <= 0 || c.video.dblRate <= 0) return {};
    channels.push_back(c);
  }
  if (static_cast<int>(channels.size()) < m_config.senders) channels.clear();
  return channels;
}

VX_AUD_PROPS CVxWriterFFM::SoundFormatOf(const VX_AUD_PROPS& source) {
  m_soundGuessed = false;
  if (source.nChannels > 0 && source.nSamplesPerSec > 0) return source;
  if (m_senderAudio.nChannels > 0 && m_senderAudio.nSamplesPerSec > 0) return m_senderAudio;
  const WffStream& asked = m_config.audio;
  m_soundGuessed = asked.channels <= 0 && asked.sampleRate <= 0;
  VX_AUD_PROPS sound{};
  sound.nChannels = asked.channels > 0 ? asked.channels : 2;
  sound.nSamplesPerSec = asked.sampleRate > 0 ? asked.sampleRate : 48000;
  sound.nBitsPerSample = 16;
  return sound;
}

HRESULT CVxWriterFFM::OutputOpenFor(const VX_AV_PROPS& frame) {
  if (m_config.senders <= 0) return OutputOpen({{std::string(), frame.vidProps, SoundFormatOf(frame.audProps)}});
  // The channels are described before their frames are let through; frames wait until then.
  std::vector<WffChannelFormat> channels;
  std::unique_lock lock(m_lock);
  m_changed.wait(lock, [&] {
    lock.unlock();
    channels = ChannelsRead(frame.vidProps);
    lock.lock();
    return !channels.empty() || m_bEnding;
  });
  lock.unlock();
  return channels.empty() ? E_UNEXPECTED : OutputOpen(channels);
}

// Init sized the output by the sender's format, which the writer's frames need not have: the
// writer converts them to its own format when one is set, and a source that does not play yet has
// no sound to tell. Before anything is written the output is opened again for the first frame's
// format and sound; a frame of another format later is converted to the encoder's.
HRESULT CVxWriterFFM::OutputFitTo(const VX_AV_PROPS& frame, bool hasSound) {
  if (m_config.senders > 0 || m_output.Frames() > 0) return S_OK;
  const bool soundMissing = hasSound && (!m_output.HasAudio(0) || m_soundGuessed);
  if (m_output.VideoFits(0, frame.vidProps) && !soundMissing) return S_OK;
  m_output.Finish();
  return OutputOpenFor(frame);
}

int CVxWriterFFM::ChannelOf(IVxFrame_I* frame) {
  if (m_config.senders <= 0) return 0;
  CComBSTR id;
  if (CComQIPtr<IQvFrame> texts{frame}) texts->QvStrGet(CComBSTR(u"channel_id"), &id);
  const std::string wanted = corvane::win::ToUtf8(id.m_str ? id.m_str : u"");
  for (size_t i = 0; i < m_channelIds.size(); ++i)
    if (m_channelIds[i] == wanted) return static_cast<int>(i);
  return -1;
}

STDMETHODIMP CVxWriterFFM::Init(IUnknown* _pReceiver) {
  std::unique_lock lock(m_lock);
  if (!m_bConfigured) return E_UNEXPECTED;
  if (m_eRun == eRun::Running) return S_FALSE;
  // The sender's format sizes the encoders now; without one the first frame does.
  m_senderVideo = {};
  m_senderAudio = {};
  if (CComQIPtr<IVxSender_I> sender{_pReceiver}) {
    if (FAILED(sender->SenderFormatGet(&m_senderVideo, &m_senderAudio))) m_senderVideo = {};
  }
  if (m_config.senders <= 0 && m_senderVideo.nWidth > 0 && m_senderVideo.dblRate > 0) {
    const HRESULT hr = OutputOpen({{std::string(), m_senderVideo, SoundFormatOf(m_senderAudio)}});
    if (FAILED(hr)) {
      m_output.Finish();
      return hr;
    }
  }
  m_hrFailure = S_OK;
  m_nDropped = m_nReceived = 0;
  m_bEnding = false;
  m_queue.clear();
  m_eRun = eRun::Running;
  m_lastReturn = std::chrono::steady_clock::now();
  m_thread = std::thread([this] { EncodeLoop(); });
  return S_OK;
}

HRESULT CVxWriterFFM::FailureGet() { return m_hrFailure; }

// A file that got no picture and no sound (the next part of a split that fell at the close) holds
// only the container's header, which players do not open: it is not left behind.
void CVxWriterFFM::EmptyFileRemove() {
  if (WffScheme(m_destination.c_str()) != "file") return;
  std::string path = corvane::win::ToUtf8(m_destination);
  if (path.rfind("file:", 0) == 0) path.erase(0, 5);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return;  // a device such as /dev/full stays
  std::filesystem::remove(path, error);
  VX_TRACE_AT(kSource, eVxLL_Info, "CVxWriterFFM::Close", u"%ws: nothing written, file removed", MaskUrl(m_destination).c_str());
}

// The encoders' buffers (hundreds of megabytes for HD) were freed on their own threads, whose
// allocator arenas keep the pages: a channel that starts a file every few minutes would grow by
// them at each split. They go back to the system when a recording (or a part of it) ends, and
// about once a minute while it runs: the decoders, encoders and frame queues of a playing channel
// free blocks on whichever threads happen to run them, and glibc gives a heap's free pages back by
// itself only at its top, so the free pages inside the heaps would stay resident and their amount
// would depend on the scheduling. A trim also returns the whole free pages inside every heap.
void CVxWriterFFM::FreedMemoryReturn() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void CVxWriterFFM::FreedMemoryReturnWhenDue() {
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastReturn < kFreedMemoryReturnEvery) return;
  m_lastReturn = now;
  FreedMemoryReturn();
}

// The H.264 encoder asks for transparent huge pages for its picture buffers. Once the first
// recording's encoder has closed, the allocator serves the next encoders' buffers from its own
// heap (its mmap threshold has risen to the blocks given back), so that advice stays on heap
// ranges that later hold small objects of the whole process: a page fault or the kernel's
// collapsing there brings in a whole 2 MiB page around each, and a recording in parts grew by them
// part after part. The process keeps huge pages off before its first encoder opens.
void CVxWriterFFM::HugePagesOff() {
#if defined(__linux__)
  if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0)
    VX_TRACE_AT(kSource, eVxLL_Warning, "CVxWriterFFM::HugePagesOff", u"huge pages stay on: errno %d", errno);
#endif
}

// The H.264 encoder takes its picture buffers, hundreds of megabytes for HD, as blocks of 2 MiB and
// more aligned to 2 MiB, and every part of a recording opens a new encoder. glibc maps such a block
// on its own only until the first one is given back: its mmap threshold then rises to that block's
// size, and every later encoder's blocks were cut out of the heaps that the whole process's small
// objects share. Freed at each part's close, they left holes that the next encoder's aligned blocks
// did not fit, so the heaps grew part after part while what they held stayed level. A fixed
// threshold keeps every larger block mapped on its own, given back whole at its free. It lies well
// under a megabyte: a looping list opens a decoder an item, whose pool of picture planes (a 1080
// chroma plane is half a megabyte, a 720p one a quarter) was cut out of the heaps of the threads
// that happened to decode it and left holes there at the item's end: a channel recording such a
// list kept 120 to 170 MiB free in its heaps, in its resident pages, beside 50 to 85 MiB in use.
void CVxWriterFFM::LargeBlocksMapped() {
#if defined(__GLIBC__)
  if (mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes) != 1)
    VX_TRACE_AT(kSource, eVxLL_Warning, "CVxWriterFFM::LargeBlocksMapped", u"the mmap threshold stays dynamic");
#endif
}

STDMETHODIMP CVxWriterFFM::MediaReceive(BSTR, IUnknown*, IUnknown* _pFrame) {
  CComQIPtr<IVxFrame_I> frame(_pFrame);
  if (!frame) return E_INVALIDARG;
  std::unique_lock lock(m_lock);
  if (m_eRun != eRun::Running) return E_UNEXPECTED;
  if (FAILED(m_hrFailure)) return m_hrFailure;
  const size_t limit = static_cast<size_t>(m_config.buffers);
  if (m_queue.size() >= limit && m_config.dropFrames) {
    ++m_nDropped;
    XMLParse::PropsStringSet(m_pXMLProps.Peek(), u"stat::dropped", Number(m_nDropped).c_str(), true, false);
    return kFrameDropped;
  }
  m_changed.wait(lock, [&] { return m_queue.size() < limit || FAILED(m_hrFailure) || m_bEnding; });
  if (FAILED(m_hrFailure)) return m_hrFailure;
  if (m_bEnding) return E_UNEXPECTED;
  m_queue.push_back(frame);
  ++m_nReceived;
  m_changed.notify_all();
  return S_OK;
}

void CVxWriterFFM::EncodeLoop() {
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (;;) {
    CComPtr<IVxFrame_I> frame;
    {
      std::unique_lock lock(m_lock);
      m_changed.wait(lock, [&] { return (!m_queue.empty() && !m_bHeld) || (m_bEnding && m_queue.empty()); });
      if (m_queue.empty()) break;
      frame = m_queue.front();
      m_queue.pop_front();
      m_changed.notify_all();
    }
    const HRESULT hr = FrameEncode(frame);
    frame.Release();
    if (FAILED(hr)) {
      std::lock_guard lock(m_lock);
      if (SUCCEEDED(m_hrFailure)) m_hrFailure = hr;
      m_queue.clear();
      m_changed.notify_all();
      VX_TRACE_AT(kSource, eVxLL_Error, "CVxWriterFFM::EncodeLoop", u"%ws: %08X", MaskUrl(m_destination).c_str(),
                  static_cast<unsigned>(hr));
      break;
    }
    StatsUpdate();
    FreedMemoryReturnWhenDue();
  }
  if (SUCCEEDED(co)) CoUninitialize();
}

HRESULT CVxWriterFFM::FrameEncode(IVxFrame_I* frame) {
  VX_TIME time{};
  VX_AV_PROPS props{};
  BYTE* audio = nullptr;
  BYTE* video = nullptr;
  LONG audioBytes = 0, videoBytes = 0;
  HRESULT hr = frame->FrameAllGet_I(&time, &props, &audio, &audioBytes, &video, &videoBytes);
  if (FAILED(hr)) return hr;
  const bool sound = audio && audioBytes > 0;
  if (!m_output.IsOpen() && FAILED(hr = OutputOpenFor(props))) return hr;
  if (video && FAILED(hr = OutputFitTo(props, sound))) return hr;
  const int channel = ChannelOf(frame);
  if (channel < 0) return S_FALSE;  // a channel the recording does not have
  if (video && FAILED(hr = m_output.VideoWrite(channel, video, videoBytes, props.vidProps))) return hr;
  if (sound && FAILED(hr = m_output.AudioWrite(channel, audio, audioBytes, props.audProps))) return hr;
  // A picture without sound (a source that has none yet) has silence for its time.
  if (video && !sound && FAILED(hr = m_output.SilenceFill(channel))) return hr;
  return S_OK;
}

void CVxWriterFFM::StatsUpdate() {
  CoXMLNode* root = m_pXMLProps.Peek();
  XMLParse::PropsStringSet(root, u"stat::frames", Number(m_output.Frames()).c_str(), true, false);
  XMLParse::PropsStringSet(root, u"stat::bytes", Number(m_output.Bytes()).c_str(), true, false);
  XMLParse::PropsStringSet(root, u"stat::video_time", Number(m_output.VideoSeconds()).c_str(), true, false);
  XMLParse::PropsStringSet(root, u"stat::audio_time", Number(m_output.AudioSeconds()).c_str(), true, false);
}

STDMETHODIMP CVxWriterFFM::Close() {
  {
    std::lock_guard lock(m_lock);
    if (m_eRun != eRun::Running) return S_OK;
    m_bEnding = true;
    m_bHeld = false;
    m_changed.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
  StatsUpdate();
  const bool nothingWritten = m_output.IsOpen() && m_output.Frames() == 0 && m_output.AudioSeconds() == 0;
  const HRESULT finished = m_output.Finish();
  if (nothingWritten) EmptyFileRemove();
  HRESULT hr = S_OK;
  {
    std::lock_guard lock(m_lock);
    m_eRun = eRun::Closed;
    m_queue.clear();
    hr = FAILED(m_hrFailure) ? m_hrFailure : finished;
  }
  FreedMemoryReturn();
  VX_TRACE_AT(kSource, FAILED(hr) ? eVxLL_Error : eVxLL_Info, "CVxWriterFFM::Close", u"%ws: %08X",
              MaskUrl(m_destination).c_str(), static_cast<unsigned>(hr));
  return hr;
}

}  // namespace corvane::writerffm

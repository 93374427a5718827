/*
 * Writes frames from a sender to a Windows Media writer. WriterNameSet stores the name and
 * settings, Init binds the source and runs StartCapture, and Close drains the sound queue and ends
 * the writing. MediaReceive puts a frame on the output's time line and passes it to
 * MediaReceive_I, which serves each writer input. Sound of a frame with a picture goes through the
 * queue instead and comes back by OnActiveDeq as a frame of its own. Separate locks guard the
 * writer pointer, the destination and the queue state.
 */
#include "CoVxStreamWM_I.h"

#include <chrono>
#include <cmath>
#include <cwctype>
#include <thread>
#include <vector>

#include "Base/VxAudioCalc.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxPropsXML.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "DSTL/DSVideoType.h"
#include "Helpers/ASFHelpersM.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Objects\\VxWriter\\CoVxStreamWM_I";
constexpr HRESULT kHrFileNotFound = static_cast<HRESULT>(0x800703EE);
// A success code that is not S_OK: SUCCEEDED accepts it, yet the loop in MediaReceive_I stops on
// it and hands it to the caller.
constexpr HRESULT kHrMemoryDrop = static_cast<HRESULT>(0x00040257);
// Used as the jump limit for frame times and as the step below which the video log line says
// "SLEEP".
constexpr LONGLONG kMaxJump = 100000;        // 10 ms
constexpr int kAttempts = 3;
constexpr DWORD kRetryWaitMs = 10;
constexpr DWORD kQueueDrainMs = 3000;
constexpr size_t kProfilePathMax = 260;
constexpr INT kMemoryMaxDefault = 200;

#define WM_LOG(function, format, ...) VX_TRACE_AT(kSource, eVxLL_Info, function, format, ##__VA_ARGS__)
#define WM_ERR(function, format, ...) VX_TRACE_AT(kSource, eVxLL_Error, function, format, ##__VA_ARGS__)

// Keeps the low 32 bits only, so the value is for log lines and cannot be turned back into a
// pointer on a 64-bit build.
DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// An integer from the start of the text as strtol reads it with base 0; `end` after it.
LONG NumberRead(LPCWSTR text, LPCWSTR* end) {
  // One narrow character per wide one, stopping at the first non-ASCII character, so the offset
  // strtol reports is also valid in the wide text. With base 0, "0x10" reads as 16 and "010" as 8.
  std::string narrow;
  for (LPCWSTR p = text; *p && *p < 0x80; ++p) narrow.push_back(static_cast<char>(*p));
  char* stop = nullptr;
  const long value = std::strtol(narrow.c_str(), &stop, 0);
  *end = text + (stop - narrow.c_str());
  return static_cast<LONG>(value);
}

// "W<sep>H": the two numbers, the second 0 when it does not follow; false without any digit.
bool PairRead(LPCWSTR text, LONG& a, LONG& b) {
  a = b = 0;
  if (!text) return false;
  bool digit = false;
  for (LPCWSTR p = text; *p; ++p) digit |= (*p >= u'0' && *p <= u'9');
  if (!digit) return false;
  LPCWSTR end = text;
  a = NumberRead(text, &end);
  // Text with a digit but no number at its start, such as "auto4", returns true with both values
  // 0, so callers must test the values as well.
  if (end == text) return true;
  // Exactly one separator character is skipped: "720x576" stops at "x" and goes on at "576".
  if (*end) ++end;
  LPCWSTR second = end;
  b = NumberRead(second, &end);
  return true;
}

std::u16string Setting(CoXMLNode* config, LPCWSTR path) {
  CComBSTR value;
  XMLParse::PropsGetStr(config, path, value, nullptr);
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A directory of that name does not count as a file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The media type of a writer input, in a block of its own.
HRESULT InputType(IWMWriter* writer, DWORD input, std::vector<BYTE>& block, GUID* major) {
  CComPtr<IWMInputMediaProps> props;
  HRESULT hr = writer->GetInputProps(input, &props);
  if (FAILED(hr)) return hr;
  if (major && FAILED(hr = props->GetType(major))) return hr;
  DWORD cb = 0;
  // Called with a null buffer first to learn the size, then again to fill the block. The format
  // pointer inside the type points into the same block, so it is valid only until the block is
  // refilled or destroyed.
  if (FAILED(hr = props->GetMediaType(nullptr, &cb))) return hr;
  block.assign(cb, 0);
  return props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &cb);
}

bool IsFloatFormat(const WAVEFORMATEX& wfx, DWORD cbFormat) {
  if (wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  // The size test comes before the cast, because SubFormat lies beyond a plain WAVEFORMATEX.
  if (wfx.wFormatTag != WAVE_FORMAT_EXTENSIBLE || cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return false;
  return IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wfx).SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
}

// The colour matrix of a conversion into the input's format: none between RGB pictures, BT.709 for
// HD (or HDYC) targets of an RGB picture, BT.601 for the others; a YUV picture keeps its own (-1).
INT ColourSpaceOf(const VX_VID_PROPS& from, const VX_VID_PROPS& to) {
  if (!VxConverter::IsRGB(static_cast<DWORD>(from.fccType))) return -1;
  if (VxConverter::IsRGB(static_cast<DWORD>(to.fccType))) return -1;
  // The size of the height counts, not its sign: from RGB, a YUV target of 720 lines gives 1 and
  // one of 576 gives 0, unless the format test already decides for 1.
  return (static_cast<DWORD>(to.fccType) == 0x43594448u || std::abs(to.nHeight) > 625) ? 1 : 0;
}

// Calls `step` up to three times while it fails (only while `retry` accepts the failure), 10 ms
// after each failure; the attempts left after the last call: 2 for a first success, -1 when all failed.
template <class Step, class Retry>
int WithRetries(HRESULT& hr, Step step, Retry retry) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    hr = step();
    if (SUCCEEDED(hr)) return kAttempts - 1 - attempt;
    // A failure that `retry` refuses also returns a count of 0 or more, so a caller must look at
    // `hr` to tell it from success.
    if (!retry(hr)) return kAttempts - 1 - attempt;
    Sleep(kRetryWaitMs);
  }
  return -1;
}

// A sample of `size` bytes from the writer, tried again while memory runs short.
HRESULT SampleAllocate(IWMWriter* writer, DWORD size, CComPtr<INSSBuffer>& sample) {
  HRESULT hr = S_OK;
  const int left = WithRetries(hr, [&] { return writer->AllocateSample(size, &sample.p); },
                               [](HRESULT h) { return h == E_OUTOFMEMORY; });
  // A negative count here means that each of the three attempts ran out of memory; another failure
  // ends after one call and is returned without this line.
  if (FAILED(hr) && left < 0)
    WM_ERR("CCoWMCapture::MediaReceive",
           u"WARNING !!! CoVxStreamsWM_I::MediaReceive() - m_pWMWriter->AllocateSample() FAILED hr = E_OUTOFMEMORY "
           u"Attempt:%d\n",
           -1);
  return hr;
}
}  // namespace

// What a frame hands the writer's inputs.
struct CCoVxStreamWM_I::FrameParts {
  VX_TIME time{};
  VX_AV_PROPS props{};
  // The audio and plane pointers hold no reference, so the parts may be used only while the frame
  // they were read from is held.
  BYTE* audio = nullptr;
  LONG cbAudio = 0;
  LONG cbVideo = 0;
  QV_VID_PTR planes{};
  bool soundQueued = false;  // the sound goes through the queue, in a copy of its own
};

// CreateInstance returns an object with no references; the AddRef here is the one the caller must
// release. `out` is null whenever creation fails.
HRESULT CCoVxStreamWM_I::Create(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CCoVxStreamWM_I>* made = nullptr;
  const HRESULT hr = CComObject<CCoVxStreamWM_I>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  made->AddRef();
  *out = made->GetUnknown();
  return S_OK;
}

HRESULT CCoVxStreamWM_I::FinalConstruct() {
  WM_LOG("CCoWMCapture::FinalConstruct", u"CCoWMCapture::FinalConstruct()\n");
  m_audio = new VxAudioBuffer2;
  // Settings start as an empty node, so that reading them works even before WriterNameSet is
  // called.
  m_config = XMLNodePtr();
  ParamNodeFromText(m_config, u"");
  DeqStatNodeSet(m_pXMLProps);
  DeqOverflowMarkSet(true);  // "buffer.overflow" tells whether a put found the queue full
  return MarshalerCreate(GetControllingUnknown());
}

void CCoVxStreamWM_I::FinalRelease() {
  // The queue is closed before the writer and source are let go, since OnActiveDeq writes through
  // them.
  DeqClose();
  m_cpMarshaler.Release();
  WM_LOG("CCoWMCapture::FinalRelease", u"CCoWMCapture::FinalRelease()\n");
  std::lock_guard guard(m_writerLock);
  m_cpWriter.Release();
  m_cpSource.Release();
}

STDMETHODIMP CCoVxStreamWM_I::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  // Only "supported_list", in any letter case, is answered here; other names and null arguments go
  // to the base class.
  if (!_bsPropName || !_pbsPropValue || _wcsicmp(_bsPropName, u"supported_list") != 0)
    return CVxStreamOutput::PropsGet(_bsPropName, _pbsPropValue);
  XMLNodePtr config;
  HRESULT hr = CoXMLNode::CreateNamed(config, u"config", nullptr);
  if (FAILED(hr)) return hr;
  CComBSTR catalog = WriterCatalogResource(kCatalogResource);
  if (!catalog.Length()) return E_FAIL;
  if (FAILED(hr = config.Peek()->NodeValueSetXML(catalog))) return hr;
  // The format node is looked for directly below the root and, failing that, below its first
  // child. Without one the catalog is returned with no codecs filled in.
  XMLNodePtr format = XMLParse::ChildFindByAttr(config.Peek(), u"format", u"id", u"wm_streaming", false);
  if (!format.Peek()) {
    XMLNodePtr first;
    if (config.Peek()->ChildGetByIndex(0, first) && first.Peek())
      format = XMLParse::ChildFindByAttr(first.Peek(), u"format", u"id", u"wm_streaming", false);
  }
  if (format.Peek()) ASFHelpersM::FillFormatCodecs(format.Peek());
  return config.Peek()->NodeSaveXML(_pbsPropValue);
}

// ---- destination ----

STDMETHODIMP CCoVxStreamWM_I::WriterNameSet(BSTR _bsName, BSTR _bsProps) {
  // The log line gets the masked name; the real one is kept in m_bsName, because SinksOpen needs
  // the password. A null name is logged as empty text.
  const std::u16string shown = WMDestinationMasked(_bsName ? _bsName : u"");
  WM_LOG("CCoWMCapture::WriterNameSet", u"CCoWMCapture::WriterNameSet(%ws, %ws)\n", shown.c_str(),
         _bsProps ? _bsProps : u"");
  m_bsName = _bsName;
  XMLNodePtr config;
  // Empty or null properties install an empty node, so nothing of the earlier settings carries
  // over.
  ParamNodeFromText(config, _bsProps && *_bsProps ? _bsProps : u"");
  m_config = config;
  const std::u16string profile = Setting(m_config.Peek(), u"profile");
  // A missing profile file is reported here, before any capture starts, but the name and settings
  // are stored by then. They take effect with the next StartCapture.
  if (!profile.empty() && !FileExists(profile)) return kHrFileNotFound;
  return S_OK;
}

STDMETHODIMP CCoVxStreamWM_I::WriterNameGet(BSTR* _pbsName) {
  if (!_pbsName) return E_POINTER;
  *_pbsName = nullptr;
  // A name that was never set gives S_OK with a null string; otherwise the caller frees the
  // returned BSTR.
  if (!m_bsName.m_str) return S_OK;
  *_pbsName = SysAllocString(m_bsName);
  return *_pbsName ? S_OK : E_OUTOFMEMORY;
}

// ---- lifecycle ----

STDMETHODIMP CCoVxStreamWM_I::Init(IUnknown* _pSource) {
  WM_LOG("CCoWMCapture::Init", u"CCoWMCapture::Init(%08X)\n", Address(_pSource));
  // A bound source means that the output is already set up: nothing changes until Close releases
  // it.
  if (m_cpSource) return S_FALSE;
  if (!CComQIPtr<IVxObject>(_pSource)) return E_NOINTERFACE;
  // The writer outlives Close, so one from an earlier run is ended here before it is replaced.
  Close();
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  HRESULT hr = SenderBind(_pSource, video, audio);
  if (FAILED(hr)) return hr;
  CustomSizeApply(video);
  SoundDefaultApply(audio);
  CComPtr<IWMWriter> writer;
  {
    std::lock_guard guard(m_writerLock);
    m_cpWriter.Release();
  }
  // The new writer is created outside the lock, so WMWriterGet on another thread does not wait for
  // it and sees either null or the finished writer.
  if (FAILED(hr = WMCreateWriter(nullptr, &writer))) return hr;
  {
    std::lock_guard guard(m_writerLock);
    m_cpWriter = writer;
  }
  return StartCapture(video, audio);
}

HRESULT CCoVxStreamWM_I::SenderBind(IUnknown* source, VX_VID_PROPS& video, VX_AUD_PROPS& audio) {
  CComQIPtr<IVxSender_I> sender(source);
  // Stored before the test, so a source without the sender interface leaves m_cpSource null and
  // Init can be called again.
  m_cpSource = sender;
  if (!sender) return E_NOINTERFACE;
  sender->SenderFormatGet(&video, &audio);
  return S_OK;
}

// `video::video_size` (with `video::video_ar`) replaces the sender's picture size when both numbers
// are there.
void CCoVxStreamWM_I::CustomSizeApply(VX_VID_PROPS& video) {
  LONG width = 0, height = 0, x = 0, y = 0;
  const std::u16string size = Setting(m_config.Peek(), u"video::video_size");
  // A missing or zero number leaves the sender's format untouched.
  if (!PairRead(size.c_str(), width, height) || !width || !height) return;
  const std::u16string ar = Setting(m_config.Peek(), u"video::video_ar");
  PairRead(ar.c_str(), x, y);
  // Built from scratch: only the pixel format and the rate come from the sender. The row size is
  // worked out anew because the width may differ. For "640x360" with "16:9" the result is 640 by
  // 360 at aspect 16:9; without a full aspect pair the fields are not set here.
  VX_VID_PROPS custom{};
  custom.eVideoFormat = eVxVF_Custom;
  custom.fccType = video.fccType;
  custom.nWidth = width;
  custom.nHeight = height;
  if (custom.fccType) custom.nRowBytes = VidPropsRowBytes(&custom);
  custom.eInterlace = eVxI_Default;
  if (x && y) {
    custom.nAspectX = x;
    custom.nAspectY = y;
  }
  custom.dblRate = video.dblRate;
  video = custom;
  VidPropsRowBytesFix(&video, false, false);
}

// A source without sound yet (a list that does not play) gets a sound stream all the same: its
// sound goes there once it comes, silence until then.
void CCoVxStreamWM_I::SoundDefaultApply(VX_AUD_PROPS& audio) {
  // InputsConfigure sets up an audio input only for valid properties, and SilenceWrite needs the
  // format found there, so a default of 48 kHz 16-bit stereo stands in.
  if (ASFHelpersM::AudioPropsValid(audio)) return;
  audio = VX_AUD_PROPS{};
  audio.nChannels = 2;
  audio.nSamplesPerSec = 48000;
  audio.nBitsPerSample = 16;
}

STDMETHODIMP CCoVxStreamWM_I::Close() {
  WM_LOG("CCoWMCapture::Close", u"CCoWMCapture::Close()\n");
  StopCapture();
  return S_OK;
}

void CCoVxStreamWM_I::StopCapture() {
  WM_LOG("CCoWMCapture::StopCapture", u"CCoWMCapture::StopCapture()\n");
  const CComPtr<IWMWriter> writer = WMWriterGet();
  if (writer) {
    // The order matters: queued sound still has to pass through WriteSample, so the queue is
    // drained before EndWriting, and the sinks are closed only after the writer has finished.
    QueueDrain();
    writer->EndWriting();
    ASFHelpersM::CloseAllSinks(writer);
  }
  // Releasing the source is what lets the next Init bind again. The writer pointer stays until
  // then.
  m_cpSource.Release();
}

HRESULT CCoVxStreamWM_I::StartCapture(const VX_VID_PROPS& video, const VX_AUD_PROPS& audio) {
  WCHAR vtext[256] = u"", atext[256] = u"";
  VidPropsToStr(&video, vtext);
  VxText::AudPropsToStr(&audio, atext);
  WM_LOG("CCoWMCapture::StartCapture", u"CCoWMCapture::StartCapture(%ws+%ws)\n", vtext, atext);
  const CComPtr<IWMWriter> writer = WMWriterGet();
  if (!writer) return E_UNEXPECTED;
  // The memory baseline is taken anew for each capture, so growth from earlier runs does not count
  // against memory_max.
  m_memory.Start();
  CComPtr<IWMProfile> profile;
  HRESULT hr = ProfileMake(video, audio, profile);
  if (FAILED(hr)) return hr;
  // The inputs come from the profile, so it must be set before InputsConfigure, and both must be
  // done before BeginWriting.
  if (FAILED(hr = writer->SetProfile(profile))) {
    WM_ERR("CCoWMCapture::StartCapture", u"###Err### CCoWMCapture::StartCapture() - SetProfile() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  if (FAILED(hr = InputsConfigure(writer, video, audio))) return hr;
  if (FAILED(hr = SinksOpen(writer))) return hr;
  if (FAILED(hr = writer->BeginWriting())) {
    WM_ERR("CCoWMCapture::StartCapture", u"###Err### CCoWMCapture::StartCapture() - BeginWriting() FAILED hr = 0x%08X\n", hr);
    // The sinks hold this object as their callback: closing them here lets it go when released.
    ASFHelpersM::CloseAllSinks(writer);
    return hr;
  }
  // The queue and the clocks start only once writing has begun. m_lastVideoWrite is 0 like the
  // clock, so the first logged step is the time since the start.
  QueueStart_I();
  m_time.ResetTime(0);
  m_clock.TimeSet(0);
  m_lastVideoWrite = 0;
  WM_LOG("CCoWMCapture::StartCapture", u"CCoWMCapture::StartCapture() - DONE\n");
  return S_OK;
}

// The profile of the profile file when `profile` names one (the picture size put in), else the one
// the settings describe. No profile (null) when the file gives no text.
HRESULT CCoVxStreamWM_I::ProfileMake(const VX_VID_PROPS& video, const VX_AUD_PROPS& audio,
                                     CComPtr<IWMProfile>& profile) {
  const std::u16string path = Setting(m_config.Peek(), u"profile");
  // A path longer than the limit is passed over and the profile is built from the settings
  // instead.
  if (!path.empty() && path.size() <= kProfilePathMax) {
    std::vector<char16_t> text;
    // S_OK with a null profile goes on to SetProfile in StartCapture, whose result then decides.
    if (FAILED(XMLFileTextRead(path.c_str(), text)) || text.empty() || !text[0]) return S_OK;
    return ASFHelpersM::CreateProfileFromData(text.data(), video, &profile);
  }
  return ASFHelpersM::CreateProfile(&profile, video, audio, m_config.Peek());
}

HRESULT CCoVxStreamWM_I::InputsConfigure(IWMWriter* writer, const VX_VID_PROPS& video, const VX_AUD_PROPS& audio) {
  DWORD inputs = 0;
  HRESULT hr = writer->GetInputCount(&inputs);
  if (FAILED(hr)) return hr;
  // Cleared first, so an input kind that is not set up keeps invalid properties. AudioWrite,
  // AudioFill and SilenceWrite test for exactly that.
  m_inVideo = VX_VID_PROPS{};
  m_inAudio = VX_AUD_PROPS{};
  for (DWORD i = 0; i < inputs; ++i) {
    std::vector<BYTE> block;
    GUID major{};
    if (FAILED(hr = InputType(writer, i, block, &major))) return hr;
    if (IsEqualGUID(major, MEDIATYPE_Video) && ASFHelpersM::VideoPropsValid(video)) {
      if (FAILED(hr = ASFHelpersM::ConfigureAdvancedProps(writer, m_config.Peek(), i, video))) return hr;
      VX_AV_PROPS av{};
      av.vidProps = video;
      av.audProps = audio;
      if (FAILED(hr = ASFHelpersM::ConfigureVideoInput(writer, i, &av))) return hr;
      // The type is read back after configuring, because VideoFill must produce the format the
      // writer holds, which need not be the one asked for.
      if (FAILED(hr = InputType(writer, i, block, nullptr))) return hr;
      VidPropsFromMediaType(reinterpret_cast<AM_MEDIA_TYPE*>(block.data()), &m_inVideo);
      // The display aspect is taken from the source properties; WMPixelAspectExtension works from
      // it for converted pictures.
      m_inVideo.nAspectX = video.nAspectX;
      m_inVideo.nAspectY = video.nAspectY;
    } else if (IsEqualGUID(major, MEDIATYPE_Audio) && ASFHelpersM::AudioPropsValid(audio)) {
      ASFHelpersM::ConfigureAudioInput(writer, i, audio);
      // Audio is treated more leniently than video: if the type cannot be read back, m_inAudio
      // stays invalid and the set-up goes on. AudioFill then copies the sound as it is.
      if (FAILED(InputType(writer, i, block, nullptr))) continue;
      const auto* type = reinterpret_cast<const AM_MEDIA_TYPE*>(block.data());
      if (type->cbFormat < sizeof(WAVEFORMATEX) || !type->pbFormat) continue;
      const auto& wfx = *reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
      m_inAudio.nChannels = wfx.nChannels;
      m_inAudio.nSamplesPerSec = static_cast<LONG>(wfx.nSamplesPerSec);
      // A negative bit count marks float samples, so 32-bit float is stored as -32. Code that
      // works out sizes has to take the absolute value.
      m_inAudio.nBitsPerSample = IsFloatFormat(wfx, type->cbFormat) ? -wfx.wBitsPerSample : wfx.wBitsPerSample;
    }
  }
  return S_OK;
}

HRESULT CCoVxStreamWM_I::SinksOpen(IWMWriter* writer) {
  WMDestination destination = WMDestinationParse(m_bsName.m_str ? m_bsName.m_str : u"");
  {
    // The destination is published before the sinks open, because AcquireCredentials can be called
    // on an SDK thread while the push sink connects.
    std::lock_guard guard(m_destinationLock);
    m_destination = destination;
  }
  if (!destination.Any()) {
    WM_ERR("CCoWMCapture::StartCapture", u"###Err### CCoWMCapture::StartCapture() - NO DESTINATION\n");
    return E_INVALIDARG;
  }
  const HRESULT hr = WMConfigurePublishing(writer, destination, m_config.Peek(), GetUnknown());
  // WMConfigurePublishing leaves the sinks it has added on the writer when a later one fails, so
  // they are closed here.
  if (FAILED(hr)) ASFHelpersM::CloseAllSinks(writer);
  return hr;
}

CComPtr<IWMWriter> CCoVxStreamWM_I::WMWriterGet() {
  // Returns a reference of its own, so callers can use the writer without holding the lock, and it
  // stays alive even if Init replaces the member meanwhile.
  std::lock_guard guard(m_writerLock);
  return m_cpWriter;
}

// ---- callbacks of the SDK ----

STDMETHODIMP CCoVxStreamWM_I::AcquireCredentials(WCHAR*, WCHAR*, WCHAR* pwszUser, DWORD cchUser, WCHAR* pwszPassword,
                                                 DWORD cchPassword, HRESULT, DWORD* pdwFlags) {
  std::lock_guard guard(m_destinationLock);
  auto copy = [](WCHAR* out, DWORD room, const std::u16string& text) {
    if (!out || !room) return;
    // Text too long for the buffer is cut to leave room for the terminator: with room for 4,
    // "abcdef" gives "abc". A null or zero-length buffer is left alone.
    const size_t n = std::min<size_t>(text.size(), room - 1);
    text.copy(out, n);
    out[n] = 0;
  };
  copy(pwszUser, cchUser, m_destination.user);
  copy(pwszPassword, cchPassword, m_destination.password);
  // Only the encryption bit is cleared; the other flags go back as they came.
  if (pdwFlags) *pdwFlags &= ~static_cast<DWORD>(WMT_CREDENTIAL_ENCRYPT);
  return S_OK;
}

// Status is logged and goes no further, so a failure reported here does not change what
// MediaReceive returns.
STDMETHODIMP CCoVxStreamWM_I::OnStatus(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*) {
  WM_LOG("CCoZrCaptureASF::OnStatus", u"CCoZrCaptureASF::OnStatus - WMT_STATUS=%d, HRESULT=%08x\n",
         static_cast<int>(Status), hr);
  return S_OK;
}

// ---- frames ----

STDMETHODIMP CCoVxStreamWM_I::MediaEnd(BSTR, IUnknown*, INT) {
  // Nothing is written or closed at the end of a medium; the writing ends in StopCapture.
  WM_LOG("CCoWMCapture::MediaEnd", u"CCoWMCapture::MediaEnd()\n");
  return S_OK;
}

STDMETHODIMP CCoVxStreamWM_I::MediaFlush(BSTR, IUnknown*, INT) {
  WM_LOG("CCoWMCapture::MediaFlush", u"CCoWMCapture::MediaFlush()\n");
  return S_OK;
}

// A reference copy of the frame on the output's time line: the first frame after a start at 0,
// later ones at their own spacing unless they break it.
STDMETHODIMP CCoVxStreamWM_I::MediaReceive(BSTR, IUnknown*, IUnknown* _pFrame) {
  if (!_pFrame) return E_POINTER;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  CComPtr<IUnknown> made;
  // The time is set on a clone made by reference, so the caller's frame keeps its own time.
  HRESULT hr = factory->QvFrameClone(_pFrame, &made, eQvC_Reference, eQvCC(0));
  if (FAILED(hr)) return hr;
  CComQIPtr<IVxFrame_I> copy(made);
  if (!copy) return E_NOINTERFACE;
  VX_AV_PROPS props{};
  VX_TIME in{};
  copy->FrameAVPropsGet(&props);
  copy->FrameTimeGet(&in);
  VX_TIME out{};
  m_time.CalcTimeEx(&out, &props.vidProps, &in, kMaxJump);
  copy->FrameTimeSet(&out);
  return MediaReceive_I(copy);
}

HRESULT CCoVxStreamWM_I::MediaReceive_I(IVxFrame_I* frame) {
  if (!frame) return E_POINTER;
  // The description is built only when the log is open, as this runs for each frame and again for
  // each queued sound copy.
  if (VxLogIsOpen()) {
    WCHAR desc[512] = u"";
    FrameDescToStr(frame, desc);
    WM_LOG("CCoWMCapture::MediaReceive", u"CCoWMCapture::MediaReceive() [%ws]\n", desc);
  }
  FrameParts parts;
  BYTE* video = nullptr;
  frame->FrameAllGet_I(&parts.time, &parts.props, &parts.audio, &parts.cbAudio, &video, &parts.cbVideo);
  if (CComQIPtr<IQvFrame> qv(frame); qv) qv->QvVideoGetBytesEx(&parts.planes);
  // With a picture, this pass writes the picture alone. The sound copy returns through OnActiveDeq
  // without a picture, so it skips this branch and AudioWrite takes it.
  if (parts.cbVideo > 0) {
    QueueAudioCopy(frame);
    parts.soundQueued = true;
  }
  const CComPtr<IWMWriter> writer = WMWriterGet();
  if (!writer) return E_INVALIDARG;
  DWORD inputs = 0;
  HRESULT hr = writer->GetInputCount(&inputs);
  // A writer with no inputs returns S_OK and the frame is passed over.
  if (FAILED(hr) || !inputs) return hr;
  for (DWORD i = 0; i < inputs; ++i) {
    CComPtr<IWMInputMediaProps> input;
    GUID major{};
    if (FAILED(hr = writer->GetInputProps(i, &input)) || FAILED(hr = input->GetType(&major))) return hr;
    if (IsEqualGUID(major, MEDIATYPE_Video))
      hr = VideoWrite(writer, i, parts);
    else if (IsEqualGUID(major, MEDIATYPE_Audio))
      hr = AudioWrite(writer, i, parts);
    else
      continue;
    // Tested against S_OK and not with FAILED, so that a frame dropped for memory also ends the
    // loop and is reported to the caller.
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT CCoVxStreamWM_I::VideoWrite(IWMWriter* writer, DWORD input, const FrameParts& parts) {
  const VX_VID_PROPS& v = parts.props.vidProps;
  // Queued sound copies leave here. The memory check comes after this test, so the Drop and Pass
  // turns count pictures only.
  if (!ASFHelpersM::VideoPropsValid(v) || !Img_VidPtrValid(&parts.planes) || !parts.cbVideo) return S_OK;
  const INT memoryMax = XMLParse::PropsIntGet(m_config.Peek(), u"memory_max", kMemoryMaxDefault);
  const WMMemoryGuard::Reading reading = m_memory.Check(memoryMax);
  const std::u16string now = WMDigitGroups(reading.now), start = WMDigitGroups(reading.start),
                       limit = WMDigitGroups(reading.limit);
  if (reading.verdict == WMMemoryGuard::eVerdict::Ok) {
    WM_LOG("CCoWMCapture::MediaReceive", u"CCoWMCapture::MediaReceive() MEMORY OK (Now:%s Start:%s Max%s) memory_max=%d\n",
           now.c_str(), start.c_str(), limit.c_str(), memoryMax);
  } else {
    const bool pass = reading.verdict == WMMemoryGuard::eVerdict::Pass;
    WM_LOG("CCoWMCapture::MediaReceive",
           u"CCoWMCapture::MediaReceive() MEMORY OVERFLOW (%ws) (Now:%s Start:%s Max%s) memory_max=%d\n",
           pass ? u"PASS" : u"DROP", now.c_str(), start.c_str(), limit.c_str(), memoryMax);
    // Dropped before any sample is allocated, so the frame adds nothing to the writer's memory.
    if (!pass) return kHrMemoryDrop;
  }
  // The sample is sized for the format that VideoFill writes, which is the input's when the frame
  // has to be converted.
  const VX_VID_PROPS& target = VidPropsEqual(&v, &m_inVideo, 0) ? v : m_inVideo;
  const DWORD size = static_cast<DWORD>(VidPropsBufferSize(&target));
  if (size <= 4) return S_OK;
  CComPtr<INSSBuffer> sample;
  HRESULT hr = SampleAllocate(writer, size, sample);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = VideoFill(sample, size, parts))) return hr;
  return SampleWrite(writer, input, parts, sample, true);
}

// The picture into the sample in the input's format (a plain copy when the frame has it), with the
// timecode and pixel-aspect extensions.
HRESULT CCoVxStreamWM_I::VideoFill(INSSBuffer* sample, DWORD size, const FrameParts& parts) {
  const VX_VID_PROPS& v = parts.props.vidProps;
  BYTE* buffer = nullptr;
  DWORD length = 0;
  HRESULT hr = sample->GetBufferAndLength(&buffer, &length);
  if (FAILED(hr)) return hr;
  QV_VID_PTR out{};
  // Lays the input format's planes over the sample's own memory, so the copy or conversion writes
  // straight into the sample.
  FramePlanesSetup(&out, &m_inVideo, buffer, false);
  const bool copied = VidPropsEqual(&v, &m_inVideo, 0);
  if (copied) {
    VidPtrCopy(&out, &parts.planes);
  } else {
    hr = VxConverter::ConvertFrame_Format(&m_converter, &parts.planes, &out, nullptr, nullptr, &v, &m_inVideo, 2,
                                         ColourSpaceOf(v, m_inVideo), 0, 0);
    if (FAILED(hr)) return hr;
  }
  sample->SetLength(size);
  CComQIPtr<INSSBuffer3> extensions(sample);
  // A sample without INSSBuffer3 cannot carry extensions and is written without them; this is no
  // failure.
  if (!extensions) return S_OK;
  WMT_TIMECODE_EXTENSION_DATA timecode = WMTimecodeExtension(parts.time, v);
  extensions->SetProperty(WM_SampleExtensionGUID_Timecode, &timecode, sizeof timecode);
  // The pixel aspect of the picture written: a converted one has the input's size and aspect.
  std::array<BYTE, 2> aspect{};
  if (WMPixelAspectExtension(copied ? v : m_inVideo, aspect))
    extensions->SetProperty(WM_SampleExtensionGUID_PixelAspectRatio, aspect.data(), 2);
  return S_OK;
}

HRESULT CCoVxStreamWM_I::AudioWrite(IWMWriter* writer, DWORD input, const FrameParts& parts) {
  // The queued copy brings this sound, so writing it here as well would put it into the stream
  // twice.
  if (parts.soundQueued) return S_OK;
  const VX_AUD_PROPS& a = parts.props.audProps;
  // A picture's queued copy without usable sound also ends up here and gets silence for the
  // frame's time.
  if (!ASFHelpersM::AudioPropsValid(a) || !parts.audio || parts.cbAudio <= 4) return SilenceWrite(writer, input, parts);
  DWORD size = static_cast<DWORD>(parts.cbAudio);
  if (memcmp(&a, &m_inAudio, sizeof a) != 0 && ASFHelpersM::AudioPropsValid(m_inAudio)) {
    const LONGLONG duration = AudBytesToTime(&a, parts.cbAudio);
    // Sized for the same duration in the input's format, with 1024 bytes to spare. 7680 bytes of
    // 48 kHz 16-bit stereo last 40 ms; at 44.1 kHz that is 1764 samples or 7056 bytes, so 8080 are
    // asked for.
    size = static_cast<DWORD>(AudSamplesToBytes(&m_inAudio, AudTimeToSamples(&m_inAudio, duration)) + 1024);
  }
  CComPtr<INSSBuffer> sample;
  HRESULT hr = SampleAllocate(writer, size, sample);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = AudioFill(sample, parts))) return hr;
  return SampleWrite(writer, input, parts, sample, false);
}

// A frame without sound has silence for its time, so that the sound track goes on in step.
HRESULT CCoVxStreamWM_I::SilenceWrite(IWMWriter* writer, DWORD input, const FrameParts& parts) {
  // Without a known input format the number of silent bytes cannot be worked out, so nothing is
  // written.
  if (!ASFHelpersM::AudioPropsValid(m_inAudio)) return S_OK;
  LONGLONG duration = parts.time.rtEndTime - parts.time.rtStartTime;
  // A frame without a usable end time lasts one picture: at 25 frames a second 400000 units, or
  // 7680 bytes of 48 kHz 16-bit stereo.
  if (duration <= 0 && m_inVideo.dblRate > 0) duration = std::llround(1e7 / m_inVideo.dblRate);
  const DWORD size = duration > 0 ? static_cast<DWORD>(AudSamplesToBytes(&m_inAudio, AudTimeToSamples(&m_inAudio, duration))) : 0;
  if (!size) return S_OK;
  CComPtr<INSSBuffer> sample;
  HRESULT hr = SampleAllocate(writer, size, sample);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  if (FAILED(hr = sample->GetBuffer(&buffer))) return hr;
  memset(buffer, 0, size);  // the inputs take signed PCM or float: zero is silence
  if (FAILED(hr = sample->SetLength(size))) return hr;
  return SampleWrite(writer, input, parts, sample, false);
}

// The frame's sound in the input's format through the audio buffer (which converts it), or as it is.
HRESULT CCoVxStreamWM_I::AudioFill(INSSBuffer* sample, const FrameParts& parts) {
  BYTE* buffer = nullptr;
  DWORD room = 0;
  HRESULT hr = sample->GetBuffer(&buffer);
  if (FAILED(hr) || FAILED(hr = sample->GetMaxSize(&room))) return hr;
  if (!ASFHelpersM::AudioPropsValid(m_inAudio)) {
    // With no input format known the bytes go in unconverted, cut to what the sample holds.
    const DWORD n = std::min<DWORD>(room, static_cast<DWORD>(parts.cbAudio));
    memcpy(buffer, parts.audio, n);
    return sample->SetLength(n);
  }
  VxAudioBuffer2& audio = *m_audio.Peek();
  audio.FormatSet(&m_inAudio);
  audio.PutAudio(&parts.props.audProps, parts.audio, parts.cbAudio);
  // The absolute value is needed because float formats carry a negative bit count.
  const LONG frameBytes = m_inAudio.nChannels * (std::abs(m_inAudio.nBitsPerSample) / 8);
  // Limited both by what the buffer has ready and by what fits in the sample; the lower bound of 1
  // avoids a division by zero.
  const LONG samples = std::min<LONG>(audio.SamplesGet(), static_cast<LONG>(room) / std::max<LONG>(frameBytes, 1));
  const LONG copied = audio.CopyAudio(buffer, samples);
  // Only what was copied is removed, so sound that did not fit stays in the shared buffer for the
  // next call.
  audio.RemoveAudio(copied);
  return sample->SetLength(static_cast<DWORD>(std::max<LONG>(copied, 0) * frameBytes));
}

HRESULT CCoVxStreamWM_I::SampleWrite(IWMWriter* writer, DWORD input, const FrameParts& parts, INSSBuffer* sample,
                                     bool video) {
  const LONGLONG time = parts.time.rtStartTime;
  // A frame marked as a break tells the writer that the stream does not continue from the sample
  // before it.
  const DWORD flags = (parts.time.eFFlags & eQvF_Break) ? WM_SF_DISCONTINUITY : 0;
  HRESULT hr = S_OK;
  // Unlike the allocation, any failure is tried again, so a failing write holds the calling thread
  // for about 30 ms plus the calls themselves.
  const int left = WithRetries(hr, [&] { return writer->WriteSample(input, static_cast<QWORD>(time), flags, sample); },
                               [](HRESULT) { return true; });
  WCHAR t[64] = u"";
  RefTimeToStr(time, t);
  if (video) {
    const LONGLONG now = m_clock.TimeGet();
    // The time since the last video write; a step under 10 ms is marked "SLEEP" in the log and has
    // no other effect.
    const LONGLONG step = now - m_lastVideoWrite;
    m_lastVideoWrite = now;
    WCHAR s[64] = u"", n[64] = u"";
    WM_LOG("CoVxStreamWM_I::WriteSample",
           u"CoVxStreamWM_I::WriteSample(%ws) - m_pWMWriter->WriteSample(%s) (Step:%s Now:%s %ws) hr = 0x%08X "
           u"Attempt:%d\n",
           u"VIDEO", t, RefTimeToStr(step, s), RefTimeToStr(now, n), step < kMaxJump ? u"SLEEP" : u"", hr, left);
  } else {
    WM_LOG("CoVxStreamWM_I::WriteSample",
           u"CoVxStreamWM_I::WriteSample(%ws) - m_pWMWriter->WriteSample(%s) hr = 0x%08X Attempt:%d\n", u"AUDIO", t, hr,
           left);
  }
  // Other success codes become S_OK, because MediaReceive_I would otherwise stop before the
  // remaining inputs.
  return FAILED(hr) ? hr : S_OK;
}

// ---- the queue of sound copies ----

void CCoVxStreamWM_I::QueueAudioCopy(IVxFrame_I* frame) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return;
  CComPtr<IUnknown> made;
  if (FAILED(factory->QvFrameClone(frame, &made, eQvC_Audio, eQvCC(0))) || !made) return;
  CComQIPtr<IVxFrame_I> copy(made);
  if (!copy) return;
  VX_AV_PROPS props{};
  copy->FrameAVPropsGet(&props);
  // With the picture properties emptied, VideoWrite turns the copy away, so the picture is not
  // written a second time.
  props.vidProps = VX_VID_PROPS{};
  copy->FrameAVPropsSet(&props);
  QueuePut_I(copy.p);
}

HRESULT CCoVxStreamWM_I::QueuePut_I(IUnknown* item) {
  CComQIPtr<IVxFrame_I> frame(item);
  if (!frame) return E_NOINTERFACE;
  {
    std::lock_guard guard(m_queueLock);
    // Counted before the put, because the queue may hand the frame out before DeqPutRT returns.
    // Counting afterwards would let OnActiveDeq miss it and leave the count one too high.
    ++m_queued;
  }
  if (DeqPutRT(CComPtr<IVxFrame_I>(frame.p), -1) >= 0) return S_OK;
  // A failed put takes its count back and wakes QueueDrain, which would otherwise wait its full
  // time for a copy that never comes.
  std::lock_guard guard(m_queueLock);
  --m_queued;
  m_queueIdle.notify_all();
  return E_FAIL;
}

// Waits (at most 3 s) until the sound copies queued before the end are written, so that the last
// frames' sound goes into this file and not into the next one.
void CCoVxStreamWM_I::QueueDrain() {
  // The wait gives up the lock while it sleeps, so OnActiveDeq can lower the count. With nothing
  // queued it returns at once.
  std::unique_lock lock(m_queueLock);
  // A copy the full queue dropped is never written: after the bound the count starts again.
  if (!m_queueIdle.wait_for(lock, std::chrono::milliseconds(kQueueDrainMs), [&] { return m_queued <= 0; }))
    m_queued = 0;
}

void CCoVxStreamWM_I::FrameWriterSet(FrameWriter writer) {
  // The lock matches the one OnActiveDeq takes to copy the writer, so a change applies from the
  // next frame on. An empty function brings back MediaReceive_I.
  std::lock_guard guard(m_queueLock);
  m_frameWriter = std::move(writer);
}

HRESULT CCoVxStreamWM_I::OnActiveDeq(CComPtr<IVxFrame_I>& frame) {
  FrameWriter writer;
  {
    std::lock_guard guard(m_queueLock);
    // Copied so that the call runs without the lock; a slow write then does not block QueuePut_I
    // or QueueDrain.
    writer = m_frameWriter;
  }
  if (writer)
    writer(frame);
  else
    MediaReceive_I(frame);
  // The count falls only after the write is over, so QueueDrain returning early means that the
  // sound has reached the writer and not merely left the queue.
  std::lock_guard guard(m_queueLock);
  // QueueDrain may have set the count to 0 while this frame was being written, and it must not go
  // below that.
  if (m_queued > 0) --m_queued;
  m_queueIdle.notify_all();
  return S_OK;
}

/*
 * Produces live video frames from a picture, a colour or a given frame. A start stops the old run,
 * settles the output format, builds one base frame and starts the thread. The thread clones the
 * base for each frame, stamps its time, adds silence and a moving bar, waits for the rate timer
 * and hands the clone to the callback or to a mailbox of one frame. Without a timer, taking a
 * frame from the mailbox wakes the thread for the next. m_lockImage guards what the thread shares
 * with callers; the timer has its own lock.
 */
#include "VxImageGen.h"

#include <cmath>
#include <cstring>

#include "Base/VxAudioCalc.h"
#include "Base/VxColors.h"
#include "Base/VxCustomResource.h"
#include "Base/VxDib.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPaths.h"
#include "Base/VxSettings.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "DirectX/DXFillRect.h"
#include "Helpers/VxTimecode.h"
#include "Video/VxConverter.h"

// The module's no-signal picture (CUSTOM 102), embedded at build time (NoSignalGen).
extern "C" const unsigned char vxlive_nosignal102[];
extern "C" const unsigned int vxlive_nosignal102_size;

namespace {

constexpr char kSource[] = "Objects\\VxLive\\VxImageGen";
constexpr LONGLONG kDefaultDuration = 400000;
constexpr double kRate2997 = 30000.0 / 1001.0;

// A frame rate as a fraction: whole rates, the 1000/1001 family (29.97 is 30000/1001), others in
// thousandths of a frame per second.
struct FrameRate {
  LONGLONG num, den;
};
// The whole rate is tried first. For 29.97 the distance to 30 is too large, but 29.97 * 1.001 =
// 29.99997 lies within a thousandth of 30, which gives 30000/1001. 12.5 fits neither and becomes
// 12500/1000.
FrameRate FrameRateOf(double rate) {
  const double whole = std::round(rate);
  if (whole >= 1 && std::fabs(rate - whole) < 1e-6) return {static_cast<LONGLONG>(whole), 1};
  const double family = std::round(rate * 1.001);
  if (family >= 1 && std::fabs(rate * 1.001 - family) < 1e-3) return {static_cast<LONGLONG>(family) * 1000, 1001};
  // The numerator is at least 1, so SamplesBefore never divides by zero.
  return {std::max<LONGLONG>(1, std::llround(rate * 1000)), 1000};
}

// The audio samples of the frames before frame `index`, rounded down.
LONGLONG SamplesBefore(LONGLONG index, LONG sampleRate, FrameRate rate) {
  // Multiplied in 128 bits before the division, so a long run's index cannot overflow the product.
  return static_cast<LONGLONG>(static_cast<__int128>(index) * sampleRate * rate.den / rate.num);
}

// The pixel types OutputFormat can leave as they are; it replaces other codes by an 8-bit 4:2:2
// type.
bool KnownFourCC(LONG fcc) {
  switch (fcc) {
    case eQvCC_r210: case eQvCC_v210: case eQvCC_I420: case eQvCC_NV12: case eQvCC_YV12: case eQvCC_I422:
    case eQvCC_YUY2: case eQvCC_YV16: case eQvCC_HDYC: case eQvCC_YVYU: case eQvCC_UYVY: case eQvCC_ARGB32:
    case eQvCC_RGB8: case eQvCC_RGB24: case eQvCC_RGB32:
      return true;
    default:
      return false;
  }
}

// ARGB32 and the five codes from RGB8 to RGB32.
bool RgbRange(LONG fcc) {
  // Compared as unsigned, so a code with its top bit set does not sort below the range.
  const auto code = static_cast<DWORD>(fcc);
  return fcc == eQvCC_ARGB32 ||
         (code >= static_cast<DWORD>(eQvCC_RGB8) && code <= static_cast<DWORD>(eQvCC_RGB32));
}

// A path or URL: "://" anywhere, a drive ("C:\" or "C:/"), a share ("\\server") or, on this
// system, an absolute path ("/...").
bool LooksLikePath(const std::u16string& t) {
  if (t.find(u"://") != std::u16string::npos) return true;
  if (t.size() > 1 && t[0] == u'/') return true;
  const auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  // A bare root is not enough: "C:\" has three characters and fails, "C:\a" passes.
  if (t.size() > 3 && letter(t[0]) && t[1] == u':' && (t[2] == u'/' || t[2] == u'\\')) return true;
  return t.size() > 2 && t[0] == u'\\' && t[1] == u'\\' && t[2] > u' ';
}

// The protocols a picture URL may use; other texts with "://" are no picture source.
bool ProtocolAllowed(const std::u16string& t) {
  const size_t at = t.find(u"://");
  // Texts without a protocol pass here; PictureFrame then checks that the file exists.
  if (at == std::u16string::npos) return true;
  const std::u16string scheme = t.substr(0, at);
  return _wcsicmp(scheme.c_str(), u"file") == 0 || _wcsicmp(scheme.c_str(), u"http") == 0 ||
         _wcsicmp(scheme.c_str(), u"https") == 0;
}

bool AllDigits(const std::u16string& t) {
  // The empty text is refused, so PictureFrame never converts one to a number.
  if (t.empty()) return false;
  for (char16_t c : t)
    if (c < u'0' || c > u'9') return false;
  return true;
}

void ResourcesEnter() {
  static const CustomResourceBlock kTable[] = {{102, vxlive_nosignal102, vxlive_nosignal102_size}};
  // Entered on every use: another part of the module may have entered a table of its own.
  CustomResourceTableSet(ModuleHandleGet(), kTable, std::size(kTable));
}

CComPtr<IQvFrame> FrameOf(IUnknown* made) {
  CComQIPtr<IQvFrame> frame(made);
  return CComPtr<IQvFrame>(frame);
}

// The bitmap resource as a frame: 24 or 32 bits only.
CComPtr<IQvFrame> ResourceFrame(WORD id) {
  ResourcesEnter();
  BITMAPINFOHEADER header{};
  LPVOID pixels = nullptr;
  if (FAILED(ResourceLoadCustom(ModuleHandleGet(), id, &header, &pixels))) return {};
  CComPtr<IQvFrame> frame;
  if (header.biBitCount == 24 || header.biBitCount == 32) {
    VX_AV_PROPS props{};
    props.vidProps.fccType = header.biBitCount == 32 ? eQvCC_RGB32 : eQvCC_RGB24;
    props.vidProps.nWidth = header.biWidth;
    props.vidProps.nHeight = header.biHeight;
    // Rows are padded to a multiple of four bytes: 101 pixels of 24 bits take 303 bytes, rounded
    // up to 304.
    props.vidProps.nRowBytes = (header.biWidth * (header.biBitCount / 8) + 3) & ~3;
    CComPtr<IUnknown> made;
    if (SUCCEEDED(QvFactory_Get()->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(pixels)),
                                                         0, 0, &made, nullptr)))
      frame = FrameOf(made);
  }
  // Also reached when the bit depth was refused, so the loaded buffer is freed either way.
  CoTaskMemFree(pixels);
  return frame;
}

}  // namespace

bool BitmapInfoHeaderCheck(BITMAPINFOHEADER* header) { return DibHeaderCheck(header); }

bool ImageGenVideoValid(const VX_VID_PROPS& video) { return VidPropsIsValid(&video, true); }
bool ImageGenAudioValid(const VX_AUD_PROPS& audio) { return AudPropsIsSpecified(&audio, true) && audio.nChannels > 0; }

VxImageGen::VxImageGen() = default;

VxImageGen::~VxImageGen() {
  // The thread ends before the members it uses are released.
  ImageGen_Stop();
  m_cpFrozen.Release();
  if (m_hTimer) CloseHandle(m_hTimer);
  if (m_hReady) CloseHandle(m_hReady);
}

// Takes a reference under the lock, so the timer lives on for the caller even if RateTimerSet
// replaces it meanwhile.
CComPtr<VxRateTimer> VxImageGen::RateTimerGet() {
  AcquireSRWLockShared(&m_lockTimer);
  CComPtr<VxRateTimer> timer(m_cpRateTimer);
  ReleaseSRWLockShared(&m_lockTimer);
  return timer;
}

void VxImageGen::RateTimerSet(VxRateTimer* timer) {
  CComPtr<VxRateTimer> old;
  AcquireSRWLockExclusive(&m_lockTimer);
  // The old timer moves to a local declared before the lock was taken, so its reference is dropped
  // only after the lock is free.
  old.Attach(m_cpRateTimer.Detach());
  m_cpRateTimer = timer;
  ReleaseSRWLockExclusive(&m_lockTimer);
}

VX_AV_PROPS VxImageGen::OutputPropsGet() {
  std::lock_guard lock(m_lockImage);
  return m_avOut;
}

// The result is in `frame`, not in the return value, which is S_OK even when there is no picture.
// BaseFrameMake then draws a plain frame.
HRESULT VxImageGen::PictureFrame(BSTR picture, CComPtr<IQvFrame>& frame) {
  const std::u16string text = picture ? picture : u"";
  if (LooksLikePath(text)) {
    if (!ProtocolAllowed(text)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "VxImageGen::ImageGen_Start", u"(%08X) Picture '%ws': protocol not allowed",
                  static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), text.c_str());
    } else if (text.find(u"://") != std::u16string::npos || PathOpensExisting(text.c_str())) {
      CComPtr<IUnknown> made;
      if (SUCCEEDED(QvFactory_Get()->QvFrameCreateFromFile(picture, &made, nullptr))) frame = FrameOf(made);
      if (frame) return S_OK;
    }
  }
  // The length limit keeps long digit strings away from stoi, which throws on overflow. "102"
  // loads the embedded no-signal picture.
  if (AllDigits(text) && text.size() < 6) frame = ResourceFrame(static_cast<WORD>(std::stoi(std::string(text.begin(), text.end()))));
  return S_OK;
}

// Builds the format in layers: the default video format, then the picture's own properties, then
// the caller's. The caller's video and sound are judged separately, so a valid sound format is
// used even beside an unusable video one.
VX_AV_PROPS VxImageGen::OutputFormat(IQvFrame* pictureFrame, const VX_AV_PROPS* wanted) {
  VX_AV_PROPS out{};
  out.vidProps.eVideoFormat = eVxVF_HD1080_5994i;
  if (pictureFrame) pictureFrame->QvAVPropsGet(&out, nullptr);
  if (wanted) {
    if (ImageGenVideoValid(wanted->vidProps)) out.vidProps = wanted->vidProps;
    if (ImageGenAudioValid(wanted->audProps)) out.audProps = wanted->audProps;
  }
  if (out.vidProps.dblRate <= 0) out.vidProps.dblRate = kRate2997;
  VX_VID_PROPS& v = out.vidProps;
  const LONG fcc = v.fccType;
  const bool gpu = GpuPipelineIsOn();
  if (RgbRange(fcc) || (fcc == eQvCC_r210 && !gpu)) {
    v.fccType = eQvCC_RGB32;
    // Ends up negative whatever the sign was before, so users of this format take the absolute
    // value for a size.
    v.nHeight = -std::abs(v.nHeight);
    // The old row length belonged to another pixel type; it is cleared for VidPropsRowBytesFix
    // below to set again.
    v.nRowBytes = 0;
  } else if (!KnownFourCC(fcc)) {
    // Chosen by width: 720 gives UYVY, 1920 gives HDYC.
    v.fccType = v.nWidth <= 768 ? eQvCC_UYVY : eQvCC_HDYC;
    v.nRowBytes = 0;
  }
  VidPropsRowBytesFix(&v, false, false);
  out.bLocked = 1;
  if ((v.fccType == eQvCC_r210 || v.fccType == eQvCC_v210) && !gpu) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxImageGen::ImageGen_Start",
                u"!!! WARNING !!! - VxImageGen.ImageGen_Start - Input format is 10 bit! Will convert to 8bit!\n");
    const LONG h = std::abs(v.nHeight);
    // Standard definition by size, such as 720 x 486, or by the class of the video format. The
    // class is asked only for format numbers from 1 to 95.
    const bool sd = (v.nWidth == 720 && (h == 480 || h == 486 || h == 576)) ||
                    (v.eVideoFormat > 0 && v.eVideoFormat < 96 && VideoFormatClass(v.eVideoFormat) == 0);
    v.fccType = sd ? eQvCC_UYVY : eQvCC_HDYC;
    v.nRowBytes = 0;
    VidPropsRowBytesFix(&v, false, false);
  }
  return out;
}

// Makes the frame that the thread clones. A picture is converted to the output format and gets no
// caption; otherwise a new frame is created, coloured if the picture text names a colour, and the
// caption is printed on it.
HRESULT VxImageGen::BaseFrameMake(IQvFrame* pictureFrame, BSTR picture, BSTR caption, const VX_AV_PROPS& out) {
  CComPtr<IQvFrame> base;
  if (pictureFrame) {
    VX_AV_PROPS target = out;
    HRESULT hr = pictureFrame->QvConvert(&target, &base);
    // A call that succeeds without giving a frame counts as a failure too and becomes E_FAIL.
    if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr) && base, "(((HRESULT)(hr)) >= 0)")) return FAILED(hr) ? hr : E_FAIL;
  } else {
    std::u16string list = u"rgb=true ";
    const std::u16string text = picture ? picture : u"";
    // Asked twice with different fallbacks: an unknown name gives back each fallback, so the
    // answers differ, while a known colour gives the same value both times.
    if (!text.empty() && ColorFromName(text.c_str(), static_cast<DWORD>(-1)) == ColorFromName(text.c_str(), 0))
      list += u"color=" + text;
    VX_AV_PROPS props = out;
    if (!ImageGenVideoValid(props.vidProps)) props.vidProps.eVideoFormat = eVxVF_HD1080_5994i;
    CComPtr<IUnknown> made;
    HRESULT hr = QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &made, CComBSTR(list.c_str()));
    base = FrameOf(made);
    if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr) && base, "(((HRESULT)(hr)) >= 0)")) return FAILED(hr) ? hr : E_FAIL;
    if (caption && *caption && text != u"last") {
      base->QvPrint(caption, 2.0, nullptr, eQvTF_Center, CComBSTR(u"face='Consolas' bg-color='black(128)'"));
      // A printed caption turns the moving bar on, unless the caller of ImageGen_Start decides
      // otherwise.
      m_bAnimation = true;
    }
  }
  m_cpBaseFrame = base;
  return S_OK;
}

// Called only by starts without a callback. With a callback both handles stay null, and
// ImageGen_Get fails at once for want of a frame.
void VxImageGen::MailboxMake() {
  std::lock_guard lock(m_lockImage);
  if (m_hReady) CloseHandle(m_hReady);
  if (m_hTimer) CloseHandle(m_hTimer);
  // Manual-reset, so the event stays set as long as a frame waits; ImageGen_Get resets it when it
  // takes the frame.
  m_hReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
}

void VxImageGen::ThreadStart() {
  m_thread.StartThread(this);
  // The loop sleeps before every frame, so the first one needs this wake.
  m_thread.WakeThread();
}

HRESULT VxImageGen::ImageGen_Start(VxRateTimer* timer, const VX_AV_PROPS* wanted, BSTR picture, BSTR caption,
                                   void* user, Callback callback, INT animation) {
  // The thread must be gone before the base frame and the animation mark are rewritten, since
  // those writes are made outside the image lock.
  ImageGen_Stop();
  CComPtr<IQvFrame> pictureFrame;
  PictureFrame(picture, pictureFrame);
  const VX_AV_PROPS out = OutputFormat(pictureFrame, wanted);
  m_bAnimation = false;
  if (const HRESULT hr = BaseFrameMake(pictureFrame, picture, caption, out); FAILED(hr)) return hr;
  // Comes after BaseFrameMake so that the caller has the last word: 0 turns the bar off even with
  // a caption, 1 turns it on, and a negative value keeps what BaseFrameMake chose.
  if (animation >= 0) m_bAnimation = animation != 0;
  {
    std::lock_guard lock(m_lockImage);
    m_pfnCallback = callback;
    m_pUser = user;
    m_avOut = out;
    m_bsPicture = picture;
    m_bsCaption = caption;
    m_cpFrozen.Release();
  }
  if (!callback) MailboxMake();
  // Set before the thread starts, so the first frame is already paced by it.
  RateTimerSet(timer);
  ThreadStart();
  return S_OK;
}

HRESULT VxImageGen::ImageGen_StartFromFrame(IUnknown* frame) {
  ImageGen_Stop();
  // The frame itself, the factory's local copy, or its buffer copied into this process.
  CComPtr<IUnknown> local(frame);
  // Only S_OK will do; other success codes are refused as well.
  if (!local || VxFrameHelpers::FrameMakeLocal(&local.p) != S_OK) return E_ABORT;
  CComPtr<IQvFrame> source = FrameOf(local);
  if (!source) return E_ABORT;
  CComPtr<IQvFrame> clone;
  // A full clone, because the marks set below must not change the caller's frame.
  if (FAILED(source->QvClone(eQvC_Full, eQvCC_Default, &clone)) || !clone) return E_ABORT;
  // Marked to be deinterlaced from its first field: the frame's own record with the mark, since a
  // record of zeros would be refused beside its sound and would strip the format of a silent one.
  VX_AV_PROPS set{};
  clone->QvAVPropsGet(&set, nullptr);
  set.vidProps.eInterlace = eVxI_DeinterlaceF1;
  set.bLocked = 1;
  clone->QvAVPropsSet(&set, CComBSTR(u"override"));
  {
    std::lock_guard lock(m_lockImage);
    m_cpBaseFrame = clone;
    m_pfnCallback = nullptr;
    m_pUser = nullptr;
    // Read back from the clone, so the thread works with what the frame really holds after the
    // change.
    clone->QvAVPropsGet(&m_avOut, nullptr);
    m_bsPicture.Empty();
    m_bsCaption.Empty();
    // Holding the given frame also marks this mode: while it is set, ImageGen_Update refuses to
    // change anything.
    m_cpFrozen = frame;
  }
  MailboxMake();
  // With no timer, each further frame is made when ImageGen_Get has taken the one before.
  RateTimerSet(nullptr);
  m_bAnimation = false;
  ThreadStart();
  return S_OK;
}

// Restarts the generator when the format or caption differs, and gives false when no restart was
// needed or possible. The caller's record is changed too: MJPG is replaced by an uncompressed type
// before the comparison.
bool VxImageGen::ImageGen_Update(VX_AV_PROPS* outProps, BSTR caption) {
  CComBSTR text, picture;
  void* user = nullptr;
  Callback callback = nullptr;
  {
    std::lock_guard lock(m_lockImage);
    if (!outProps) return false;
    if (outProps->vidProps.fccType == eQvCC_MJPG)
      outProps->vidProps.fccType = outProps->vidProps.nWidth <= 768 ? eQvCC_UYVY : eQvCC_HDYC;
    if (m_cpFrozen || !ImageGenVideoValid(outProps->vidProps)) return false;
    // A null caption keeps the current one, while an empty one removes it.
    text = caption ? caption : m_bsCaption.m_str;
    // Null and empty captions count as the same, so they cause no restart.
    const bool sameCaption = (text.Length() == 0 && m_bsCaption.Length() == 0) || text == m_bsCaption;
    if (VidPropsEqual(&outProps->vidProps, &m_avOut.vidProps, 0) && sameCaption) return false;
    picture = m_bsPicture;
    user = m_pUser;
    callback = m_pfnCallback;
  }
  // Called with the image lock free, because the start takes it again and waits for a thread that
  // needs it. The temporary from RateTimerGet keeps the timer alive while the stop inside clears
  // the member. The current bar state goes in as 0 or 1, so the caption does not decide it anew.
  ImageGen_Start(RateTimerGet(), outProps, picture, text, user, callback, m_bAnimation ? 1 : 0);
  return true;
}

void VxImageGen::PutImage(IQvFrame* frame) {
  std::lock_guard lock(m_lockImage);
  const bool overwrite = m_cpMailbox != nullptr;
  // The waiting frame was never taken and is about to be dropped, so the new one is marked with a
  // break to show the gap.
  if (overwrite) {
    VX_TIME time{};
    frame->QvTimeGet(&time);
    time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags & ~0x30) | eQvF_Break);
    frame->QvTimeSet(&time);
  }
  if (VxLogIsOpen()) {
    WCHAR text[512];
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxImageGen::PutImage", u"(%08X) (%d, Pos:%d) %ws [%ws]",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), m_nMade.load(), m_nBarPos,
                overwrite ? u"OVERWRITE" : u"", FrameToStr(frame, text));
  }
  m_cpMailbox = frame;
  // Set under the image lock together with the mailbox, so the event and the waiting frame stay in
  // step.
  if (m_hReady) SetEvent(m_hReady);
}

HRESULT VxImageGen::ImageGen_Get(IQvFrame** frame, LONGLONG wait) {
  HANDLE ready = nullptr, timer = nullptr;
  {
    // The handles are copied and the wait runs without the lock, as PutImage needs it to deliver.
    std::lock_guard lock(m_lockImage);
    ready = m_hReady;
    timer = m_hTimer;
  }
  DWORD result = WAIT_FAILED;
  if (ready) {
    // A wait of 0 or less does not mean no wait: it allows up to five seconds.
    if (wait < 1) {
      result = WaitForSingleObject(ready, 5000);
    } else {
      LARGE_INTEGER due;
      due.QuadPart = -wait;
      SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
      HANDLE handles[2] = {ready, timer};
      // The timer sets the limit and the timeout backs it up a second later: a wait of 400000
      // gives 40 ms and 1040 ms.
      result = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(wait / 10000 + 1000));
    }
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxImageGen::ImageGen_Get", u"WaitForObjects()=%d", static_cast<INT>(result));
  std::lock_guard lock(m_lockImage);
  // The mailbox decides, not the result of the wait: a frame that came just after the limit is
  // still handed out.
  if (!m_cpMailbox) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxImageGen::ImageGen_Get", u"IMAGE NOT READY");
    return E_ABORT;
  }
  // The mailbox's reference passes to the caller, who must release it. With a null `frame` the
  // picture is dropped by the next line.
  if (frame) *frame = m_cpMailbox.Detach();
  m_cpMailbox.Release();
  if (m_hReady) ResetEvent(m_hReady);
  // Without a timer the reader sets the pace: taking one frame has the next one made, so one is
  // kept ready in advance.
  if (!RateTimerGet()) m_thread.WakeThread();
  return S_OK;
}

void VxImageGen::ImageGen_Stop() {
  // Done before the image lock is taken, because the thread needs that lock to finish its frame.
  m_thread.StopThread();
  m_cpBaseFrame.Release();
  RateTimerSet(nullptr);
  std::lock_guard lock(m_lockImage);
  m_cpMailbox.Release();
  if (m_hReady) CloseHandle(m_hReady);
  if (m_hTimer) CloseHandle(m_hTimer);
  // Cleared so that the destructor or a later MailboxMake does not close them a second time.
  m_hReady = m_hTimer = nullptr;
}

// Draws a vertical bar over the full height. Frames that are not in CPU memory go to the DirectX
// fill with a rectangle taller than usual pictures; for CPU frames it is cut to the picture first.
void ImageGenBarDraw(IQvFrame* frame, LONG left, LONG width) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  const RECT rect{left, 0, left + width, 4096};
  if (props.vidProps.eGPUFlags != eGTF_CPU_Frame) {
    DX_FrameFillRect(frame, 1.0, &rect);
    return;
  }
  QV_VID_PTR planes{};
  if (frame->QvVideoGetBytesEx(&planes) != S_OK) return;
  const LONG pictureWidth = props.vidProps.nWidth;
  // At position 1916 a bar of 16 on a width of 1920 is cut to 4 pixels; at 1920 nothing is left
  // and the fill is skipped.
  RECT clipped{std::min(rect.left, pictureWidth), 0, std::min(rect.right, pictureWidth), std::abs(props.vidProps.nHeight)};
  if (clipped.right <= clipped.left) return;
  const VX_VID_PROPS part = VxConverter::VidPtrCrop(&props.vidProps, &clipped, &planes);
  VxConverter::ColorFill(&part, &planes, static_cast<INT>(0xFFFFFFFF), 0.5);
}

void VxImageGen::BarDraw(IQvFrame* frame, const VX_AV_PROPS& out) {
  const LONG width = out.vidProps.nWidth;
  // The width is rounded to a multiple of 8: 1920 / 120 = 16 stays 16, and 720 / 120 = 6 becomes
  // 8.
  ImageGenBarDraw(frame, m_nBarPos, (width / 120 + 7) & ~7);
  m_nBarPos += width < 1280 ? 2 : 4;
  // The bar starts again at the left once its position has passed the right edge.
  if (m_nBarPos > width) m_nBarPos = 0;
}

void VxImageGen::SilenceAdd(IQvFrame* frame, const VX_AV_PROPS& out, LONGLONG index, double duration) {
  if (!ImageGenAudioValid(out.audProps)) return;
  // Counted from the frame index at the exact rate, so that rounded frame times lose no sample.
  const FrameRate rate = FrameRateOf(static_cast<double>(VX_TIME_SECOND) / duration);
  const LONG sampleRate = out.audProps.nSamplesPerSec;
  // The difference of two running totals: 48000 samples at 30000/1001 give 1601, 1602, 1601, 1602
  // and 1602, which is exactly 8008 over five frames.
  const LONGLONG samples = SamplesBefore(index + 1, sampleRate, rate) - SamplesBefore(index, sampleRate, rate);
  VX_AUD_PROPS audio = out.audProps;
  frame->QvAudioSet(&audio, static_cast<LONG>(AudSamplesToBytes(&audio, samples)), 0);
}

// Holds the frame until its time slot and then wakes the thread for the next one. Without a timer
// it returns at once and sets no wake, leaving that to ImageGen_Get.
bool VxImageGen::Pace(IQvFrame* frame, bool first) {
  CComPtr<VxRateTimer> timer = RateTimerGet();
  if (!timer) return true;
  const HRESULT hr = timer->WaitTimeSlotFrame(frame, first ? VxSlotMode::Within(1) : VxSlotMode::NextFree());
  if (FAILED(hr)) return false;
  m_thread.WakeThread();  // on at the timer's pace
  return true;
}

DWORD VxImageGen::RunThread() {
  VX_ASSERT_OK_AT(kSource, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  LONGLONG index = 0;
  bool first = true;
  DWORD result = 0;
  while (m_thread.IsRunning()) {
    WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    if (!m_thread.IsRunning()) break;
    CComPtr<IQvFrame> base;
    VX_AV_PROPS out{};
    Callback callback = nullptr;
    void* user = nullptr;
    {
      // The shared state is copied and the lock released, so the slow work on the frame does not
      // hold up callers.
      std::lock_guard lock(m_lockImage);
      base = m_cpBaseFrame;
      out = m_avOut;
      callback = m_pfnCallback;
      user = m_pUser;
    }
    if (!base) {
      result = static_cast<DWORD>(E_UNEXPECTED);
      break;
    }
    // Read once per frame, so the kind of clone and the drawing of the bar agree even if the mark
    // changes.
    const bool animation = m_bAnimation.load();
    CComPtr<IQvFrame> clone;
    // The bar is drawn into the clone, so an animated frame asks for eQvC_Video and a still one
    // only for eQvC_VideoRef.
    if (FAILED(base->QvClone(animation ? eQvC_Video : eQvC_VideoRef, eQvCC_Default, &clone)) || !clone) continue;
    if (CComQIPtr<IQvSideData> side(clone); side) side->QvDataSet(CComBSTR(u"__crtm_"), 0, 0);
    double duration = FrameDurationNormalize(out.vidProps.dblRate, 0);
    // Written as a negated test so that NaN takes the default as well as zero or less.
    if (!(duration > 0)) duration = kDefaultDuration;
    VX_TIME time{};
    // Both times are computed from the index instead of adding up, so rounding does not accumulate
    // and each end equals the next start. With a duration of 333666.67, frame 0 ends at 333667 and
    // frame 1 runs from there to 667333.
    time.rtStartTime = std::llround(static_cast<double>(index) * duration);
    time.rtEndTime = std::llround(static_cast<double>(index + 1) * duration);
    time.tcFrame = VxTimecode::FromFrames(index, out.vidProps.dblRate, false);
    time.eFFlags = static_cast<eVxFrameFlags>((index == 0 ? eQvF_Break : 0) | eQvF_Live);
    clone->QvTimeSet(&time);
    SilenceAdd(clone, out, index, duration);
    // Counted before the pacing, so a frame dropped by a failed wait leaves a gap in the times and
    // its time is not used again.
    ++index;
    m_nMade = static_cast<INT>(index);
    if (animation) BarDraw(clone, out);
    if (!Pace(clone, first)) continue;
    if (callback)
      callback(user, clone);
    else
      PutImage(clone);
    // Reached only after a delivery, so the slot mode for a first frame stays in force until one
    // has gone out.
    first = false;
  }
  CoUninitialize();
  return result;
}

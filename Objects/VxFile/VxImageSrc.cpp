/*
 * Loads one still picture, from a built-in bitmap, an image file or a colour name, and sends
 * clones of it to a receiver as a timed stream. _UpdateImage builds the picture in two stages,
 * _LoadOriginalImage and then _ConvertImage; RunThread clones it for each pass, stamps the time,
 * adds audio and delivers. Picture, formats and play time are shared under m_cs; the receiver link
 * has its own lock, taken after m_cs where both are held. StubStart loads the picture before it
 * starts the thread, and changes of position, rate or format wake that thread.
 */
#include "VxImageSrc.h"

#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

#include "Base/VxBlob.h"
#include "Base/VxClock.h"
#include "Base/VxColors.h"
#include "Base/VxCustomResource.h"
#include "Base/VxFormatText.h"
#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSynchro.h"
#include "Base/VxText.h"
#include "Base/VxVidPropsComplete.h"
#include "Base/VxVideoFormat.h"
#include "DSTL/DShowX/DSAudio.h"
#include "DirectX/DXFrameConvert.h"
#include "Devices/VxSinkHelpers.h"
#include "Helpers/VxTimecode.h"
#include "Video/GDIPlusHelpersM.h"
#include "Video/VxComIdentity.h"
#include "Video/VxConverter.h"
#include "XML/XMLProps.h"

// The colour-bar bitmaps, embedded at build time (ColorBarsGen).
#define VX_BARS(id)                                   \
  extern "C" const unsigned char vxfile_bars##id[];   \
  extern "C" const unsigned int vxfile_bars##id##_size;
// The ids have to agree with the resource numbers in kBuiltIn and the rows of kTable in
// BuiltInResourcesEnter: a new bitmap needs an entry in each.
VX_BARS(107)
VX_BARS(108)
VX_BARS(109)
VX_BARS(110)
VX_BARS(111)
VX_BARS(112)
#undef VX_BARS

namespace {
constexpr const char* kSource = "Objects\\VxFile\\VxImageSrc";
// Returned for a file whose attributes can't be read as well as for a loaded buffer too short for
// its rows.
constexpr HRESULT kHrFileCorrupt = static_cast<HRESULT>(0x80070570);
// A receiver that answers with this code isn't running: the thread then waits for the next wake
// instead of sending on.
constexpr HRESULT kHrNotRunning = static_cast<HRESULT>(0x80040226);
constexpr HRESULT kHrSeek = static_cast<HRESULT>(0x80070019);
constexpr double kRate2997 = 30000.0 / 1001.0;
constexpr double kRate5994 = 60000.0 / 1001.0;
// One frame at 29.97 in units of 100 ns (1e7 / 29.97 rounded), used where a format has no rate.
constexpr LONGLONG kDefaultDuration = 333667;
constexpr LONG kBreakDupPause = 0x30;  // the duplicate and pause marks

// Several names may share a bitmap: "colorbars" and "colorbars-pal" both use 107 and differ in
// rate and field order. The aspect, rate and interlace given here give way to those of a usable
// request.
constexpr VxImageSource::BuiltInPicture kBuiltIn[] = {
    {u"colorbars", 107, 4, 3, kRate2997, eVxI_Progressive},
    {u"colorbars-pal", 107, 4, 3, 25.0, eVxI_Field1First},
    {u"colorbars-ntsc", 109, 4, 3, kRate2997, eVxI_Field2First},
    {u"colorbars-75", 110, 4, 3, kRate2997, eVxI_Progressive},
    {u"colorbars-100", 111, 4, 3, kRate2997, eVxI_Progressive},
    {u"colorbars-hd", 108, 16, 9, kRate5994, eVxI_Progressive},
    {u"colorbars-hd1080", 112, 16, 9, kRate5994, eVxI_Field1First},
};

DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
LPCWSTR Str(const CComBSTR& s) { return s.m_str ? s.m_str : u""; }
eVxFrameFlags Flags(LONG f) { return static_cast<eVxFrameFlags>(f); }
// In units of 100 ns: 25 gives 400000 and 59.94 gives 166833. A rate of 0 takes the default
// instead of dividing by zero.
LONGLONG FrameDuration(double rate) { return rate == 0 ? kDefaultDuration : VxRound(1e7 / rate); }

// Decides the sign of the height in this code: RGB layouts are stored top row first and get a
// negative height, the others a positive one.
bool IsRgbFormat(DWORD fcc) { return FourCCIsRGB(fcc) || fcc == DWORD(eQvCC_ARGB32) || fcc == DWORD(eQvCC_r210); }

bool IsUrl(std::u16string_view name) {
  const size_t colon = name.find(u"://");
  if (colon == std::u16string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char16_t c = name[i];
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' ||
                                                                            c == u'-' || c == u'.'))))
      return false;
  }
  return true;
}

// The last dot, slash or colon has to be a dot with something after it: "red.png" has an
// extension, while "C:\dir.x\pic" and "pic." have none.
bool HasExtension(std::u16string_view name) {
  const size_t stop = name.find_last_of(u"./\\:");
  return stop != std::u16string_view::npos && name[stop] == u'.' && stop + 1 < name.size();
}

CComPtr<IVxFrame_I> AsFrameI(IUnknown* object) { return CComPtr<IVxFrame_I>(CComQIPtr<IVxFrame_I>(object)); }
}  // namespace

// ---- the tests and the built-in pictures ----

namespace VxImageSource {

// A positive format code is enough without a size, since _ConvertImage can look the size up.
// Otherwise size and pixel format are all needed; the height is tested against 0 only, because
// top-down pictures have a negative one. An all-zero structure fails, which is how a missing
// request is told.
bool VideoIsUsable(const VX_VID_PROPS* p) {
  if (!p || p->eVideoFormat == eVxVF_Disabled) return false;
  return p->eVideoFormat > 0 || (p->nWidth > 0 && p->nHeight != 0 && p->fccType != 0);
}

// Accepts 1 to 128 channels, a sample rate above 800 and the listed sample sizes. An all-zero
// structure fails, so a request without audio leaves the picture without audio.
bool AudioIsUsable(const VX_AUD_PROPS* a) {
  if (!a || a->nChannels < 1 || a->nChannels > 128 || a->nSamplesPerSec <= 800) return false;
  const LONG b = a->nBitsPerSample;
  return b == 16 || b == 20 || b == 24 || b == 32 || b == -32;
}

// Judges the form of the name without touching the disk: "red.png" is a file, while plain "red" is
// left to be read as a colour. The forbidden characters are looked for first, so they rule out
// URLs too.
bool IsFileName(LPCWSTR name) {
  if (!name) return false;
  const std::u16string_view n(name);
  if (n.size() > 2600 || n.find_first_of(u"?*\"<>|") != std::u16string_view::npos) return false;
  return IsUrl(n) || HasExtension(n);
}

// The match ignores case. The result points into the constant table, so it stays valid and isn't
// freed; null means no such picture.
const BuiltInPicture* BuiltInFind(LPCWSTR name) {
  if (!name) return nullptr;
  for (const BuiltInPicture& b : kBuiltIn)
    if (_wcsicmp(name, b.name) == 0) return &b;
  return nullptr;
}

void BuiltInResourcesEnter() {
  // Static, so that the pointer handed over below stays valid after this function has returned.
  static const CustomResourceBlock kTable[] = {
      {107, vxfile_bars107, vxfile_bars107_size}, {108, vxfile_bars108, vxfile_bars108_size},
      {109, vxfile_bars109, vxfile_bars109_size}, {110, vxfile_bars110, vxfile_bars110_size},
      {111, vxfile_bars111, vxfile_bars111_size}, {112, vxfile_bars112, vxfile_bars112_size},
  };
  // Entered on every use: another part of the module may have entered a table of its own meanwhile.
  CustomResourceTableSet(ModuleHandleGet(), kTable, std::size(kTable));
}

}  // namespace VxImageSource

using namespace VxImageSource;

// ---- construction and the owner's calls ----

CImageSrc::CImageSrc() { InitializeCriticalSection(&m_cs); }

// The thread is stopped first, because it uses the members released afterwards. The inner scope
// has to close before DeleteCriticalSection, or the lock would leave a section that no longer
// exists.
CImageSrc::~CImageSrc() {
  StubStop();
  {
    CAutoCS lock(&m_cs);
    m_cpImageFrame.Release();
  }
  CSRWGuard guard(&m_lockProps, true);
  m_pXMLProps.Release();
  DeleteCriticalSection(&m_cs);
}

void CImageSrc::PropsSet(const XMLNodePtr& props) {
  CSRWGuard guard(&m_lockProps, true);
  m_pXMLProps = props;
}

// Returns its own pointer, taken under the shared lock, so a caller reads one tree to the end even
// if PropsSet puts another in place.
XMLNodePtr CImageSrc::Props() {
  CSRWGuard guard(&m_lockProps, false);
  return m_pXMLProps;
}

// The link is copied out so that the receiver can be called with no lock held; such a call may
// block until StubStop flushes it.
CImageSrc::ReceiverLink CImageSrc::ReceiverGet() {
  CSRWGuard guard(&m_lockReceiver, false);
  return m_qpVxReceiver;
}

// Keeps a plain pointer and, beside it, a counted one. The count is dropped when the receiver is
// the owner itself, so that this object doesn't keep its owner alive; the plain pointer then
// relies on the owner living longer. A receiver without the interface gives an empty link.
CImageSrc::ReceiverLink CImageSrc::ReceiverLinkMake(IUnknown* receiver) {
  CComQIPtr<IVxReceiver_I> qi(receiver);
  ReceiverLink link{qi.p, qi};
  if (qi && m_pOwner && ComSameObject(m_pOwner, receiver)) link.held.Release();
  return link;
}

// This getter and the next ones copy under m_cs, so a value is whole; two calls in a row may still
// fall on either side of a reload.
double CImageSrc::LengthGet() {
  CAutoCS lock(&m_cs);
  return m_dblLength;
}
VX_AV_PROPS CImageSrc::PictureFormatGet() {
  CAutoCS lock(&m_cs);
  return m_avPicture;
}
VX_AV_PROPS CImageSrc::LoadedFormatGet() {
  CAutoCS lock(&m_cs);
  return m_avLoaded;
}
bool CImageSrc::HasPicture() {
  CAutoCS lock(&m_cs);
  return m_cpImageFrame != nullptr;
}

// Accepts "true" and "on" in either case, or a first character from 1 to 9, so "10" switches it on
// while "0", "yes" and an empty value don't. It's read anew at each conversion, so a change takes
// effect with the next load.
bool CImageSrc::GpuPipeline() {
  CComBSTR value;
  if (FactoryPropsGetBSTR(u"gpu_pipeline", &value) != S_OK || !value.Length()) return false;
  return _wcsicmp(value, u"true") == 0 || _wcsicmp(value, u"on") == 0 || (value[0] >= u'1' && value[0] <= u'9');
}

// The order matters: a failed load returns before the receiver is bound or the thread started. If
// the thread already runs, the result is S_FALSE and the new picture is used from its next pass
// on.
HRESULT CImageSrc::StubStart(IUnknown* receiver, LPCWSTR file, const VX_AV_PROPS* requested, double start,
                             double length, INT scaleType, LPCWSTR owner) {
  {
    CAutoCS lock(&m_cs);
    m_bsOwner = owner;
  }
  HRESULT hr = _UpdateImage(file, requested, start, length, scaleType);
  VX_ASSERT_HR_AT(kSource, hr);
  if (FAILED(hr)) return hr;
  {
    CAutoCS lock(&m_cs);
    CSRWGuard guard(&m_lockReceiver, true);
    // The same receiver keeps its link; ComSameObject compares COM identity, since two interface
    // pointers of one object may differ.
    if (!ComSameObject(m_qpVxReceiver.p, receiver)) m_qpVxReceiver = ReceiverLinkMake(receiver);
    // Read while the lock is still held, since StubStop may empty the link as soon as the guard is
    // released.
    const bool bound = m_qpVxReceiver.p != nullptr;
    guard.Release();
    VX_ASSERT_TEXT_AT(kSource, bound, "m_qpVxReceiver");
    if (!bound) return E_NOINTERFACE;
  }
  if (ThreadState() == eVxTS_Running) return S_FALSE;
  hr = StartThread(this);
  if (FAILED(hr)) return hr;
  // The thread waits for its event before every pass, so without this wake the first frame
  // wouldn't be sent.
  WakeThread();
  return S_OK;
}

// The run flag is cleared before the flush, so a thread that comes back from the receiver finds it
// cleared and leaves its loop. Waiting for the thread before the flush could hang for good. No
// lock is held during the wait, because the thread takes both locks in PassPrepare.
void CImageSrc::StubStop() {
  VX_TRACE_AT(kSource, 0, "CImageSrc::StubStop", u"CImageSrc::StubStop() - BEGIN\n");
  SignalThread(nullptr, 0);  // clears the run flag
  ReceiverLink receiver;
  {
    CSRWGuard guard(&m_lockReceiver, true);
    // Moved out, so that a pass still under way finds no receiver, while the local link serves
    // both flush calls below.
    receiver = std::exchange(m_qpVxReceiver, ReceiverLink{});
  }
  // A flush releases a frame call of the thread that waits in the receiver.
  if (receiver) receiver->MediaFlush(CComBSTR(u"image"), nullptr, 1);
  StopThread(INFINITE, false);
  {
    CAutoCS lock(&m_cs);
    m_cpImageFrame.Release();
  }
  // The call with 0 comes after the thread has ended, so no frame of this source can follow it.
  if (receiver) receiver->MediaFlush(CComBSTR(u"image"), nullptr, 0);
  VX_TRACE_AT(kSource, 0, "CImageSrc::StubStop", u"CImageSrc::StubStop() - DONE\n");
}

// A negative position keeps the current time and just marks a break; 2.5 sets the time to
// 25000000. In both cases the duplicate and pause marks are cleared and other flags stay. The wake
// also revives a thread that went to wait at the end of reverse play or after a receiver that
// wasn't running.
HRESULT CImageSrc::SetPos(double position) {
  {
    CAutoCS lock(&m_cs);
    if (position >= 0) {
      VX_TRACE_AT(kSource, 0, "CImageSrc::SetPos", u"CImageSrc(%08X)::SetPos(%.3f)\n", Low32(this), position);
      m_time.eFFlags = Flags((m_time.eFFlags & ~kBreakDupPause) | eQvF_Break);
      m_time.rtStartTime = VxSecondsToTime(position);
    } else {
      VX_TRACE_AT(kSource, 0, "CImageSrc::SetPos", u"CImageSrc(%08X)::SetPos(%.3f) - SET BREAK\n", Low32(this), position);
      m_time.eFFlags = Flags((m_time.eFFlags & ~kBreakDupPause) | eQvF_Break);
    }
  }
  WakeThread();
  return S_OK;
}

// The position stays as it is. The sign of the rate decides in TimeAdvance whether the next passes
// count up or down.
HRESULT CImageSrc::SetRate(double rate) {
  {
    CAutoCS lock(&m_cs);
    m_dblRate = rate;
    m_time.eFFlags = Flags((m_time.eFFlags & ~kBreakDupPause) | eQvF_Break);
  }
  WakeThread();
  return S_OK;
}

// Fills the gaps of the request from the current picture and reloads only if the result differs
// from the stored request. S_FALSE means nothing was reloaded, as nothing differed or no file has
// been loaded yet; a null format does nothing.
HRESULT CImageSrc::SetFormat(const VX_AV_PROPS* format) {
  if (!format) return S_OK;
  CComBSTR file;
  VX_AV_PROPS merged = *format, stored;
  double start, length;
  {
    CAutoCS lock(&m_cs);
    VidPropsComplete(&merged.vidProps, &format->vidProps, &m_avPicture.vidProps, false);
    const VX_AUD_PROPS& pic = m_avPicture.audProps;
    VX_AUD_PROPS& a = merged.audProps;
    // Fields left at 0 take the picture's value: 0 channels at rate 0 over a picture of 2 channels
    // at 48000 becomes 2 at 48000. A negative channel count is passed on unfilled.
    if (AudioIsUsable(&pic) && a.nChannels >= 0) {
      // Worked out before the channel count is filled in; the track split belongs to one channel
      // count and is taken over only when that count is kept.
      const bool sameCount = a.nChannels == pic.nChannels || a.nChannels == 0;
      if (a.nChannels == 0) a.nChannels = pic.nChannels;
      if (a.nChannels < 0) {
        a.nSamplesPerSec = a.nBitsPerSample = a.nTrackSplitBits = 0;
      } else {
        if (a.nSamplesPerSec <= 0) a.nSamplesPerSec = pic.nSamplesPerSec;
        if (a.nBitsPerSample == 0) a.nBitsPerSample = pic.nBitsPerSample;
        if (a.nTrackSplitBits == 0 && sameCount) a.nTrackSplitBits = pic.nTrackSplitBits;
      }
    }
    file = m_bsFile;
    stored = m_avRequested;
    // The time of the coming frame becomes the start of the reload, so the stream goes on where it
    // stood.
    start = m_time.rtStartTime / 1e7;
    length = m_dblLength;
  }
  WCHAR v1[256], a1[64], v2[256], a2[64];
  VidPropsToStr2(&merged.vidProps, v1);
  VxFormatText::AudPropsToStr(&merged.audProps, a1);
  VidPropsToStr2(&stored.vidProps, v2);
  VxFormatText::AudPropsToStr(&stored.audProps, a2);
  // The scale type is compared on its own, so a request that changes nothing else still reloads
  // the picture.
  if (!file.Length() ||
      (AVPropsCompare(&merged, &stored) >= 1 && merged.vidProps.eScaleType == stored.vidProps.eScaleType)) {
    VX_TRACE_AT(kSource, 0, "CImageSrc::SetFormat", u"(%ws %ws) Current:%ws %ws (SAME)", v1, a1, v2, a2);
    return S_FALSE;
  }
  VX_TRACE_AT(kSource, 0, "CImageSrc::SetFormat", u"(%ws %ws) Current:%ws %ws (RESTART IMG)", v1, a1, v2, a2);
  const HRESULT hr = _UpdateImage(file, &merged, start, length, merged.vidProps.eScaleType);
  WakeThread();
  return hr;
}

// Loads the stored file again with the current picture's format as the request. On success
// _UpdateImage stores that format as m_avRequested, so later SetFormat calls are compared with it
// and not with the first request.
HRESULT CImageSrc::ReloadImage() {
  CComBSTR file;
  VX_AV_PROPS picture, requested;
  double start, length;
  {
    CAutoCS lock(&m_cs);
    file = m_bsFile;
    picture = m_avPicture;
    requested = m_avRequested;
    start = m_time.rtStartTime / 1e7;
    length = m_dblLength;
  }
  WCHAR v1[256], a1[64], v2[256], a2[64];
  VX_TRACE_AT(kSource, 0, "CImageSrc::ReloadImage", u"(%ws %ws) Current:%ws %ws (RELOAD IMG)",
              VidPropsToStr2(&picture.vidProps, v1), VxFormatText::AudPropsToStr(&picture.audProps, a1),
              VidPropsToStr2(&requested.vidProps, v2), VxFormatText::AudPropsToStr(&requested.audProps, a2));
  return _UpdateImage(file, &picture, start, length, picture.vidProps.eScaleType);
}

// Gives a single ARGB32 clone, whatever format the picture has, without moving the stream's own
// time. The position isn't limited to the length. With no picture loaded the result is
// E_UNEXPECTED.
HRESULT CImageSrc::FrameGet(double position, IVxFrame** frame) {
  if (!frame) return E_POINTER;
  *frame = nullptr;
  CAutoCS lock(&m_cs);
  const LONGLONG d = FrameDuration(m_avPicture.vidProps.dblRate);
  if (!m_cpImageFrame) return E_UNEXPECTED;
  CComPtr<IVxFrame> clone;
  m_cpImageFrame->FrameClone(&clone, eQvC_VideoRef, eQvCC_ARGB32);
  if (!clone) return E_OUTOFMEMORY;
  VX_TIME t{};
  t.rtStartTime = VxSecondsToTime(position);
  t.rtEndTime = t.rtStartTime + d;
  t.tcFrame = VxTimecode::FromTime(t.rtStartTime, m_avPicture.vidProps.dblRate, false);
  t.eFFlags = eQvF_Break;
  clone->FrameTimeSet(&t);
  return clone->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(frame));
}

// ---- loading ----

HRESULT CImageSrc::_UpdateImage(LPCWSTR name, const VX_AV_PROPS* requested, double start, double length,
                                INT scaleType) {
  VX_TRACE_AT(kSource, 0, "CImageSrc::_UpdateImage", u"File:%ws Len:%.3f Scale:%d", name, length, scaleType);
  CComBSTR file(name);  // `name` may be the stored name itself
  const VX_AV_PROPS req = requested ? *requested : VX_AV_PROPS{};
  // Held through loading and conversion, so the thread waits in PassPrepare and can't see a
  // half-built picture. The helpers called from here change m_cpImageFrame and m_avPicture and
  // rely on this lock.
  CAutoCS lock(&m_cs);
  m_dblLength = length;
  m_time.rtEndTime = 0;
  m_time.tcFrame = VX_TIMECODE{};
  m_time.eFFlags = eQvF_Break;
  // A negative start means the natural beginning: 0 when playing forward, the end when playing in
  // reverse. With start -1, rate -1 and length 10 the time becomes 100000000.
  m_time.rtStartTime = start < 0 ? (m_dblRate < 0 ? VxSecondsToTime(length) : 0) : VxSecondsToTime(start);
  m_cpImageFrame.Release();
  m_avPicture.vidProps = VX_VID_PROPS{};
  HRESULT hr = _LoadOriginalImage(file, &req);
  if (SUCCEEDED(hr)) hr = _ConvertImage(file, &req, scaleType);
  // The old picture is gone by now, so a running thread stops at its next pass. The stored file
  // name and request still belong to the last load that worked.
  if (FAILED(hr)) {
    m_cpImageFrame.Release();
    VX_TRACE_AT(kSource, 4, "CImageSrc::_UpdateImage", u"_LoadImage(%ws) FAILED hr=%08X", Str(file), hr);
    return hr;
  }
  // Set after the conversion, because CloneInto overwrites the whole of m_avPicture, audio
  // included.
  m_avPicture.audProps = AudioIsUsable(&req.audProps) ? req.audProps : VX_AUD_PROPS{};
  m_bsFile = file;
  m_avRequested = req;
  return S_OK;
}

// Tries the name as a built-in picture, then as a file, and takes what is left as a colour. Each
// branch describes its source in `v` and the row variables; the common end completes the format
// and PictureMake fills the frame.
HRESULT CImageSrc::_LoadOriginalImage(LPCWSTR name, const VX_AV_PROPS* requested) {
  VX_ASSERT_TEXT_AT(kSource, !m_cpImageFrame, "!m_cpImageFrame");
  const bool usable = VideoIsUsable(&requested->vidProps);
  VX_VID_PROPS v{};
  CBLOBHolder<CCoTaskAlloc> file;
  LPVOID resource = nullptr;
  const BYTE* pixels = nullptr;
  LONG srcRowBytes = 0;
  bool bottomUp = true;
  DWORD colour = 0;
  if (const BuiltInPicture* b = BuiltInFind(name)) {
    BuiltInResourcesEnter();
    BITMAPINFOHEADER h{};
    const HRESULT hr = ResourceLoadCustom(ModuleHandleGet(), b->resource, &h, &resource);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, 4, "CImageSrc::_LoadOriginalImage", u"CPicturePersist::LoadFromResource(%ws) FAILED=%08X",
                  name, hr);
      return hr;
    }
    v.fccType = h.biBitCount == 32 ? eQvCC_ARGB32 : eQvCC_RGB24;
    v.nWidth = h.biWidth;
    // The frame is stored top row first whatever the bitmap's order; `bottomUp` keeps that order
    // for the copy.
    v.nHeight = -std::abs(h.biHeight);
    v.nAspectX = b->aspectX;
    v.nAspectY = b->aspectY;
    if (usable) v.nAspectX = requested->vidProps.nAspectX, v.nAspectY = requested->vidProps.nAspectY;
    v.dblRate = b->rate;
    v.eInterlace = b->interlace;
    pixels = static_cast<const BYTE*>(resource);
    // Bitmap rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and are stored in 16.
    srcRowBytes = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
    bottomUp = h.biHeight > 0;
  } else if (IsFileName(name)) {
    if (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) return kHrFileCorrupt;
    GDI_IMAGE_DESC desc{};
    const HRESULT hr = GDIHelper::LoadOneImage(name, file, &desc);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, 4, "CImageSrc::_LoadOriginalImage", u"GDIHelper::LoadOneImage(%ws) FAILED=%08X", name, hr);
      return hr;
    }
    WCHAR fcc[16];
    VX_TRACE_AT(kSource, 0, "CImageSrc::_LoadOriginalImage",
                u"CImageSrc::LoadImage(%ws) - GDIHelper::LoadOneImage() OK Image:%dx%d FCC:%ws", name, desc.nWidth,
                desc.nHeight, FourCCToStr(DWORD(desc.fcc), fcc));
    v.fccType = desc.fcc;
    v.nWidth = desc.nWidth;
    v.nHeight = -std::abs(desc.nHeight);
    v.eInterlace = eVxI_Progressive;
    pixels = static_cast<const BYTE*>(file.Data());
    srcRowBytes = FourCCRowBytes(DWORD(desc.fcc), desc.nLineWidth);  // the line width counts pixels
    bottomUp = desc.nHeight > 0;
    // The picture is copied row by row from the loaded buffer: one shorter than its rows is refused
    // rather than read past.
    if (srcRowBytes <= 0 || ULONGLONG(file.Size()) < ULONGLONG(srcRowBytes) * ULONGLONG(std::abs(desc.nHeight)))
      return kHrFileCorrupt;
  } else {
    // Here `pixels` stays null, which tells PictureMake to fill the frame with the colour. Without
    // a usable request the picture is 720 by 486 at 29.97.
    colour = ColorFromName(name, 0);
    if (usable) {
      v = requested->vidProps;
    } else {
      v.nWidth = 720;
      v.nHeight = 486;
      v.dblRate = kRate2997;
      v.eInterlace = eVxI_Field2First;
    }
    // The top byte is alpha. A colour that isn't fully opaque, such as 0x80FF0000, forces ARGB32
    // even against the requested format, so that its alpha is kept.
    const bool opaque = (colour >> 24) == 255;
    v.fccType = !opaque ? eQvCC_ARGB32 : requested->vidProps.fccType ? requested->vidProps.fccType : eQvCC_RGB32;
    if (IsRgbFormat(DWORD(v.fccType))) v.nHeight = -std::abs(v.nHeight);
  }
  v.eVideoFormat = eVxVF_Custom;
  // A usable request replaces the rate and makes the picture progressive, even for a built-in one
  // with a field order of its own.
  if (usable) {
    v.dblRate = requested->vidProps.dblRate;
    v.eScaleType = requested->vidProps.eScaleType;
    v.eInterlace = eVxI_Progressive;
  }
  if (v.dblRate == 0) v.dblRate = kRate2997;
  // Assumes square pixels when no aspect is given: 1920 by 1080 has the common divisor 120 and
  // becomes 16:9.
  if (v.nAspectX == 0 || v.nAspectY == 0) {
    const LONG g = std::gcd(v.nWidth, std::abs(v.nHeight));
    if (g > 0) v.nAspectX = SHORT(v.nWidth / g), v.nAspectY = SHORT(std::abs(v.nHeight) / g);
  }
  v.nRowBytes = FourCCRowBytes(DWORD(v.fccType), v.nWidth);
  const HRESULT hr = PictureMake(v, pixels, srcRowBytes, bottomUp, colour);
  // Freed after PictureMake has copied the rows; null for files and colours. A return added
  // between loading the resource and this line would leak it.
  if (resource) CoTaskMemFree(resource);
  return hr;
}

HRESULT CImageSrc::PictureMake(VX_VID_PROPS v, const BYTE* pixels, LONG srcRowBytes, bool bottomUp, DWORD colour) {
  const LONG rows = std::abs(v.nHeight);
  const LONGLONG packed = LONGLONG(v.nRowBytes) * rows;
  const LONGLONG planar = (LONGLONG(FourCCBitsPerPixel(DWORD(v.fccType))) * v.nWidth + 7) / 8 * rows;
  // The larger size is taken, so that padded rows fit as well as layouts whose planes need more
  // than row bytes times rows. At 12 bits per pixel, 1920 by 1080 needs 2880 * 1080 = 3110400
  // bytes by the second count.
  const INT size = INT(std::max(packed, planar));
  IVxFrames_I* frames = FactoryFramesGet();
  if (!frames) return E_UNEXPECTED;
  CComPtr<IUnknown> made;
  HRESULT hr = frames->FrameCreate_I(size, 0, 0, &made);
  CComPtr<IVxFrame_I> frame = AsFrameI(made);
  if (FAILED(hr) || !frame) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  VX_AV_PROPS av{};
  av.vidProps = v;
  if (FAILED(hr = frame->FrameAVPropsSet(&av))) return hr;
  LONG cb = 0;
  LONGLONG address = 0;
  frame->FrameVideoGetBytes(&cb, &address);
  BYTE* dst = reinterpret_cast<BYTE*>(address);
  if (!dst) return E_UNEXPECTED;
  if (pixels) {
    // The two row sizes may differ by padding, so the shorter one is copied. For a bottom-up
    // source of 486 rows, target row 0 comes from source row 485.
    const LONG copy = std::min(srcRowBytes, v.nRowBytes);
    for (LONG y = 0; y < rows; ++y)
      std::memcpy(dst + size_t(y) * v.nRowBytes, pixels + size_t(bottomUp ? rows - 1 - y : y) * srcRowBytes, size_t(copy));
    // An alpha of 0 throughout is taken as unused and made opaque, unless this setting says that
    // the picture is meant to be fully transparent.
    const bool keepAlpha = XMLParse::PropsBoolGet(Props(), u"file::img.full_transparent", 0) != 0;
    if (FourCCBitsPerPixel(DWORD(v.fccType)) == 32 && !keepAlpha) _FixZeroAlpha(dst, v.nWidth, rows, v.nRowBytes);
  } else {
    VxConverter::ColorFillBuffer(&v, dst, INT(colour), 1.0);
  }
  // The format is read back from the frame. m_avLoaded keeps it as loaded, while m_avPicture goes
  // on changing with each conversion.
  frame->FrameAVPropsGet(&av);
  m_avLoaded = av;
  m_avPicture.vidProps = av.vidProps;
  m_cpImageFrame = frame;
  return S_OK;
}

// Makes a 32-bit picture opaque if every alpha is 0. As alpha is the top byte, the smallest and
// largest pixel of a row also give its smallest and largest alpha. A row mixing 0 and 128 ends the
// search at once; a row all at 255 clears `allZero`, so a picture with some rows at 0 and others
// at 255 is left alone too.
void CImageSrc::_FixZeroAlpha(BYTE* pixels, LONG width, LONG rows, LONG rowBytes) {
  bool allZero = true;
  for (LONG y = 0; y < rows; ++y) {
    const DWORD* row = reinterpret_cast<const DWORD*>(pixels + size_t(y) * rowBytes);
    DWORD low = 0xFFFFFFFFu, high = 0;
    for (LONG x = 0; x < width; ++x) low = std::min(low, row[x]), high = std::max(high, row[x]);
    if ((low >> 24) < 255 && (high >> 24) > 0) return;  // real transparency: left alone
    if ((high >> 24) != 0) allZero = false;
  }
  if (!allZero) return;
  for (LONG y = 0; y < rows; ++y) {
    BYTE* row = pixels + size_t(y) * rowBytes;
    for (LONG x = 0; x < width; ++x) row[size_t(x) * 4 + 3] = 255;
  }
}

HRESULT CImageSrc::CloneInto(DWORD fcc) {
  CComPtr<IVxFrame> clone;
  const HRESULT hr = m_cpImageFrame->FrameClone(&clone, eQvC_Reference, eQvCC(fcc));
  if (hr == E_NOTIMPL) {
    // The factory clones into few pixel formats: the others come from a conversion of the same size.
    VX_VID_PROPS target = m_avPicture.vidProps;
    target.fccType = eQvCC(fcc);
    target.nHeight = IsRgbFormat(fcc) ? -std::abs(target.nHeight) : std::abs(target.nHeight);
    target.nRowBytes = FourCCRowBytes(fcc, target.nWidth);
    return ConvertTo(target);
  }
  if (FAILED(hr)) return hr;
  // The clone may be the picture itself; then picture and format stay as they are.
  if (clone && !ComSameObject(clone, m_cpImageFrame)) {
    CComPtr<IVxFrame_I> replaced = AsFrameI(clone);
    if (!replaced) return E_NOINTERFACE;
    m_cpImageFrame = replaced;
    m_cpImageFrame->FrameAVPropsGet(&m_avPicture);
  }
  return S_OK;
}

HRESULT CImageSrc::ConvertTo(const VX_VID_PROPS& target) {
  CComQIPtr<IQvFrame> picture(m_cpImageFrame);
  if (!picture) return E_NOINTERFACE;
  VX_AV_PROPS av{};
  av.vidProps = target;
  CComPtr<IQvFrame> converted;
  HRESULT hr = picture->QvConvert(&av, &converted);
  if (FAILED(hr)) return hr;
  if (!converted) return E_OUTOFMEMORY;
  if (CComQIPtr<IQvSideData> side(converted); side) {
    side->QvDataSet(CComBSTR(u"SRMT"), -1, 0);
    side->QvStrSet(CComBSTR(u"SRMT_START_TIME"), nullptr);
  }
  CComPtr<IVxFrame_I> frame = AsFrameI(converted);
  if (!frame) return E_NOINTERFACE;
  // Replaced only after every step has worked, so a failed conversion leaves the old picture in
  // place. The format noted below is the one asked for; _ConvertImage reads the real one back at
  // its end.
  m_cpImageFrame = frame;
  m_avPicture.vidProps = target;
  return S_OK;
}

// Does nothing and succeeds unless the properties have a "file" node. Without a usable request the
// converter gets no target format. The result may differ in size and pixel format, so
// _ConvertImage looks at the format only after this call.
HRESULT CImageSrc::Transform(const VX_AV_PROPS* requested) {
  const XMLNodePtr tree = Props();
  XMLNodePtr fileNode;
  if (tree.IsEmpty() || !tree.Peek()->NodeGetByPath(fileNode, u"file", false) || fileNode.IsEmpty()) return S_OK;
  CComPtr<IVxFrame_I> out;
  const VX_VID_PROPS* target = VideoIsUsable(&requested->vidProps) ? &requested->vidProps : nullptr;
  const HRESULT hr = FrameConvertDX11(m_cpImageFrame, target, &out, fileNode, XMLNodePtr());
  if (FAILED(hr)) return hr;
  if (out && !ComSameObject(out, m_cpImageFrame)) {
    m_cpImageFrame = out;
    VX_AV_PROPS back{};
    m_cpImageFrame->FrameAVPropsGet(&back);
    m_avPicture.vidProps = back.vidProps;
  }
  return S_OK;
}

HRESULT CImageSrc::_ConvertImage(LPCWSTR name, const VX_AV_PROPS* requested, INT scaleType) {
  HRESULT hr = Transform(requested);
  if (FAILED(hr)) return hr;
  const bool file = IsFileName(name);
  const bool gpu = GpuPipeline();
  const DWORD wanted = DWORD(requested->vidProps.fccType);
  const DWORD own = DWORD(m_avPicture.vidProps.fccType);
  // Files skip this step, since the conversion below keeps their own pixel format. A built-in
  // RGB24 picture with no requested format becomes ARGB32, or stays in the wanted format if there
  // is one and the GPU pipeline is off.
  if (!file && (own == DWORD(eQvCC_RGB24) || own != wanted)) {
    const DWORD fcc = gpu ? DWORD(eQvCC_ARGB32) : wanted ? wanted : own == DWORD(eQvCC_RGB32) ? own : DWORD(eQvCC_ARGB32);
    if (FAILED(hr = CloneInto(fcc))) return hr;
  }
  const bool usable = VideoIsUsable(&requested->vidProps);
  // Runs for every usable request, to get its size, and for what is still RGB24. An RGB24 file
  // without a usable request becomes ARGB32 at its own size.
  if (DWORD(m_avPicture.vidProps.fccType) == DWORD(eQvCC_RGB24) || usable) {
    VX_VID_PROPS target;
    if (usable) {
      target = requested->vidProps;
      target.fccType = file ? m_avPicture.vidProps.fccType : requested->vidProps.fccType;
      if (target.fccType == eQvCC_YVYU) target.fccType = eQvCC_UYVY;
    } else {
      target = m_avPicture.vidProps;
      target.fccType = file ? eQvCC_ARGB32 : target.nWidth <= 625 ? eQvCC_UYVY : eQvCC_HDYC;
    }
    if (gpu) target.fccType = eQvCC_ARGB32;
    if (target.dblRate == 0) target.dblRate = m_avPicture.vidProps.dblRate;
    target.eVideoFormat = eVxVF_Custom;
    target.eScaleType = eVxScaleType(scaleType);
    target.nHeight = IsRgbFormat(DWORD(target.fccType)) ? -std::abs(target.nHeight) : std::abs(target.nHeight);
    // A request may name just a video format and no size, which VideoIsUsable allows; the size
    // then comes from that format.
    if (target.nWidth <= 0 || target.nHeight == 0) {
      const auto [w, h] = VideoFormatSize(requested->vidProps.eVideoFormat);
      target.nWidth = w;
      target.nHeight = IsRgbFormat(DWORD(target.fccType)) ? -h : h;
    }
    target.nRowBytes = FourCCRowBytes(DWORD(target.fccType), target.nWidth);
    if (FAILED(hr = ConvertTo(target))) return hr;
  }
  if (gpu) {
    // Detached because the call may put another frame in its place: the reference goes along with
    // the pointer, and Attach takes back what is there without counting again, also after a
    // failure.
    IVxFrame_I* frame = m_cpImageFrame.Detach();
    hr = VxSinkHelpers::FrameMakeCompatible(false, &frame, eQvC_VideoRef_ForceGPU, DWORD(eQvCC_ARGB32));
    m_cpImageFrame.Attach(frame);
    if (FAILED(hr)) return hr;
    if (wanted && DWORD(m_avPicture.vidProps.fccType) != DWORD(eQvCC_ARGB32)) {
      VX_AV_PROPS relabel{};
      m_cpImageFrame->FrameAVPropsGet(&relabel);
      relabel.vidProps.fccType = eQvCC(wanted);
      relabel.vidProps.nHeight = IsRgbFormat(wanted) ? -std::abs(relabel.vidProps.nHeight) : std::abs(relabel.vidProps.nHeight);
      relabel.vidProps.nRowBytes = 0;
      m_cpImageFrame->FrameAVPropsSet(&relabel);
    }
    const eVxInterlace il = m_avPicture.vidProps.eInterlace;
    // Left at default, the interlace of the video format decides, so a picture counts as
    // field-based either by its own setting or by its format.
    const eVxInterlace std = VideoFormatInterlace(m_avPicture.vidProps.eVideoFormat);
    if (il == eVxI_Field1First || il == eVxI_Field2First ||
        (il == eVxI_Default && (std == eVxI_Field1First || std == eVxI_Field2First)))
      if (CComQIPtr<IQvSideData> side(m_cpImageFrame); side) side->QvStrSet(CComBSTR(u"__split_fields_"), CComBSTR(u"copy"));
  }
  VX_AV_PROPS back{};
  m_cpImageFrame->FrameAVPropsGet(&back);
  m_avPicture.vidProps = back.vidProps;
  return S_OK;
}

// ---- the thread ----

struct CImageSrc::Pass {
  VX_AV_PROPS format{};
  LONGLONG d = kDefaultDuration;
  // A clone made for this pass, so stamping time and audio on it leaves m_cpImageFrame unchanged.
  CComPtr<IVxFrame_I> frame;
  VX_TIME time{};
  LONG flagsBefore = 0;
  ReceiverLink receiver;
};

// Takes from the shared state what one pass needs, under m_cs. AudioAdd and Deliver then work on
// the pass without that lock, so SetPos isn't held up while the receiver blocks. The play time
// moves on here, before the frame is delivered.
CImageSrc::eStep CImageSrc::PassPrepare(Pass& p) {
  CAutoCS lock(&m_cs);
  p.format = m_avPicture;
  p.d = FrameDuration(p.format.vidProps.dblRate);
  if (!m_cpImageFrame) {
    VX_TRACE_AT(kSource, 3, "CImageSrc::RunThread", u"NO IMAGE - STOP THREAD");
    return eStep::Stop;
  }
  p.receiver = ReceiverGet();
  if (!p.receiver) return eStep::Wait;
  // A picture in a texture stays there: its clones share the texture instead of reading it back.
  const bool gpu = p.format.vidProps.eGPUFlags != eGTF_CPU_Frame;
  CComPtr<IUnknown> clone;
  if (IQvFactory* factory = QvFactory_Get())
    factory->QvFrameClone(m_cpImageFrame, &clone, gpu ? eQvC_VideoRef_ForceGPU : eQvC_VideoRef, eQvCC(0));
  p.frame = AsFrameI(clone);
  // At 25 frames and rate -1, a time of 400000 sends a frame at 0, the next pass one at -400000
  // with an invalid timecode, and the pass after that ends here.
  if (m_dblRate < 0 && m_time.rtStartTime < 0) {
    m_llFrames = 0;
    return eStep::ReverseEnd;
  }
  if (!VX_CHECK_TEXT_AT(kSource, p.frame, "cpFrame")) return eStep::Wait;
  WCHAR t1[64], t2[64];
  VX_TRACE_AT(kSource, 0, "CImageSrc::RunThread", u"CImageSrc(%08X)::RunThread() - TIME:%s...%s Flag:%04X\n", Low32(this),
              RefTimeToStr(m_time.rtStartTime, t1), RefTimeToStr(m_time.rtEndTime, t2), LONG(m_time.eFFlags));
  TimeAdvance(p);
  TimecodeSet(p);
  return eStep::Send;
}

// Forward play sends the current time and then moves on by one frame, whatever the positive rate.
// Otherwise the time moves first and is then sent: rate -2 at 25 frames steps by -800000, and rate
// 0 repeats the same time.
void CImageSrc::TimeAdvance(Pass& p) {
  if (m_dblRate > 0) {
    p.time = m_time;
    // Cleared after the copy, so only the first frame after a seek or reload carries the break
    // mark.
    m_time.eFFlags = Flags(m_time.eFFlags & ~eQvF_Break);
    m_time.rtStartTime += p.d;
    const LONGLONG length = VxSecondsToTime(m_dblLength);
    // This is the start of the following frame. With a length of 10 s at 25 frames, the frame at
    // 99600000 is marked as last; from 100000000 on, frames are sent with the last-and-pause mark
    // instead of their other flags.
    const LONGLONG s = m_time.rtStartTime;
    if (s > length)
      p.time.eFFlags = eQvF_Last_Pause;
    else if (s + p.d > length)
      p.time.eFFlags = Flags(p.time.eFFlags | eQvF_Last);
  } else {
    m_time.eFFlags = Flags((m_time.eFFlags & ~kBreakDupPause) | eQvF_Break);
    m_time.rtStartTime += VxRound(double(p.d) * m_dblRate);
    p.time = m_time;
  }
}

void CImageSrc::TimecodeSet(Pass& p) {
  if (p.time.rtStartTime < 0) {
    p.time.tcFrame = VX_TIMECODE{};
    p.time.tcFrame.eTCFlags = eVxTCF_Invalid;
    return;
  }
  const double rate = p.format.vidProps.dblRate;
  double duration = rate > 0 ? double(FrameDuration(rate)) : double(kDefaultDuration);
  // Frame durations were rounded to whole units; the exact values are put back here so that frame
  // numbers don't drift over a long run. The three are 23.976, 29.97 and 59.94 frames per second.
  if (duration > 417000 && duration < 417200) duration = 417083.333;
  else if (duration > 333660 && duration < 333670) duration = 333666.667;
  else if (duration > 166830 && duration < 166840) duration = 166833.333;
  // The added 4 ms keep a time just short of a frame's start from falling to the frame before:
  // 333660 at 29.97 gives 1.12, so frame 1.
  const LONGLONG frames = LONGLONG((p.time.rtStartTime + 40000) / duration);
  p.time.tcFrame = VxTimecode::FromFrames(frames, 1e7 / duration, false);
  // Counts the frames stamped here regardless of position; a seek doesn't restart it, the end of
  // reverse play does.
  p.time.tcFrame.nExtraCounter = LONG(m_llFrames++);
}

// The settings are read for each frame, so a changed tone is heard from the next pass on.
void CImageSrc::AudioAdd(Pass& p, DWORD* phase) {
  const XMLNodePtr props = Props();
  INT tone = XMLParse::PropsIntGet(props, u"file::img.tone", 0);
  SideDataDataSet(p.frame, u"IMGT", reinterpret_cast<LONGLONG>(&tone), sizeof(tone));
  VX_AUD_PROPS& a = p.format.audProps;
  // A tone needs an audio format to be written into, so one is supplied when the request had none.
  if (tone != 0 && !AudioIsUsable(&a)) a = VX_AUD_PROPS{8, 48000, 16, 0};
  if (!AudioIsUsable(&a)) return;
  // At 48000 samples and 29.97 frames a frame holds 1601.6 samples, so the sizes can't all be
  // equal; the calculation starts afresh at a break.
  if (p.time.eFFlags & eQvF_Break) m_audCalc.Reset();
  const LONG bytes = m_audCalc.BytesForRate(&a, 1e7 / double(p.d));
  p.frame->FrameAVPropsSet(&p.format);
  if (bytes <= 0 || FAILED(p.frame->FrameAudioSet_I(bytes, nullptr)) || tone <= 0) return;
  const bool pcm8or16 = a.nBitsPerSample == 8 || a.nBitsPerSample == 16;
  const double level = XMLParse::PropsDoubleGet(props, u"file::img.tone_level", 0.1);
  // The tone has to stay below half the sample rate: at 48000, 23999 is written and 24000 is not.
  // The frame keeps its audio buffer either way.
  if (!pcm8or16 || tone * 2 >= a.nSamplesPerSec || level < -1 || level > 1) return;
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = WORD(a.nChannels);
  wf.nSamplesPerSec = DWORD(a.nSamplesPerSec);
  wf.wBitsPerSample = WORD((a.nBitsPerSample + 7) / 8 * 8);
  wf.nBlockAlign = WORD(wf.nChannels * wf.wBitsPerSample / 8);
  wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
  BYTE* audio = nullptr;
  LONG cb = 0;
  p.frame->FrameAllGet_I(nullptr, nullptr, &audio, &cb, nullptr, nullptr);
  // The phase lives in RunThread and is carried from frame to frame, so the wave goes on without a
  // jump at the frame border.
  if (audio && cb > 0) WFFillTone(audio, DWORD(cb), &wf, DWORD(tone), phase, level);
}

// Returns false only when the receiver isn't running. Other failures are logged and the stream
// goes on with the next frame.
bool CImageSrc::Deliver(Pass& p) {
  p.time.rtEndTime = p.time.rtStartTime + p.d;
  p.frame->FrameTimeSet(&p.time);
  p.frame->FrameAVPropsSet(&p.format);
  const HRESULT hr = p.receiver->MediaReceive(CComBSTR(u"image"), nullptr, p.frame);
  if (hr == kHrNotRunning) {
    WCHAR desc[512];
    VX_TRACE_AT(kSource, 3, "CImageSrc::RunThread", u"cpVxReceiver->MediaReceive(%ws) VFW_E_NOT_RUNNING - SUSPEND THREAD",
                FrameDescToStr(p.frame, desc));
    return false;
  }
  if (hr == kHrSeek)
    VX_TRACE_AT(kSource, 4, "CImageSrc::RunThread", u"cpVxReceiver->MediaReceive()  hr=%08X HRESULT_FROM_WIN32(ERROR_SEEK)", hr);
  if (FAILED(hr)) VX_TRACE_AT(kSource, 4, "CImageSrc::RunThread", u"cpVxReceiver->MediaReceive() FAILED hr=%08X", hr);
  return true;
}

// Each delivered frame wakes the thread for the next one, so the receiver sets the pace by how
// long MediaReceive takes. After a pass that doesn't wake it, the thread sleeps until a call such
// as SetPos does.
DWORD CImageSrc::RunThread() {
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_OK_AT(kSource, hrCom);
  // Keeps the last receiver beyond its pass, because StubStop empties the shared link before the
  // final MediaEnd is sent.
  ReceiverLink held;
  DWORD phase = 0;
  while (IsRunning()) {
    WaitForSingleObject(WakeEvent(), INFINITE);
    // A stop may come during the wait, so the flag is read again before a pass is begun.
    if (!IsRunning()) break;
    Pass pass;
    const eStep step = PassPrepare(pass);
    // Done before the step is looked at: PassPrepare sets the receiver before it can report the
    // end of reverse play, so `held` isn't empty there.
    if (pass.receiver) held = pass.receiver;
    if (step == eStep::Stop) break;
    if (step == eStep::Wait) continue;
    if (step == eStep::ReverseEnd) {
      CComPtr<IUnknown> identity;
      // An uncounted link means that the receiver is the owner; its identity isn't asked for and
      // m_pOwner is passed instead.
      if (held.held) held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
      held->MediaEnd(CComBSTR(u"image"), identity ? identity.p : m_pOwner, 0);
      continue;
    }
    AudioAdd(pass, &phase);
    if (!Deliver(pass)) continue;
    WakeThread();
    // Keeps the thread from spinning when the receiver returns at once.
    Sleep(2);
  }
  if (held) held->MediaEnd(CComBSTR(u"image"), nullptr, 0);
  VX_TRACE_AT(kSource, 0, "CImageSrc::RunThread", u"CImageSrc::RunThread() - FINISH\n");
  // Balances a successful CoInitializeEx, S_FALSE included; after a failure there is nothing to
  // undo.
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}

/*
 * Keeps one audio and video frame in memory and serves it through the frame interfaces: a picture
 * in a shared QvVideoBuffer, interleaved sound in QvAudioBytes, a time, a property record and
 * named side data. The Init methods and CopyFrom fill a frame; the interface methods then read or
 * replace its parts under m_lock. Helpers whose names end in Locked expect the caller to hold that
 * lock, which is not recursive, so they must not call the public methods. An adopted picture stays
 * in its keeper's planes until someone asks for one contiguous block. Channel buffers handed out
 * separately are a second copy of the sound, dropped whenever the sound itself is replaced or
 * altered.
 */
#include "QvFrame.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <cstring>

#include "Audio/VxAudioMeters.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxBlobAlloc.h"
#include "Base/VxFourCC.h"
#include "Base/VxPlanes.h"
#include "QvFactory.h"
#include "win/utf.h"
#include "QvVideoBufferPool.h"

namespace corvane::runtime {
namespace {

constexpr DWORD kFrameMagic = 0x31465651;       // "QVF1": a saved frame block
constexpr ULONGLONG kMaxBytes = 0x7FFFFFFFull;  // sizes travel as 32-bit signed values
// Bounds the channel index in QvAudioChannelGetBytes (0 to 127), which can create channels on
// request.
constexpr LONG kMaxChannels = 128;

// Counting starts at 1 because InfoLocked reports 0 for a frame without a picture.
std::atomic<LONGLONG> g_nextVideoID{1};

// Bytes of the picture that `props` describe; 0 when they describe none (or one too large).
DWORD PictureBytes(const VX_VID_PROPS& props) {
  if (props.nWidth <= 0 || props.nHeight == 0 || props.fccType == 0) return 0;
  const ULONGLONG bytes = VidPropsBufferSize(&props);
  return bytes <= kMaxBytes ? static_cast<DWORD>(bytes) : 0;
}

// The record as frames keep it: a picture in memory, row bytes set to the step of the first plane.
VX_VID_PROPS PictureProps(const VX_VID_PROPS& in) {
  VX_VID_PROPS out = in;
  out.eGPUFlags = eGTF_CPU_Frame;
  QV_VID_PTR planes;
  // The base address of -1 is only a placeholder: no picture exists yet, and just the row step is
  // read from the result.
  FramePlanesSetup(&planes, &out, reinterpret_cast<LPBYTE>(-1), false);
  if (planes.cbVideoRowBytes[0] > 0) out.nRowBytes = planes.cbVideoRowBytes[0];
  return out;
}

// Has to hold before BlockOf is used as a divisor or to size a buffer.
bool AudioUsable(const VX_AUD_PROPS& props) { return props.nChannels > 0 && AudPropsIsSpecified(&props, true); }
// Bytes of one sample across all channels: 16-bit stereo gives 2 * 2 = 4.
LONG BlockOf(const VX_AUD_PROPS& props) { return props.nChannels * AudBytesPerSample(props.nBitsPerSample); }

// Repeats `pattern` over `size` bytes: one pattern, doubled by copies of what is written up to a
// block that stays in the first-level cache, then whole blocks (a byte loop costs milliseconds on a
// 1080p picture).
void FillPattern(BYTE* data, size_t size, const BYTE* pattern, size_t length) {
  if (size == 0 || length == 0) return;
  size_t done = std::min(length, size);
  std::memcpy(data, pattern, done);
  // The block is a whole number of patterns, so each later copy starts in step with the pattern. A
  // 3-byte pattern gives 4096 / 3 = 1365 repeats, a block of 4095 bytes. When `size` is smaller,
  // it becomes the block and the last loop has nothing to do.
  const size_t block = std::min(size, std::max<size_t>(4096 / length, 1) * length);
  // The source is always the part already written, so the copied length doubles each time, and the
  // min stops the last copy at the end of the block.
  for (; done < block; done *= 2) std::memcpy(data + done, data, std::min(done, block - done));
  for (done = block; done < size; done += block) std::memcpy(data + done, data, std::min(block, size - done));
}

// The repeating bytes of black in a packed YUV code (null for planar, RGB and unknown codes).
const BYTE* BlackPattern(const VX_VID_PROPS& props, size_t* length) {
  static const BYTE kYuy2[] = {16, 128, 16, 128};
  static const BYTE kUyvy[] = {128, 16, 128, 16};
  static const BYTE kIyu2[] = {128, 16, 128};
  static const DWORD kV210[] = {0x20010200u, 0x04080040u, 0x20010200u, 0x04080040u};
  switch (props.fccType) {
    case eQvCC_YUY2:
    case eQvCC_YVYU:
      return *length = sizeof(kYuy2), kYuy2;
    case eQvCC_UYVY:
    case eQvCC_HDYC:
      return *length = sizeof(kUyvy), kUyvy;
    case eQvCC_IYU2:
      return *length = sizeof(kIyu2), kIyu2;
    case eQvCC_v210:
      return *length = sizeof(kV210), reinterpret_cast<const BYTE*>(kV210);
    default:
      return nullptr;
  }
}

// Packed YUV codes whose black is a pattern over every byte: their fill needs no zeroing first.
bool BlackIsPattern(const VX_VID_PROPS& props) {
  size_t length = 0;
  return BlackPattern(props, &length) != nullptr;
}

// Black in the picture's FourCC; RGB and unknown codes stay zero.
void FillBlack(const VX_VID_PROPS& props, BYTE* data, DWORD size) {
  const DWORD fcc = static_cast<DWORD>(props.fccType);
  if (FourCCIsPlanarYUV(fcc, true)) {
    QV_VID_PTR planes;
    FramePlanesSetup(&planes, &props, data, false);
    for (int p = 0; p < 4 && planes.lpVideoPlanes[p]; ++p) {
      BYTE* plane = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[p]));
      const size_t bytes = static_cast<size_t>(std::abs(planes.cbVideoRowBytes[p])) * planes.szVideoPlanes[p].cy;
      // Cuts the fill at the end of the block, whatever the plane's step and row count multiply
      // to.
      const size_t end = std::min<size_t>(bytes, data + size - plane);
      std::memset(plane, p == 0 ? 16 : 128, end);
    }
    return;
  }
  size_t length = 0;
  if (const BYTE* pattern = BlackPattern(props, &length)) FillPattern(data, size, pattern, length);
}

// One sample as a value in [-1, 1] and back.
double SampleGet(const BYTE* p, LONG bytes, bool isFloat) {
  // Float samples are returned as they are, so they may lie outside [-1, 1]. The memcpy here and
  // below avoids reading through a pointer that may not be aligned.
  if (isFloat) {
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
  }
  switch (bytes) {
    case 2: {
      int16_t v;
      std::memcpy(&v, p, sizeof(v));
      return v / 32768.0;
    }
    case 3: {
      // The three bytes go into the top of a 32-bit word, and the shift back down then spreads the
      // sign. Bytes 00 00 80 become 0x80000000, then -8388608, which is -1.0 after the division.
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                             static_cast<uint32_t>(p[2]) << 24) >> 8;
      return v / 8388608.0;
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, p, sizeof(v));
      return v / 2147483648.0;
    }
    default:
      return 0.0;
  }
}

void SamplePut(BYTE* p, LONG bytes, bool isFloat, double value) {
  // Float sound is stored without clamping, so a gain above full scale survives and can be lowered
  // again later.
  if (isFloat) {
    const float v = static_cast<float>(value);
    std::memcpy(p, &v, sizeof(v));
    return;
  }
  value = std::clamp(value, -1.0, 1.0);
  switch (bytes) {
    case 2: {
      // The second clamp is needed because the positive side is one step shorter: 1.0 * 32768
      // rounds to 32768, which would wrap to -32768, and is stored as 32767.
      const int16_t v = static_cast<int16_t>(std::clamp(std::llround(value * 32768.0), -32768LL, 32767LL));
      std::memcpy(p, &v, sizeof(v));
      break;
    }
    case 3: {
      const int32_t v = static_cast<int32_t>(std::clamp(std::llround(value * 8388608.0), -8388608LL, 8388607LL));
      p[0] = static_cast<BYTE>(v);
      p[1] = static_cast<BYTE>(v >> 8);
      p[2] = static_cast<BYTE>(v >> 16);
      break;
    }
    case 4: {
      const int32_t v = static_cast<int32_t>(std::clamp(std::llround(value * 2147483648.0), -2147483648LL, 2147483647LL));
      std::memcpy(p, &v, sizeof(v));
      break;
    }
    default:
      break;
  }
}

void Put(std::vector<BYTE>& out, const void* data, size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

bool Take(const BYTE* data, size_t size, size_t* pos, void* out, size_t bytes) {
  // `*pos` never exceeds `size`, so the subtraction cannot wrap, whereas `*pos + bytes` could for
  // a huge length read from a block. A refused read leaves the position where it was.
  if (bytes > size - *pos) return false;
  std::memcpy(out, data + *pos, bytes);
  *pos += bytes;
  return true;
}

}  // namespace

// ---- buffers ----

QvVideoBuffer::~QvVideoBuffer() {
  // An adopted picture that was never gathered into a block has no m_data and gives nothing back
  // to the pool.
  if (m_data) QvVideoBufferPool::Return(m_data, m_size);
}

// Returns null when the pool has no memory to give. With `zeroed` false the block may still show
// an earlier picture, so the caller must overwrite it or accept that.
std::shared_ptr<QvVideoBuffer> QvVideoBuffer::Allocate(DWORD size, bool zeroed) {
  auto buffer = std::make_shared<QvVideoBuffer>();
  bool reused = false;
  buffer->m_data = QvVideoBufferPool::Shared().Take(size, &reused);
  if (!buffer->m_data) return nullptr;
  buffer->m_size = size;
  // Fresh pages come zeroed; a reused buffer holds its last picture.
  if (reused && zeroed) std::memset(buffer->m_data, 0, size);
  // The number belongs to the buffer, not to the frame: frames that share a picture report the
  // same id, and a copied picture gets a new one.
  buffer->m_id = g_nextVideoID.fetch_add(1);
  return buffer;
}

std::shared_ptr<QvVideoBuffer> QvVideoBuffer::Adopt(const VX_VID_PROPS& props, const QV_VID_PTR& planes,
                                                    IUnknown* keeper) {
  const DWORD bytes = PictureBytes(props);
  if (!keeper || bytes == 0) return nullptr;
  QV_VID_PTR own;
  FramePlanesSetup(&own, &props, reinterpret_cast<LPBYTE>(-1), true);
  // (The layout alone: planes that the layout has carry a row step.)
  for (int i = 0; i < 4; ++i)
    if (own.cbVideoRowBytes[i] != (planes.lpVideoPlanes[i] ? planes.cbVideoRowBytes[i] : 0)) return nullptr;
  auto buffer = std::make_shared<QvVideoBuffer>();
  buffer->m_size = bytes;
  buffer->m_id = g_nextVideoID.fetch_add(1);
  buffer->m_adoptedProps = props;
  buffer->m_adopted = planes;
  // The keeper is what keeps the foreign planes alive; without one, adoption is refused above.
  buffer->m_keeper = keeper;
  return buffer;
}

BYTE* QvVideoBuffer::Block() {
  // The buffer needs a lock of its own because several frames can share it, and their m_locks do
  // not exclude one another.
  std::lock_guard<std::mutex> guard(m_lock);
  // Returns the existing block, or null for a buffer that has neither block nor keeper. Only an
  // adopted picture without a block goes on to the copy below, so that copy is made at most once.
  if (m_data || !m_keeper) return m_data;
  bool reused = false;
  BYTE* block = QvVideoBufferPool::Shared().Take(m_size, &reused);
  if (!block) return nullptr;
  QV_VID_PTR to;
  FramePlanesSetup(&to, &m_adoptedProps, block, true);
  VidPtrCopy(&to, &m_adopted, true);
  // Set only after the copy is complete. If the pool fails, m_data stays null, the planes remain
  // in use and a later call can try again. The keeper is still held afterwards, as plane addresses
  // may already have been handed out.
  m_data = block;
  return m_data;
}

void QvVideoBuffer::Planes(const VX_VID_PROPS& props, QV_VID_PTR* out) {
  std::lock_guard<std::mutex> guard(m_lock);
  FramePlanesSetup(out, &props, m_data ? m_data : reinterpret_cast<LPBYTE>(-1), true);
  if (m_data) return;
  // Without a block the layout above was built on a placeholder address, so its plane addresses
  // are replaced by the adopted ones; steps and sizes stand, since Adopt checked the steps.
  for (int i = 0; i < 4; ++i) out->lpVideoPlanes[i] = m_adopted.lpVideoPlanes[i];
}

// Gives a zeroed block of the new size and does not carry the old bytes over. The new block is
// allocated before the old one is freed, so on failure the earlier sound is untouched. Size 0
// empties the holder and counts as success.
bool QvAudioBytes::Resize(DWORD size) {
  if (size == 0) {
    Reset();
    return true;
  }
  BYTE* data = nullptr;
  DWORD capacity = 0;
  if (!CHeapAlloc::Allocate(size, &data, &capacity) || !data) return false;
  std::memset(data, 0, size);
  Reset();
  m_data = data;
  m_size = size;
  return true;
}

void QvAudioBytes::Reset() {
  CHeapAlloc::Free(m_data);
  m_data = nullptr;
  m_size = 0;
}

// ---- creation and set-up ----

HRESULT CQvFrame::Create(DWORD processID, CComPtr<CComObject<CQvFrame>>& out) {
  CComObject<CQvFrame>* frame = nullptr;
  const HRESULT hr = CComObject<CQvFrame>::CreateInstance(&frame);
  if (FAILED(hr)) return hr;
  frame->m_dwProcessID = processID;
  // CreateInstance returns an object with a reference count of zero; this assignment takes the
  // first reference.
  out = frame;
  return S_OK;
}

CQvFrame* CQvFrame::FromUnknown(IUnknown* object) {
  if (!object) return nullptr;
  IQvFrame* frame = nullptr;
  if (FAILED(object->QueryInterface(IID_QvRuntimeFrame, reinterpret_cast<void**>(&frame))) || !frame) return nullptr;
  // The cast relies on IID_QvRuntimeFrame being answered by this class alone. A frame of another
  // maker must fail that query, and the result is then null.
  CQvFrame* self = static_cast<CQvFrame*>(frame);
  frame->Release();  // the caller holds the object
  return self;
}

HRESULT CQvFrame::InitVideo(const VX_VID_PROPS& props, const BYTE* source, bool fill, bool clear) {
  const VX_VID_PROPS picture = PictureProps(props);
  const DWORD bytes = PictureBytes(picture);
  std::lock_guard<std::mutex> guard(m_lock);
  m_props.vidProps = picture;
  m_video.reset();
  m_bPlain = false;
  if (bytes == 0) {
    // PictureBytes returns 0 both for no picture and for one that is too large. Complete width,
    // height and code mean the latter, which is an error.
    if (props.nWidth > 0 && props.nHeight != 0 && props.fccType != 0) return E_INVALIDARG;  // too large
    return S_OK;  // a format without a picture
  }
  // A reused buffer is zeroed unless black's pattern is about to cover every byte.
  const bool zeroed = source == nullptr && (fill || clear) && !(fill && BlackIsPattern(picture));
  m_video = QvVideoBuffer::Allocate(bytes, zeroed);
  if (!m_video) return E_OUTOFMEMORY;
  // `source` must hold at least `bytes` bytes in the layout PictureProps settled on. With no
  // source and neither `fill` nor `clear`, the contents are left undefined.
  if (source)
    std::memcpy(m_video->Block(), source, bytes);
  else if (fill)
    FillBlack(picture, m_video->Block(), bytes);
  return S_OK;
}

HRESULT CQvFrame::InitAdopted(const VX_VID_PROPS& props, const QV_VID_PTR& planes, IUnknown* keeper) {
  const VX_VID_PROPS picture = PictureProps(props);
  // The buffer is built before the lock is taken and before any member changes, so refused planes
  // leave the frame as it was.
  auto buffer = QvVideoBuffer::Adopt(picture, planes, keeper);
  if (!buffer) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_lock);
  m_props.vidProps = picture;
  m_video = std::move(buffer);
  m_bPlain = false;
  return S_OK;
}

// Makes a raw buffer without a picture format. m_bPlain tells the readers to report the buffer's
// own size, not one worked out from vidProps.
HRESULT CQvFrame::InitPlain(DWORD size) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_video.reset();
  m_bPlain = false;
  if (size == 0) return S_OK;
  m_video = QvVideoBuffer::Allocate(size);
  if (!m_video) return E_OUTOFMEMORY;
  m_bPlain = true;
  return S_OK;
}

HRESULT CQvFrame::InitAudio(const VX_AUD_PROPS& props, LONG samples, const BYTE* source) {
  std::lock_guard<std::mutex> guard(m_lock);
  return AudioReplaceLocked(props, samples, source);
}

void CQvFrame::InitProps(const VX_AV_PROPS& props) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_props.ancData = props.ancData;
  m_props.bLocked = props.bLocked;
  // While sound is held its format must go on describing the held bytes, so the new one is taken
  // only for a silent, empty frame. The video format is not taken here at all; InitVideo and
  // InitAdopted set it.
  if (!m_audio.Size()) m_props.audProps = props.audProps;
}

// Takes a snapshot under the source's lock, releases it and only then locks this frame. The two
// frame locks are never held together, so two frames copying from each other cannot deadlock. The
// process id is not copied.
HRESULT CQvFrame::CopyFrom(CQvFrame& source, LONG kind) {
  VX_TIME time;
  VX_AV_PROPS props;
  std::shared_ptr<QvVideoBuffer> video;
  bool plain = false;
  std::vector<BYTE> audio;
  LONG samples = 0;
  {
    std::lock_guard<std::mutex> guard(source.m_lock);
    time = source.m_time;
    props = source.m_props;
    if (kind & (eQvC_Video | eQvC_VideoRef)) {
      // Only the shared pointer is taken under the lock; it keeps the buffer alive while the bytes
      // are copied below, even if the source frame drops its picture meanwhile.
      video = source.m_video;
      plain = source.m_bPlain;
    }
    if ((kind & eQvC_Audio) && source.m_audio.Size()) {
      audio.assign(source.m_audio.Data(), source.m_audio.Data() + source.m_audio.Size());
      samples = source.m_nSamples;
    }
  }
  // A copied picture gets a buffer of its own; a referenced one is shared.
  if (video && !(kind & eQvC_VideoRef)) {
    auto copy = QvVideoBuffer::Allocate(video->Size(), false);
    // Block() gathers an adopted picture first, so the copy below can treat it as one run of
    // bytes.
    const BYTE* from = video->Block();
    if (!copy || !from) return E_OUTOFMEMORY;
    std::memcpy(copy->Block(), from, video->Size());
    video = copy;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_time = time;
    m_props.ancData = props.ancData;
    m_props.bLocked = props.bLocked;
    if (kind & (eQvC_Video | eQvC_VideoRef)) {
      m_props.vidProps = props.vidProps;
      m_video = video;
      m_bPlain = plain;
    }
    if (kind & eQvC_Audio) {
      m_props.audProps = props.audProps;
      // A source without sound leaves `audio` empty, and Resize(0) then removes this frame's sound
      // too.
      if (!m_audio.Resize(static_cast<DWORD>(audio.size()))) return E_OUTOFMEMORY;
      if (!audio.empty()) std::memcpy(m_audio.Data(), audio.data(), audio.size());
      m_nSamples = samples;
      m_channels.clear();
    }
  }
  m_side.CopyFrom(source.m_side, (kind & eQvC_Data) != 0, (kind & eQvC_Obj) != 0);
  return S_OK;
}

// ---- state read under the lock ----

DWORD CQvFrame::VideoBytesLocked() const {
  if (!m_video) return 0;
  // After QvAVPropsSet the picture may be smaller than its buffer, so the smaller figure counts: a
  // 4147200-byte buffer relabelled as a picture of 1843200 bytes reports 1843200.
  return m_bPlain ? m_video->Size() : std::min(m_video->Size(), PictureBytes(m_props.vidProps));
}

// May allocate and copy when the picture is adopted, and returns null if that fails as well as
// when there is no picture.
BYTE* CQvFrame::BlockLocked() const { return m_video ? m_video->Block() : nullptr; }

void CQvFrame::VidPtrLocked(QV_VID_PTR* out) const {
  std::memset(out, 0, sizeof(*out));
  if (!m_video) return;
  if (m_bPlain) {
    out->lpVideoPlanes[0] = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(m_video->Block()));
    // A raw buffer is described as a single plane of one row that spans all its bytes.
    out->szVideoPlanes[0] = {static_cast<LONG>(m_video->Size()), 1};
    out->cbVideoRowBytes[0] = static_cast<LONG>(m_video->Size());
    return;
  }
  m_video->Planes(m_props.vidProps, out);
}

void CQvFrame::RecordGet(QV_FRAME_INFO* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Passing false leaves lpVideo at 0, so reading the record never forces an adopted picture into
  // a block.
  InfoLocked(out, false);
}

// The audio and video addresses put in the record point into this frame's own memory, and hold
// only until that part is replaced.
void CQvFrame::InfoLocked(QV_FRAME_INFO* out, bool block) const {
  std::memset(out, 0, sizeof(*out));
  out->llVideoID = m_video ? m_video->Id() : 0;
  out->mTime = m_time;
  out->avProps = m_props;
  out->cbAudio = m_audio.Size();
  out->cbVideo = VideoBytesLocked();
  out->lpVideo = block ? static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(BlockLocked())) : 0;
  out->lpAudio = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(m_audio.Data()));
  out->lAudioSamples = m_nSamples;
  out->dwProcessID = m_dwProcessID;
  out->nDataCount = m_side.DataCount();
  out->nObjCount = m_side.ObjCount();
  out->nStrCount = m_side.StrCount();
}

LONG CQvFrame::AudioBlockLocked() const {
  return AudioUsable(m_props.audProps) ? BlockOf(m_props.audProps) : 0;
}

// The common path for replacing the sound. Zero samples drop the bytes but still record the
// format, without checking it. A null `source` leaves silence, because Resize zeroes the new
// block.
HRESULT CQvFrame::AudioReplaceLocked(const VX_AUD_PROPS& props, LONG samples, const BYTE* source) {
  if (samples < 0) return E_INVALIDARG;
  if (samples == 0) {
    m_audio.Reset();
    m_nSamples = 0;
    m_props.audProps = props;
    m_channels.clear();
    return S_OK;
  }
  if (!AudioUsable(props)) return E_INVALIDARG;
  // Multiplied in 64 bits so the limit test sees the true size: 1600 samples of 16-bit stereo need
  // 1600 * 4 = 6400 bytes.
  const ULONGLONG bytes = static_cast<ULONGLONG>(samples) * static_cast<ULONGLONG>(BlockOf(props));
  if (bytes > kMaxBytes) return E_INVALIDARG;
  // Resize frees the old block before the copy below, so `source` must not point into m_audio.
  // Callers that rearrange the held sound therefore build the result in a separate QvAudioBytes
  // first.
  if (!m_audio.Resize(static_cast<DWORD>(bytes))) return E_OUTOFMEMORY;
  if (source) std::memcpy(m_audio.Data(), source, static_cast<size_t>(bytes));
  m_nSamples = samples;
  m_props.audProps = props;
  m_channels.clear();
  return S_OK;
}

// ---- IQvFrame ----

STDMETHODIMP CQvFrame::QvGetProcessID(DWORD* _pdwProcessID) {
  if (!_pdwProcessID) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *_pdwProcessID = m_dwProcessID;
  return S_OK;
}

STDMETHODIMP CQvFrame::QvAVPropsGet(VX_AV_PROPS* _pAVProps, LONG* _pnAudioSamples) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (_pAVProps) *_pAVProps = m_props;
  if (_pnAudioSamples) *_pnAudioSamples = m_nSamples;
  return S_OK;
}

STDMETHODIMP CQvFrame::QvAVPropsSet(VX_AV_PROPS* _pAVProps, BSTR _bsChannelsRemap) {
  if (!_pAVProps) return E_POINTER;
  VX_AV_PROPS next = *_pAVProps;
  std::lock_guard<std::mutex> guard(m_lock);
  // A remap text other than "override" (which takes the record as it stands) lays the held audio
  // out anew: one entry per output channel, naming the channel it keeps or -1 for silence.
  if (_bsChannelsRemap && *_bsChannelsRemap && _wcsicmp(_bsChannelsRemap, u"override") != 0) {
    // The remap runs first because the checks below have to see the sound already in its new
    // channel count.
    const HRESULT hr = AudioRemapLocked(next.audProps, _bsChannelsRemap);
    if (FAILED(hr)) return hr;
  }
  bool plain = m_bPlain;
  if (m_video) {
    // A held picture keeps its buffer: the new format has to fit it. A record without a format
    // leaves the bytes as a raw buffer.
    next.vidProps = PictureProps(next.vidProps);
    const DWORD bytes = PictureBytes(next.vidProps);
    // As in InitVideo, a complete format with a size of 0 is too large. An incomplete one is
    // accepted and turns the picture into a raw buffer further down.
    if (bytes == 0 && next.vidProps.nWidth > 0 && next.vidProps.nHeight != 0 && next.vidProps.fccType != 0)
      return E_INVALIDARG;
    if (bytes > m_video->Size()) return E_INVALIDARG;
    // The bytes are read in another layout from now on: an adopted picture becomes one block.
    const VX_VID_PROPS& now = m_props.vidProps;
    const bool relaid = next.vidProps.fccType != now.fccType || next.vidProps.nWidth != now.nWidth ||
                        next.vidProps.nHeight != now.nHeight || next.vidProps.nRowBytes != now.nRowBytes;
    // Foreign planes fit only the layout they were adopted with, so their bytes are gathered into
    // a block before another layout is applied.
    if (relaid && !BlockLocked()) return E_OUTOFMEMORY;
    plain = bytes == 0;
  }
  LONG samples = m_nSamples;
  if (m_audio.Size()) {
    // Held audio bytes are read in the new format, as whole samples.
    if (!AudioUsable(next.audProps)) return E_INVALIDARG;
    const DWORD block = static_cast<DWORD>(BlockOf(next.audProps));
    // The bytes stay and only their reading changes, so they must divide evenly: 6400 bytes held
    // as 1600 samples of 16-bit stereo become 3200 samples of 16-bit mono.
    if (m_audio.Size() % block) return E_INVALIDARG;
    samples = static_cast<LONG>(m_audio.Size() / block);
  }
  // Channel buffers handed out stay valid while the sound keeps its format.
  if (std::memcmp(&next.audProps, &m_props.audProps, sizeof(VX_AUD_PROPS)) != 0) m_channels.clear();
  m_props = next;
  m_bPlain = plain;
  m_nSamples = samples;
  return S_OK;
}

// Parses the list, then builds the new sound sample by sample. "1,0" swaps the channels of stereo,
// while "0,0,-1" for three channels gives channel 0 twice and then silence. The list needs exactly
// target.nChannels entries.
HRESULT CQvFrame::AudioRemapLocked(const VX_AUD_PROPS& target, LPCWSTR remap) {
  std::vector<LONG> map;
  for (LPCWSTR p = remap; *p;) {
    if (*p == u'-' || (*p >= u'0' && *p <= u'9')) {
      LPWSTR end = nullptr;
      map.push_back(static_cast<LONG>(wcstol(p, &end, 10)));
      // A lone minus sign yields no number and would otherwise leave `p` in place, looping
      // forever.
      if (end == p) return E_INVALIDARG;
      p = end;
    } else if (*p == u',' || *p == u' ') {
      ++p;
    } else {
      return E_INVALIDARG;
    }
  }
  const VX_AUD_PROPS& now = m_props.audProps;
  if (map.empty() || static_cast<LONG>(map.size()) != target.nChannels) return E_INVALIDARG;
  if (!m_audio.Size()) return S_OK;
  // Samples are moved as raw bytes without conversion, so both formats must have the same sample
  // width.
  if (!AudioUsable(target) || target.nBitsPerSample != now.nBitsPerSample) return E_INVALIDARG;
  const LONG bytes = AudBytesPerSample(now.nBitsPerSample);
  QvAudioBytes mapped;
  const ULONGLONG total = static_cast<ULONGLONG>(m_nSamples) * static_cast<ULONGLONG>(BlockOf(target));
  if (total > kMaxBytes || !mapped.Resize(static_cast<DWORD>(total))) return E_OUTOFMEMORY;
  const BYTE* in = m_audio.Data();
  BYTE* out = mapped.Data();
  for (LONG s = 0; s < m_nSamples; ++s, in += BlockOf(now))
    for (const LONG source : map) {
      // Any source outside the held channels gives silence, not an error; -1 is just the usual way
      // to ask for it.
      if (source >= 0 && source < now.nChannels)
        std::memcpy(out, in + static_cast<size_t>(source) * bytes, bytes);
      else
        std::memset(out, 0, bytes);
      out += bytes;
    }
  const LONG samples = m_nSamples;
  const HRESULT hr = AudioReplaceLocked(target, samples, mapped.Data());
  if (FAILED(hr)) return hr;
  return S_OK;
}

STDMETHODIMP CQvFrame::QvAllGet(QV_FRAME_INFO* _pFrameInfo) {
  if (!_pFrameInfo) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  InfoLocked(_pFrameInfo);
  return S_OK;
}

namespace {
// The channels a gain applies to: no list means every channel; otherwise channel numbers from 0,
// separated by commas, semicolons or spaces. False for a list that holds anything else.
bool GainChannels(BSTR list, LONG channels, std::vector<bool>& chosen) {
  chosen.assign(static_cast<size_t>(std::max<LONG>(channels, 0)), !list || !*list);
  if (!list || !*list) return true;
  const std::string text = win::ToUtf8(list);
  size_t pos = 0;
  while ((pos = text.find_first_not_of(",; ", pos)) != std::string::npos) {
    const size_t end = std::min(text.find_first_of(",; ", pos), text.size());
    const std::string token = text.substr(pos, end - pos);
    // At most four digits are let through, so std::stoi can neither throw nor overflow.
    if (token.find_first_not_of("0123456789") != std::string::npos || token.size() > 4) return false;
    const LONG index = std::stoi(token);
    // Channels the sound does not have are ignored: "0;2" on stereo selects channel 0 only.
    if (index < channels) chosen[static_cast<size_t>(index)] = true;
    pos = end;
  }
  return true;
}

// The samples of one channel of interleaved sound (`stride` bytes apart) as values in [-1, 1];
// 16-bit sound, the usual kind, in a loop of its own.
void ChannelToFloats(const BYTE* p, LONG stride, LONG bytes, bool isFloat, LONG samples, float* out) {
  if (!isFloat && bytes == 2) {
    for (LONG s = 0; s < samples; ++s, p += stride) {
      int16_t v;
      std::memcpy(&v, p, sizeof(v));
      out[s] = static_cast<float>(v / 32768.0);
    }
    return;
  }
  for (LONG s = 0; s < samples; ++s, p += stride) out[s] = static_cast<float>(SampleGet(p, bytes, isFloat));
}
}  // namespace

// The output level meters of the first 32 channels (RMS, VU and VU peak in dB; a full-scale sine
// reads 0 dB RMS), measured on the audio as it is now.
void CQvFrame::MetersUpdateLocked() {
  VX_AUDIO_LOUDNESS& levels = m_props.ancData.audOutput;
  const VX_AUD_PROPS& props = m_props.audProps;
  const LONG block = AudioBlockLocked();
  // Without sound, or with fewer bytes than m_nSamples needs, the levels keep their earlier
  // values.
  if (!block || m_nSamples <= 0 || m_audio.Size() / static_cast<DWORD>(block) < static_cast<DWORD>(m_nSamples)) return;
  const LONG bytes = AudBytesPerSample(props.nBitsPerSample);
  const bool isFloat = props.nBitsPerSample < 0;
  const LONG channels = std::min<LONG>(props.nChannels, 32);
  std::vector<float> plane(static_cast<size_t>(m_nSamples));
  IPPMeter32f meter;
  for (LONG c = 0; c < channels; ++c) {
    // Channel c starts c samples into the block and repeats once per block: for 16-bit stereo,
    // channel 1 starts at byte 2 with a stride of 4.
    ChannelToFloats(m_audio.Data() + c * bytes, bytes * props.nChannels, bytes, isFloat, m_nSamples, plane.data());
    meter.Measure(plane.data(), m_nSamples, props.nSamplesPerSec, &levels.arrRMS[c], &levels.arrVUMeter[c],
                  &levels.arrVUPeaks[c]);
  }
  levels.nValidChannels = channels;
}

// Recomputes the level meters after the gain ("recalc_vu_meters" only recomputes them).
STDMETHODIMP CQvFrame::QvAudioGain(BSTR _bsChannels, DOUBLE _dblStartGainDb, DOUBLE _dblEndGainDb) {
  if (_bsChannels && _wcsicmp(_bsChannels, u"recalc_vu_meters") == 0) {
    std::lock_guard<std::mutex> guard(m_lock);
    MetersUpdateLocked();
    return S_OK;
  }
  // An infinite or NaN gain would spread into every selected sample, so it is refused before
  // anything is touched.
  if (!std::isfinite(_dblStartGainDb) || !std::isfinite(_dblEndGainDb)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_lock);
  const VX_AUD_PROPS& props = m_props.audProps;
  std::vector<bool> chosen;
  if (!GainChannels(_bsChannels, props.nChannels, chosen)) return E_INVALIDARG;
  // A gain of 0 dB at both ends leaves the samples exactly as they are, avoiding a needless round
  // trip through floating point, but the meters are still refreshed.
  if (_dblStartGainDb == 0.0 && _dblEndGainDb == 0.0) {
    MetersUpdateLocked();
    return S_OK;
  }
  const LONG block = AudioBlockLocked();
  if (!block || !m_nSamples) return S_FALSE;
  const LONG bytes = AudBytesPerSample(props.nBitsPerSample);
  const bool isFloat = props.nBitsPerSample < 0;
  BYTE* p = m_audio.Data();
  for (LONG s = 0; s < m_nSamples; ++s) {
    // The gain moves evenly in decibels and would reach the end value at sample m_nSamples, one
    // past the last, so a following frame that starts at that value continues the ramp. From 0 to
    // -6 dB over 1000 samples, sample 500 gets -3 dB, a factor of about 0.708.
    const double db = _dblStartGainDb + (_dblEndGainDb - _dblStartGainDb) * s / m_nSamples;
    const double factor = std::pow(10.0, db / 20.0);
    // `p` advances over unselected channels too, otherwise the interleaving would be lost.
    for (LONG c = 0; c < props.nChannels; ++c, p += bytes)
      if (chosen[static_cast<size_t>(c)]) SamplePut(p, bytes, isFloat, SampleGet(p, bytes, isFloat) * factor);
  }
  // Separate channel buffers still hold the sound before the gain; dropping them keeps a later
  // QvAudioChannelsUpdate from undoing it.
  m_channels.clear();
  MetersUpdateLocked();
  return S_OK;
}

STDMETHODIMP CQvFrame::QvDataGet(BSTR _bsName, LONG* _pnSize, LONGLONG* _pllAddress) {
  return m_side.DataGet(_bsName, _pnSize, _pllAddress);
}

// Block: magic, kind, time, properties; then side data (eQvC_Data), audio (eQvC_Audio) and the picture
// (eQvC_Video or eQvC_VideoRef) as the kind names them. Objects cannot be saved.
STDMETHODIMP CQvFrame::QvSave(LONG* _pnSize, LONGLONG* _pllData, eVxFrameClone _eSaveType) {
  if (!_pnSize || !_pllData) return E_POINTER;
  *_pnSize = 0;
  *_pllData = 0;
  const LONG kind = _eSaveType;
  std::vector<BYTE> block;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The records are written as raw memory, so a block can be read only where these structures
    // have the same layout and size.
    Put(block, &kFrameMagic, sizeof(kFrameMagic));
    Put(block, &kind, sizeof(kind));
    Put(block, &m_time, sizeof(m_time));
    Put(block, &m_props, sizeof(m_props));
    if (kind & eQvC_Audio) {
      const DWORD bytes = m_audio.Size();
      Put(block, &m_nSamples, sizeof(m_nSamples));
      Put(block, &bytes, sizeof(bytes));
      Put(block, m_audio.Data(), bytes);
    }
    if (kind & (eQvC_Video | eQvC_VideoRef)) {
      // The flag travels with the bytes because QvLoad cannot check a raw buffer against the
      // picture format.
      const DWORD plain = m_bPlain ? 1 : 0;
      const DWORD bytes = VideoBytesLocked();
      Put(block, &plain, sizeof(plain));
      Put(block, &bytes, sizeof(bytes));
      const BYTE* picture = bytes ? BlockLocked() : nullptr;
      if (bytes && !picture) return E_OUTOFMEMORY;
      if (bytes) Put(block, picture, bytes);
    }
  }
  // Side data is written last and without a length in front: QvLoad gives the side-data store
  // everything that remains after the sound and picture.
  if (kind & eQvC_Data) m_side.Save(block);
  if (block.size() > kMaxBytes) return E_OUTOFMEMORY;
  // The caller owns this block and frees it with CoTaskMemFree.
  void* data = CoTaskMemAlloc(block.size());
  if (!data) return E_OUTOFMEMORY;
  std::memcpy(data, block.data(), block.size());
  *_pnSize = static_cast<LONG>(block.size());
  *_pllData = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(data));
  return S_OK;
}

STDMETHODIMP CQvFrame::QvLoad(LONG _nSize, LONGLONG _llData, eVxFrameClone _eLoadType) {
  const BYTE* data = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(_llData));
  if (!data || _nSize <= 0) return E_INVALIDARG;
  const size_t size = static_cast<size_t>(_nSize);
  size_t pos = 0;
  DWORD magic = 0;
  LONG saved = 0;
  VX_TIME time;
  VX_AV_PROPS props;
  if (!Take(data, size, &pos, &magic, sizeof(magic)) || magic != kFrameMagic ||
      !Take(data, size, &pos, &saved, sizeof(saved)) || !Take(data, size, &pos, &time, sizeof(time)) ||
      !Take(data, size, &pos, &props, sizeof(props)))
    return E_INVALIDARG;
  // A height or row step without a magnitude (INT_MIN) describes no picture.
  if (props.vidProps.nHeight == INT_MIN || props.vidProps.nRowBytes == INT_MIN) return E_INVALIDARG;
  // Only parts that were both saved and asked for are applied. The reading below still follows
  // `saved`, since unwanted parts have to be stepped over to reach the next one.
  const LONG kind = saved & _eLoadType;
  // Read and check every part before anything changes.
  LONG samples = 0;
  DWORD audioBytes = 0;
  const BYTE* audio = nullptr;
  if (saved & eQvC_Audio) {
    if (!Take(data, size, &pos, &samples, sizeof(samples)) || !Take(data, size, &pos, &audioBytes, sizeof(audioBytes)) ||
        audioBytes > size - pos || samples < 0)
      return E_INVALIDARG;
    // The byte count must match the sample count and format exactly, for example 1600 samples of
    // 16-bit stereo and 6400 bytes, so that later readers can rely on m_nSamples.
    if (audioBytes &&
        (!AudioUsable(props.audProps) ||
         static_cast<ULONGLONG>(samples) * static_cast<ULONGLONG>(BlockOf(props.audProps)) != audioBytes))
      return E_INVALIDARG;
    audio = data + pos;
    pos += audioBytes;
  }
  DWORD plain = 0, videoBytes = 0;
  const BYTE* video = nullptr;
  if (saved & (eQvC_Video | eQvC_VideoRef)) {
    if (!Take(data, size, &pos, &plain, sizeof(plain)) || !Take(data, size, &pos, &videoBytes, sizeof(videoBytes)) ||
        videoBytes > size - pos)
      return E_INVALIDARG;
    props.vidProps = PictureProps(props.vidProps);
    // The size is compared with the one computed here, not trusted from the block; a smaller
    // buffer would let plane readers run past its end. Raw buffers have no format to compare with.
    if (videoBytes && !plain && PictureBytes(props.vidProps) != videoBytes) return E_INVALIDARG;
    video = data + pos;
    pos += videoBytes;
  }
  if (kind & eQvC_Data) {
    // A trial load into a scratch store shows whether the side data is well formed while the frame
    // can still be left unchanged.
    QvSideDataStore check;
    if (!check.Load(data + pos, size - pos, nullptr)) return E_INVALIDARG;
  }
  std::shared_ptr<QvVideoBuffer> buffer;
  if ((kind & (eQvC_Video | eQvC_VideoRef)) && videoBytes) {
    buffer = QvVideoBuffer::Allocate(videoBytes, false);
    if (!buffer) return E_OUTOFMEMORY;
    std::memcpy(buffer->Block(), video, videoBytes);
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Time and ancillary data belong to the sound and picture, so loading side data alone leaves
    // them as they are.
    if (kind & (eQvC_Audio | eQvC_Video | eQvC_VideoRef)) {
      m_time = time;
      m_props.ancData = props.ancData;
      m_props.bLocked = props.bLocked;
    }
    if (kind & eQvC_Audio) {
      const HRESULT hr = AudioReplaceLocked(props.audProps, audioBytes ? samples : 0, audio);
      if (FAILED(hr)) return hr;
    }
    if (kind & (eQvC_Video | eQvC_VideoRef)) {
      m_props.vidProps = props.vidProps;
      // `buffer` is null when the saved frame had no picture, and the picture held until now is
      // then dropped.
      m_video = buffer;
      m_bPlain = buffer && plain;
    }
  }
  if (kind & eQvC_Data) m_side.Load(data + pos, size - pos, nullptr);
  return S_OK;
}

STDMETHODIMP CQvFrame::QvVideoGetBytesEx(QV_VID_PTR* _pVideoPtr) {
  if (!_pVideoPtr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  // Adopted planes are described where they lie, with no copy, unlike in QvVideoGetBytes. Without
  // a picture the record is all zeros and the result is S_FALSE.
  VidPtrLocked(_pVideoPtr);
  return m_video ? S_OK : S_FALSE;
}

STDMETHODIMP CQvFrame::QvTimeGet(VX_TIME* _pTime) {
  if (!_pTime) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *_pTime = m_time;
  return S_OK;
}

STDMETHODIMP CQvFrame::QvTimeSet(VX_TIME* _pTime) {
  if (!_pTime) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  m_time = *_pTime;
  return S_OK;
}

STDMETHODIMP CQvFrame::QvAudioSet(VX_AUD_PROPS* _pAudProps, LONG _cbAudio, LONGLONG _lpAudio) {
  if (_cbAudio < 0) return E_INVALIDARG;
  const BYTE* source = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(_lpAudio));
  std::lock_guard<std::mutex> guard(m_lock);
  // No format and no bytes clear both the sound and its format. A format with no bytes sets the
  // format alone, and bytes without a format are read in the one held.
  if (!_pAudProps && _cbAudio == 0) return AudioReplaceLocked(VX_AUD_PROPS{}, 0, nullptr);
  const VX_AUD_PROPS props = _pAudProps ? *_pAudProps : m_props.audProps;
  if (_cbAudio == 0) return AudioReplaceLocked(props, 0, nullptr);
  if (!AudioUsable(props)) return E_INVALIDARG;
  // Whole samples only: a partial sample at the end is dropped.
  return AudioReplaceLocked(props, _cbAudio / BlockOf(props), source);
}

STDMETHODIMP CQvFrame::QvAudioAlloc(VX_AUD_PROPS* _pAudProps, LONG _nSamples, LONGLONG* _plpAudio) {
  if (_plpAudio) *_plpAudio = 0;
  std::lock_guard<std::mutex> guard(m_lock);
  const VX_AUD_PROPS props = _pAudProps ? *_pAudProps : m_props.audProps;
  if (_nSamples > 0 && !AudioUsable(props)) return E_INVALIDARG;
  const HRESULT hr = AudioReplaceLocked(props, _nSamples, nullptr);
  // The block is zeroed, and its address is good only until the sound is next replaced.
  if (SUCCEEDED(hr) && _plpAudio) *_plpAudio = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(m_audio.Data()));
  return hr;
}

STDMETHODIMP CQvFrame::QvAudioGetBytes(LONG* _pcbAudio, LONGLONG* _plpAudio) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (_pcbAudio) *_pcbAudio = static_cast<LONG>(m_audio.Size());
  if (_plpAudio) *_plpAudio = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(m_audio.Data()));
  return m_audio.Size() ? S_OK : S_FALSE;
}

// Channels are handed out as separate buffers in the frame's sample format; QvAudioChannelsUpdate
// interleaves them back (with any channels created after the frame's own).
STDMETHODIMP CQvFrame::QvAudioChannelGetBytes(LONG _nChannel, LONGLONG* _plpChannel, LONG* _pcbChannel, LONG _bCreate) {
  if (_plpChannel) *_plpChannel = 0;
  if (_pcbChannel) *_pcbChannel = 0;
  if (_nChannel < 0 || _nChannel >= kMaxChannels) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_lock);
  const VX_AUD_PROPS& props = m_props.audProps;
  if (!AudioUsable(props)) return E_INVALIDARG;
  const LONG bytes = AudBytesPerSample(props.nBitsPerSample);
  const size_t channelBytes = static_cast<size_t>(m_nSamples) * bytes;
  // The sound is split on the first request only. Later calls return the same buffers, so a
  // caller's edits build up in them and reach the frame's sound with QvAudioChannelsUpdate.
  if (m_channels.empty()) {
    m_channels.assign(static_cast<size_t>(props.nChannels), std::vector<BYTE>(channelBytes));
    const BYTE* in = m_audio.Data();
    for (LONG s = 0; s < m_nSamples; ++s)
      for (LONG c = 0; c < props.nChannels; ++c, in += bytes)
        std::memcpy(m_channels[c].data() + static_cast<size_t>(s) * bytes, in, bytes);
  }
  if (static_cast<size_t>(_nChannel) >= m_channels.size()) {
    if (!_bCreate) return E_INVALIDARG;
    // Channels skipped on the way are created silent as well: asking stereo for channel 4 adds 2,
    // 3 and 4. Growing the list moves the inner vectors but not their heap blocks, so addresses
    // given out earlier stay valid.
    m_channels.resize(static_cast<size_t>(_nChannel) + 1, std::vector<BYTE>(channelBytes));
  }
  std::vector<BYTE>& channel = m_channels[static_cast<size_t>(_nChannel)];
  if (_plpChannel) *_plpChannel = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(channel.data()));
  if (_pcbChannel) *_pcbChannel = static_cast<LONG>(channel.size());
  return S_OK;
}

STDMETHODIMP CQvFrame::QvAudioChannelsUpdate() {
  std::lock_guard<std::mutex> guard(m_lock);
  // S_FALSE means no channel was split off since the sound last changed, so there is nothing to
  // merge.
  if (m_channels.empty()) return S_FALSE;
  VX_AUD_PROPS props = m_props.audProps;
  // The channel count follows the list, so created channels become part of the frame's format.
  props.nChannels = static_cast<LONG>(m_channels.size());
  const LONG bytes = AudBytesPerSample(props.nBitsPerSample);
  QvAudioBytes merged;
  const ULONGLONG total = static_cast<ULONGLONG>(m_nSamples) * static_cast<ULONGLONG>(BlockOf(props));
  if (total > kMaxBytes || !merged.Resize(static_cast<DWORD>(total))) return E_OUTOFMEMORY;
  BYTE* out = merged.Data();
  for (LONG s = 0; s < m_nSamples; ++s)
    for (const std::vector<BYTE>& channel : m_channels) {
      // Each channel buffer holds exactly m_nSamples samples, because replacing the sound or
      // changing its format discards the list.
      std::memcpy(out, channel.data() + static_cast<size_t>(s) * bytes, bytes);
      out += bytes;
    }
  m_audio.Reset();
  const LONG samples = m_nSamples;
  // This also empties m_channels, which ends the life of the channel addresses handed out before.
  const HRESULT hr = AudioReplaceLocked(props, samples, merged.Data());
  return hr;
}

STDMETHODIMP CQvFrame::QvVideoGetBytes(LONG* _pcbVideo, LONGLONG* _plpVideo) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (_pcbVideo) *_pcbVideo = static_cast<LONG>(VideoBytesLocked());
  // Asking for the address gathers an adopted picture into one block; asking for the size alone
  // does not.
  if (_plpVideo) *_plpVideo = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(BlockLocked()));
  return m_video ? S_OK : S_FALSE;
}

STDMETHODIMP CQvFrame::QvStrGet(BSTR _bsName, BSTR* _pbsText) { return m_side.StrGet(_bsName, _pbsText); }
STDMETHODIMP CQvFrame::QvStrSet(BSTR _bsName, BSTR _bsText) { return m_side.StrSet(_bsName, _bsText); }
STDMETHODIMP CQvFrame::QvDataSet(BSTR _bsName, LONG _nSize, LONGLONG _llAddress) {
  return m_side.DataSet(_bsName, _nSize, _llAddress);
}

HRESULT MakeLocalIfAsked(IUnknown** object, LONG makeLocal) {
  if (!makeLocal || !*object) return S_OK;
  CComQIPtr<IQvFrame> frame(*object);
  DWORD pid = 0;
  // Objects that are not frames, and frames that report this process, are handed back unchanged.
  if (!frame || FAILED(frame->QvGetProcessID(&pid)) || pid == GetCurrentProcessId()) return S_OK;
  CQvFactory* factory = CQvFactory::Instance();
  if (!factory) return E_UNEXPECTED;
  IUnknown* local = nullptr;
  // The reference in `*object` is exchanged for the local frame's. The foreign frame is released
  // whether or not this succeeds, so after a failure the caller does not hold it.
  const HRESULT hr = factory->QvFrameMakeLocal(*object, &local, FALSE);
  (*object)->Release();
  *object = local;
  return hr;
}

STDMETHODIMP CQvFrame::QvObjGet(BSTR _bsName, IUnknown** _ppObject, LONG _bMakeLocal) {
  const HRESULT hr = m_side.ObjGet(_bsName, _ppObject);
  return FAILED(hr) ? hr : MakeLocalIfAsked(_ppObject, _bMakeLocal);
}

STDMETHODIMP CQvFrame::QvObjSet(BSTR _bsName, IUnknown* _pObject) { return m_side.ObjSet(_bsName, _pObject); }

STDMETHODIMP CQvFrame::QvClone(eVxFrameClone _eClone, eQvCC _fccType, IQvFrame** _ppClone) {
  if (!_ppClone) return E_POINTER;
  *_ppClone = nullptr;
  CQvFactory* factory = CQvFactory::Instance();
  if (!factory) return E_UNEXPECTED;
  // The factory's clone, which also knows GPU frames and clones that force the GPU.
  CComPtr<IUnknown> clone;
  const HRESULT hr = factory->QvFrameClone(static_cast<IQvFrame*>(this), &clone, _eClone, _fccType);
  if (FAILED(hr)) return hr;
  return clone->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(_ppClone));
}

// QvPrint: QvFramePrint.cpp. QvOverlay and QvOverlayRect: QvFrameOverlay.cpp. QvConvert, QvCut, FrameCut, FrameOverlay: QvFrameConvert.cpp.

STDMETHODIMP CQvFrame::QvWaitAsync() { return S_OK; }

// ---- IQvSideData ----

STDMETHODIMP CQvFrame::QvDataGetByIndex(LONG _nIndex, BSTR* _pbsName, LONG* _pnSize, LONGLONG* _pllAddress) {
  return m_side.DataGetByIndex(_nIndex, _pbsName, _pnSize, _pllAddress);
}

STDMETHODIMP CQvFrame::QvObjGetByIndex(LONG _nIndex, BSTR* _pbsName, IUnknown** _ppObject, LONG _bMakeLocal) {
  const HRESULT hr = m_side.ObjGetByIndex(_nIndex, _pbsName, _ppObject);
  // The object pointer is optional here, and MakeLocalIfAsked reads through it, so a null one has
  // to be stopped first.
  return FAILED(hr) || !_ppObject ? hr : MakeLocalIfAsked(_ppObject, _bMakeLocal);
}

STDMETHODIMP CQvFrame::QvStrGetByIndex(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsText) {
  return m_side.StrGetByIndex(_nIndex, _pbsName, _pbsText);
}

// ---- IQvFrameExt ----

STDMETHODIMP CQvFrame::FrameInfoGet(QV_FRAME_INFO* _pFrameInfo) { return QvAllGet(_pFrameInfo); }
STDMETHODIMP CQvFrame::FrameExtReserved4() { return E_NOTIMPL; }
STDMETHODIMP CQvFrame::VideoPtrGet(QV_VID_PTR* _pVideoPtr) { return QvVideoGetBytesEx(_pVideoPtr); }

// ---- IVxFrame ----

STDMETHODIMP CQvFrame::FrameAVPropsGet(VX_AV_PROPS* _pAVProps) {
  // Checked here because QvAVPropsGet treats a null record as "not wanted" and would return S_OK.
  if (!_pAVProps) return E_POINTER;
  return QvAVPropsGet(_pAVProps, nullptr);
}
// With no remap text, held sound is never rearranged, only read in the new format if its bytes fit
// it.
STDMETHODIMP CQvFrame::FrameAVPropsSet(VX_AV_PROPS* _pAVProps) { return QvAVPropsSet(_pAVProps, nullptr); }
STDMETHODIMP CQvFrame::FrameTimeGet(VX_TIME* _pTime) { return QvTimeGet(_pTime); }
STDMETHODIMP CQvFrame::FrameTimeSet(VX_TIME* _pTime) { return QvTimeSet(_pTime); }

STDMETHODIMP CQvFrame::FrameClone(IVxFrame** _ppClone, eVxFrameClone _eClone, eQvCC _fccType) {
  if (!_ppClone) return E_POINTER;
  *_ppClone = nullptr;
  CComPtr<IQvFrame> clone;
  const HRESULT hr = QvClone(_eClone, _fccType, &clone);
  if (FAILED(hr)) return hr;
  return clone->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(_ppClone));
}

STDMETHODIMP CQvFrame::FrameVideoGetBytes(LONG* _pcbVideo, LONGLONG* _plpVideo) {
  return QvVideoGetBytes(_pcbVideo, _plpVideo);
}

// FrameVideoSaveToFile: QvFrameSave.cpp.

// ---- IVxFrame_I ----

STDMETHODIMP CQvFrame::FrameAllGet_I(VX_TIME* _pTime, VX_AV_PROPS* _pAVProps, BYTE** _ppbAudio, LONG* _pcbAudio,
                                     BYTE** _ppbVideo, LONG* _pcbVideo) {
  // One lock spans all the reads, so the parts belong together. Each output is optional, and the
  // addresses are borrowed from the frame.
  std::lock_guard<std::mutex> guard(m_lock);
  if (_pTime) *_pTime = m_time;
  if (_pAVProps) *_pAVProps = m_props;
  if (_ppbAudio) *_ppbAudio = m_audio.Data();
  if (_pcbAudio) *_pcbAudio = static_cast<LONG>(m_audio.Size());
  if (_ppbVideo) *_ppbVideo = BlockLocked();
  if (_pcbVideo) *_pcbVideo = static_cast<LONG>(VideoBytesLocked());
  return S_OK;
}

STDMETHODIMP CQvFrame::FrameAudioSet_I(LONG _cbAudio, const BYTE* _pbAudio) {
  if (_cbAudio < 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_lock);
  const VX_AUD_PROPS props = m_props.audProps;
  if (_cbAudio == 0) return AudioReplaceLocked(props, 0, nullptr);
  if (!AudioUsable(props)) return E_INVALIDARG;
  // The held format stays, a partial sample at the end is dropped, and a null pointer with a
  // positive count gives silence.
  return AudioReplaceLocked(props, _cbAudio / BlockOf(props), _pbAudio);
}

// Silences the first samples of the frame (all of them for a negative count).
STDMETHODIMP CQvFrame::FrameAudioSilence_I(LONG _nSamples) {
  std::lock_guard<std::mutex> guard(m_lock);
  const LONG block = AudioBlockLocked();
  if (!block || !m_nSamples) return S_FALSE;
  // A count beyond the end is limited to what the frame holds, so the memset stays inside the
  // sound.
  const LONG samples = _nSamples < 0 ? m_nSamples : std::min(_nSamples, m_nSamples);
  std::memset(m_audio.Data(), 0, static_cast<size_t>(samples) * block);
  // Otherwise a later QvAudioChannelsUpdate would bring the silenced samples back.
  m_channels.clear();
  return S_OK;
}

}  // namespace corvane::runtime

/*
 * Walks a filter graph upstream for a frame duration, builds audio media types, and checks and
 * unpacks a format block that carries several video and audio descriptions. PackedFormat::Read
 * copies a block only after Check has proved every size in it, so the getters index the copy
 * without testing bounds again. The getters go through HasStreams first, which tells an emptied
 * block from a filled one. Audio types, whether requested directly or taken from a packed block,
 * are built by AudioMediaTypeSet.
 */
#include "DSTL/Old/MultiplexorDefines.h"

#include <cstring>

#include "Base/VxLog.h"
#include "DSTL/DSAudioType.h"
#include "DSTL/DSMediaType.h"
#include "DSTL/DSVideoType.h"
#include "DSTL/DShowX/DSPinSelection.h"
#include "mmreg.h"

namespace {

constexpr char kSource[] = "Include\\DSTL\\Old\\MultiplexorDefines";
// A graph that leads back into itself must not keep the walk going.
constexpr int kMaxUpstreamSteps = 64;

// An unconnected pin and a type without a frame time both give 0, which sends the caller one
// filter further up. The connection type is a copy with its own format block, hence the clear.
REFERENCE_TIME ConnectionFrameTime(IPin* pin) {
  AM_MEDIA_TYPE mt{};
  if (FAILED(pin->ConnectionMediaType(&mt))) return 0;
  const REFERENCE_TIME time = VideoMediaTypeFrameTime(&mt);
  MediaTypeClear(&mt);
  return time;
}

// The output pin feeding the first connected video input of the pin's filter, or null.
CComPtr<IPin> UpstreamPin(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return {};
  CComPtr<IBaseFilter> filter;
  // QueryPinInfo hands over a counted reference, so it is attached without another AddRef; the
  // smart pointer then releases it on each return.
  filter.Attach(info.pFilter);
  CPinSelConnectedWithType inputs(MEDIATYPE_Video);
  if (inputs.SelectPins(filter) != S_OK || inputs.GetCount() == 0) return {};
  CComPtr<IPin> upstream;
  if (FAILED(inputs.GetAt(0)->ConnectedTo(&upstream))) return {};
  return upstream;
}

}  // namespace

// The first letter goes in the lowest byte, so the code is 0x4B50725A, which lies in memory as Z,
// r, P, K.
GUID PackedStreamSubtype() { return FourCCToSubtype(uint32_t{'Z'} | uint32_t{'r'} << 8 | uint32_t{'P'} << 16 | uint32_t{'K'} << 24); }

bool IsPackedStreamType(const AM_MEDIA_TYPE* pmt) {
  return pmt && (pmt->majortype == MEDIATYPE_Interleaved || pmt->majortype == MEDIATYPE_Stream) &&
         pmt->subtype == PackedStreamSubtype();
}

REFERENCE_TIME UpstreamFrameDuration(IPin* pin) {
  CComPtr<IPin> current(pin);
  for (int step = 0; current && step < kMaxUpstreamSteps; ++step) {
    if (const REFERENCE_TIME time = ConnectionFrameTime(current)) return time;
    current = UpstreamPin(current);
  }
  return 0;
}

HRESULT AudioMediaTypeSet(AM_MEDIA_TYPE* pmt, DWORD rate, INT channels, INT bits, WORD* blockAlign) {
  if (!pmt) return E_POINTER;
  if (rate == 0 || channels < 1 || channels > 32) return E_INVALIDARG;
  WAVEFORMATEXTENSIBLE wfx{};
  WAVEFORMATEX& f = wfx.Format;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  ULONG size = sizeof(WAVEFORMATEX);
  GUID subtype = MEDIASUBTYPE_PCM;
  // One or two channels with 1 to 16 bits other than 8 and 16 fall through to the last branch and
  // are refused: 12 bits pass with 6 channels but not with 2.
  if (channels <= 2 && (bits == 8 || bits == 16)) {
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.wBitsPerSample = static_cast<WORD>(bits);
  } else if (channels > 2 || bits < 1 || bits > 16) {
    const INT valid = bits < 0 ? -bits : bits;
    if (valid < 4) return E_INVALIDARG;
    f.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // Rounds up to whole bytes: 20 valid bits give (20 + 7) / 8 * 8 = 24. With 6 channels the
    // block alignment below is then 6 * 24 / 8 = 18 bytes.
    f.wBitsPerSample = static_cast<WORD>((valid + 7) / 8 * 8);
    f.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wfx.Samples.wValidBitsPerSample = static_cast<WORD>(valid);
    // In 64 bits: 32 channels give every bit of the mask.
    wfx.dwChannelMask = static_cast<DWORD>((uint64_t{1} << channels) - 1);
    wfx.SubFormat = bits <= 0 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    // The media type's subtype repeats SubFormat, so that both name the same sample format.
    subtype = wfx.SubFormat;
    size = sizeof(WAVEFORMATEXTENSIBLE);
  } else {
    return E_INVALIDARG;
  }
  f.nBlockAlign = static_cast<WORD>(channels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  AM_MEDIA_TYPE mt{};
  MediaTypeInit(&mt, MEDIATYPE_Audio, subtype);
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = f.nBlockAlign;
  mt.formattype = FORMAT_WaveFormatEx;
  if (const HRESULT hr = MediaTypeFormatSet(&mt, size, &wfx); FAILED(hr)) return hr;
  // The caller's type is replaced only now that nothing can fail any more. The plain assignment
  // moves the format block's ownership to it, so mt must not be cleared afterwards.
  MediaTypeClear(pmt);
  *pmt = mt;
  if (blockAlign) *blockAlign = f.nBlockAlign;
  return S_OK;
}

PackedFormat::PackedFormat() { Empty(); }

// Even without streams the block keeps a full header with zero counts, so HeaderGet and the counts
// work on it as on any other.
void PackedFormat::Empty() {
  m_block.assign(kHeaderSize, 0);
  const Header empty{kHeaderSize, 0, 0, 0};
  std::memcpy(m_block.data(), &empty, sizeof empty);
  m_pFormat = m_block.data();
}

PackedFormat::Header PackedFormat::HeaderGet() const {
  Header header{};
  if (m_pFormat) std::memcpy(&header, m_pFormat, sizeof header);
  return header;
}

// The result borrows its format from the area: it must not be cleared and lasts only as long as
// those bytes. The record is copied out because a format of odd length can leave the next entry
// unaligned.
AM_MEDIA_TYPE PackedFormat::EntryAt(const BYTE* area, uint32_t offset) {
  AM_MEDIA_TYPE mt;
  std::memcpy(&mt, area + offset, sizeof mt);
  // Pointers in the bytes mean nothing here: the format follows the entry, no object comes along.
  mt.pUnk = nullptr;
  mt.pbFormat = mt.cbFormat ? const_cast<BYTE*>(area + offset + kEntrySize) : nullptr;
  return mt;
}

HRESULT PackedFormat::Check(const BYTE* block, ULONG size) const {
  if (size < kHeaderSize) return E_INVALIDARG;
  Header h;
  std::memcpy(&h, block, sizeof h);
  // With the sum test below this ties all areas to the real size: one video entry with an 88-byte
  // format and one audio stream need 16 + 88 + 88 + 18 = 210 bytes.
  if (h.cbTotal != size) return E_INVALIDARG;
  // In 64 bits, so that no count wraps the sum.
  if (uint64_t{kWaveSize} * h.nAudio + h.cbVideo + kHeaderSize != h.cbTotal) return E_INVALIDARG;
  // Refuses an impossible stream count before any entry is read: 2 streams in 100 bytes leave 50
  // each, less than one record.
  if (h.nVideo && h.cbVideo / h.nVideo < kEntrySize) return E_INVALIDARG;
  const BYTE* waves = block + kHeaderSize + h.cbVideo;
  for (uint32_t i = 0; i < h.nAudio; ++i) {
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, waves + i * kWaveSize, kWaveSize);
    if (FAILED(WaveFormatCheck(&wfx))) return E_INVALIDARG;
  }
  const BYTE* area = block + kHeaderSize;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < h.nVideo; ++i) {
    if (offset + kEntrySize > h.cbVideo) return E_INVALIDARG;
    const AM_MEDIA_TYPE mt = EntryAt(area, static_cast<uint32_t>(offset));
    // The format must lie inside the video area before VideoMediaTypeCheck gets a pointer to it.
    // The 64-bit offset keeps a huge cbFormat from wrapping the sum.
    if (offset + kEntrySize + mt.cbFormat > h.cbVideo) return E_INVALIDARG;
    if (const HRESULT hr = VideoMediaTypeCheck(&mt); FAILED(hr)) return hr;
    offset += kEntrySize + mt.cbFormat;
  }
  return S_OK;
}

HRESULT PackedFormat::Read(const AM_MEDIA_TYPE* pmt) {
  Empty();
  if (!IsPackedStreamType(pmt) || !pmt->pbFormat) return E_INVALIDARG;
  const HRESULT hr = Check(pmt->pbFormat, pmt->cbFormat);
  if (FAILED(hr)) return hr;
  m_block.assign(pmt->pbFormat, pmt->pbFormat + pmt->cbFormat);
  // Assigning may move the vector's storage, so the pointer is taken anew.
  m_pFormat = m_block.data();
  return S_OK;
}

bool PackedFormat::HasStreams() const {
  if (VX_ASSERT_TEXT_AT(kSource, m_pFormat, "m_pFormat") != 1) return false;
  const Header h = HeaderGet();
  return h.nVideo > 0 || h.nAudio > 0;
}

HRESULT PackedFormat::VideoMediaTypeGet(AM_MEDIA_TYPE* pmt) const {
  if (!pmt) return E_POINTER;
  if (!HasStreams()) return E_UNEXPECTED;
  if (VideoCount() == 0) return E_INVALIDARG;
  const AM_MEDIA_TYPE entry = EntryAt(m_pFormat + kHeaderSize, 0);
  // The entry only points into m_block; the copy gives the caller a format block of its own.
  return MediaTypeCopy(pmt, &entry);
}

HRESULT PackedFormat::AudioTypeGet(AM_MEDIA_TYPE* pmt) const {
  if (!HasStreams()) return E_UNEXPECTED;
  if (AudioCount() == 0) return E_INVALIDARG;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, m_pFormat + kHeaderSize + HeaderGet().cbVideo, kWaveSize);
  return AudioMediaTypeSet(pmt, wfx.nSamplesPerSec, wfx.nChannels, wfx.wBitsPerSample);
}

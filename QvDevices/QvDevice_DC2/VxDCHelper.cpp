#include "VxDCHelper.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"

namespace {

constexpr const char* kSource = "QvDevices\\QvDevice_DC2\\VxDCHelper";

struct CodeText {
  ULONG code;
  LPCWSTR text;
};

constexpr CodeText kErrorTexts[] = {
    {0, u"No error"},
    {1, u"Fatal error occurred (should re-install)"},
    {2, u"Operation failed (undefined error)"},
    {3, u"Not enough resource to complete the operation"},
    {4, u"Not implemented yet"},
    {5, u"Required element was not found"},
    {6, u"Bad argument value"},
    {7, u"Invalid pointer"},
    {8, u"Invalid handle"},
    {9, u"Invalid property index"},
    {10, u"Invalid stream or invalid stream type"},
    {11, u"Resource is currently locked"},
    {12, u"Board is not available"},
    {13, u"Incoherent board state or register value"},
    {14, u"Incoherent driver state"},
    {15, u"Incoherent library state"},
    {16, u"Configuration is locked"},
    {17, u"Requested channel is already used or doesn't exist"},
    {18, u"Requested stream is already used"},
    {19, u"Property is read-only"},
    {20, u"Property is off-line only"},
    {21, u"Property is of TX streams"},
    {22, u"Time-out occurred"},
    {23, u"Stream is not running"},
    {24, u"Bad input signal, or unsupported standard"},
    {25, u"Bad genlock signal or unsupported standard"},
    {26, u"Frame already locked"},
    {27, u"Frame already unlocked"},
    {28, u"Selected video standard is incompatible with running clock system"},
    {29, u"ANC line is empty"},
    {30, u"ANC line is full"},
    {31, u"Buffer too small"},
    {32, u"Received ANC aren't standard"},
    {33, u"Invalid configuration"},
    {34, u"The loaded firmware is not compatible with the installed driver"},
    {35, u"The loaded VideomasterHD library is not compatible with the installed driver"},
    {36, u"The fail safe firmware is loaded. You need to upgrade your firmware"},
    {37, u"Property is of RX streams"},
    {38, u"Already initialized"},
    {39, u"Not initialized"},
    {40, u"Cross-thread"},
    {41, u"Incoherent data"},
    {42, u"Bad size"},
    {43, u"Wake up"},
    {44, u"Device removed"},
    {50, u"LTC source unlocked"},
    {51, u"Invalid access right"},
    {59, u"Invalid capability index"},
    {60, u"Symbol is deprecated"},
};

constexpr CodeText kStandardNames[] = {
    {0, u"SMPTE 274M - 1080p @ 25Hz"},
    {1, u"SMPTE 274M - 1080p @ 30Hz"},
    {2, u"SMPTE 274M - 1080i @ 50Hz"},
    {3, u"SMPTE 274M - 1080i @ 60Hz"},
    {4, u"SMPTE 296M - 720p @ 50Hz"},
    {5, u"SMPTE 296M - 720p @ 60Hz"},
    {6, u"SMPTE 259M - PAL"},
    {7, u"SMPTE 259M - NTSC"},
    {8, u"SMPTE 274M - 1080p @ 24Hz"},
    {9, u"SMPTE 274M - 1080p @ 60Hz"},
    {10, u"SMPTE 274M - 1080p @ 50Hz"},
    {11, u"SMPTE 274M - 1080psf @ 24Hz"},
    {12, u"SMPTE 274M - 1080psf @ 25Hz"},
    {13, u"SMPTE 274M - 1080psf @ 30Hz"},
    {17, u"SMPTE 2048M - HD 2048p @ 24Hz"},
    {18, u"SMPTE 2048M - HD 2048p @ 25 Hz"},
    {20, u"SMPTE 2048M - HD 2048psf @ 24 Hz"},
    {21, u"SMPTE 2048M - HD 2048psf @ 25 Hz"},
    {23, u"SMPTE 2048M - 3G 2048p @ 60Hz"},
    {24, u"SMPTE 2048M - 3G 2048p @ 50Hz"},
    {26, u"3840x2160 - 4x HD 1080p @ 24Hz"},
    {27, u"3840x2160 - 4x HD 1080p @ 25Hz"},
    {28, u"3840x2160 - 4x HD 1080p @ 30Hz"},
    {29, u"3840x2160 - 4x 3G 1080p @ 50Hz"},
    {30, u"3840x2160 - 4x 3G 1080p @ 60Hz"},
    {31, u"4096x2160 - 4x HD 2048p @ 24Hz"},
    {32, u"4096x2160 - 4x HD 2048p @ 25Hz"},
    {35, u"4096x2160 - 4x 3G 2048p @ 50Hz"},
    {36, u"4096x2160 - 4x 3G 2048p @ 60Hz"},
    {37, u"SMPTE 259M - NTSC"},
};

LPCWSTR TextOf(const CodeText* table, size_t count, ULONG code, LPCWSTR otherwise) {
  for (size_t i = 0; i < count; ++i)
    if (table[i].code == code) return table[i].text;
  return otherwise;
}

// A format's standard, plain and with the segmented-frame preference, by the format's low byte.
struct FormatStandard {
  LONG format;
  ULONG standard;
  ULONG psfStandard;
};

constexpr FormatStandard kFormatStandards[] = {
    {eVxVF_NTSC, 7, 7},           {eVxVF_NTSC_2398, 7, 7},      {eVxVF_NTSC_16x9, 7, 7},
    {eVxVF_PAL, 6, 6},            {eVxVF_PAL_16x9, 6, 6},       {eVxVF_HD720_50p, 4, 4},
    {eVxVF_HD720_5994p, 5, 5},    {eVxVF_HD720_60p, 5, 5},      {eVxVF_HD1080_2398p, 8, 11},
    {eVxVF_HD1080_24p, 8, 11},    {eVxVF_HD1080_25p, 0, 12},    {eVxVF_HD1080_2997p, 1, 13},
    {eVxVF_HD1080_30p, 1, 13},    {eVxVF_HD1080_50i, 2, 2},     {eVxVF_HD1080_5994i, 3, 3},
    {eVxVF_HD1080_60i, 3, 3},     {eVxVF_HD1080_50p, 10, 10},   {eVxVF_HD1080_5994p, 9, 9},
    {eVxVF_HD1080_60p, 9, 9},     {eVxVF_2K_DCI_2398p, 17, 20}, {eVxVF_2K_DCI_24p, 17, 20},
    {eVxVF_2K_DCI_25p, 18, 21},   {eVxVF_2K_DCI_50p, 24, 24},   {eVxVF_2K_DCI_60p, 23, 23},
    {eVxVF_4K_UHD_24p, 26, 26},   {eVxVF_4K_UHD_25p, 27, 27},   {eVxVF_4K_UHD_30p, 28, 28},
    {eVxVF_4K_DCI_24p, 31, 31},   {eVxVF_4K_DCI_25p, 32, 32},   {eVxVF_4K_UHD_50p, 29, 29},
    {eVxVF_4K_UHD_60p, 30, 30},   {eVxVF_4K_DCI_50p, 35, 35},   {eVxVF_4K_DCI_60p, 36, 36},
};

bool IsClockFormat(LONG lowByte) {
  return lowByte == eVxVF_NTSC || lowByte == eVxVF_HD720_5994p || lowByte == eVxVF_HD1080_2398p ||
         lowByte == eVxVF_HD1080_2997p || lowByte == eVxVF_HD1080_5994i || lowByte == eVxVF_HD1080_5994p;
}

bool IsClockStandard(ULONG standard) {
  switch (standard) {
    case 1: case 3: case 5: case 7: case 9: case 13: case 17: case 20: case 37:
      return true;
    default:
      return false;
  }
}

// The standard's format before the 3D bits; `psf` set for the segmented-frame standards; the 1080i
// standards read as progressive with `progressive`.
LONG FormatOfStandard(ULONG standard, bool at1001, bool progressive, bool* psf) {
  auto pick = [at1001](eVxVideoFormat fractional, eVxVideoFormat whole) { return at1001 ? fractional : whole; };
  switch (standard) {
    case 0: return eVxVF_HD1080_25p;
    case 1: return pick(eVxVF_HD1080_2997p, eVxVF_HD1080_30p);
    case 2: return progressive ? eVxVF_HD1080_50p : eVxVF_HD1080_50i;
    case 3:
      return progressive ? pick(eVxVF_HD1080_5994p, eVxVF_HD1080_60p) : pick(eVxVF_HD1080_5994i, eVxVF_HD1080_60i);
    case 4: return eVxVF_HD720_50p;
    case 5: return pick(eVxVF_HD720_5994p, eVxVF_HD720_60p);
    case 6: return eVxVF_PAL;
    case 7: case 37: return eVxVF_NTSC;
    case 8: return pick(eVxVF_HD1080_2398p, eVxVF_HD1080_24p);
    case 9: return pick(eVxVF_HD1080_5994p, eVxVF_HD1080_60p);
    case 10: return eVxVF_HD1080_50p;
    case 11: case 12: case 13:
      if (psf) *psf = true;
      return FormatOfStandard(standard == 11 ? 8 : standard == 12 ? 0 : 1, at1001, false, nullptr);
    case 17: return pick(eVxVF_2K_DCI_2398p, eVxVF_2K_DCI_24p);
    case 18: return eVxVF_2K_DCI_25p;
    case 20: case 21:
      if (psf) *psf = true;
      return FormatOfStandard(standard == 20 ? 17 : 18, at1001, false, nullptr);
    case 23: return eVxVF_2K_DCI_60p;
    case 24: return eVxVF_2K_DCI_50p;
    case 26: return eVxVF_4K_UHD_24p;
    default: return eVxVF_Custom;
  }
}

// The 4K standards, which ignore the mode.
LONG Format4K(ULONG standard) {
  switch (standard) {
    case 27: return eVxVF_4K_UHD_25p;
    case 28: return eVxVF_4K_UHD_30p;
    case 29: return eVxVF_4K_UHD_50p;
    case 30: return eVxVF_4K_UHD_60p;
    case 31: return eVxVF_4K_DCI_24p;
    case 32: return eVxVF_4K_DCI_25p;
    case 35: return eVxVF_4K_DCI_50p;
    case 36: return eVxVF_4K_DCI_60p;
    default: return eVxVF_Custom;
  }
}

LONG TableAt(const LONG (&table)[8], int channel) { return channel >= 0 && channel < 8 ? table[channel] : -1; }

// One block copy of `rows` rows of `rowBytes` bytes.
void CopyRows(const BYTE* src, int srcStep, BYTE* dst, int dstStep, int rowBytes, int rows) {
  PlaneRowsCopy(src, srcStep, dst, dstStep, rowBytes, rows);
}

// Bytes a copy of `rows` rows `step` apart, `rowBytes` each, from `offset` reaches.
size_t Reach(size_t offset, int rows, size_t step, size_t rowBytes) {
  return rows > 0 ? offset + static_cast<size_t>(rows - 1) * step + rowBytes : 0;
}

}  // namespace

namespace DCHelper {

HRESULT KitResult(ULONG status) {
  const LONG value = static_cast<LONG>(status);
  return value > 0 ? static_cast<HRESULT>(0x80070000u | (status & 0xFFFF)) : value;
}

LPCWSTR ErrorText(ULONG status) {
  return TextOf(kErrorTexts, std::size(kErrorTexts), status, u"Unknown code error");
}

LPCWSTR StandardName(ULONG standard) {
  return TextOf(kStandardNames, std::size(kStandardNames), standard, u"UNKNOWN video standard");
}

bool IsInterlacedStandard(ULONG standard) {
  switch (standard) {
    case 2: case 3: case 6: case 7: case 11: case 12: case 13: case 37:
      return true;
    default:
      return false;
  }
}

ULONG FormatToStandard(eVxVideoFormat format, ULONG* clock, bool* is3D, bool preferPsF) {
  const LONG low = format & 0xFF;
  if (clock) *clock = IsClockFormat(low) ? 1 : 0;
  if (is3D) *is3D = (format & 0x1000) != 0;
  for (const auto& row : kFormatStandards)
    if (row.format == low) return preferPsF ? row.psfStandard : row.standard;
  return kStandardUnknown;
}

eVxVideoFormat StandardToFormat(ULONG standard, int clock, eStandardMode mode, bool* psf) {
  if (psf) *psf = false;
  if (const LONG k4 = Format4K(standard)) return static_cast<eVxVideoFormat>(k4);
  const bool at1001 = (clock < 0 ? (IsClockStandard(standard) ? 1 : 0) : clock) == 1;
  LONG format = FormatOfStandard(standard, at1001, mode == eStandardMode::Progressive, psf);
  if (mode == eStandardMode::FullSbS3D && format) format |= 0x1200;
  return static_cast<eVxVideoFormat>(format);
}

LONG RxChannelTypeProperty(int channel) {
  static constexpr LONG kTable[8] = {0x100001B, 0x100001C, 0x100001D, 0x100001E,
                                     0x100002B, 0x100002C, 0x100002D, 0x100002E};
  return TableAt(kTable, channel);
}

LONG RxStatusProperty(int channel) {
  static constexpr LONG kTable[8] = {0x1000013, 0x1000014, 0x1000015, 0x1000016,
                                     0x1000027, 0x1000028, 0x1000029, 0x100002A};
  return TableAt(kTable, channel);
}

LONG RxDivisorProperty(int channel) {
  static constexpr LONG kTable[8] = {0x200000A, 0x200000B, 0x200000C, 0x200000D,
                                     0x200001C, 0x200001D, 0x200001E, 0x200001F};
  return TableAt(kTable, channel);
}

LONG RxStreamType(int channel) {
  static constexpr LONG kTable[8] = {0, 1, 9, 10, 20, 21, 22, 23};
  return TableAt(kTable, channel);
}

LONG BypassRelayProperty(int channel) {
  static constexpr LONG kTable[8] = {0x100000F, 0x1000010, 0x1000031, 0x1000032, -1, -1, -1, -1};
  return TableAt(kTable, channel);
}

LONG TxChannelTypeProperty(int channel) {
  static constexpr LONG kTable[8] = {0x100001F, 0x1000020, 0x1000021, 0x1000022,
                                     0x1000037, 0x1000038, 0x1000039, 0x100003A};
  return TableAt(kTable, channel);
}

LONG TxStreamType(int channel, bool dual) {
  static constexpr LONG kTable[8] = {2, 3, 11, 12, 33, 34, 35, 36};
  const LONG type = TableAt(kTable, channel);
  if (!dual) return type;
  return type == 2 || type == 3 ? 17 : type == 11 || type == 12 ? 18 : type;
}

LPCWSTR ChannelTypeName(ULONG type) {
  static constexpr LPCWSTR kNames[] = {u"Not Present", u"SD-SDI", u"HD-SDI", u"3G-SDI", u"DVI",
                                       u"ASI",         u"HDMI",   u"DP",     u"12G-SDI", u"IP 2110"};
  return type < std::size(kNames) ? kNames[type] : u"UNKNOWN ch type";
}

bool IsSdiChannelType(ULONG type) { return type == 1 || type == 2 || type == 3 || type == 8; }

BYTE* SEH_CopyFromDC(const VX_VID_PROPS* props, SlotBuffer first, SlotBuffer second, BYTE* dst, size_t dstSize,
                     ULONG standard) {
  if (!props || !first.data || !dst) return nullptr;
  const int width = props->nWidth;
  const int height = std::abs(props->nHeight);
  const int rowBytes = props->nRowBytes;
  const bool field2First = props->eInterlace == eVxI_Field2First;
  const bool interlaced = IsInterlacedStandard(standard);
  const bool eyes = second.data != nullptr;
  if (eyes && !(props->eVideoFormat & 0x1000)) return dst;

  // Source: one buffer of rows R apart, or two eye buffers of rows R/2 apart, half a row each.
  const int srcStep = eyes ? rowBytes / 2 : rowBytes;
  const int copyBytes = eyes ? width : width * 2;
  const int fieldRows = height / 2;
  const int sourceRows = interlaced ? 2 * fieldRows : height;
  const size_t dstEnd = Reach(eyes ? static_cast<size_t>(rowBytes / 2) : 0, height, rowBytes, copyBytes);
  const size_t srcEnd = Reach(0, sourceRows, srcStep, copyBytes);
  const bool fits = width > 0 && rowBytes > 0 && copyBytes <= srcStep && dstEnd <= dstSize && srcEnd <= first.size &&
                    (!eyes || srcEnd <= second.size);
  if (!fits) {
    WCHAR fcc[16] = u"";
    FourCCToStr(static_cast<DWORD>(props->fccType), fcc, std::size(fcc));
    VX_TRACE_AT(kSource, eVxLL_Error, "DCHelper::SEH_CopyFromDC",
                u"###Err### SEH_CopyFromDC(pSrc:%p, pDst:%p, %dx%d, RowBytes:%d, %ws) BUFFER OVERRUN (src:%zu/%zu dst:%zu/%zu)\n",
                first.data, dst, width, height, rowBytes, fcc, srcEnd, first.size, dstEnd, dstSize);
    return nullptr;
  }

  const SlotBuffer sources[2] = {first, second};
  const int copies = eyes ? 2 : 1;
  for (int eye = 0; eye < copies; ++eye) {
    const BYTE* src = sources[eye].data;
    BYTE* out = dst + eye * (rowBytes / 2);
    if (!interlaced) {
      CopyRows(src, srcStep, out, rowBytes, copyBytes, height);
      continue;
    }
    // Field 1 lands on the even rows (the odd ones for Field2First), field 2 on the others.
    BYTE* field1 = out + (field2First ? rowBytes : 0);
    BYTE* field2 = field2First ? field1 - rowBytes : field1 + rowBytes;
    CopyRows(src, srcStep, field1, 2 * rowBytes, copyBytes, fieldRows);
    CopyRows(src + static_cast<size_t>(fieldRows) * srcStep, srcStep, field2, 2 * rowBytes, copyBytes, fieldRows);
  }
  return dst;
}

bool Is4K(const VX_VID_PROPS& props) {
  const LONG format = props.eVideoFormat;
  return (props.nWidth >= 3840 && std::abs(props.nHeight) == 2160) || (format >= 43 && format <= 73);
}

}  // namespace DCHelper

DCAudio::DCAudio() = default;

HRESULT DCAudio::Prepare(ULONG samples) {
  m_audioInfo = {};
  m_audMode = VHD_AM_MONO;
  VX_ASSERT_TEXT_AT(kSource, m_audMode == VHD_AM_MONO, "m_audMode == VHD_AM_MONO");
  m_cbAudioBlock = VHD_GetBlockSize(DC_AF_16BITS, m_audMode);
  m_cbAudioMax = samples * m_cbAudioBlock * 2;
  const ULONG stride = (m_cbAudioMax + 127) / 128 * 128;
  const DWORD total = stride * kChannels;
  HRESULT hr = m_channelBuffer.SizeSet(total, true);
  if (FAILED(hr)) return hr;
  hr = m_interleaveBuffer.SizeSet(total, true);
  if (FAILED(hr)) return hr;
  for (int c = 0; c < kChannels; ++c) {
    DC_AUDIO_CHANNEL& channel = Channel(c);
    channel.Mode = m_audMode;
    channel.BufferFormat = m_sampleFormat;
    channel.pData = m_channelBuffer.Data() + static_cast<size_t>(c) * stride;
  }
  return S_OK;
}

void DCAudio::ResetBufferSizes() {
  for (int c = 0; c < kChannels; ++c)
    if (Channel(c).pData) Channel(c).DataSize = m_cbAudioMax;
}

void DCAudio::Interleave(int channels, ULONG samples) {
  auto* out = reinterpret_cast<uint16_t*>(m_interleaveBuffer.Data());
  for (int c = 0; c < channels; ++c) {
    const auto* in = reinterpret_cast<const uint16_t*>(Channel(c).pData);
    for (ULONG s = 0; s < samples; ++s) out[static_cast<size_t>(s) * channels + c] = in[s];
  }
}

HRESULT DCAudio::ExtractAudio(LONG* bytes, BYTE** audio, VX_AUD_PROPS* props) {
  VX_ASSERT_AT(kSource, m_cbAudioBlock);
  VX_ASSERT_AT(kSource, m_cbAudioMax);
  if (!m_cbAudioBlock || !m_cbAudioMax || !bytes || !audio || !props) return E_UNEXPECTED;
  LONG channels = props->nChannels;
  if (channels > kChannels) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "DCAudio::ExtractAudio",
                u"WARNING !!! DCCapture::ExtractAudio( %d channels asked, %d delivered\n", channels, kChannels);
    channels = kChannels;
    props->nChannels = kChannels;
  }
  // The kit fills at most the buffer it was given.
  const ULONG samples = std::min(Channel(0).DataSize, m_cbAudioMax) / m_cbAudioBlock;
  props->nSamplesPerSec = 48000;
  VX_TRACE_AT(kSource, eVxLL_Trace, "DCAudio::ExtractAudio", u"DCCapture::ExtractAudio( Out CH:%d Samples:%d (max:%d)\n",
              channels, samples, m_cbAudioMax / m_cbAudioBlock);
  if (channels == 1) {
    *audio = Channel(0).pData;
  } else {
    Interleave(std::max<LONG>(channels, 0), samples);
    props->nBitsPerSample = 16;
    *audio = m_interleaveBuffer.Data();
  }
  *bytes = static_cast<LONG>(std::max<LONG>(channels, 0) * samples * m_cbAudioBlock);
  return S_OK;
}

void DCAudio::Reset() {
  m_sampleFormat = DC_AF_16BITS;
  m_cbAudioMax = 0;
  m_audMode = 0;
  m_audioInfo = {};
  m_channelBuffer.Free();
  m_interleaveBuffer.Free();
  m_ring.Reset(false);
}

// Wave format records of uncompressed audio, at their Windows sizes (byte-packed).
#pragma once
#include "com/guid.h"

#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
// Packing matters: the fields add up to 18 bytes, which natural alignment would round to 20. For
// 16-bit stereo PCM at 44100 Hz, nBlockAlign is 2 * 16 / 8 = 4 and nAvgBytesPerSec 44100 * 4 =
// 176400.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of format data after this record
};

// Selected by WAVE_FORMAT_EXTENSIBLE in Format.wFormatTag, with SubFormat naming the real
// encoding; Format.cbSize is then at least 40 - 18 = 22.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

using PWAVEFORMATEX = WAVEFORMATEX*;
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;
using PWAVEFORMATEXTENSIBLE = WAVEFORMATEXTENSIBLE*;

// The first group repeats the plain format tag: 1 for PCM, 3 for float.
CORVANE_GUID(KSDATAFORMAT_SUBTYPE_PCM, "00000001-0000-0010-8000-00AA00389B71");
CORVANE_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, "00000003-0000-0010-8000-00AA00389B71");

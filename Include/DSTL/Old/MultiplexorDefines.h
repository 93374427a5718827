// The packed stream format of the generator family ("ZrPK": video and audio descriptions in one
// format block), audio media types for the generator's pins, and the frame duration found up a
// filter graph. FrameDurationSnap (Base/VxClock.h) replaces a measured duration by a standard one.
#pragma once
#include <cstdint>
#include <vector>

#include "Base/VxClock.h"
#include "dshow.h"

// The packed stream subtype: the FourCC "ZrPK" in the FourCC subtype pattern.
GUID PackedStreamSubtype();
// Major type interleaved or stream, subtype "ZrPK".
bool IsPackedStreamType(const AM_MEDIA_TYPE* pmt);

// The average frame duration (100-ns units) of the pin's connection type or, failing that, of the
// first connected video input of its filter and on upwards; 0 when none is found.
REFERENCE_TIME UpstreamFrameDuration(IPin* pin);

// Fills an audio media type (major type audio, a wave format block): plain PCM for 1 or 2 channels
// of 8 or 16 bits, else an extensible block (valid bits the absolute bit count, at least 4; the
// container rounded up to bytes; one mask bit per channel; IEEE float for 0 or negative bits).
// E_INVALIDARG for rate 0, channels outside 1 to 32 and depths that fit neither form; the old
// type is left alone then. `blockAlign` (optional) gets the block alignment on success.
HRESULT AudioMediaTypeSet(AM_MEDIA_TYPE* pmt, DWORD rate, INT channels, INT bits, WORD* blockAlign = nullptr);

// A packed stream format block, checked and copied. Layout (little-endian): total size, video
// stream count, audio stream count, video area size (4 bytes each); the video area, one media
// type record (88 bytes) per stream each followed by its format block; one WAVEFORMATEX (18 bytes)
// per audio stream.
class PackedFormat {
 public:
  struct Header {
    uint32_t cbTotal;
    uint32_t nVideo;
    uint32_t nAudio;
    uint32_t cbVideo;
  };
  static constexpr uint32_t kHeaderSize = sizeof(Header);
  static constexpr uint32_t kWaveSize = 18;
  static constexpr uint32_t kEntrySize = sizeof(AM_MEDIA_TYPE);

  PackedFormat();
  // Takes the block of a packed stream type; any other type, or a block that fails a check, leaves
  // an empty block (no streams). The result of the checks: S_OK, E_INVALIDARG or the media type
  // check's failure.
  HRESULT Read(const AM_MEDIA_TYPE* pmt);
  bool HasStreams() const;
  uint32_t VideoCount() const { return HeaderGet().nVideo; }
  uint32_t AudioCount() const { return HeaderGet().nAudio; }
  // The first video stream's media type with its format block (the caller frees it with
  // MediaTypeClear); E_UNEXPECTED without streams, E_INVALIDARG without video.
  HRESULT VideoMediaTypeGet(AM_MEDIA_TYPE* pmt) const;
  // An audio media type of the first audio stream's rate, channels and bits.
  HRESULT AudioTypeGet(AM_MEDIA_TYPE* pmt) const;

 private:
  HRESULT Check(const BYTE* block, ULONG size) const;
  void Empty();
  Header HeaderGet() const;
  // The video entry at `offset` of the video area as a media type over the copy's bytes.
  static AM_MEDIA_TYPE EntryAt(const BYTE* area, uint32_t offset);

  std::vector<BYTE> m_block;
  const BYTE* m_pFormat = nullptr;  // the block's header inside m_block
};

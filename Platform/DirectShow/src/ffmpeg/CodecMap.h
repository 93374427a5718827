// The meeting of FFmpeg's codec descriptions and DirectShow media types: compressed subtypes and
// format blocks of the splitter's pins, what a decoder reads back from them, and the uncompressed
// pixel formats that the video decoder offers.
#pragma once
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "dshow/baseclasses.h"

namespace corvane::dshow::ffmpeg {

// The media type of a demuxed stream; false when the stream has no DirectShow type.
bool StreamMediaType(const AVStream* st, CMediaType* mt);

// The DirectShow subtype of a compressed codec; false when it has none.
bool CodecSubtype(AVCodecID codec, bool video, GUID* out);

// What a decoder needs from a compressed input type.
struct CodecInput {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0, height = 0;
  int sampleRate = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
  REFERENCE_TIME frameTime = 0;
  std::vector<uint8_t> extradata;
};
bool ParseVideoInput(const AM_MEDIA_TYPE& mt, CodecInput* in);
bool ParseAudioInput(const AM_MEDIA_TYPE& mt, CodecInput* in);
// Gives a codec context a padded copy of the input's extradata (nothing when there is none);
// false when the copy cannot be allocated.
bool CopyExtradata(const CodecInput& in, AVCodecContext* ctx);

// An uncompressed video format that a decoder can deliver.
struct PixelFormat {
  const GUID* subtype;
  AVPixelFormat pix;  // the layout in memory (YV12: planes swapped, RGB32: bottom-up)
  WORD bits;
  DWORD fourcc;       // biCompression (BI_RGB for RGB32)
};
const std::vector<PixelFormat>& PixelFormats();
const PixelFormat* PixelFormatOf(const GUID& subtype);
// The uncompressed type of a format at a size, as VIDEOINFOHEADER2 or VIDEOINFOHEADER.
CMediaType UncompressedType(const PixelFormat& pf, int width, int height, REFERENCE_TIME frameTime, bool info2,
                            DWORD aspectX = 0, DWORD aspectY = 0);
// The frame size of a format (planes packed, no padding).
LONG FrameBytes(const PixelFormat& pf, int width, int height);
// Width and height of an uncompressed video type; false for other types.
bool VideoSize(const AM_MEDIA_TYPE& mt, int* width, int* height);

// The integer PCM type (16 bits unless given) of a rate and a channel count.
CMediaType PcmType(int rate, int channels, int bits = 16);
// True for a wave-format PCM or float type that renderers take as it is.
bool IsUncompressedAudio(const AM_MEDIA_TYPE& mt);

// The samples at the start of a decoded packet to skip (encoder priming) and at its end to discard
// (padding), carried from the splitter to the decoder in a sample's type-specific flags: the skip
// count in the low 16 bits, the discard count in the high 16 bits (0 when a count does not fit).
DWORD PacketTrimFlags(uint32_t skip, uint32_t discard);
void SetTypeSpecificFlags(IMediaSample* sample, DWORD flags);
DWORD TypeSpecificFlags(IMediaSample* sample);

}  // namespace corvane::dshow::ffmpeg

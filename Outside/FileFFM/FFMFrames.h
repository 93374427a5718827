// Decoded pictures and sound made into frames of the frame factory: pictures in the source's own
// layout, or converted to a target format by the system's converter; sound resampled by
// libswresample into a sample queue from which each frame takes exactly the samples of its time.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Audio/Pcm24.h"
#include "TypeLib/Quorvel.h"
#include "Video/VxConverter.h"
#include "atlbase.h"

namespace corvane::fileffm {

// An AVFrame that frees itself (null when it could not be had).
struct FFMFrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FFMFramePtr = std::unique_ptr<AVFrame, FFMFrameFree>;
inline FFMFramePtr FFMFrameNew() { return FFMFramePtr(av_frame_alloc()); }

// The bands a large picture is cut into on the band threads (copies here, the filters' slices):
// one a processor, at most 8. Splits of one count share the crew of threads that serves them.
int PictureBands();

// The layout that the frames of a decoded pixel format carry: the FourCC, and the pixel format
// that the picture is brought to first (the decoded one itself when the converter reads it).
struct FFMLayout {
  eQvCC fcc = eQvCC_Default;
  AVPixelFormat pix = AV_PIX_FMT_NONE;
};
// With `tenBit`, pictures of more than 8 bits are kept at 10 bits as v210.
FFMLayout LayoutOf(AVPixelFormat decoded, bool tenBit = false);
// Packs a 10-bit planar 4:2:2 picture (yuv422p10) into v210 rows of `rowBytes`.
void PackV210(const AVFrame* picture, BYTE* out, int rowBytes);
// The pixel format whose memory a FourCC describes (NONE when FFmpeg has none).
AVPixelFormat PixelFormatOf(eQvCC fcc);
// The layout a picture is handed to the system's converter in on its way to `target`: the
// converter does not read 4:4:4, so such a picture is brought to the target's own YUV layout
// first, or to planar 4:2:2 for a target that FFmpeg has no form of or that is RGB (the converter
// then applies the system's colour matrix).
FFMLayout ConverterLayout(FFMLayout layout, eQvCC target);

class CFFMVideoMaker {
 public:
  CFFMVideoMaker() = default;
  ~CFFMVideoMaker();
  CFFMVideoMaker(const CFFMVideoMaker&) = delete;
  CFFMVideoMaker& operator=(const CFFMVideoMaker&) = delete;

  // The properties of the pictures of a decoded frame in their own layout.
  static VX_VID_PROPS SourceProps(const AVFrame* frame, double rate, eVxInterlace interlace, bool tenBit = false);
  // Keep pictures of more than 8 bits at 10 bits (v210).
  void TenBitSet(bool tenBit) { m_tenBit = tenBit; }
  // The part of the picture to keep (left, top, right, bottom pixels cut away); the kept part is
  // scaled to the target's size, or to the picture's own size when the target has none.
  void CropSet(const int pixels[4]) {
    for (int i = 0; i < 4; ++i) m_crop[i] = pixels[i];
  }
  // A frame holding the picture as `target` (fields left 0 take the source's), with `audio`
  // samples of sound (none: no sound) and the given time.
  HRESULT Make(const AVFrame* picture, double rate, eVxInterlace interlace, const VX_VID_PROPS& target,
               const VX_AUD_PROPS* audio, int samples, const BYTE* sound, const VX_TIME& time, IQvFrame** out);
  // The target with its unset fields taken from the source.
  static VX_VID_PROPS Complete(const VX_VID_PROPS& source, const VX_VID_PROPS& target);

 private:
  // The picture in its frame layout (`m_tmp` when libswscale had to bring it there).
  const AVFrame* InLayout(const AVFrame* picture, AVPixelFormat pix);
  // The properties of a decoded frame's pictures in the layout `fcc`.
  static VX_VID_PROPS PropsIn(const AVFrame* frame, eQvCC fcc, double rate, eVxInterlace interlace);
  SwsContext* m_sws = nullptr;
  AVFrame* m_tmp = nullptr;
  VxConverter::CVxConvEngine m_engine;
  bool m_tenBit = false;
  int m_crop[4] = {};
  std::vector<BYTE> m_v210;  // the packed picture
};

// A frame without a picture (audio-only sources), with its sound and time.
HRESULT MakeAudioFrame(const VX_AUD_PROPS& audio, int samples, const BYTE* sound, double rate, const VX_TIME& time,
                       IQvFrame** out);

// A frame of these properties with a black picture and silence (a stream that was lost).
HRESULT MakeFillerFrame(const VX_AV_PROPS& props, int samples, const VX_TIME& time, IQvFrame** out);

// The sound of the chosen track as a queue of interleaved samples of the output format, placed
// on the file's time line (sample 0 = the origin).
class CFFMAudio {
 public:
  CFFMAudio() = default;
  ~CFFMAudio();
  CFFMAudio(const CFFMAudio&) = delete;
  CFFMAudio& operator=(const CFFMAudio&) = delete;

  // Sets up the resampler from the decoder's format to `out`; unset fields (0) take the
  // decoder's, bits default to 16.
  HRESULT Configure(const AVCodecContext* decoder, VX_AUD_PROPS out);
  const VX_AUD_PROPS& Props() const { return m_props; }
  bool Configured() const { return m_swr != nullptr; }
  // Adds a decoded frame that starts at `seconds` from the origin (NAN: right after the last).
  void Push(const AVFrame* frame, double seconds);
  // Copies the samples [first, first + count) into `dest` (silence where none are held) and drops
  // everything before first + count.
  void Take(int64_t first, int count, BYTE* dest);
  // One past the last sample held (the start when none are).
  int64_t EndSample() const { return m_start + static_cast<int64_t>(m_fifo.size() / m_bytes); }
  int BytesPerSample() const { return m_bytes; }
  // Whether every sample of [first, end) is held.
  bool HoldsAll(int64_t first, int64_t end) const { return !m_fifo.empty() && m_start <= first && end <= EndSample(); }
  // Samples held (not yet taken).
  int64_t QueuedSamples() const { return static_cast<int64_t>(m_fifo.size() / m_bytes); }
  // Forgets the queue (after a seek); the next push places it again.
  void Reset();

 private:
  // Where the frame being pushed lies: the first one after a reset sets the queue's start.
  void Place(int64_t at);
  // 8-bit samples are unsigned: their silence is the middle value.
  uint8_t SilenceByte() const { return m_props.nBitsPerSample == 8 ? 0x80 : 0; }
  void Append(const uint8_t* data, size_t samples);
  SwrContext* m_swr = nullptr;
  VX_AUD_PROPS m_props{};
  AVSampleFormat m_format = AV_SAMPLE_FMT_S16;
  int m_bytes = 4;                 // bytes of one sample of all channels
  bool m_pack24 = false;           // 24-bit output packed from 32-bit samples
  std::vector<uint8_t> m_fifo;
  std::vector<uint8_t> m_out;
  int64_t m_start = 0;
  bool m_placed = false;
};

}  // namespace corvane::fileffm

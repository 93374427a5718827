/*
 * Reads a picture file through FFmpeg into frames of 32-bit BGRA pixels and serves them through
 * the Image and Bitmap calls of GDI+. Bitmap::FromFile runs Decode, which fills the size, the
 * animated flag and the frame list, and the outcome stays in m_status. The frame calls work on
 * that list under one dimension, time for a GIF and page otherwise, and a caller has to pass that
 * same dimension back to count or select frames. LockBits then hands out the pixels of the active
 * frame, one lock at a time until UnlockBits.
 */
#include <cstring>
#include <new>

#include "gdiplus.h"
#include "win/utf.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace Gdiplus {

const GUID FrameDimensionTime = {0x6AEDBD6D, 0x3FB5, 0x418A, {0x83, 0xA6, 0x7F, 0x45, 0x22, 0x9D, 0xC8, 0x72}};
const GUID FrameDimensionPage = {0x7462DC86, 0x6180, 0x4C7E, {0x8E, 0x3F, 0xEE, 0x73, 0x33, 0xA7, 0xA4, 0x83}};

namespace {
// Owns the FFmpeg objects of one decode, so each early return in Decode frees them. The packet and
// the frame are allocated on construction and may be null, which Decode checks first.
struct Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Decoder() {
    sws_freeContext(sws);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
};

// Converts the decoded frame to BGRA rows (the memory order of 32-bit ARGB).
bool ToBgra(Decoder& d, std::vector<BYTE>& out) {
  const AVFrame* f = d.frame;
  // The cached call keeps the context while size and format stay the same and replaces it
  // otherwise, so its result must go back into d.sws. Both sizes are equal: only the pixel format
  // changes.
  d.sws = sws_getCachedContext(d.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                               f->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  if (!d.sws) return false;
  // Rows are packed without padding: 100 x 50 pixels take 20000 bytes at a stride of 400. The cast
  // comes first so that the product is computed in size_t.
  out.assign(static_cast<size_t>(f->width) * f->height * 4, 0);
  uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
  int strides[4] = {f->width * 4, 0, 0, 0};
  sws_scale(d.sws, f->data, f->linesize, 0, f->height, planes, strides);
  return true;
}

// The delay of a GIF frame as its graphic control block holds it (hundredths of a second): the
// demuxer's packet durations give frames of under 2 hundredths its default delay.
bool GifDelay(const AVPacket& packet, ULONG* delay) {
  // Looks for the block's fixed bytes around its variable ones; b[4] and b[5] are the delay, low
  // byte first, so 0x2C 0x01 reads as 300, or 3 seconds. The bound keeps b[7] inside the packet.
  for (int i = 0; i + 8 <= packet.size; ++i) {
    const uint8_t* b = packet.data + i;
    if (b[0] == 0x21 && b[1] == 0xF9 && b[2] == 0x04 && b[7] == 0x00) {
      *delay = b[4] | (b[5] << 8);
      return true;
    }
  }
  return false;
}

// Appends to frames as it goes, so a failure can leave some behind; FromFile clears them.
Status Decode(const WCHAR* filename, UINT* width, UINT* height, bool* animated,
              std::vector<detail::DecodedFrame>* frames) {
  const std::string path = corvane::win::ToUtf8(filename);
  Decoder d;
  if (!d.packet || !d.frame) return OutOfMemory;
  if (avformat_open_input(&d.format, path.c_str(), nullptr, nullptr) < 0) return UnknownImageFormat;
  if (avformat_find_stream_info(d.format, nullptr) < 0) return UnknownImageFormat;
  const int index = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return UnknownImageFormat;
  const AVStream* stream = d.format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return UnknownImageFormat;
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec || avcodec_parameters_to_context(d.codec, stream->codecpar) < 0 ||
      avcodec_open2(d.codec, codec, nullptr) < 0)
    return UnknownImageFormat;
  *animated = stream->codecpar->codec_id == AV_CODEC_ID_GIF;
  std::vector<ULONG> delays;  // of the packets in decoding order
  auto receive = [&]() -> Status {
    while (avcodec_receive_frame(d.codec, d.frame) == 0) {
      // Checked before ToBgra allocates a buffer of this size.
      if (d.frame->width <= 0 || d.frame->height <= 0 || d.frame->width > Bitmap::kMaxSide ||
          d.frame->height > Bitmap::kMaxSide)
        return ValueOverflow;
      detail::DecodedFrame decoded;
      if (!ToBgra(d, decoded.bgra)) return GenericError;
      // The decoder may return a frame later than its packet, so the delay is found by the frame's
      // number and not taken from the packet at hand.
      decoded.delay = frames->size() < delays.size() ? delays[frames->size()] : 0;
      *width = static_cast<UINT>(d.frame->width);
      *height = static_cast<UINT>(d.frame->height);
      frames->push_back(std::move(decoded));
      av_frame_unref(d.frame);
      if (!*animated) return Ok;  // a still picture has one frame
    }
    return Ok;
  };
  Status status = Ok;
  // A still picture stops the loop once it has a frame. The packet read just before that is
  // released by ~Decoder.
  while (status == Ok && av_read_frame(d.format, d.packet) >= 0 && (*animated || frames->empty())) {
    if (d.packet->stream_index == index) {
      const AVRational tb = stream->time_base;
      ULONG delay = 0;
      // A delay of 0 in the control block is kept as found. The packet duration steps in when
      // there is no block: a duration of 1 at a time base of 1/25 gives 4 hundredths.
      if (!(*animated && GifDelay(*d.packet, &delay)) && d.packet->duration > 0)
        delay = static_cast<ULONG>(av_rescale_q(d.packet->duration, tb, AVRational{1, 100}));
      // Must precede the send, because receive looks the delay up.
      delays.push_back(delay);
      if (avcodec_send_packet(d.codec, d.packet) == 0) status = receive();
    }
    av_packet_unref(d.packet);
  }
  // The null packet marks the end of input and makes the decoder give up frames it still holds.
  if (status == Ok && avcodec_send_packet(d.codec, nullptr) == 0) status = receive();
  if (status != Ok) return status;
  return frames->empty() ? UnknownImageFormat : Ok;
}
}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void*) {
  // Nothing is set up here, so the token is a constant and GdiplusShutdown has nothing to undo.
  if (!token || !input || input->GdiplusVersion != 1) return InvalidParameter;
  *token = 1;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

UINT Image::GetFrameDimensionsCount() const { return m_frames.empty() ? 0 : 1; }

Status Image::GetFrameDimensionsList(GUID* ids, UINT count) const {
  if (!ids || count < 1 || m_frames.empty()) return InvalidParameter;
  ids[0] = m_animated ? FrameDimensionTime : FrameDimensionPage;
  return Ok;
}

// Answers 0 for a null or foreign dimension, which makes SelectActiveFrame refuse every index for
// it.
UINT Image::GetFrameCount(const GUID* dimension) const {
  if (!dimension || m_frames.empty()) return 0;
  const GUID& mine = m_animated ? FrameDimensionTime : FrameDimensionPage;
  return std::memcmp(dimension, &mine, sizeof(GUID)) == 0 ? static_cast<UINT>(m_frames.size()) : 0;
}

Status Image::SelectActiveFrame(const GUID* dimension, UINT index) {
  if (index >= GetFrameCount(dimension)) return InvalidParameter;
  INT stride = 0;
  // Has to run before m_active changes, while the old frame is still the active one.
  if (m_premultiplied) Bits(&stride);  // the frame left behind keeps straight alpha
  m_active = index;
  return Ok;
}

// Room for the item and one ULONG per frame directly behind it; 0 means there is no such property,
// and GetPropertyItem relies on that.
UINT Image::GetPropertyItemSize(PROPID id) const {
  if (id != PropertyTagFrameDelay || !m_animated || m_frames.empty()) return 0;
  return static_cast<UINT>(sizeof(PropertyItem) + m_frames.size() * sizeof(ULONG));
}

Status Image::GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const {
  const UINT need = GetPropertyItemSize(id);
  if (!need) return InvalidParameter;  // GDI+ answers PropertyNotFound; no caller tells them apart
  if (!item || size < need) return InvalidParameter;
  ULONG* values = reinterpret_cast<ULONG*>(item + 1);
  for (size_t i = 0; i < m_frames.size(); ++i) values[i] = m_frames[i].delay;
  item->id = id;
  item->length = static_cast<ULONG>(m_frames.size() * sizeof(ULONG));
  item->type = PropertyTagTypeLong;
  // Points into the caller's own buffer, so the values live only as long as that buffer.
  item->value = values;
  return Ok;
}

// Returns null only when the object itself can't be allocated. Other failures come back as a
// bitmap with no frames, size 0 and the reason in m_status.
Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL) {
  Bitmap* bitmap = new (std::nothrow) Bitmap();
  if (!bitmap) return nullptr;
  if (!filename) {
    bitmap->m_status = InvalidParameter;
    return bitmap;
  }
  bitmap->m_status = Decode(filename, &bitmap->m_width, &bitmap->m_height, &bitmap->m_animated, &bitmap->m_frames);
  if (bitmap->m_status != Ok) {
    bitmap->m_frames.clear();
    bitmap->m_width = bitmap->m_height = 0;
  }
  return bitmap;
}

Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  if (m_status != Ok) return m_status;
  // Reading must be among the flags; a request for writing alone is refused.
  if (!rect || !data || (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB) ||
      !(flags & ImageLockModeRead))
    return InvalidParameter;
  if (m_locked) return WrongState;
  if (rect->X != 0 || rect->Y != 0 || rect->Width != static_cast<INT>(m_width) ||
      rect->Height != static_cast<INT>(m_height))
    return InvalidParameter;  // only whole frames are locked here
  INT stride = 0;
  BYTE* bits = format == PixelFormat32bppPARGB ? PremultipliedBits(&stride) : Bits(&stride);
  if (!bits) return format == PixelFormat32bppPARGB ? InvalidParameter : WrongState;
  data->Width = m_width;
  data->Height = m_height;
  data->Stride = stride;
  data->PixelFormat = format;
  // The caller gets the pointer from Bits or PremultipliedBits itself, not a copy made here.
  data->Scan0 = bits;
  data->Reserved = 0;
  m_locked = true;
  return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data) {
  if (!data || !m_locked) return WrongState;
  m_locked = false;
  return Ok;
}

}  // namespace Gdiplus

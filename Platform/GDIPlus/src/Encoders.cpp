// The image encoders of GDI+ (BMP, JPEG, GIF, TIFF, PNG) and Image::Save: the active frame is
// converted from 32-bit ARGB to the encoder's pixel format and written as one picture through
// FFmpeg's encoder and muxer.
#include <cstring>
#include <iterator>
#include <memory>

#include "gdiplus.h"
#include "win/utf.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace Gdiplus {

namespace {

// One supported format: what callers see of it in info, and the FFmpeg codec, pixel format and
// muxer that Write uses for it.
struct Encoder {
  ImageCodecInfo info;
  AVCodecID codec;
  AVPixelFormat pixels;
  const char* muxer;
};

// The encoders' ids differ only in the lowest byte of the first field: 1 gives 0x557CF401.
constexpr GUID EncoderClsid(BYTE last) {
  return {0x557CF400u | last, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}
constexpr GUID FormatGuid(DWORD first) {
  return {first, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}

// The strings are stored as pointers. The table passes literals, so the copies made by
// GetImageEncoders stay valid.
ImageCodecInfo Info(BYTE id, DWORD format, const WCHAR* name, const WCHAR* extensions, const WCHAR* mime) {
  return {EncoderClsid(id), FormatGuid(format), name, nullptr, name, extensions, mime, 0x10007, 1, 0, 0, nullptr,
          nullptr};
}

const Encoder kEncoders[] = {
    {Info(0, 0xB96B3CAB, u"Built-in BMP Codec", u"*.BMP;*.DIB;*.RLE", u"image/bmp"), AV_CODEC_ID_BMP,
     AV_PIX_FMT_BGRA, "image2"},
    {Info(1, 0xB96B3CAE, u"Built-in JPEG Codec", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg"), AV_CODEC_ID_MJPEG,
     AV_PIX_FMT_YUV444P, "image2"},
    {Info(2, 0xB96B3CB0, u"Built-in GIF Codec", u"*.GIF", u"image/gif"), AV_CODEC_ID_GIF, AV_PIX_FMT_RGB8, "gif"},
    {Info(5, 0xB96B3CB1, u"Built-in TIFF Codec", u"*.TIF;*.TIFF", u"image/tiff"), AV_CODEC_ID_TIFF, AV_PIX_FMT_RGBA,
     "image2"},
    {Info(6, 0xB96B3CAF, u"Built-in PNG Codec", u"*.PNG", u"image/png"), AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA, "image2"},
};

// The result points into the static table and needs no freeing; an unknown id gives null.
const Encoder* EncoderFind(const CLSID* clsid) {
  if (!clsid) return nullptr;
  for (const Encoder& e : kEncoders)
    if (std::memcmp(&e.info.Clsid, clsid, sizeof(CLSID)) == 0) return &e;
  return nullptr;
}

// The FFmpeg objects of one write, freed together.
struct Writer {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* sws = nullptr;
  // Set once avio_open has succeeded, so that the destructor closes only a file that Write opened
  // itself.
  bool opened = false;
  ~Writer() {
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      // Has to come before the context is freed, because pb belongs to it. Muxers with
      // AVFMT_NOFILE handle their files on their own.
      if (opened && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

// Sends the frame (null: the end) and writes every packet the encoder gives back.
bool Drain(Writer& w, const AVFrame* frame, AVStream* stream) {
  if (avcodec_send_frame(w.codec, frame) < 0) return false;
  for (;;) {
    const int got = avcodec_receive_packet(w.codec, w.packet);
    // EAGAIN means the encoder wants more input and EOF that it is drained; both end this call
    // well.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    // The muxer may choose another time base for the stream when the header is written, so the
    // packet's times are converted.
    av_packet_rescale_ts(w.packet, w.codec->time_base, stream->time_base);
    w.packet->stream_index = stream->index;
    if (av_interleaved_write_frame(w.format, w.packet) < 0) return false;
  }
}

// Every return leaves the cleaning up to ~Writer. A failure after the file was opened can leave an
// incomplete file behind.
Status Write(const Encoder& e, const std::string& path, const BYTE* bgra, INT stride, INT width, INT height) {
  Writer w;
  if (!w.frame || !w.packet) return OutOfMemory;
  if (avformat_alloc_output_context2(&w.format, nullptr, e.muxer, path.c_str()) < 0 || !w.format) return OutOfMemory;
  const AVCodec* codec = avcodec_find_encoder(e.codec);
  if (!codec) return NotImplemented;
  AVStream* stream = avformat_new_stream(w.format, nullptr);
  w.codec = avcodec_alloc_context3(codec);
  if (!stream || !w.codec) return OutOfMemory;
  w.codec->width = width;
  w.codec->height = height;
  w.codec->pix_fmt = e.pixels;
  // A video encoder needs a time base to open, even for a single picture at time 0.
  w.codec->time_base = {1, 25};
  if (e.codec == AV_CODEC_ID_MJPEG) w.codec->color_range = AVCOL_RANGE_JPEG;
  // Like the fields above, this must be set before avcodec_open2, which reads them.
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(w.codec, codec, nullptr) < 0) return NotImplemented;
  if (avcodec_parameters_from_context(stream->codecpar, w.codec) < 0) return OutOfMemory;
  stream->time_base = w.codec->time_base;
  if (!(w.format->oformat->flags & AVFMT_NOFILE)) {
    if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return Win32Error;
    w.opened = true;
  }
  // One file of that very name, not a numbered sequence.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "update", "1", 0);
  const int header = avformat_write_header(w.format, &options);
  // avformat_write_header leaves the options it didn't recognise in the dictionary, so it is freed
  // on success and failure alike.
  av_dict_free(&options);
  if (header < 0) return Win32Error;
  w.frame->format = e.pixels;
  w.frame->width = width;
  w.frame->height = height;
  // Takes the buffer's size from the format, width and height set just above.
  if (av_frame_get_buffer(w.frame, 0) < 0) return OutOfMemory;
  w.sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, e.pixels, SWS_POINT, nullptr, nullptr, nullptr);
  if (!w.sws) return NotImplemented;
  if (e.codec == AV_CODEC_ID_MJPEG) {
    // JPEG keeps the full range of the picture's values.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // The two ones select full range for source and target; 1 << 16 is 1.0 in fixed point, leaving
    // contrast and saturation unchanged.
    sws_setColorspaceDetails(w.sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  const uint8_t* planes[4] = {bgra, nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  sws_scale(w.sws, planes, strides, 0, height, w.frame->data, w.frame->linesize);
  w.frame->pts = 0;
  // The null frame flushes the encoder, and the trailer may follow only when all packets are
  // written.
  if (!Drain(w, w.frame, stream) || !Drain(w, nullptr, stream)) return GenericError;
  return av_write_trailer(w.format) < 0 ? Win32Error : Ok;
}

}  // namespace

Status GetImageEncodersSize(UINT* numEncoders, UINT* size) {
  if (!numEncoders || !size) return InvalidParameter;
  *numEncoders = static_cast<UINT>(std::size(kEncoders));
  *size = static_cast<UINT>(sizeof(ImageCodecInfo) * std::size(kEncoders));
  return Ok;
}

Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders) {
  // The count must match exactly, as GetImageEncodersSize reported it, while a larger buffer is
  // accepted.
  if (!encoders || numEncoders != std::size(kEncoders) || size < sizeof(ImageCodecInfo) * std::size(kEncoders))
    return InvalidParameter;
  for (UINT i = 0; i < numEncoders; ++i) encoders[i] = kEncoders[i].info;
  return Ok;
}

Status Image::Save(const WCHAR* filename, const CLSID* clsidEncoder, const EncoderParameters*) {
  const Encoder* encoder = EncoderFind(clsidEncoder);
  if (!filename || !encoder) return InvalidParameter;
  if (m_status != Ok) return m_status;
  INT stride = 0;
  // Takes the straight-alpha bits, not the premultiplied ones, because Write hands them to the
  // scaler as plain BGRA.
  const BYTE* bits = Bits(&stride);
  if (!bits || m_width == 0 || m_height == 0) return WrongState;
  return Write(*encoder, corvane::win::ToUtf8(filename), bits, stride, static_cast<INT>(m_width),
               static_cast<INT>(m_height));
}

}  // namespace Gdiplus

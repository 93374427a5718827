// A frame's picture written to an image file: encoded with libavcodec (PNG, JPEG or BMP by the name's
// extension) after libswscale brings the 32-bit ARGB picture to the encoder's pixel format.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "QvFrame.h"
#include "QvFramePaint.h"
#include "win/errnomap.h"
#include "win/text.h"
#include "win/utf.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace corvane::runtime {
namespace {

struct Encoding {
  AVCodecID codec;
  AVPixelFormat format;
};

// The encoding that the name's extension asks for; false for an extension of no known kind.
bool EncodingOf(LPCWSTR path, bool alpha, Encoding* out) {
  // A dot counts as the start of an extension only when it comes after the last separator of
  // either kind. In "a.b\pic" the dot is at 1 and the separator at 3, so the name has no extension
  // and is refused.
  const std::u16string_view name(path);
  const size_t dot = name.find_last_of(u'.');
  const size_t slash = name.find_last_of(u"\\/");
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return false;
  const std::u16string ext(name.substr(dot + 1));
  // The compare ignores case. PNG is the one kind here that can carry alpha, and takes RGBA only
  // when the picture has it; JPEG and BMP drop it.
  if (_wcsicmp(ext.c_str(), u"png") == 0) *out = {AV_CODEC_ID_PNG, alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24};
  else if (_wcsicmp(ext.c_str(), u"jpg") == 0 || _wcsicmp(ext.c_str(), u"jpeg") == 0) *out = {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ444P};
  else if (_wcsicmp(ext.c_str(), u"bmp") == 0) *out = {AV_CODEC_ID_BMP, AV_PIX_FMT_BGR24};
  else return false;
  return true;
}

// The libav free functions take the address of a pointer and null it, so each deleter passes the
// address of its own parameter.
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The picture in the encoder's pixel format.
HRESULT FrameFill(const QvPicture& picture, AVFrame* frame) {
  // Size and format must be set before av_frame_get_buffer, which derives the planes and their
  // strides from them. The caller has already set the format.
  frame->width = picture.width, frame->height = picture.height;
  if (av_frame_get_buffer(frame, 0) < 0) return E_OUTOFMEMORY;
  // JPEG's full-range YUV is the planar layout with the range told to the scaler.
  const bool fullRange = frame->format == AV_PIX_FMT_YUVJ444P;
  const AVPixelFormat to = fullRange ? AV_PIX_FMT_YUV444P : static_cast<AVPixelFormat>(frame->format);
  SwsContext* sws = sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGRA, picture.width, picture.height, to,
                                   SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!sws) return E_OUTOFMEMORY;
  if (fullRange) {
    // Both sides are set to BT.601 at full range (the 1s); otherwise the scaler would write
    // studio-range YUV and the JPEG would look washed out. Brightness 0 and 1 << 16 for contrast
    // and saturation, 1.0 in 16.16 fixed point, leave the picture unchanged.
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
  }
  // The source is one packed plane without row padding, so a width of 5 gives a stride of 20
  // bytes. QvPictureSave has checked that the buffer holds exactly that.
  const uint8_t* from[4] = {picture.bgra.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {picture.width * 4, 0, 0, 0};
  sws_scale(sws, from, strides, 0, picture.height, frame->data, frame->linesize);
  sws_freeContext(sws);
  return S_OK;
}

// The file's bytes: the one packet that the encoder gives for the picture.
HRESULT Encode(const QvPicture& picture, const Encoding& encoding, std::string* bytes) {
  const AVCodec* codec = avcodec_find_encoder(encoding.codec);
  if (!codec) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!context || !frame || !packet) return E_OUTOFMEMORY;
  context->width = picture.width, context->height = picture.height;
  context->pix_fmt = encoding.format;
  // A video encoder needs a time base to open; for a single picture at pts 0 its value does not
  // matter.
  context->time_base = AVRational{1, 25};
  if (encoding.codec == AV_CODEC_ID_MJPEG) {  // a fine fixed quantiser rather than a bit rate
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 2;
    context->color_range = AVCOL_RANGE_JPEG;
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return E_FAIL;
  frame->format = encoding.format;
  HRESULT hr = FrameFill(picture, frame.get());
  if (FAILED(hr)) return hr;
  // With the QSCALE flag the quantiser is taken from each frame, so the context's setting has to
  // be repeated here.
  frame->quality = context->global_quality;
  frame->pts = 0;
  // The null frame ends the input, so an encoder that holds pictures back must give up its packet
  // in the loop below.
  if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0)
    return E_FAIL;
  while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
    bytes->append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
    av_packet_unref(packet.get());
  }
  return bytes->empty() ? E_FAIL : S_OK;
}

HRESULT FileWrite(LPCWSTR path, const std::string& bytes) {
  const std::string name = win::PathToNative(path);
  FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return HRESULT_FROM_WIN32(win::Win32ErrorFromErrno(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // errno is kept now because fclose may overwrite it. The close is checked too, since buffered
  // bytes may reach the disk only then and fail there.
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return S_OK;
  const int error = written ? errno : writeError;
  std::remove(name.c_str());  // no half-written picture stays behind
  return HRESULT_FROM_WIN32(win::Win32ErrorFromErrno(error));
}

}  // namespace

// The file is opened only after encoding has succeeded, so a bad extension or a failed encode
// leaves an existing file of that name untouched.
HRESULT QvPictureSave(const QvPicture& picture, LPCWSTR path) {
  if (!path || !*path) return E_INVALIDARG;
  Encoding encoding{};
  if (!EncodingOf(path, picture.alpha, &encoding)) return HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);
  // The scaler reads width * height * 4 bytes without knowing the buffer's size, so any other size
  // is refused. The cast makes the product a size_t rather than an int.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.bgra.size() != static_cast<size_t>(picture.width) * picture.height * 4)
    return E_INVALIDARG;
  std::string bytes;
  const HRESULT hr = Encode(picture, encoding, &bytes);
  return FAILED(hr) ? hr : FileWrite(path, bytes);
}

// The extension is judged only after the picture has been read, so a read failure is reported
// first.
STDMETHODIMP CQvFrame::FrameVideoSaveToFile(BSTR _bsPath) {
  if (!_bsPath || !*_bsPath) return E_INVALIDARG;
  QvPicture picture;
  const HRESULT hr = QvPictureRead(this, &picture);
  return FAILED(hr) ? hr : QvPictureSave(picture, _bsPath);
}

}  // namespace corvane::runtime

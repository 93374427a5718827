// The media converter object against FFmpeg driven by hand, in alternating rounds of the same run:
// a 1080p I420 factory frame through ConverterFrameConvert to 720p UYVY and to 1080p UYVY, on the
// caller's thread ("converter.buffers" 0) and on the object's queue thread (2, frames not dropped),
// against sws_scale_frame of the same picture with the same flags (bicubic) and threads. Prints
// frames per second of both and the ratio.
//   build/bin/media_converter_bench [--frames N]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AvPairs.h"
#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace bench;

constexpr int kThreads = 8;  // the direct scaler's default
constexpr LONGLONG kFrame = 400000;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "media_converter_bench: %s\n", what);
  std::exit(1);
}

// A factory I420 frame holding the picture.
CComPtr<IQvFrame> FactoryFrame(const AVFrame* picture) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) Fail("no frame factory");
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_I420;
  props.vidProps.nWidth = picture->width;
  props.vidProps.nHeight = picture->height;
  props.vidProps.dblRate = 25.0;
  props.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> made;
  if (FAILED(factory->QvFrameCreateFromMem(&props, 0, 0, 0, &made, nullptr))) Fail("no factory frame");
  CComQIPtr<IQvFrame> frame(made);
  QV_VID_PTR planes{};
  if (!frame || frame->QvVideoGetBytesEx(&planes) != S_OK) Fail("no planes");
  for (int p = 0; p < 3; ++p) {
    const int rows = p ? picture->height / 2 : picture->height, bytes = p ? picture->width / 2 : picture->width;
    auto* row = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(planes.lpVideoPlanes[p]));
    for (int y = 0; y < rows; ++y) std::memcpy(row + y * planes.cbVideoRowBytes[p], picture->data[p] + y * picture->linesize[p], bytes);
  }
  return frame;
}

void PropsSet(IUnknown* object, const char16_t* key, const char16_t* value) {
  CComQIPtr<IQvProps> props(object);
  if (!props || FAILED(props->PropsSet(CComBSTR(key), CComBSTR(value)))) Fail("a setting was refused");
}

void ConverterPair(int frames, const AVFrame* source, int width, int height, int buffers) {
  CComPtr<IQvConverter> converter;
  if (FAILED(converter.CoCreateInstance(CLSID_QvNvMediaConverter))) Fail("no media converter");
  PropsSet(converter, u"converter.buffers", buffers == 0 ? u"0" : u"2");
  PropsSet(converter, u"converter.drop_frames", u"false");
  PropsSet(converter, u"video::nvmedia_conversion_props", u"{\"av_scaler_name\":\"sws_direct\"}");
  CComPtr<IQvFrame> input = FactoryFrame(source);
  VX_AV_PROPS target{};
  target.vidProps.fccType = eQvCC_UYVY;
  target.vidProps.nWidth = width;
  target.vidProps.nHeight = height;
  target.vidProps.dblRate = 25.0;
  target.vidProps.eInterlace = eVxI_Progressive;
  target.audProps.nChannels = -1;
  LONGLONG index = 0;
  auto hand = nvkit::av_lib::SwsContextCreate(1920, 1080, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_UYVY422, true,
                                              SWS_BICUBIC, kThreads);
  if (!hand) Fail("no scaler context");
  const std::string name = "1080p I420 -> " + std::to_string(height) + "p UYVY, buffers " + std::to_string(buffers);
  Pair(name.c_str(), frames,
       [&] {
         VX_TIME time{};
         time.rtStartTime = index * kFrame;
         time.rtEndTime = ++index * kFrame;
         input->QvTimeSet(&time);
         IQvFrame* out = nullptr;
         LONG rest = 0;
         const HRESULT hr = converter->ConverterFrameConvert(nullptr, input, &target, &out, &rest, nullptr);
         if (FAILED(hr) || (buffers == 0 && !out)) Fail("the converter gave no picture");
         if (out) out->Release();
       },
       [&] {
         AVFramePtr out(av_frame_alloc());
         if (sws_scale_frame(hand.Value().get(), out.get(), source) < 0) Fail("sws_scale_frame failed");
       });
}

}  // namespace

int main(int argc, char** argv) {
  // Both sides allocate a new picture per frame; fixed thresholds keep glibc from mapping and
  // returning those pages on one side and not the other.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int frames = 300;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(kRounds, std::atoi(argv[i + 1]));
  const AVFramePtr source = Picture(AV_PIX_FMT_YUV420P, 1920, 1080, 0);
  std::printf("media converter, %d frames in %d alternating rounds (ratio: ours / by hand)\n", frames, kRounds);
  for (int buffers : {0, 2}) {
    ConverterPair(frames, source.get(), 1280, 720, buffers);
    ConverterPair(frames, source.get(), 1920, 1080, buffers);
  }
  CoUninitialize();
  return 0;
}

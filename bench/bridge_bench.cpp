// The frame-level bridge handlers with 1080p50 UYVY: media frames through "zudo_renderer" into a
// file object that plays "ts://bridge_bench_out", and a sender's frames read back through
// "zudo_source"; frames per second and the picture bytes copied per frame of each, beside
// av_image_copy of the same frames in the same run, and the ratios (the goal is 0.5 or more: about
// one copy of the picture per frame).
//   build/bin/bridge_bench [--frames N]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "TypeLib/QvSinkClasses.h"
#include "atlbase.h"
#include "com/refcounted.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Utils.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/handlers/qv_bridge.win/qv_frame_bridge.h"

namespace {

using namespace nvkit;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRowBytes = kWidth * 2;
constexpr int64_t kFrame = 200000;  // 50 fps

// The file object's output: frames counted, picture bytes that are not the source's own counted.
class Counter final : public CRefCounted<Counter, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    LONG bytes = 0;
    LONGLONG video = 0;
    if (f) f->QvVideoGetBytes(&bytes, &video);
    if (reinterpret_cast<const uint8_t*>(video) != source) copied += bytes;
    ++frames;
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  const uint8_t* source = nullptr;
  std::atomic<int64_t> copied{0};
  std::atomic<int> frames{0};
};

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// av_image_copy of the picture, `frames` times: frames per second.
double CopyRate(const std::vector<uint8_t>& picture, int frames) {
  std::vector<uint8_t> target(picture.size());
  const uint8_t* src[4] = {picture.data()};
  uint8_t* dst[4] = {target.data()};
  const int lines[4] = {kRowBytes};
  int dstLines[4] = {kRowBytes};
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    av_image_copy(dst, dstLines, src, lines, AV_PIX_FMT_UYVY422, kWidth, kHeight);
    target[size_t(i) % target.size()] ^= 1;  // the copy is used
  }
  return frames / Seconds(start);
}

std::shared_ptr<const IMediaUnit> Frame(const std::shared_ptr<IMediaUnit>& stream, const std::vector<uint8_t>& picture,
                                        int i) {
  NvTime time;
  time.ts = i * kFrame;
  time.dur = kFrame;
  auto made = ObjectsFactoryGet()->FrameCreateEx(stream.get(), time, {},
                                                 {{picture.data(), kWidth, kHeight, kRowBytes}}, {}, std::nullopt, {},
                                                 nullptr);
  return made ? made.Value() : nullptr;
}

// The renderer's own step alone: each media frame made a frame-level frame (one copy).
double ConversionRate(const std::shared_ptr<IMediaUnit>& stream, const std::vector<uint8_t>& picture, int frames) {
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  for (int i = 0; i < frames; ++i) units.push_back(Frame(stream, picture, i));
  const auto start = Clock::now();
  for (const auto& unit : units) CreateQvFrame(QueryConstPtr<IMediaFrame>(unit), nullptr, true);
  return frames / Seconds(start);
}

struct Figures {
  double fps = 0;
  double copied = 0;  // bytes a frame
};

// Media frames through the renderer to a file object playing the sender's name.
Figures RendererToFileObject(const std::shared_ptr<IMediaUnit>& stream, const std::vector<uint8_t>& picture, int frames) {
  auto renderer = HandlersFactoryGet()->CreateByType("zudo_renderer", "bench", nullptr, {}).Value();
  auto props = NodeFactoryCreate(1, "props");
  props->ValueSet(NvKey("qvpacker.enabled"), NvValue(false));
  if (!renderer->Init(std::string("ts://bridge_bench_out"), props, {})) return {};
  CComPtr<IVxFile> file;
  if (FAILED(file.CoCreateInstance(CLSID_VxFile))) return {};
  CComQIPtr<IVxProps> settings(file);
  for (const auto& [key, value] : {std::pair{u"internal_receiver", u"0"}, {u"active_frc", u"0"}, {u"rate_control", u"3"}})
    settings->PropsSet(CComBSTR(key), CComBSTR(value));
  CComPtr<Counter> out = Counter::Make();
  out->source = picture.data();
  INT sending = 0;
  // The link pushes; a direct receiver on the output takes the frames unpaced.
  CComQIPtr<IVxSender_I>(file)->SenderChannelAdd(out, CComBSTR(u"out"), CComBSTR(u"rate_control=true"), &sending);
  if (FAILED(file->FileNameSet(CComBSTR(u"ts://bridge_bench_out"), nullptr)) || FAILED(file->FilePlayStart())) return {};
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  for (int i = 0; i < frames; ++i) units.push_back(Frame(stream, picture, i));
  const auto start = Clock::now();
  for (const auto& unit : units) renderer->MediaPut(unit, nullptr);
  while (out->frames < frames && Seconds(start) < 60) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double took = Seconds(start);
  Figures figures{out->frames / took, double(out->copied) / std::max(1, out->frames.load())};
  renderer->Close();
  CComQIPtr<IVxObject>(file)->ObjectClose();
  return figures;
}

// Frames of a sender (a sink sending directly) read back through the source, one put and one read
// at a time.
Figures SenderToSource(const std::vector<uint8_t>& picture, int frames) {
  CComPtr<IQvSink> sink;
  if (FAILED(sink.CoCreateInstance(CLSID_QvSinkEx))) return {};
  CComQIPtr<IQvProps>(sink)->PropsSet(CComBSTR(u"qvpacker"), CComBSTR(u"false"));
  if (FAILED(sink->SinkInit(CComBSTR(u"bridge_bench_in"), nullptr, nullptr))) return {};
  auto source = HandlersFactoryGet()->CreateByType("zudo_source", "bench", nullptr, {}).Value();
  if (!source->Init(std::string("ts://bridge_bench_in"), nullptr, {})) return {};
  for (int i = 0; i < 500 && source->HandlerStateGet() != State::Ready; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  IQvFactory* factory = nullptr;
  CoCreateInstance(CLSID_QvFactory, nullptr, CLSCTX_ALL, IID_IQvFactory, reinterpret_cast<void**>(&factory));
  if (!factory) return {};
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = kWidth;
  props.vidProps.nHeight = kHeight;
  props.vidProps.dblRate = 50.0;
  props.vidProps.eInterlace = eVxI_Progressive;
  // One sender frame, sent again and again with a new time.
  CComPtr<IUnknown> made;
  factory->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(picture.data())), 0, 0, &made,
                                nullptr);
  factory->Release();
  CComQIPtr<IQvFrame> frame(made);
  if (!frame) return {};
  LONG bytes = 0;
  LONGLONG video = 0;
  frame->QvVideoGetBytes(&bytes, &video);
  int got = 0;
  int64_t copied = 0;
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    VX_TIME t{};
    t.rtStartTime = i * kFrame;
    t.rtEndTime = t.rtStartTime + kFrame;
    frame->QvTimeSet(&t);
    sink->ReceiverFramePut(frame, 1000000, nullptr);
    auto unit = source->MediaGet(std::nullopt, nullptr);
    auto media = unit.HasValue() ? QueryConstPtr<IMediaFrame>(unit.Value()) : nullptr;
    if (!media) continue;
    ++got;
    const auto planes = media->VideoPlanesGet();
    if (!planes.empty() && planes[0].data != reinterpret_cast<const uint8_t*>(video)) copied += int64_t(bytes);
  }
  const double took = Seconds(start);
  source->Close();
  sink->SinkClose();
  return {got / took, double(copied) / std::max(1, got)};
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 250;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::vector<uint8_t> picture(size_t(kRowBytes) * kHeight);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7);
  NvVideoFormat video;
  video.pixel_format = "uyvy422";
  video.width = kWidth;
  video.height = kHeight;
  video.frame_rate = nvutils::Rational{50, 1};
  IMediaObject::Uids uids;
  uids.stm_uid = NextUid();
  auto stream = ObjectsFactoryGet()->UnitCreate(uids, NvFormat::FromVideo(&video), std::nullopt, {}, {}, nullptr).Value();

  const double copy = CopyRate(picture, frames);
  const double conversion = ConversionRate(stream, picture, frames);
  const Figures out = RendererToFileObject(stream, picture, frames);
  const Figures in = SenderToSource(picture, frames);
  std::printf("1080p50 UYVY, %d frames (%d bytes a picture)\n", frames, kRowBytes * kHeight);
  std::printf("%-40s %10s %16s %8s\n", "path", "frames/s", "bytes copied/fr", "ratio");
  std::printf("%-40s %10.1f %16.0f %8s\n", "av_image_copy", copy, double(kRowBytes) * kHeight, "1.00");
  std::printf("%-40s %10.1f %16.0f %8.2f\n", "CreateQvFrame alone", conversion, double(kRowBytes) * kHeight,
              copy > 0 ? conversion / copy : 0.0);
  std::printf("%-40s %10.1f %16.0f %8.2f\n", "zudo_renderer -> file object (ts://)", out.fps, out.copied,
              copy > 0 ? out.fps / copy : 0.0);
  std::printf("%-40s %10.1f %16.0f %8.2f\n", "sender -> zudo_source", in.fps, in.copied, copy > 0 ? in.fps / copy : 0.0);
  CoUninitialize();
  return 0;
}

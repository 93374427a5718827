// The CPU mixer's picture work against the libraries a user would pick for the same compositing:
// four 1080i50 UYVY pictures (ffmpeg's testsrc2), each prepared into a 960 x 540 block from a new
// frame every step and mixed at alpha 0.7 into its quadrant of a black output, coverage included;
// the same by libavfilter driven on AVFrames (four buffer sources, scale, constant alpha, four
// overlays onto a yuv422p base, back to uyvy422) and by libyuv (UYVYToI422, ScalePlane, BlendPlane,
// I422ToUYVY). One thread each, alternating rounds, best of each; milliseconds a frame and ratios.
// --step: the whole mixing step of a push-mode mixer over four file streams of 1080i50 UYVY clips
// with stereo sound (quadrants at alpha 0.7), called directly, against libavfilter doing the same
// pictures and the amix of the four sounds on AVFrames; frames a second of both and the ratio.
// --object: the mixer object in sync mode (its own thread pulling the four file streams, quadrants
// at alpha 0.7) sending to a reader that takes each frame at once, against the ffmpeg program
// doing the same from the same clips (scale, four overlays, amix) to null; frames a second of both
// and the ratio.
//   build/bin/mixer_bench [--frames N] [--rounds R] [--only mixer|libavfilter|libyuv] [--step|--object]
#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>

#include "Base/VxFourCC.h"
#include "CoVxMixer.h"
#include "MixerStepSide.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "VxBlockPrepare.h"
#include "VxVideoBlock.h"
#include "com/refcounted.h"

namespace {

// Each block is exactly a quarter of the output, so four inputs fill a 2 x 2 grid. The filter
// strings below spell out sizes and counts such as "scale=960:540", "[in4]" and "amix=inputs=4",
// so a change here has to be made there too.
constexpr int kW = 1920, kH = 1080, kBW = 960, kBH = 540, kInputs = 4;
// The libavfilter and libyuv sides need an 8-bit alpha and take 0.7 * 255 + 0.5, cut to 179. The
// object mixer's property string holds its own literal 0.7.
constexpr double kAlpha = 0.7;
using Clock = std::chrono::steady_clock;

// std::exit runs no destructors of local objects, so a failure leaves the graphs and frames to the
// system. Being noreturn, it lets callers go on without a return of their own.
[[noreturn]] void Fail(const char* what, long code) {
  std::fprintf(stderr, "mixer_bench: %s failed (%ld)\n", what, code);
  std::exit(1);
}

// Four pictures of ffmpeg's testsrc2 as UYVY, one a second apart.
std::vector<std::string> TestPictures() {
  std::vector<std::string> pictures;
  for (int i = 0; i < kInputs; ++i) {
    // Given after the input, -ss decodes and drops pictures up to that second, so picture i shows
    // the pattern at i seconds.
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=1920x1080:r=25 -ss " + std::to_string(i) +
                            " -frames:v 1 -f rawvideo -pix_fmt uyvy422 -";
    std::string raw;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) Fail("ffmpeg", 0);
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) raw.append(buffer, n);
    // pclose stands first so that the pipe is closed whatever the size turns out to be. A picture
    // must have exactly 1920 * 1080 * 2 = 4147200 bytes, because the sides later copy or read full
    // rows from the string without checking again.
    if (pclose(pipe) != 0 || raw.size() != size_t(kW) * kH * 2) Fail("ffmpeg picture", static_cast<long>(raw.size()));
    pictures.push_back(std::move(raw));
  }
  return pictures;
}

// The rows are packed without padding, 3840 bytes each, which the copies between pictures, frames
// and output buffers count on.
VX_VID_PROPS Hd() {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom;
  p.fccType = eQvCC_UYVY;
  p.nWidth = kW;
  p.nHeight = kH;
  p.nRowBytes = kW * 2;
  p.eInterlace = eVxI_Field1First;
  p.nAspectX = 16;
  p.nAspectY = 9;
  p.dblRate = 25;
  return p;
}

// Quadrant k of the output.
GLRect Quadrant(int k) {
  // The integer division and remainder come before the cast: k = 3 gives x = 960 and y = 540, thus
  // the rectangle 960, 540 to 1920, 1080.
  const float x = float((k % 2) * kBW), y = float((k / 2) * kBH);
  return {x, y, x + kBW, y + kBH};
}

// ---- The mixer's blocks ----

struct MixerSide {
  // Entry k of elements, blocks, frames, engines and locks belongs to input k. The blocks are
  // fetched from the elements, and drawing goes through the elements again.
  std::vector<VxScenes::ElementPtr> elements;
  std::vector<CAutoObj<VxVideoBlock>> blocks;
  // Two frames of each input, used in turn, so that each step brings a new frame.
  std::vector<CComPtr<IUnknown>> frames[kInputs];
  // Each input has a converter and a lock of its own, handed to PrepareBlock together.
  VxConverter::CVxConvEngine engines[kInputs];
  CComAutoCriticalSection locks[kInputs];
  VX_VID_PROPS out = Hd();
  // Members are initialised in the order they are declared, so black can copy the size of output
  // only while it stands after it.
  std::vector<BYTE> output = std::vector<BYTE>(size_t(kW) * kH * 2), black = output;
  QV_VID_PTR outPtr{};

  explicit MixerSide(const std::vector<std::string>& pictures) {
    // outPtr is set up on the memory of output, so the vector must not be resized or reassigned
    // afterwards; Step therefore clears it by memcpy.
    FramePlanesSetup(&outPtr, &out, output.data(), false);
    // UYVY has chroma in the even bytes and luma in the odd ones, so black is 128, 16, 128, 16 and
    // so on.
    for (size_t i = 0; i < black.size(); i += 2) black[i] = 128, black[i + 1] = 16;
    for (int k = 0; k < kInputs; ++k) {
      elements.push_back(VxScenes::CoElement::ElementCreate(u"video", nullptr));
      blocks.push_back(VideoBlockGet(elements.back().Peek()));
      blocks.back().Peek()->SetRects({0, 0, 1, 1}, Quadrant(k), &out);
      blocks.back().Peek()->SetAlpha(kAlpha);
      // Both copies hold the same pixels in separate frame objects, so the output is the same
      // whichever of them a step uses.
      for (int copy = 0; copy < 2; ++copy) {
        VX_AV_PROPS av{};
        av.vidProps = out;
        av.audProps.nChannels = -1;
        CComPtr<IUnknown> f;
        if (FAILED(QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &f, nullptr))) Fail("frame", k);
        QV_VID_PTR vp{};
        FrameVidPtrGet(&vp, f);
        // One copy for the whole picture is enough because the frame was asked for with the packed
        // 3840-byte rows of Hd().
        std::memcpy(reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]), pictures[k].data(), pictures[k].size());
        frames[k].push_back(f);
      }
    }
  }
  // Milliseconds spent preparing the blocks and drawing them, over all steps.
  double prepareMs = 0, drawMs = 0;
  // Prepares all four blocks, then updates their coverage, then draws them. Clearing the output
  // comes before t0, so it counts in the round's time but in neither prepareMs nor drawMs.
  void Step(int step) {
    std::memcpy(output.data(), black.data(), black.size());
    const auto t0 = Clock::now();
    for (int k = 0; k < kInputs; ++k) {
      VX_MIX_FIELD field;
      // Steps 0, 1, 2, 3 take copies 0, 1, 0, 1.
      field.cpFrameSrc = frames[k][step & 1];
      const HRESULT hr = PrepareBlock(field, &out, blocks[k].Peek(), VX_MIX_CONVERTER{&engines[k], &locks[k]}, 2);
      if (FAILED(hr)) Fail("PrepareBlock", hr);
    }
    const auto t1 = Clock::now();
    VxVideoBlock* topmost[kInputs];
    // Blocks are drawn from 0 to 3, so the last one lies on top; the list given to the coverage
    // update runs the other way, 3, 2, 1, 0.
    for (int k = 0; k < kInputs; ++k) topmost[k] = blocks[kInputs - 1 - k].Peek();
    // This falls after t1, so the cost of coverage is counted as drawing.
    BlocksCoverageUpdate(topmost, kInputs, out, true);
    for (int k = 0; k < kInputs; ++k)
      if (FAILED(VideoBlockDraw(elements[k].Peek(), &outPtr, out, 1.0, nullptr))) Fail("draw", k);
    // The sums run on over all rounds and are not reset; main divides them by frames * rounds.
    prepareMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    drawMs += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  }
};

// ---- libavfilter ----

struct AvfilterSide {
  AVFilterGraph* graph = avfilter_graph_alloc();
  // The extra source, index kInputs, feeds the black base picture.
  AVFilterContext* src[kInputs + 1] = {};
  AVFilterContext* sink = nullptr;
  AVFrame* in[kInputs][2] = {};
  AVFrame* base = av_frame_alloc();
  // One frame shell is used for every pull: the sink fills it with a reference and Step empties it
  // again.
  AVFrame* got = av_frame_alloc();
  std::vector<BYTE> output = std::vector<BYTE>(size_t(kW) * kH * 2);
  int64_t pts = 0;

  // Builds the graph in three stages: sources and sink by hand, the filters between them from a
  // text description, then the configuration. The frames are filled last, so that steps only push
  // and pull.
  explicit AvfilterSide(const std::vector<std::string>& pictures) {
    char args[256];
    AVFilterInOut* outputs = nullptr;
    for (int k = 0; k <= kInputs; ++k) {
      // The base is planar 4:2:2 from the start, the format in which the overlays work, so it
      // needs no conversion.
      const int fmt = k < kInputs ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUV422P;
      // With a time base of 1/25 a pts counts pictures.
      std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH, fmt);
      const std::string name = "in" + std::to_string(k);
      if (avfilter_graph_create_filter(&src[k], avfilter_get_by_name("buffer"), name.c_str(), args, nullptr, graph) < 0)
        Fail("buffer source", k);
      // Seen from the description, a source is an open output of the existing graph. The parser
      // joins it to the label of the same name, "in0" to "in4", so the order of this list, which
      // is built back to front, does not matter.
      AVFilterInOut* io = avfilter_inout_alloc();
      io->name = av_strdup(name.c_str());
      io->filter_ctx = src[k];
      io->next = outputs;
      outputs = io;
    }
    if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
      Fail("sink", 0);
    AVFilterInOut* inputs = avfilter_inout_alloc();
    // The description ends without a label, and libavfilter takes such an end as "out"; the name
    // here has to be just that.
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    const int alpha = static_cast<int>(kAlpha * 255 + 0.5);
    std::string d;
    // Input 0 gives "[in0]scale=960:540,format=yuva422p,lutyuv=a=179[s0];". The format with an
    // alpha plane is needed because overlay takes its mixing weight from the alpha of the upper
    // picture.
    for (int k = 0; k < kInputs; ++k)
      d += "[in" + std::to_string(k) + "]scale=960:540,format=yuva422p,lutyuv=a=" + std::to_string(alpha) + "[s" +
           std::to_string(k) + "];";
    // Passing the base through null gives it the label b0, so that the first overlay can be
    // written like the others.
    d += "[in4]null[b0];";
    // Each overlay takes the result of the one before: k = 0 gives
    // "[b0][s0]overlay=0:0:format=yuv422[b1];". The last ends in a comma instead of a label, which
    // chains it to the final format filter.
    for (int k = 0; k < kInputs; ++k)
      d += "[b" + std::to_string(k) + "][s" + std::to_string(k) + "]overlay=" + std::to_string((k % 2) * kBW) + ":" +
           std::to_string((k / 2) * kBH) + ":format=yuv422" + (k + 1 < kInputs ? "[b" + std::to_string(k + 1) + "];" : ",");
    d += "format=uyvy422";
    // The parser takes the entries it has connected out of both lists; the two frees below release
    // whatever remains.
    if (avfilter_graph_parse_ptr(graph, d.c_str(), &inputs, &outputs, nullptr) < 0) Fail("parse", 0);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (avfilter_graph_config(graph, nullptr) < 0) Fail("config", 0);
    for (int k = 0; k < kInputs; ++k)
      for (int c = 0; c < 2; ++c) {
        // Format, width and height must be set before av_frame_get_buffer, which works out the
        // buffer size from them.
        AVFrame* f = in[k][c] = av_frame_alloc();
        f->format = AV_PIX_FMT_UYVY422, f->width = kW, f->height = kH;
        av_frame_get_buffer(f, 64);
        // Copied row by row, since linesize is chosen by the allocation and may be larger than the
        // 3840 bytes of a row.
        for (int y = 0; y < kH; ++y) std::memcpy(f->data[0] + y * f->linesize[0], pictures[k].data() + y * kW * 2, kW * 2);
      }
    // This one frame serves as the base of every step. It stays black because this side keeps its
    // reference, and a filter must copy a shared buffer before writing into it.
    base->format = AV_PIX_FMT_YUV422P, base->width = kW, base->height = kH;
    av_frame_get_buffer(base, 64);
    // 4:2:2 halves the chroma width but not its height, so all three planes have kH rows, with
    // 1920 bytes for luma and 960 for each chroma plane.
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < kH; ++y) std::memset(base->data[p] + y * base->linesize[p], p ? 128 : 16, p ? kW / 2 : kW);
  }
  // The graph owns its filter contexts, so src and sink are not freed one by one. Freeing the
  // frames gives up only this side's references; buffers still held in the graph go with it.
  ~AvfilterSide() {
    for (auto& pair : in)
      for (AVFrame*& f : pair) av_frame_free(&f);
    av_frame_free(&base);
    av_frame_free(&got);
    avfilter_graph_free(&graph);
  }
  void Step(int step) {
    for (int k = 0; k < kInputs; ++k) {
      // All five frames of a step carry the same pts, by which the overlays pair them. It comes
      // from the member and not from step, as step starts at 0 again in each round while
      // timestamps must keep rising.
      in[k][step & 1]->pts = pts;
      // Without KEEP_REF the source would take over the frame's reference and leave the frame
      // empty, and its next use two steps later would have no picture.
      if (av_buffersrc_add_frame_flags(src[k], in[k][step & 1], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) Fail("push", k);
    }
    base->pts = pts++;
    if (av_buffersrc_add_frame_flags(src[kInputs], base, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) Fail("push base", 0);
    // One picture is expected for each set of five pushes. Any negative code ends the run, the one
    // for "no frame yet" included.
    if (av_buffersink_get_frame(sink, got) < 0) Fail("pull", step);
    // The copy gives this side a packed output like the others', which LumaDiff needs, and its
    // time counts.
    for (int y = 0; y < kH; ++y) std::memcpy(output.data() + y * kW * 2, got->data[0] + y * got->linesize[0], kW * 2);
    av_frame_unref(got);
  }
};

// ---- libyuv ----

struct LibyuvSide {
  // Only a reference, unlike the other sides, which copy the pictures into frames; the caller's
  // vector must outlive this object.
  const std::vector<std::string>& pictures;
  // Three sets of 4:2:2 planes: y, u, v for one input at full size, sy, su, sv for the same at
  // block size, and oy, ou, ov for the output. The first two sets are overwritten by each input in
  // turn.
  std::vector<BYTE> y = std::vector<BYTE>(size_t(kW) * kH), u = std::vector<BYTE>(size_t(kW / 2) * kH),
                    v = std::vector<BYTE>(size_t(kW / 2) * kH);
  std::vector<BYTE> sy = std::vector<BYTE>(size_t(kBW) * kBH), su = std::vector<BYTE>(size_t(kBW / 2) * kBH),
                    sv = std::vector<BYTE>(size_t(kBW / 2) * kBH);
  std::vector<BYTE> oy = std::vector<BYTE>(size_t(kW) * kH), ou = std::vector<BYTE>(size_t(kW / 2) * kH),
                    ov = std::vector<BYTE>(size_t(kW / 2) * kH);
  // Every byte is 179, so the same plane also serves the chroma, which reads just the first 480
  // bytes of each 960-byte row; a mask that varied would need a version of half width.
  std::vector<BYTE> alpha = std::vector<BYTE>(size_t(kBW) * kBH, static_cast<BYTE>(kAlpha * 255 + 0.5));
  std::vector<BYTE> output = std::vector<BYTE>(size_t(kW) * kH * 2);
  explicit LibyuvSide(const std::vector<std::string>& p) : pictures(p) {}
  void Step(int) {
    // The planes must be black again before blending, or 30 percent of the previous step's picture
    // would show through.
    std::fill(oy.begin(), oy.end(), BYTE(16));
    std::fill(ou.begin(), ou.end(), BYTE(128));
    std::fill(ov.begin(), ov.end(), BYTE(128));
    for (int k = 0; k < kInputs; ++k) {
      libyuv::UYVYToI422(reinterpret_cast<const uint8_t*>(pictures[k].data()), kW * 2, y.data(), kW, u.data(), kW / 2,
                         v.data(), kW / 2, kW, kH);
      // Luma goes from 1920 x 1080 to 960 x 540, each chroma plane from 960 x 1080 to 480 x 540.
      libyuv::ScalePlane(y.data(), kW, kW, kH, sy.data(), kBW, kBW, kBH, libyuv::kFilterBilinear);
      libyuv::ScalePlane(u.data(), kW / 2, kW / 2, kH, su.data(), kBW / 2, kBW / 2, kBH, libyuv::kFilterBilinear);
      libyuv::ScalePlane(v.data(), kW / 2, kW / 2, kH, sv.data(), kBW / 2, kBW / 2, kBH, libyuv::kFilterBilinear);
      // Only the horizontal offset is halved for chroma. Input 3 has x = 960 and yy = 540, so luma
      // starts at 540 * 1920 + 960 = 1037760 and chroma at 540 * 960 + 480 = 518880.
      const int x = (k % 2) * kBW, yy = (k / 2) * kBH;
      BYTE* dy = oy.data() + size_t(yy) * kW + x;
      BYTE* du = ou.data() + size_t(yy) * (kW / 2) + x / 2;
      BYTE* dv = ov.data() + size_t(yy) * (kW / 2) + x / 2;
      // The alpha weighs the first source, the scaled input; the second source and the destination
      // are the same memory, so the blend happens in place.
      libyuv::BlendPlane(sy.data(), kBW, dy, kW, alpha.data(), kBW, dy, kW, kBW, kBH);
      libyuv::BlendPlane(su.data(), kBW / 2, du, kW / 2, alpha.data(), kBW, du, kW / 2, kBW / 2, kBH);
      libyuv::BlendPlane(sv.data(), kBW / 2, dv, kW / 2, alpha.data(), kBW, dv, kW / 2, kBW / 2, kBH);
    }
    libyuv::I422ToUYVY(oy.data(), kW, ou.data(), kW / 2, ov.data(), kW / 2, output.data(), kW * 2, kW, kH);
  }
};

// ---- The mixing step (--step) ----

// The same pictures and the four sounds mixed by amix on AVFrames.
struct StepAvfilterSide {
  // The pictures have a graph of their own. It and the sound graph below share nothing, and Step
  // runs them one after the other.
  AvfilterSide pictures;
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext* src[kInputs] = {};
  AVFilterContext* sink = nullptr;
  AVFrame* sound[kInputs] = {};
  AVFrame* got = av_frame_alloc();
  int64_t pts = 0;
  // The sound of one picture: 48000 / 25 = 1920 samples a channel.
  static constexpr int kSamples = 1920;

  explicit StepAvfilterSide(const std::vector<std::string>& p) : pictures(p) {
    AVFilterInOut* outputs = nullptr;
    for (int k = 0; k < kInputs; ++k) {
      const std::string name = "a" + std::to_string(k);
      if (avfilter_graph_create_filter(&src[k], avfilter_get_by_name("abuffer"), name.c_str(),
                                       "sample_rate=48000:sample_fmt=s16:channel_layout=stereo:time_base=1/48000",
                                       nullptr, graph) < 0)
        Fail("abuffer", k);
      AVFilterInOut* io = avfilter_inout_alloc();
      io->name = av_strdup(name.c_str());
      io->filter_ctx = src[k];
      io->next = outputs;
      outputs = io;
      AVFrame* f = sound[k] = av_frame_alloc();
      f->format = AV_SAMPLE_FMT_S16, f->sample_rate = 48000, f->nb_samples = kSamples;
      av_channel_layout_default(&f->ch_layout, 2);
      av_frame_get_buffer(f, 0);
      int16_t* samples = reinterpret_cast<int16_t*>(f->data[0]);
      // A saw from -4000 to 3999 whose slope, 3 to 6, differs by input. The samples are
      // interleaved, hence 2 * 1920 values. Four of them add up to no less than -16000, so the
      // unscaled sum that normalize=0 makes stays within 16 bits.
      for (int i = 0; i < 2 * kSamples; ++i) samples[i] = int16_t((i * (k + 3)) % 8000 - 4000);
    }
    if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "aout", nullptr, nullptr, graph) < 0)
      Fail("abuffersink", 0);
    AVFilterInOut* inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("aout");
    inputs->filter_ctx = sink;
    if (avfilter_graph_parse_ptr(graph, "[a0][a1][a2][a3]amix=inputs=4:normalize=0,aformat=sample_fmts=s16[aout]", &inputs,
                                 &outputs, nullptr) < 0)
      Fail("amix parse", 0);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (avfilter_graph_config(graph, nullptr) < 0) Fail("amix config", 0);
  }
  // The member pictures frees its own graph and frames after this body has run.
  ~StepAvfilterSide() {
    for (AVFrame*& f : sound) av_frame_free(&f);
    av_frame_free(&got);
    avfilter_graph_free(&graph);
  }
  void Step(int step) {
    pictures.Step(step);
    for (int k = 0; k < kInputs; ++k) {
      sound[k]->pts = pts;
      if (av_buffersrc_add_frame_flags(src[k], sound[k], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) Fail("push sound", k);
    }
    // Moved on only after all four pushes, so that the four sounds share one timestamp. The mixed
    // sound is pulled and dropped; if nothing is ready, the loop simply ends without an error.
    pts += kSamples;
    while (av_buffersink_get_frame(sink, got) >= 0) av_frame_unref(got);
  }
};

// ---- The mixer object (--object) ----

// Takes each frame as it comes and counts it.
class FrameCounter : public CRefCounted<FrameCounter, IVxReceiver_I> {
 public:
  // Runs on the caller's thread, so the count is changed under the lock that Wait also holds. The
  // frame is not kept.
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override {
    std::lock_guard lock(m_lock);
    ++m_count;
    m_changed.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  // Waits for `n` more frames; the seconds it took.
  double Wait(long n) {
    std::unique_lock lock(m_lock);
    // The target is relative to the count at the time of the call: with 60 frames counted and n =
    // 50 it is 110. Frames that came between two calls do not shorten the next wait.
    const long until = m_count + n;
    const auto start = Clock::now();
    // The predicate makes early wake-ups harmless. After 120 seconds without reaching the target
    // the program ends and prints the count it got to.
    if (!m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return m_count >= until; })) Fail("frames", m_count);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  long m_count = 0;
};

// The mixer in its default sync mode, its thread pulling the four clips (looped) into quadrants.
struct ObjectMixerSide {
  CComPtr<CComObject<CCoVxMixer>> mixer;
  CComPtr<FrameCounter> counter = FrameCounter::Make();
  ObjectMixerSide() {
    CComObject<CCoVxMixer>* made = nullptr;
    if (FAILED(CComObject<CCoVxMixer>::CreateInstance(&made))) Fail("mixer", 0);
    mixer = made;
    mixer->PropsSet(CComBSTR(u"rate_control"), CComBSTR(u"0"));  // the frames leave as they are made
    VX_VID_PROPS out = Hd();
    out.nRowBytes = 0;
    if (FAILED(mixer->FormatVideoSet(eVxFT_Convert, &out))) Fail("format", 0);
    VxScenes::CoElement* foreground = mixer->ActiveSceneGet_I().Peek()->ElementNodeGet(u"foreground", true).Peek();
    for (int k = 0; k < kInputs; ++k) {
      // The ids are "s1" to "s4"; the same id names the stream, the element and the stream_id in
      // its properties.
      const std::u16string id = u"s" + std::u16string(1, char16_t(u'1' + k));
      const std::u16string path = std::filesystem::path(StepClip(k)).u16string();
      CComPtr<IVxItem> item;
      if (FAILED(mixer->StreamsAdd(CComBSTR(id.c_str()), nullptr, CComBSTR(path.c_str()), nullptr, &item.p, 0.0)))
        Fail("stream", k);
      // Input 1 gives "stream_id=s2 alpha=0.7 w=0.5 h=0.5 x=0.25 y=-0.25". Elements of half the
      // size, shifted by a quarter from the middle, fill a quadrant each.
      const std::u16string props = u"stream_id=" + id + u" alpha=0.7 w=0.5 h=0.5 x=" + (k % 2 ? u"0.25" : u"-0.25") +
                                   u" y=" + (k / 2 ? u"0.25" : u"-0.25");
      CComPtr<IVxElement> element;
      foreground->ElementsAdd(CComBSTR(id.c_str()), CComBSTR(u"video"), CComBSTR(props.c_str()), &element, 0);
    }
    // The receiver is attached before playing starts, so it can count from the first frame on.
    mixer->Sender_ChannelAdd_I(counter, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
    if (FAILED(mixer->FilePlayStart())) Fail("start", 0);
    // Waiting for ten frames here keeps the opening of the clips out of the measured rounds.
    counter->Wait(10);  // the inputs deliver
  }
  // The mixer is closed while both members still hold their references; the counter is released
  // only after this.
  ~ObjectMixerSide() { mixer->ObjectClose(); }
  // Milliseconds a frame over `frames` frames.
  double RoundMs(int frames) { return counter->Wait(frames) * 1000.0 / frames; }
};

// The ffmpeg program on the same clips (looped to `frames` frames): the four scaled to the
// quadrants at alpha 0.7 over black, the four sounds mixed, to null. Milliseconds a frame.
double FfmpegObjectMs(int frames) {
  std::string cmd = "ffmpeg -nostdin -v error -y";
  // -stream_loop belongs to the input that follows it, so it is repeated for each clip. The inputs
  // never end, and -frames:v stops the run.
  for (int k = 0; k < kInputs; ++k) cmd += " -stream_loop -1 -i '" + StepClip(k) + "'";
  const std::string alpha = std::to_string(static_cast<int>(kAlpha * 255 + 0.5));
  // The black picture is the fifth input, which is why the overlay chain begins with [4:v].
  cmd += " -f lavfi -i color=black:s=1920x1080:r=25,format=yuv422p -filter_complex \"";
  for (int k = 0; k < kInputs; ++k)
    cmd += "[" + std::to_string(k) + ":v]scale=960:540,format=yuva422p,lutyuv=a=" + alpha + "[v" + std::to_string(k) + "];";
  cmd += "[4:v][v0]overlay=0:0:format=yuv422[o0];[o0][v1]overlay=960:0:format=yuv422[o1];"
         "[o1][v2]overlay=0:540:format=yuv422[o2];[o2][v3]overlay=960:540:format=yuv422,format=uyvy422[vout];"
         "[0:a][1:a][2:a][3:a]amix=inputs=4:normalize=0[aout]\" -map '[vout]' -map '[aout]' -frames:v " +
         std::to_string(frames) + " -f null -";
  // The measured time takes in the start of the program and the opening of its inputs, spread over
  // the frames.
  const auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) Fail("ffmpeg -filter_complex", 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

int ObjectBench(int frames, int rounds) {
  ObjectMixerSide mixer;
  // Entry 0 is the mixer and entry 1 ffmpeg, in milliseconds, so the smallest is the best. The
  // huge start value gives way to the first round.
  double best[2] = {1e30, 1e30};
  for (int r = 0; r < rounds; ++r) {
    best[0] = std::min(best[0], mixer.RoundMs(frames));
    best[1] = std::min(best[1], FfmpegObjectMs(frames));
  }
  std::printf("mixer object: sync mode, four 1080i50 UYVY file streams with stereo sound into quadrants at alpha %.1f, "
              "%d frames x %d rounds\n", kAlpha, frames, rounds);
  std::printf("  mixer object : %8.1f frames/s\n", 1000.0 / best[0]);
  std::printf("  ffmpeg       : %8.1f frames/s (-filter_complex: scale, four overlays, amix, to null)\n", 1000.0 / best[1]);
  // Times are divided the other way round to get a ratio of rates: 4 ms against 10 ms is 250
  // against 100 frames a second, printed as 2.50x.
  std::printf("  ratio        : %8.2fx\n", best[1] / best[0]);
  for (const char16_t* key : {u"stat::sync.mix_cycle", u"stat::sync.put_frames", u"stat::fps_mix"}) {
    CComBSTR value;
    mixer.mixer->PropsGet(CComBSTR(key), &value.m_str);
    // A null BSTR becomes an empty string. The UTF-16 text is narrowed unit by unit for printf,
    // which keeps ASCII as it is.
    const std::u16string k(key), v(value.m_str ? value.m_str : u"");
    std::printf("  %s = %s\n", std::string(k.begin(), k.end()).c_str(), std::string(v.begin(), v.end()).c_str());
  }
  return 0;
}

template <class Side>
double RoundMs(Side& side, int frames) {
  // Each round counts its steps from 0; whatever must keep rising, such as a pts, is held by the
  // side itself.
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) side.Step(i);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

// The mean and the largest luma difference of two UYVY outputs.
std::pair<double, int> LumaDiff(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  int worst = 0;
  double sum = 0;
  // Luma sits in the odd bytes, so the loop sees size / 2 samples, 2073600 for a full picture. The
  // second output must be at least as long as the first.
  for (size_t i = 1; i < a.size(); i += 2) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    worst = std::max(worst, d), sum += d;
  }
  return {sum / (a.size() / 2), worst};
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 50, rounds = 5;
  std::string only;  // one side alone, for a profiler
  // Stops one short of the end because each of these options reads the next argument; one given
  // last, without a value, is ignored. Text that is no number counts as 0 and is raised to 1.
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  // Checked here once, since MixerSide calls through the factory pointer without looking.
  if (!QvFactory_Get()) Fail("frame factory", 0);
  // Flags without a value may stand last, so they get a search over all arguments. --object comes
  // before TestPictures because it reads clips instead, and it wins over --step.
  if (std::find_if(argv + 1, argv + argc, [](const char* a) { return !std::strcmp(a, "--object"); }) != argv + argc)
    return ObjectBench(frames, rounds);
  const std::vector<std::string> pictures = TestPictures();
  if (std::find_if(argv + 1, argv + argc, [](const char* a) { return !std::strcmp(a, "--step"); }) != argv + argc) {
    StepMixerSide mixer(Hd(), kAlpha);
    StepAvfilterSide avfilter(pictures);
    double best[2] = {1e30, 1e30};
    for (int r = 0; r < rounds; ++r) {
      // Taking turns within a round lets a change in the machine's load touch both sides.
      best[0] = std::min(best[0], RoundMs(mixer, frames));
      best[1] = std::min(best[1], RoundMs(avfilter, frames));
    }
    std::printf("mixing step: four pushed 1080i50 UYVY streams with stereo sound into quadrants at alpha %.1f, "
                "%d frames x %d rounds\n", kAlpha, frames, rounds);
    std::printf("  mixer step   : %8.1f frames/s\n", 1000.0 / best[0]);
    std::printf("  libavfilter  : %8.1f frames/s (overlays and amix on one thread)\n", 1000.0 / best[1]);
    std::printf("  ratio        : %8.2fx\n", best[1] / best[0]);
    // Where the mixer's step spends its time, as its statistics tell (ms of the last step).
    for (const char16_t* key : {u"stat::mix_cycle", u"stat::mix_output", u"stat::mix_audio", u"stat::fps_mix"}) {
      CComBSTR value;
      mixer.mixer->PropsGet(CComBSTR(key), &value.m_str);
      const std::u16string k(key), v(value.m_str ? value.m_str : u"");
      std::printf("  %s = %s\n", std::string(k.begin(), k.end()).c_str(), std::string(v.begin(), v.end()).c_str());
    }
    return 0;
  }
  // All sides are built before the first round, so none of their setup is timed.
  MixerSide mixer(pictures);
  AvfilterSide avfilter(pictures);
  LibyuvSide libyuv(pictures);
  // A side that --only leaves out keeps 1e30 here, so only the chosen side's time means something
  // then.
  double best[3] = {1e30, 1e30, 1e30};
  for (int r = 0; r < rounds; ++r) {
    if (only.empty() || only == "mixer") best[0] = std::min(best[0], RoundMs(mixer, frames));
    if (only.empty() || only == "libavfilter") best[1] = std::min(best[1], RoundMs(avfilter, frames));
    if (only.empty() || only == "libyuv") best[2] = std::min(best[2], RoundMs(libyuv, frames));
  }
  std::printf("four 1080i50 UYVY inputs into 960x540 quadrants at alpha %.1f, %d frames x %d rounds, one thread\n",
              kAlpha, frames, rounds);
  // The split into preparing and drawing is a mean over all steps, 50 * 5 = 250 by default, while
  // the time beside it is that of the best round; the two need not add up.
  const double steps = double(frames) * rounds;
  std::printf("  mixer blocks : %8.3f ms/frame  (on average %.3f preparing, %.3f drawing)\n", best[0],
              mixer.prepareMs / steps, mixer.drawMs / steps);
  std::printf("  libavfilter  : %8.3f ms/frame  (mixer %.2fx its rate)\n", best[1], best[1] / best[0]);
  std::printf("  libyuv       : %8.3f ms/frame  (mixer %.2fx its rate)\n", best[2], best[2] / best[0]);
  // Every step composes the same pictures, so the outputs left by the last step can stand for all
  // of them.
  const auto [meanAv, worstAv] = LumaDiff(mixer.output, avfilter.output);
  const auto [meanYuv, worstYuv] = LumaDiff(mixer.output, libyuv.output);
  std::printf("  luma difference (mean, largest): mixer-libavfilter %.2f, %d; mixer-libyuv %.2f, %d\n", meanAv, worstAv,
              meanYuv, worstYuv);
  return 0;
}

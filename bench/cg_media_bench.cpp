// The media item part of cg_bench (--only media): a 1080p 25 fps H.264 clip made by ffmpeg in a
// 960 x 540 item on 1080i50 UYVY frames through OnMediaReceive in place (the decoder's frame-level
// reader with one decoding thread, the conversion to the item's size and the overlay of both
// fields), beside libavcodec decoding the same clip with one thread and libswscale scaling each
// picture to 960 x 540. Alternating rounds, the best of each: milliseconds a frame and the ratio
// (ours over theirs; the goal is 1.2 at most).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "CoZrCharGen.h"
#include "cg_frame_bench.h"
#include "win/utf.h"

namespace {

using Clock = std::chrono::steady_clock;

// The stderr line is the only trace of a failure, since std::exit runs no destructors of locals:
// after a failed step the clip that MediaBench made stays in the temporary directory.
[[noreturn]] void Fail(const char* what, long code) {
  std::fprintf(stderr, "cg_bench: %s failed (%ld)\n", what, code);
  std::exit(1);
}

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The generator's half of the comparison. It holds the one reference BenchGeneratorMake hands out
// and gives it back in the destructor. The constructor already runs one Step, so the cost of the
// first frame falls outside the timed rounds.
struct GeneratorSide {
  CComObject<CCoCharGen>* cg = nullptr;
  std::vector<uint8_t> picture = BenchVideoPicture(1);
  // Timestamp of the next frame in 100 ns units. Step adds 400000, which is 40 ms or one picture
  // of the 25 fps clip, so the frames go out at 0, 40, 80 ms and so on.
  LONGLONG time = 0;

  explicit GeneratorSide(const std::string& clip) {
    cg = BenchGeneratorMake(false);
    const std::u16string desc = u"<cg-item><cg-props width='960' height='540'/><img path='" +
                                corvane::win::ToUtf16(clip) + u"' open_props=\"decoder.threads='1'\"/></cg-item>";
    CComBSTR id;
    // 480 and 270 are the margins that centre a 960 x 540 item in 1920 x 1080: (1920 - 960) / 2
    // and (1080 - 540) / 2.
    if (FAILED(cg->AddNewItem(CComBSTR(desc.c_str()), 480, 270, 0, 1, &id))) Fail("media item", 0);
    Step();
  }
  ~GeneratorSide() { cg->Release(); }
  // Builds a new frame from the same picture for each call, so making the frame counts in the
  // measured time too. Both references are dropped on return.
  void Step() {
    CComPtr<IUnknown> frame = BenchFrameMake(picture, time);
    time += 400000;
    CComPtr<IUnknown> result;
    if (FAILED(cg->OnMediaReceive(0, nullptr, frame, &result))) Fail("OnMediaReceive", 0);
  }
};

// The reference half: demuxer, decoder and scaler, all owned here and freed by the destructor. The
// scaler stays null until the first Step, when the size and format of a decoded picture are known.
struct LibavSide {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* decoded = av_frame_alloc();
  AVFrame* scaled = av_frame_alloc();
  int stream = -1;

  explicit LibavSide(const std::string& clip) {
    if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0) Fail("open", 0);
    if (avformat_find_stream_info(format, nullptr) < 0) Fail("stream info", 0);
    const AVCodec* decoder = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) Fail("video stream", stream);
    codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
    // Has to be set before avcodec_open2, which sets up the decoder's threading.
    codec->thread_count = 1;
    if (avcodec_open2(codec, decoder, nullptr) < 0) Fail("decoder", 0);
    // av_frame_get_buffer sizes the allocation from these three fields, so they come first. The
    // one buffer is overwritten by every Step.
    scaled->format = AV_PIX_FMT_UYVY422, scaled->width = 960, scaled->height = 540;
    av_frame_get_buffer(scaled, 64);
  }
  ~LibavSide() {
    sws_freeContext(sws);
    av_frame_free(&decoded);
    av_frame_free(&scaled);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
  // Decodes and scales exactly one picture. Packets are read only while the decoder answers
  // EAGAIN, so pictures it already holds come out first. The caller must not ask for more pictures
  // than the clip has.
  void Step() {
    while (avcodec_receive_frame(codec, decoded) == AVERROR(EAGAIN)) {
      if (av_read_frame(format, packet) < 0) {
        // At the end of the clip a null packet switches the decoder to draining, and the following
        // receive calls return the pictures it still held back.
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
    }
    // Returns the same context while the parameters stay the same, so the scaler is built in the
    // first Step only, which MediaBench runs before the clock starts.
    sws = sws_getCachedContext(sws, decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format), 960,
                               540, AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, scaled->data, scaled->linesize);
    av_frame_unref(decoded);
  }
};

}  // namespace

void MediaBench(int frames, int rounds) {
  if (!QvFactory_Get()) Fail("frame factory", 0);
  const std::string clip = (std::filesystem::temp_directory_path() / "cg_bench_media.mp4").string();
  // Both sides play straight through the clip without rewinding, so it must cover one warm-up
  // picture plus all the rounds. With 50 frames and 4 rounds, 204 pictures are made and each side
  // takes 201 steps.
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " +
                           std::to_string(frames * rounds + 4) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
                           clip + "'";
  if (std::system(make.c_str()) != 0) Fail("ffmpeg", 0);
  {
    // The inner block ends the life of both sides, and with it their use of the clip, before the
    // file is removed.
    GeneratorSide ours(clip);
    LibavSide theirs(clip);
    theirs.Step();
    double bestOurs = 1e30, bestTheirs = 1e30;
    // Round r times the same number of steps on both sides, each going on from where its previous
    // round stopped. Keeping the best average filters out rounds slowed down by other load on the
    // machine.
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      for (int i = 0; i < frames; ++i) ours.Step();
      bestOurs = std::min(bestOurs, MsSince(start) / frames);
      start = Clock::now();
      for (int i = 0; i < frames; ++i) theirs.Step();
      bestTheirs = std::min(bestTheirs, MsSince(start) / frames);
    }
    std::printf("media item 1080p25 H.264 in 960 x 540 on 1080i50 UYVY  ours %7.3f ms  libavcodec + libswscale "
                "(one thread) %7.3f ms  ratio %.2f (goal 1.2)\n",
                bestOurs, bestTheirs, bestOurs / bestTheirs);
  }
  std::filesystem::remove(clip);
}

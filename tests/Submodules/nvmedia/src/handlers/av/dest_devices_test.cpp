// The output handler as "av_output_device": FFmpeg's OpenGL and SDL devices drawing headless (SDL's
// offscreen and dummy drivers) and ALSA's null PCM; the pictures reach a device unencoded in a
// format it draws, and units without a time or before the origin are counted, not written.
#include "DestTestKit.h"

#include <dlfcn.h>

#include <cstdlib>

namespace nvkit::testing {
namespace {

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string Nv12Clip() {
  return av_lib::test::ClipMake("dest_nv12.nut",
                                "-f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 -c:v rawvideo -pix_fmt nv12");
}

std::string Yuv420Clip() {
  return av_lib::test::ClipMake("dest_yuv420.nut",
                                "-f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 -c:v rawvideo -pix_fmt yuv420p");
}

std::string ToneClip() {
  return av_lib::test::ClipMake("dest_tone.wav", "-f lavfi -i sine=sample_rate=44100:duration=0.3 -ac 2 -c:a pcm_s16le");
}

// The pixel formats FFmpeg's OpenGL device draws.
bool OpenGlDraws(const std::string& format) {
  static const char* const formats[] = {
      "yuv420p",   "yuv444p",     "yuv422p",     "yuv410p",     "yuv411p",     "yuv440p",     "yuv420p16le",
      "yuv422p16le", "yuv444p16le", "yuva420p",  "yuva444p",    "yuva422p",    "yuva420p16le", "yuva422p16le",
      "yuva444p16le", "rgb24",    "bgr24",       "0rgb",        "rgb0",        "0bgr",        "bgr0",
      "rgb565le",  "bgr565le",    "rgb555le",    "bgr555le",    "rgb8",        "bgr8",        "rgb48le",
      "bgr48le",   "argb",        "rgba",        "abgr",        "bgra",        "rgba64le",    "bgra64le",
      "gbrp",      "gbrp16le",    "gbrap",       "gbrap16le",   "gray",        "gray16le"};
  for (const char* name : formats)
    if (format == name) return true;
  return false;
}

// SDL loads the GL libraries for the OpenGL device and unloads them with it; the driver keeps some
// memory for its life, which once unloaded the leak checker can no longer place among the system
// libraries it knows. Held open for the test program's life, they stay where it can.
void GlLibrariesHold() {
  static const bool held = [] {
    for (const char* name : {"libEGL.so.1", "libGL.so.1", "libEGL_mesa.so.0", "libGLX_mesa.so.0",
                             "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      dlopen(name, RTLD_NOW | RTLD_GLOBAL);  // a library that is not there is simply not held
    return true;
  }();
  (void)held;
}

TEST(MediaDestAVDevices, DevicesPlayHeadless) {
  GlLibrariesHold();
  struct Case {
    const char* url;
    std::string clip;
    const char* driver;  // SDL's video driver, or none
    const char* codec;
  };
  const Case cases[] = {
      {"opengl://x", Nv12Clip(), "offscreen", "wrapped_avframe"},
      // SDL's device takes raw pictures of the formats it has textures for.
      {"sdl://x", Yuv420Clip(), "dummy", "rawvideo"},
      {"alsa://null", ToneClip(), nullptr, "pcm_s16le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_FALSE(c.clip.empty());
    std::optional<ScopedEnv> driver;
    if (c.driver) driver.emplace("SDL_VIDEODRIVER", c.driver);
    Input input = OpenInput(c.clip, kDecodeAll);
    MadeDest made = MakeDest("av_output_device");
    const Written written = Feed(*input.made.source, *made.dest, c.url, "", input.streams, true);
    ASSERT_FALSE(written.init) << written.init.message();
    EXPECT_EQ(written.put, make_error_code(NvError::EndOfFile)) << written.put.message();
    EXPECT_GE(written.units, 5u);
    EXPECT_EQ(StatAt(*made.dest, "av_context::av_streams[0]::av_codec_parameters::av_codec_name").ToString(""),
              c.codec);
    EXPECT_TRUE(StatAt(*made.dest, "error::all_tried").ToBool(false));
    if (std::string(c.url).rfind("opengl", 0) == 0) {
      const std::string format =
          StatAt(*made.dest, "av_context::av_streams[0]::av_codec_parameters::format").ToString("");
      EXPECT_TRUE(OpenGlDraws(format)) << format;
    }
    made.dest->Close();
    EXPECT_FALSE(made.dest->StatGet(NvKeyPath{NvKey("error"), NvKey("av_interleaved_write_frame")})) << StatAt(*made.dest, "error::av_interleaved_write_frame::log").ToString("");
  }
}

// Frames without a time and frames before the origin reach no device; each is counted.
TEST(MediaDestAVDevices, FramesWithoutTimeOrBeforeTheOriginAreCounted) {
  ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
  Input input = OpenInput(Yuv420Clip(), kDecodeAll);
  MadeDest made = MakeDest("av_output_device");
  auto opened = made.dest->Open(OpenTarget("sdl://x"), Json(R"({"av_mux_correct_start_pts":false,
                                                                 "av_mux_correct_pts":false})"),
                                input.streams);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  int skipped = 0;
  for (int i = 0; i < 6; ++i) {
    auto unit = input.made.source->MediaGet(std::nullopt, nullptr);
    ASSERT_TRUE(unit.HasValue() && unit.Value());
    NvTime time = *unit.Value()->TimeGet();
    const int64_t at = UnitTimeGet(&time, false).value_or(0);
    time.base.reset();
    // Two frames 1 s early, one without a time, the rest as they are.
    if (i < 2) time.ts = at - 10000000;
    if (i == 2) time.ts = INT64_MIN;
    if (i <= 2) ++skipped;
    const auto moved = unit.Value()->Clone(unit.Value()->UidsGet(), &time);
    const std::error_code put = made.dest->MediaPut(moved, nullptr);
    ASSERT_FALSE(put) << put.message();
  }
  // The device's encoder may run frame threads and hold packets back until the close drains it.
  made.dest->Close();
  EXPECT_EQ(StatAt(*made.dest, "succeeded::av_interleaved_write_frame::skipped_neg_0").ToInt64(0), skipped);
}

}  // namespace
}  // namespace nvkit::testing

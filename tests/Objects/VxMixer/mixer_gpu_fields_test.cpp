// The mixer in sync mode on the GPU pipeline with an interlaced output at half the rate of its
// progressive inputs: two 50p clips on the halves of a 1080i25 output over black. The inputs run
// at 50p, and each interlaced output frame at 25 is woven of two consecutive mixed pictures: its
// top field matches ffmpeg's composition of one 50p clip frame (fields split by ffmpeg's field
// filter) and its bottom field that of the next.
#include <algorithm>
#include <filesystem>

#include "MixerClips.h"

namespace {
using namespace mixer_test;

constexpr LONG kW = 1920, kH = 1080, kHalf = 960;
constexpr size_t kFieldBytes = size_t(kHalf) * 2 * (kH / 2);

// The rows of one field (0: top, the even rows) of one half (left: x 0..959) of a UYVY picture.
Picture FieldOf(IQvFrame* frame, int field, bool left) {
  QV_VID_PTR planes{};
  if (!frame || FAILED(frame->QvVideoGetBytesEx(&planes)) || !planes.lpVideoPlanes[0]) return {};
  Picture picture;
  picture.reserve(kFieldBytes);
  for (LONG y = field; y < kH; y += 2) {
    const BYTE* row = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) +
                      ptrdiff_t(y) * planes.cbVideoRowBytes[0] + (left ? 0 : kHalf * 2);
    picture.insert(picture.end(), row, row + kHalf * 2);
  }
  return picture;
}

// The clip frame whose reference matches `picture` best, and how well.
struct Match {
  size_t index = 0;
  double psnr = 0;
};
Match BestMatch(const Picture& picture, const std::vector<Picture>& references) {
  Match best;
  for (size_t i = 0; i < references.size(); ++i)
    if (const double p = Psnr(picture, references[i]); p > best.psnr) best = {i, p};
  return best;
}

// The clip frame of a frame's top field whose next frame best matches its bottom field.
size_t PairStart(IQvFrame* frame, bool left, const std::vector<Picture>& tops, const std::vector<Picture>& bottoms) {
  const Picture top = FieldOf(frame, 0, left), bottom = FieldOf(frame, 1, left);
  size_t best = 0;
  double score = 0;
  for (size_t j = 0; j < tops.size(); ++j)
    if (const double s = Psnr(top, tops[j]) + Psnr(bottom, bottoms[(j + 1) % bottoms.size()]); s > score) best = j, score = s;
  return best;
}

class MixerGpuFieldsRealClockTest : public MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    ASSERT_TRUE(factory_);
    ASSERT_HR(S_OK, factory_->PropsSet(CComBSTR(u"runtime::gpu_pipeline"), CComBSTR(u"true")));
  }
  void TearDown() override {
    factory_->PropsRemove(CComBSTR(u"runtime::gpu_pipeline"));
    MixerTest::TearDown();
  }
  static FfmpegFiles& Files() {
    static FfmpegFiles files("gpu-fields");
    return files;
  }
  // Two 1080p50 clips of 0.6 s whose whole picture moves from frame to frame, in colours that
  // pictures on the GPU (RGB textures) carry without clipping.
  static std::string Clip(bool left) {
    const std::string source = std::string("gradients=size=1920x1080:rate=50:speed=0.5:nb_colors=2:") +
                               (left ? "c0=0x2050c0:c1=0xe0c040:x0=0:y0=0:x1=1920:y1=1080"
                                     : "c0=0x30a040:c1=0xc04080:x0=1920:y0=0:x1=0:y1=1080");
    return Files().Made(left ? "left.mov" : "right.mov",
                        "-f lavfi -i " + source + ",scroll=h=0.05 -t 0.6 -c:v libx264 -preset ultrafast -crf 10 "
                        "-pix_fmt yuv420p");
  }
  // ffmpeg's composition of the clip on its half over black at 50p, field `field` ("top" or
  // "bottom") of each clip frame as the half's UYVY rows.
  static std::vector<Picture> Reference(bool left, const char* field) {
    const std::string x = left ? "0" : "960";
    return Files().RawPictures(std::string(left ? "left-" : "right-") + field + ".uyvy",
                               "-i '" + Clip(left) + "' -f lavfi -i color=black:size=1920x1080:rate=50 -filter_complex "
                               "\"[0:v]scale=960:1080,format=yuv422p[s];[1:v]format=yuv422p[b];[b][s]overlay=x=" + x +
                               ":shortest=1,crop=960:1080:" + x + ":0,field=" + field + ",format=uyvy422\"",
                               kFieldBytes);
  }
  CComPtr<CComObject<CCoVxMixer>> MakeMixer() {
    auto mixer = Make();
    EXPECT_TRUE(ListedFormatSet(mixer, eVxVF_HD1080_50i));
    EXPECT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"black"), nullptr, nullptr, 0.0));
    for (const bool left : {true, false}) {
      const std::u16string path = std::filesystem::path(Clip(left)).u16string();
      CComPtr<IVxItem>& item = left ? left_ : right_;
      EXPECT_HR(S_OK, mixer->StreamsAdd(CComBSTR(left ? u"s1" : u"s2"), nullptr, CComBSTR(path.c_str()), nullptr,
                                        &item.p, 0.0));
    }
    // The inputs' puts wait for the mixing however slow the machine makes the steps, so that no
    // input skips a frame (a skip breaks the pairing of the fields). Their threads run raised while
    // pulled, as the mixing does: at normal priority beside busy loops a 1080p50 picture came later
    // than the get's wait of 1.33 input frames now and then, and the mixer showed the one before.
    for (LPCWSTR key : {u"background::pull_mode.wait_till_get", u"s1::pull_mode.wait_till_get",
                        u"s2::pull_mode.wait_till_get"})
      EXPECT_HR(S_OK, mixer->PropsSet(CComBSTR(key), CComBSTR(u"5000")));
    EXPECT_HR(S_OK, mixer->PropsSet(CComBSTR(u"threads.priority_on"), CComBSTR(u"true")));
    VxScenes::CoElement* foreground = mixer->ActiveSceneGet_I().Peek()->ElementNodeGet(u"foreground", true).Peek();
    for (const auto& [id, props] : {std::pair{u"v1", u"stream_id=s1 x=-0.25 w=0.5 audio_gain=0"},
                                    std::pair{u"v2", u"stream_id=s2 x=0.25 w=0.5 audio_gain=0"}}) {
      CComPtr<IVxElement> child;
      EXPECT_HR(S_OK, foreground->ElementsAdd(CComBSTR(id), CComBSTR(u"video"), CComBSTR(props), &child, 0));
    }
    mixer->Sender_ChannelAdd_I(frames_, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
    return mixer;
  }
  // The sent frame `n` with its picture in memory.
  CComPtr<IQvFrame> Taken(size_t n) {
    const CComPtr<IQvFrame> sent = frames_->Wait(n);
    CComPtr<IUnknown> local;
    if (sent) QvFactory_Get()->QvFrameClone(sent, &local, eQvC_Full_ForceCPU, eQvCC_Default);
    return CComQIPtr<IQvFrame>(local);
  }
  CComQIPtr<IVxProps> factory_{QvFactory_Get()};
  CComPtr<Frames> frames_ = Frames::Make();
  CComPtr<IVxItem> left_, right_;
};

TEST_F(MixerGpuFieldsRealClockTest, FiftyPInputsWeaveTheFieldsOfA1080i25Output) {
#if defined(__SANITIZE_ADDRESS__)
  // The GPU drawing runs on the CPU stand-in, which under the sanitizer takes seconds a picture: the
  // output cannot keep its rate, so the fields check only means something in the normal build.
  GTEST_SKIP() << "too slow under the sanitizer to hold the output rate";
#endif
  const std::vector<Picture> tops[2] = {Reference(true, "top"), Reference(false, "top")};
  const std::vector<Picture> bottoms[2] = {Reference(true, "bottom"), Reference(false, "bottom")};
  for (int half = 0; half < 2; ++half) {
    ASSERT_EQ(30u, tops[half].size());
    ASSERT_EQ(30u, bottoms[half].size());
    ASSERT_LT(Psnr(tops[half][10], tops[half][11]), 34.0) << "neighbouring clip frames lie well below a match";
  }
  auto mixer = MakeMixer();
  VX_VID_PROPS output{};
  mixer->FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
  ASSERT_EQ(eVxI_Field1First, output.eInterlace);
  ASSERT_DOUBLE_EQ(25.0, output.dblRate);
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  for (IVxItem* item : {left_.p, right_.p}) {
    VX_VID_PROPS input{};
    static_cast<CCoVxItem*>(item)->FormatVideoGet(eVxFT_Convert, &input, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(50.0, input.dblRate) << "the inputs run at the field rate";
    EXPECT_EQ(eVxI_Progressive, input.eInterlace);
  }

  // The first frames go out while the files start; from the first whose top field shows both
  // clips on, each frame's fields are two consecutive clip frames on each half.
  constexpr size_t kStartLimit = 40;
  size_t shown = kStartLimit;
  for (size_t i = 0; i < kStartLimit && shown == kStartLimit; ++i) {
    const CComPtr<IQvFrame> frame = Taken(i);
    ASSERT_TRUE(frame) << i;
    if (BestMatch(FieldOf(frame, 0, true), tops[0]).psnr >= 38 && BestMatch(FieldOf(frame, 0, false), tops[1]).psnr >= 38)
      shown = i;
  }
  ASSERT_LT(shown, kStartLimit) << "no frame shows the clips";
  // From the first frame on that shows them, each field is ffmpeg's composition of the clip frame
  // after the one of the field before (the clips looping), closer to it than to its neighbours.
  constexpr size_t kChecked = 12;
  size_t first[2] = {0, 0};
  {
    const CComPtr<IQvFrame> frame = Taken(shown);
    for (int half = 0; half < 2; ++half) first[half] = PairStart(frame, half == 0, tops[half], bottoms[half]);
  }
  for (size_t i = shown; i < shown + kChecked; ++i) {
    SCOPED_TRACE(i);
    const CComPtr<IQvFrame> frame = Taken(i);
    ASSERT_TRUE(frame);
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(eQvCC_HDYC, props.vidProps.fccType) << "the output's own packed 4:2:2";
    EXPECT_EQ(kW, props.vidProps.nWidth);
    EXPECT_EQ(kH, std::abs(props.vidProps.nHeight));
    EXPECT_EQ(eVxI_Field1First, props.vidProps.eInterlace);
    EXPECT_DOUBLE_EQ(25.0, props.vidProps.dblRate);
    for (int half = 0; half < 2; ++half) {
      SCOPED_TRACE(half == 0 ? "left" : "right");
      const size_t n = tops[half].size(), at = (first[half] + 2 * (i - shown)) % n;
      for (int field = 0; field < 2; ++field) {
        const std::vector<Picture>& references = field == 0 ? tops[half] : bottoms[half];
        const size_t expected = (at + field) % n;
        const Picture shownField = FieldOf(frame, field, half == 0);
        const double psnr = Psnr(shownField, references[expected]);
        EXPECT_GE(psnr, 38.0) << "field " << field << " against clip frame " << expected;
        // A neighbour that ffmpeg made the same as the expected frame cannot be told apart from it.
        for (const size_t neighbour : {(expected + n - 1) % n, (expected + 1) % n})
          if (references[neighbour] != references[expected]) {
            EXPECT_GT(psnr, Psnr(shownField, references[neighbour])) << "field " << field << " against " << neighbour;
          }
      }
    }
  }
  mixer->ObjectClose();
}

}  // namespace

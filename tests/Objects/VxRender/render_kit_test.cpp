// The renderer object on the simulated DekTec kit, its card's clock stepped by hand: 1080i50 UYVY
// pictures of an FFmpeg clip reach the card as FFmpeg hashes them, put into the object directly or
// played by a started file object on the clip.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "Base/VxModule.h"
#include "CoVxRender.h"
#include "DtKitControl.h"
#include "RendererTest.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"

namespace {

using corvane::test::RunCommand;
constexpr long long kSerial = 1234567;
constexpr int kPort = 1;
constexpr int kFrames = 20;
constexpr LONG kSamples = 1920;
const std::string kPictures = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 20 -vf setfield=tff -pix_fmt uyvy422";

std::vector<std::string> FrameHashes(const std::string& args) {
  std::string out;
  RunCommand("ffmpeg -v error " + args + " -f framemd5 -", &out);
  std::vector<std::string> hashes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.find_last_of(", ") + 1));
  return hashes;
}

// The "video=" hashes of the frames the card filled.
std::vector<std::string> CardHashes(const std::filesystem::path& record) {
  std::vector<std::string> out;
  std::ifstream list(record.string() + ".md5");
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#' || line.find("unfilled") != std::string::npos) continue;
    std::istringstream in(line);
    for (std::string word; in >> word;)
      if (word.rfind("video=", 0) == 0) out.push_back(word.substr(6));
  }
  return out;
}

// The card's picture format as its frame list states it: "size=WxH rate=N/D fields=F".
std::string CardFormat(const std::filesystem::path& record) {
  std::ifstream list(record.string() + ".md5");
  std::string line;
  std::getline(list, line);
  const size_t at = line.find("size=");
  return at == std::string::npos ? line : line.substr(at);
}

// Counts the frames the renderer object sends on.
class FrameCounter : public CRefCounted<FrameCounter, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override { return S_OK; }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override {
    ++frames;
    return S_OK;
  }
  std::atomic<int> frames{0};
};

// One DekTec output whose frames are recorded, under a renderer object that finds only it.
class RenderObjectKit : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    dir_ = corvane::test::MakeTempDir("renderkit");
    record_ = dir_ / "card.nut";
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure("{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":1234567,\"type\":2154,"
                                      "\"subtype\":0,\"channels\":[{\"index\":0,\"port\":1,\"out\":true,\"output\":"
                                      "{\"record\":\"" + record_.string() + "\"}}]}]}",
                                      &error))
        << error;
    ASSERT_HR(S_OK, renderer_test::DekTecRendererObjectMake(object_));
  }
  void TearDown() override {
    object_.Release();
    CCoVxRender::RendererMakeSet({});
    DtKit::DtKitConfigure("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    CoUninitialize();
  }
  // One tick of the card once its matrix runs (it does not while a format switch restarts it).
  static void Step() {
    if (DtKit::DtKitRunningStandard(kSerial, kPort) < 0) return Sleep(1);
    DtKit::DtKitClockStep(1);
    Sleep(2);
  }

  std::filesystem::path dir_;
  std::filesystem::path record_;
  CComPtr<IVxObject> object_;
};

TEST_F(RenderObjectKit, PutPicturesReachTheCardAsFfmpegHashesThem) {
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  CComBSTR name;
  object_->ObjectNameGet(&name);
  EXPECT_EQ(0u, std::u16string(name.m_str).rfind(u"VxRenderer [", 0));

  FILE* source = popen(("ffmpeg -v error " + kPictures + " -f rawvideo -").c_str(), "r");
  ASSERT_NE(nullptr, source);
  std::atomic<int> put{0};
  std::vector<HRESULT> results(kFrames, E_FAIL);
  CComQIPtr<IVxReceiver> receiver(object_);
  std::thread pusher([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<BYTE> picture(static_cast<size_t>(3840) * 1080);
    for (int i = 0; i < kFrames; ++i, ++put) {
      if (fread(picture.data(), 1, picture.size(), source) != picture.size()) continue;
      results[static_cast<size_t>(i)] = receiver->ReceiverPutFrame(nullptr, renderer_test::Frame1080i50(picture.data(), nullptr, kSamples));
    }
    CoUninitialize();
  });
  while (put.load() < kFrames) Step();
  pusher.join();
  pclose(source);
  for (int i = 0; i < 40; ++i) Step();
  EXPECT_HR(S_OK, object_->ObjectClose());
  EXPECT_HR(S_OK, object_->ObjectClose());
  for (int i = 0; i < kFrames; ++i) EXPECT_HR(S_OK, results[static_cast<size_t>(i)]) << i;

  // The first picture switched the card; the others filled it as they came.
  const std::vector<std::string> want = FrameHashes(kPictures);
  ASSERT_EQ(size_t(kFrames), want.size());
  EXPECT_EQ("size=1920x1080 rate=25/1 fields=tff", CardFormat(record_));
  EXPECT_EQ(std::vector<std::string>(want.begin() + 1, want.end()), CardHashes(record_));
}

TEST_F(RenderObjectKit, AStartedFileObjectPlaysItsClipOntoTheCard) {
  const std::string clip = (dir_ / "clip.mkv").string();
  ASSERT_TRUE(RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 " + kPictures +
                         " -map 1:v -map 0:a -field_order tt -c:v rawvideo -c:a pcm_s16le -ac 2 -shortest '" + clip + "'"));
  CComPtr<IVxFile> file;
  ASSERT_HR(S_OK, file.CoCreateInstance(CLSID_VxFile, nullptr, CLSCTX_INPROC_SERVER));
  // The file object sends its frames on its own channels, not through a packer side of its own.
  ASSERT_HR(S_OK, CComQIPtr<IVxProps>(file)->PropsSet(CComBSTR(u"internal_receiver"), CComBSTR(u"0")));
  const std::u16string path(clip.begin(), clip.end());
  ASSERT_HR(S_OK, file->FileNameSet(CComBSTR(path.c_str()), nullptr));
  auto counter = FrameCounter::Make();
  ASSERT_HR(S_OK, object_->ObjectCallbackSet(counter, 0));
  ASSERT_HR(S_OK, object_->ObjectStart(file));
  EXPECT_HR(S_FALSE, object_->ObjectStart(file));
  LONG channels = 0;
  CComQIPtr<IVxReceiver>(object_)->ReceiverChannelGetCount(&channels);
  EXPECT_EQ(1, channels);  // the file object pushes its frames
  // Unnamed, the object is named after its device.
  CComBSTR name, device;
  object_->ObjectNameGet(&name);
  CComQIPtr<IVxDevice>(object_)->DeviceGet(CComBSTR(u"renderer"), &device, nullptr, nullptr);
  ASSERT_GT(device.Length(), 0u);
  EXPECT_EQ(u"VxRenderer [" + std::u16string(device.m_str) + u"]", std::u16string(name.m_str));
  // The DekTec output has no tally: the keys the engine reads for it are empty.
  for (LPCWSTR key : {u"stat::ndi_on_program", u"stat::ndi_on_preview"}) {
    CComBSTR tally;
    CComQIPtr<IVxProps>(object_)->PropsGet(CComBSTR(key), &tally);
    EXPECT_EQ(0u, tally.Length()) << corvane::test::Narrow(key);
  }
  ASSERT_HR(S_OK, file->FilePlayStart());

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (counter->frames.load() < kFrames && std::chrono::steady_clock::now() < until) Step();
  EXPECT_EQ(kFrames, counter->frames.load());
  for (int i = 0; i < 40; ++i) Step();
  EXPECT_HR(S_OK, object_->ObjectClose());
  EXPECT_HR(S_OK, object_->ObjectClose());
  CComQIPtr<IVxObject>(file)->ObjectClose();

  const std::vector<std::string> want = FrameHashes("-i '" + clip + "' -map 0:v");
  ASSERT_EQ(size_t(kFrames), want.size());
  EXPECT_EQ("size=1920x1080 rate=25/1 fields=tff", CardFormat(record_));
  EXPECT_EQ(std::vector<std::string>(want.begin() + 1, want.end()), CardHashes(record_));
}

}  // namespace

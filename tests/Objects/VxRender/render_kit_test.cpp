// The renderer object on the simulated DekTec kit: 1080i50 UYVY pictures of an FFmpeg clip put into
// the object while the card's manual clock is stepped reach the card as FFmpeg hashes them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "Base/VxModule.h"
#include "CoVxRender.h"
#include "DtKitControl.h"
#include "RendererTest.h"
#include "XML/XMLProps.h"

namespace {

using corvane::test::RunCommand;
constexpr long long kSerial = 1234567;
constexpr int kPort = 1;
constexpr int kFrames = 20;
constexpr LONG kSamples = 1920;
const std::string kClip = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 20 -vf setfield=tff -pix_fmt uyvy422";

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


TEST(RenderObjectKit, PutPicturesReachTheCardAsFfmpegHashesThem) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::filesystem::path dir = corvane::test::MakeTempDir("renderkit");
  const std::filesystem::path record = dir / "card.nut";
  std::string error;
  ASSERT_TRUE(DtKit::DtKitConfigure("{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":1234567,\"type\":2154,"
                                    "\"subtype\":0,\"channels\":[{\"index\":0,\"port\":1,\"out\":true,\"output\":"
                                    "{\"record\":\"" + record.string() + "\"}}]}]}",
                                    &error))
      << error;
  CCoVxRender::RendererMakeSet([](const XMLNodePtr& tree, IQvDevice** out) {
    XMLParse::PropsStringSet(tree, u"devices.enabled", u"DeckTek", true, false);
    XMLParse::PropsStringSet(tree, u"webrtc.enabled", u"false", true, false);
    XMLParse::PropsStringSet(tree, u"object.hook_quit", u"false", true, false);
    return CCoQvRenderer::CreateForTree(tree, out);
  });
  CComObject<CCoVxRender>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxRender>::CreateInstance(&made));
  CComPtr<IVxObject> object(made);
  ASSERT_HR(S_OK, object->ObjectStart(nullptr));
  CComBSTR name;
  object->ObjectNameGet(&name);
  EXPECT_EQ(0u, std::u16string(name.m_str).rfind(u"VxRenderer [", 0));

  FILE* source = popen(("ffmpeg -v error " + kClip + " -f rawvideo -").c_str(), "r");
  ASSERT_NE(nullptr, source);
  std::atomic<int> put{0};
  std::vector<HRESULT> results(kFrames, E_FAIL);
  CComQIPtr<IVxReceiver> receiver(object);
  std::thread pusher([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<BYTE> picture(static_cast<size_t>(3840) * 1080);
    for (int i = 0; i < kFrames; ++i, ++put) {
      if (fread(picture.data(), 1, picture.size(), source) != picture.size()) continue;
      results[static_cast<size_t>(i)] = receiver->ReceiverPutFrame(nullptr, renderer_test::Frame1080i50(picture.data(), nullptr, kSamples));
    }
    CoUninitialize();
  });
  auto step = [] {
    if (DtKit::DtKitRunningStandard(kSerial, kPort) < 0) return Sleep(1);
    DtKit::DtKitClockStep(1);
    Sleep(2);
  };
  while (put.load() < kFrames) step();
  pusher.join();
  pclose(source);
  for (int i = 0; i < 40; ++i) step();
  EXPECT_HR(S_OK, object->ObjectClose());
  EXPECT_HR(S_OK, object->ObjectClose());
  for (int i = 0; i < kFrames; ++i) EXPECT_HR(S_OK, results[static_cast<size_t>(i)]) << i;

  // The first picture switched the card; the others filled it as they came.
  const std::vector<std::string> want = FrameHashes(kClip);
  ASSERT_EQ(size_t(kFrames), want.size());
  EXPECT_EQ(std::vector<std::string>(want.begin() + 1, want.end()), CardHashes(record));

  object.Release();
  CCoVxRender::RendererMakeSet({});
  DtKit::DtKitConfigure("");
  CoUninitialize();
}

}  // namespace

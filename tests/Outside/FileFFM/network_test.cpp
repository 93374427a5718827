// Network inputs sent by an ffmpeg child process on the loopback: live and network answers, the
// frames' marks, added frames while the sender is gone and the return of its pictures. These
// tests run on the real clock (the streams are real time) and so one at a time.
#include <unistd.h>

#include <thread>

#include "FileFFMTestSupport.h"
#include "support/ChildProcess.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

}  // namespace

// The sender: ffmpeg itself in place of the child routine, so that killing the child ends it.
CORVANE_CHILD_MAIN(ffmpegSender) {
  std::vector<char*> argv;
  static char program[] = "ffmpeg";
  argv.push_back(program);
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(program, argv.data());
  return 127;
}

namespace {

std::vector<std::string> SenderArgs(const std::string& url) {
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000", "-t", "60", "-c:v", "mpeg2video", "-b:v", "1M",
                                   "-g", "12", "-c:a", "mp2", "-f", "mpegts"};
  if (url.rfind("http://", 0) == 0) {
    // ffmpeg serves the stream itself to one client.
    args.push_back("-listen");
    args.push_back("1");
  }
  args.push_back(url);
  return args;
}

struct StreamCase {
  const char* name;
  std::string (*sendUrl)(int port);
  std::string (*readUrl)(int port);
  bool async;  // "network.open_async": the stream opens on the delivery thread
};

class NetworkRealClock : public ::testing::TestWithParam<StreamCase> {};

TEST_P(NetworkRealClock, StreamPlaysLiveAndSurvivesTheSenderRestarting) {
  const int port = 21000 + static_cast<int>(getpid() % 2000) * 2;
  auto sender = std::make_unique<ChildProcess>();
  ASSERT_TRUE(sender->Start("ffmpegSender", SenderArgs(GetParam().sendUrl(port))));
  std::u16string params = u"read_url.max_wait=1000 open_url.max_wait=3000";
  if (GetParam().async) params += u" network.open_async=true";
  // A loaded machine may start the sender's listener late: the open is tried again until it is up.
  CComPtr<IVxFile> decoder;
  HRESULT hr = E_FAIL;
  const auto openBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    decoder.Release();
    ASSERT_HR(S_OK, decoder.CoCreateInstance(CLSID_VxFileFFM_I, nullptr, CLSCTX_INPROC_SERVER));
    hr = decoder->FileNameSet(CComBSTR(U16(GetParam().readUrl(port)).c_str()), CComBSTR(params.c_str()));
  } while (FAILED(hr) && std::chrono::steady_clock::now() < openBy);
  ASSERT_HR(S_OK, hr);
  EXPECT_EQ(PropsText(decoder, u"network.open_async"), GetParam().async ? "true" : "false");
  CComPtr<IVxFrame> grab;
  EXPECT_HR(static_cast<HRESULT>(0x80070032), decoder->FileFrameGet(0.0, 0.0, &grab));

  auto recorder = Recorder::Make();
  recorder->m_bStrings = true;
  CComQIPtr<IVxObject_I> object(decoder);
  ASSERT_HR(S_OK, object->Init(recorder));
  ASSERT_HR(S_OK, decoder->FilePlayStart());
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Frames().size() >= 15u; }, 40.0));
  EXPECT_EQ(PropsText(decoder, u"live"), "true");
  EXPECT_EQ(PropsText(decoder, u"info::network"), "true");
  EXPECT_EQ(PropsText(decoder, u"info::video.0::codec_name"), "mpeg2video");
  const Received first = recorder->Frames().front();
  EXPECT_EQ(first.time.eFFlags & (eVxFF_Net | eVxFF_Live), eVxFF_Net | eVxFF_Live);

  // The sender goes away: added frames keep coming; then it starts again.
  sender->Kill();
  sender->Wait();
  auto added = [&] {
    for (const Received& r : recorder->Frames())
      if (r.time.eFFlags & eVxFF_AddedFrame) return true;
    return false;
  };
  ASSERT_TRUE(recorder->WaitFor(added, 40.0));
  sender = std::make_unique<ChildProcess>();
  ASSERT_TRUE(sender->Start("ffmpegSender", SenderArgs(GetParam().sendUrl(port))));
  auto picturesAgain = [&] {
    const std::vector<Received> frames = recorder->Frames();
    bool seenAdded = false;
    int after = 0;
    for (const Received& r : frames) {
      if (r.time.eFFlags & eVxFF_AddedFrame) seenAdded = true, after = 0;
      else if (seenAdded) ++after;
    }
    return after >= 10;
  };
  EXPECT_TRUE(recorder->WaitFor(picturesAgain, 40.0));
  object->Close();
  sender->Kill();
  sender->Wait();

  // Times run on without a step back across the loss and the return.
  const std::vector<Received> frames = recorder->Frames();
  for (const Received& r : frames)
    EXPECT_EQ(r.empty, (r.time.eFFlags & eVxFF_AddedFrame) ? "true" : "");  // added frames have no picture of their own
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_GE(frames[i].time.rtStartTime, frames[i - 1].time.rtEndTime) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, NetworkRealClock,
    ::testing::Values(StreamCase{"udp", [](int port) { return "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316"; },
                                 [](int port) { return "udp://127.0.0.1:" + std::to_string(port); }, false},
                      StreamCase{"udp_async",
                                 [](int port) { return "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316"; },
                                 [](int port) { return "udp://127.0.0.1:" + std::to_string(port); }, true},
                      StreamCase{"srt",
                                 [](int port) { return "srt://127.0.0.1:" + std::to_string(port + 1) + "?mode=listener"; },
                                 [](int port) { return "srt://127.0.0.1:" + std::to_string(port + 1); }, false},
                      StreamCase{"http", [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/live.ts"; },
                                 [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/live.ts"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The File family: its calls on the fake file object compared call by call, the IDs it ignores or
// refuses, and a clip made by ffmpeg played on the real file object.
#include <filesystem>
#include <fstream>

#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::test::InProcessEngine;
using corvane::test::CallsOf;
namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s) { return corvane::win::ToUtf16(s); }

class FileFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }
  static CallResult Op(InProcessEngine& e, const std::string& name, std::vector<NamedValue> values) {
    return e.Call(name, values);
  }
};

}  // namespace

TEST_F(FileFamilyTest, CallsOnTheFakeInOrder) {
  InProcessEngine engine;
  ASSERT_EQ(0, std::get<int32_t>(engine.Call("FileCreate", {{"Ident", std::u16string()}}).value));
  const NamedValue id{"ID", int32_t(0)};
  corvane::test::JournalReset();
  // A stopped file is rewound before it starts; a running one only starts; a paused one stays.
  ASSERT_TRUE(engine.Call("FilePlay", {id}).ok);
  ASSERT_TRUE(engine.Call("FilePlay", {id}).ok);
  ASSERT_TRUE(engine.Call("FilePause", {id}).ok);
  ASSERT_TRUE(engine.Call("FilePause", {id}).ok);
  ASSERT_TRUE(engine.Call("FileStop", {id}).ok);
  ASSERT_TRUE(engine.Call("FilePropSet", {id, {"Key", std::u16string(u"k")}, {"Value", std::u16string(u"v")}}).ok);
  const CallResult got = engine.Call("FilePropGet", {id, {"Key", std::u16string(u"k")}});
  EXPECT_EQ(u"v", std::get<std::u16string>(got.value));
  EXPECT_EQ(CallsOf("engine-file-0"),
            (std::vector<std::string>{"FilePlayStop(0)", "FilePlayStop(0)", "FilePosSet(0,0)", "FilePlayStart()",
                                      "FilePlayStart()", "FilePlayPause(0)", "FilePlayStop(0)", "FilePlayStop(0)",
                                      "PropsSet(k,v)"}));
  // Formats: a list entry with the row size left to the object and the colour-space rule; a custom
  // format after the zero record; the audio entry unchanged.
  corvane::test::JournalReset();
  for (const char16_t* cs : {u"auto", u"", u"yuy2", u"NV12"})
    ASSERT_TRUE(engine.Call("FileVideoFormatSet", {id, {"TargetID", int32_t(2)}, {"sColorSpace", std::u16string(cs)}}).ok);
  ASSERT_TRUE(engine.Call("FileVideoFormatCustomSet",
                          {id, {"VideoWidth", int32_t(1920)}, {"VideoHeight", int32_t(1080)}, {"VideoFPS", 50.0},
                           {"VideoInterlace", int32_t(3)}, {"VideoAspectX", int32_t(0x10010)},
                           {"VideoAspectY", int32_t(9)}, {"sColorSpace", std::u16string(u"auto")}})
                  .ok);
  ASSERT_TRUE(engine.Call("FileAudioFormatSet", {id, {"TargetID", int32_t(1)}}).ok);
  EXPECT_EQ(CallsOf("engine-file-0"),
            (std::vector<std::string>{
                "FormatVideoSet(1,vf=2 fcc=00000000 w=720 h=480 rb=0 il=2 ax=4 ay=3 rate=30 st=1)",
                "FormatVideoSet(1,vf=2 fcc=32595559 w=720 h=480 rb=0 il=2 ax=4 ay=3 rate=30 st=1)",
                "FormatVideoSet(1,vf=2 fcc=32595559 w=720 h=480 rb=0 il=2 ax=4 ay=3 rate=30 st=1)",
                "FormatVideoSet(1,vf=2 fcc=3231564E w=720 h=480 rb=0 il=2 ax=4 ay=3 rate=30 st=1)",
                "FormatVideoSet(1,vf=0 fcc=00000000 w=0 h=0 rb=0 il=0 ax=0 ay=0 rate=0 st=0)",
                "FormatVideoSet(1,vf=0 fcc=00000000 w=1920 h=1080 rb=0 il=3 ax=16 ay=9 rate=50 st=0)",
                "FormatAudioSet(1,ch=8 sr=48000 bits=24 split=2)"}));
  // Close: every step, the slot emptied; afterwards the ID is refused or ignored.
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("FileClose", {id}).ok);
  EXPECT_EQ(CallsOf("tr-file-closed-0"),
            (std::vector<std::string>{"PropsSet(network.reconnect,false)", "FilePlayStop(0)", "FilePlayStop(0)",
                                      "ObjectClose()", "~()"}));
  EXPECT_TRUE(engine.Call("FileClose", {id}).ok);
  corvane::test::JournalReset();
  EXPECT_TRUE(engine.Call("FilePlay", {id}).ok);
  EXPECT_TRUE(engine.Call("FileStop", {id}).ok);
  EXPECT_EQ(-1, std::get<int32_t>(engine.Call("FileSet", {id, {"Item", std::u16string(u"a.mp4")},
                                                          {"Params", std::u16string()}}).value));
  for (int32_t bad : {0, -1, 7}) {
    const NamedValue b{"ID", bad};
    EXPECT_FALSE(engine.Call("FilePropSet", {b, {"Key", std::u16string(u"k")}, {"Value", std::u16string(u"v")}}).ok);
    EXPECT_FALSE(engine.Call("FilePropGet", {b, {"Key", std::u16string(u"k")}}).ok);
    EXPECT_FALSE(engine.Call("FilePause", {b}).ok);
    EXPECT_FALSE(engine.Call("FileVideoFormatSet", {b, {"TargetID", int32_t(1)}, {"sColorSpace", std::u16string()}}).ok);
    EXPECT_FALSE(engine.Call("FileAudioFormatSet", {b, {"TargetID", int32_t(1)}}).ok);
    EXPECT_TRUE(engine.Call("FileClose", {b}).ok);
    EXPECT_TRUE(engine.Call("FilePlay", {b}).ok);
    EXPECT_TRUE(engine.Call("FileStop", {b}).ok);
  }
  EXPECT_EQ(CallsOf("tr-file-closed-0"), std::vector<std::string>{});
  engine.Close();
  const std::string fileLog = engine.ObjectLog("file-0");
  EXPECT_THAT(fileLog, testing::HasSubstr(": FileCreate engine-file-0\r\n"));
  EXPECT_THAT(fileLog, testing::HasSubstr(": FileVideoFormatCustomSet 1920 1080 50 3 65552 9 auto\r\n"));
  EXPECT_THAT(fileLog, testing::Not(testing::HasSubstr("FileAudioFormatSet")));
  EXPECT_THAT(engine.MainLog(), testing::HasSubstr(": FileAudioFormatSet 0 1\r\n"));
}

TEST_F(FileFamilyTest, FileSetReportsWhetherTheMediaOpened) {
  InProcessEngine engine;
  for (int i = 0; i < 2; ++i) engine.Call("FileCreate", {{"Ident", U16("f" + std::to_string(i))}});
  corvane::test::Script(u"f1.FileNameSet", E_FAIL);
  struct Case {
    int32_t id;
    const char16_t* item;
    int32_t result;
  } cases[] = {{0, u"clip.mp4", 0}, {0, u"error.mp4", -1}, {1, u"clip.mp4", -1}, {5, u"clip.mp4", -1}, {-1, u"x", -1}};
  for (const Case& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    const CallResult r = engine.Call("FileSet", {{"ID", c.id}, {"Item", std::u16string(c.item)},
                                                 {"Params", std::u16string(u"in=1")}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.result, std::get<int32_t>(r.value)) << corvane::test::Narrow(c.item) << " " << c.id;
    if (c.result == 0) {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(CallsOf("f0"), (std::vector<std::string>{"FileNameSet(clip.mp4,in=1)", "FileNameSet(error.mp4,in=1)"}));
}

TEST_F(FileFamilyTest, AClipOnTheRealFileObject) {
  const fs::path dir = corvane::test::MakeTempDir("engine-file");
  const fs::path clip = dir / "clip.mp4";
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                                        "-t 2 -pix_fmt yuv420p -c:v libx264 -g 25 '" + clip.string() + "'"));
  std::string probed;
  ASSERT_TRUE(corvane::test::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + clip.string() + "'",
                                        &probed));
  const fs::path fake = dir / "text.mp4";
  { std::ofstream(fake) << "not a clip\n"; }
  InProcessEngine::Options options;
  options.fakeFiles = false;
  InProcessEngine engine(options);
  ASSERT_EQ(0, std::get<int32_t>(engine.Call("FileCreate", {{"Ident", std::u16string()}}).value));
  const NamedValue id{"ID", int32_t(0)};
  const CallResult set = engine.Call("FileSet", {id, {"Item", U16(clip.string())}, {"Params", std::u16string()}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(0, std::get<int32_t>(set.value));
  // The states the transport reaches, read as the object reports them.
  CComPtr<IVxFile> file = engine.Server().Files().oTsFile.Get(0);
  auto state = [&] {
    eVxState s = eVxS_Closed;
    double remaining = 0;
    file->FileStateGet(&s, &remaining);
    return s;
  };
  ASSERT_TRUE(engine.Call("FilePlay", {id}).ok);
  EXPECT_EQ(eVxS_Running, state());
  // The opened clip's length, within a frame of ffprobe's.
  const CallResult duration = engine.Call("FilePropGet", {id, {"Key", std::u16string(u"file::info::duration")}});
  ASSERT_TRUE(duration.ok);
  EXPECT_NEAR(std::strtod(corvane::test::Narrow(std::get<std::u16string>(duration.value)).c_str(), nullptr),
              std::strtod(probed.c_str(), nullptr), 0.04);
  ASSERT_TRUE(engine.Call("FilePause", {id}).ok);
  EXPECT_EQ(eVxS_Paused, state());
  ASSERT_TRUE(engine.Call("FileStop", {id}).ok);
  EXPECT_EQ(eVxS_Stopped, state());
  file.Release();
  // A text file named .mp4 is no clip; every operation still answers.
  ASSERT_EQ(1, std::get<int32_t>(engine.Call("FileCreate", {{"Ident", std::u16string()}}).value));
  const NamedValue other{"ID", int32_t(1)};
  EXPECT_TRUE(engine.Call("FileSet", {other, {"Item", U16(fake.string())}, {"Params", std::u16string()}}).ok);
  for (const char* op : {"FilePlay", "FilePause", "FileStop"}) EXPECT_TRUE(engine.Call(op, {other}).ok) << op;
  EXPECT_TRUE(engine.Call("FileVideoFormatSet", {other, {"TargetID", int32_t(1)}, {"sColorSpace", std::u16string(u"auto")}}).ok);
  EXPECT_TRUE(engine.Call("FileClose", {other}).ok);
  ASSERT_TRUE(engine.Call("FileClose", {id}).ok);
  EXPECT_FALSE(engine.Call("FilePropSet", {id, {"Key", std::u16string(u"k")}, {"Value", std::u16string(u"v")}}).ok);
  EXPECT_TRUE(engine.Call("FileClose", {id}).ok);
  engine.Close();
  EXPECT_THAT(engine.ObjectLog("file-0"), testing::HasSubstr(": FileCreate engine-file-0\r\n"));
}

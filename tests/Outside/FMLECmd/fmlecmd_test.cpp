// FMLECmd on profiles: it captures from two devices served here (colour bars and a tone), encodes
// each stream of the profile at its size and codec into its file, finishes the files when the
// devices end or when "/s" stops it, and exits non-zero at once when it cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Classes/VxVirtualFrames.h"
#include "DSTL/DSVirtualSource.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

// Runs the FMLECmd program as a child process and judges it by its exit code and by what ffprobe
// and ffmpeg read in its output. Devices registers a camera and a microphone and serves both from
// this process over one pipe; the fixture writes the profiles and measures the files. A typical
// test starts the encoder on a second thread, waits until both devices have a reader, pushes
// pictures with their tone, ends the devices and joins the thread. The wait matters, since records
// go only to readers already connected.
constexpr int kFrames = 25;
// These must agree with the size in kBars: Push steps through the raw bars by 320 * 2 * 180 =
// 115200 bytes a picture.
constexpr int kWidth = 320, kHeight = 180;
const char* const kBars = "testsrc2=s=320x180:r=25";

// Blocks until the program exits. RunCommand reports only success or failure, so the exit code is
// 0 or 1 and not the program's own; its error output is folded into the returned text for the
// failure messages.
std::string Encoder(const std::string& args, int* exitCode = nullptr) {
  std::string out;
  std::string command = FMLECMD_PATH;
  command.insert(0, 1, '\'');
  command.append("' ").append(args).append(" 2>&1");
  const bool ok = corvane::test::RunCommand(command, &out);
  if (exitCode) *exitCode = ok ? 0 : 1;
  return out;
}

// The two capture devices, served on one pipe: each reader that asks gets every record pushed.
class Devices {
 public:
  // Both devices get the same settings node and with it the same pipe; readers are told apart by
  // the kind handed to the callback. The callback takes the lock because a reader may connect
  // while the test thread counts or pushes.
  explicit Devices(const std::string& pipe) {
    XMLNodePtr settings = XMLParse::XMLNodeNew(u"props");
    XMLParse::PropsStringSet(settings, u"pipe", corvane::win::ToUtf16(pipe).c_str(), true, false);
    XMLParse::XMLHeld<CoXMLNode> held(settings);
    ObjectVirtualSource_Register(u"Test Camera", CLSID_VideoInputDeviceCategory, CLSID_VxTransportSource, held.get());
    ObjectVirtualSource_Register(u"Test Mic", CLSID_AudioInputDeviceCategory, CLSID_VxTransportSource, held.get());
    server_ = std::make_unique<VxVirtualServer>(
        corvane::win::ToUtf16(pipe),
        [this](eVxVirtualKind kind, std::shared_ptr<VxVirtualSender> sender) {
          std::lock_guard guard(lock_);
          readers_.emplace_back(kind, sender);
          return std::shared_ptr<void>();
        },
        4 * kFrames);
  }
  size_t Readers() {
    std::lock_guard guard(lock_);
    return readers_.size();
  }
  // Pushes `count` pictures of the bars (raw UYVY in `bars`, scanned as `interlace` says) and, with
  // `sound`, their 48 kHz stereo tone.
  void Push(const std::vector<BYTE>& bars, int count, eVxInterlace interlace = eVxI_Default, bool sound = true) {
    VX_AV_PROPS props{};
    props.vidProps.eInterlace = interlace;
    props.vidProps.fccType = eQvCC_UYVY;
    props.vidProps.nWidth = kWidth;
    props.vidProps.nHeight = kHeight;
    props.vidProps.nRowBytes = kWidth * 2;
    props.vidProps.dblRate = 25;
    props.audProps = {2, 48000, 16, 0};
    // One picture's worth of sound: 48000 / 25 = 1920 samples for each of two channels. In the
    // next line i / 2 is the sample number, so both channels hold the same square wave of 48
    // samples, which is 1000 Hz. 1920 / 48 = 40 whole periods, so the tone runs on without a jump
    // from one picture to the next.
    std::vector<int16_t> tone(1920 * 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i / 2 % 48) < 24 ? 8000 : -8000);
    std::lock_guard guard(lock_);
    for (int i = 0; i < count; ++i) {
      const int n = pushed_++;  // the records' times go on from one push to the next
      VX_TIME time{};
      // Times are in units of 100 ns, so 400000 is the 40 ms of one picture at 25 per second. The
      // count also goes on for pictures pushed without sound, which gives a later tone the time of
      // its own picture.
      time.rtStartTime = n * 400000LL;
      time.rtEndTime = time.rtStartTime + 400000;
      const size_t size = static_cast<size_t>(kWidth) * 2 * kHeight;
      // Starts over at the first picture once the bars run out. `bars` must hold at least one
      // whole picture, as its size is the divisor.
      const VxVirtualPlane picture{bars.data() + (n * size) % bars.size(), kWidth * 2, kHeight};
      const VxVirtualPlane tones{reinterpret_cast<const BYTE*>(tone.data()), static_cast<uint32_t>(tone.size() * 2), 1};
      for (auto& [kind, sender] : readers_)
        if (kind == eVxVirtualKind::Picture || sound)
          sender->Push(VirtualFrameEncode(kind, props, time, kind == eVxVirtualKind::Picture ? &picture : &tones, 1));
    }
  }
  // Waits until every record went into the pipes, then ends them (the reader still gets them).
  void End() {
    EXPECT_TRUE(corvane::test::Eventually([&] {
      std::lock_guard guard(lock_);
      for (auto& reader : readers_)
        if (reader.second->Waiting()) return false;
      return true;
    }));
    {
      std::lock_guard guard(lock_);
      readers_.clear();
    }
    // The block above lets go of the lock first, because the server's callback takes the same
    // lock.
    server_.reset();
  }

 private:
  // Guards readers_ and pushed_.
  std::mutex lock_;
  int pushed_ = 0;
  std::vector<std::pair<eVxVirtualKind, std::shared_ptr<VxVirtualSender>>> readers_;
  // Declared last so that it is destroyed first, while the lock and the list its callback uses
  // still exist.
  std::unique_ptr<VxVirtualServer> server_;
};

struct Stream {
  const char* file;
  const char* codec;
  int width, height;
};

class FmleCmdTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    TempDirOwn();  // the encoder's notes under their UIDs
  }
  // A profile on the two devices, in a file of its own; `output` holds the output element's children.
  std::string Profile(const std::string& format, const std::string& audio, const std::string& rates,
                      const std::string& sizes, const std::string& output, const std::string& camera = "Test Camera") {
    // Rates and sizes are lists with one entry for each stream, each closed by a semicolon:
    // "800;400;" with "320x180;160x90;" makes two streams. NellyMoser gets one channel at 88,
    // other sound two channels at 128. The profile asks for 44100 Hz while the device sends 48000,
    // so the sound checks also cover the rate conversion.
    const std::string xml =
        "<flashmedialiveencoder_profile><preset><name>VxG RTMP Capture</name></preset><capture><video><device>" +
        camera +
        "</device><crossbar_input>0</crossbar_input><frame_rate>25.00</frame_rate><size><width>320</width>"
        "<height>180</height></size></video><audio><device>Test Mic</device><crossbar_input>0</crossbar_input>"
        "<sample_rate>44100</sample_rate><channels>" +
        std::string(audio == "NellyMoser" ? "1" : "2") +
        "</channels><input_volume>75</input_volume></audio></capture><restartinterval><days/><hours/><minutes/>"
        "</restartinterval><encode><video><format>" +
        format + "</format><datarate>" + rates + "</datarate><outputsize>" + sizes +
        "</outputsize><advanced><profile>Main</profile><level>3.1</level><keyframe_frequency>1 Seconds"
        "</keyframe_frequency></advanced></video><audio><format>" +
        audio + "</format><datarate>" + (audio == "NellyMoser" ? "88" : "128") +
        "</datarate></audio></encode><output>" + output + "</output></flashmedialiveencoder_profile>";
    const std::u16string wide = corvane::win::ToUtf16(xml);
    // The counter keeps the profiles of one test apart; the failure table builds several before
    // the first is used.
    const std::string path = (Dir() / ("profile" + std::to_string(++profiles_) + ".xml")).string();
    // Written as raw UTF-16, so the length is two bytes for each unit, and binary mode keeps them
    // unchanged.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    return path;
  }
  // The path of a file in the test folder as the profile writes it ("\" separators).
  std::string Backslashed(const std::string& name) {
    std::string path = (Dir() / name).string();
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  const std::vector<BYTE>& Bars() {
    // Rendered once per test, as gtest makes a new fixture for each; 25 pictures of 115200 bytes
    // make 2880000 bytes.
    if (bars_.empty()) {
      const std::string raw = (Dir() / "bars.uyvy").string();
      EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i " + std::string(kBars) + " -frames:v " +
                                            std::to_string(kFrames) + " -pix_fmt uyvy422 -f rawvideo '" + raw + "'"));
      std::ifstream in(raw, std::ios::binary);
      bars_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bars_;
  }
  std::string Probe(const std::filesystem::path& file, const std::string& streams, const std::string& entries) {
    std::string out;
    // With -count_frames the stream is decoded, so nb_read_frames is the number of pictures that
    // can be read and not a value from the header.
    corvane::test::RunCommand("ffprobe -v error -select_streams " + streams + " -count_frames -show_entries " +
                                  entries + " -of csv=p=0 '" + (Dir() / file).string() + "'",
                              &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
  }
  double Level(const std::string& file, double start, double end) {
    return corvane::test::SoundLevelDb((Dir() / file).string(), start, end);
  }
  // The lowest PSNR of a picture of `file` against the bars at its size.
  double PsnrMin(const std::string& file, int width, int height) {
    std::string out;
    const std::string log = (Dir() / "psnr.log").string();
    corvane::test::RunCommand("ffmpeg -v error -i '" + (Dir() / file).string() + "' -f lavfi -i " + kBars +
                                  ",scale=" + std::to_string(width) + ":" + std::to_string(height) +
                                  ",trim=end_frame=" + std::to_string(kFrames) + " -lavfi '[0:v][1:v]psnr=shortest=1:stats_file=" + log +
                                  "' -f null -",
                              &out);
    std::ifstream in(log);
    // The filter logs one line a picture. Taking the smallest psnr_avg lets one bad picture fail
    // the check, where a mean could hide it; 9 is the length of "psnr_avg:".
    double lowest = 1000;
    for (std::string line; std::getline(in, line);)
      if (const size_t at = line.find("psnr_avg:"); at != std::string::npos)
        lowest = std::min(lowest, std::atof(line.c_str() + at + 9));
    return lowest;
  }

  std::vector<BYTE> bars_;
  int profiles_ = 0;
};

TEST_F(FmleCmdTest, EachStreamGoesToItsFileAtItsSizeAndCodecWithEveryPicture) {
  const struct {
    const char* name;
    const char* format;
    const char* audio;
    const char* rates;
    const char* sizes;
    // %i stands for the stream's number counted from 1, so vp_%i.flv becomes vp_1.flv and
    // vp_2.flv.
    const char* path;
    std::vector<Stream> streams;
    const char* audioStream;  // codec, sample rate, channels
  } cases[] = {
      {"H.264 to F4V, scaled", "H.264", "MP3", "800;", "160x90;", "rec.f4v", {{"rec.f4v", "h264", 160, 90}},
       "mp3,44100,2"},
      {"VP6 as Spark, two streams", "VP6", "NellyMoser", "1500;600;", "320x180;160x90;", "vp_%i.flv",
       {{"vp_1.flv", "flv1", 320, 180}, {"vp_2.flv", "flv1", 160, 90}}, "nellymoser,44100,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Devices devices(std::string("fmle-") + c.format);
    const std::string profile =
        Profile(c.format, c.audio, c.rates, c.sizes, "<file><path>" + Backslashed(c.path) + "</path></file>");
    int code = -1;
    std::string said;
    // Encoder returns only when the program ends, and the devices must be fed and ended meanwhile,
    // so it needs a thread of its own. `said` and `code` belong to that thread until join.
    std::thread encoder([&] { said = Encoder("/p '" + profile + "'", &code); });
    // EXPECT and not ASSERT: a fatal failure would leave the function with the thread unjoined,
    // and destroying a joinable std::thread ends the process.
    EXPECT_TRUE(corvane::test::Eventually([&] { return devices.Readers() == 2; }));
    devices.Push(Bars(), kFrames);
    devices.End();
    encoder.join();
    EXPECT_EQ(0, code) << said;
    for (const Stream& s : c.streams) {
      SCOPED_TRACE(s.file);
      EXPECT_EQ(std::string(s.codec) + "," + std::to_string(s.width) + "," + std::to_string(s.height) + "," +
                    std::to_string(kFrames),
                Probe(s.file, "v", "stream=codec_name,width,height,nb_read_frames"));
      EXPECT_EQ(c.audioStream, Probe(s.file, "a", "stream=codec_name,sample_rate,channels"));
      EXPECT_GT(PsnrMin(s.file, s.width, s.height), 30.0);
    }
  }
}

// A capture of interlaced pictures is coded field by field, in the capture's field order, unless
// the profile deinterlaces it.
TEST_F(FmleCmdTest, AnInterlacedCaptureIsCodedInItsFieldOrder) {
  // "tt" is ffprobe's word for pictures with the top field coded and shown first. The count stays
  // 25, as two fields still make one picture.
  const struct {
    const char* name;
    eVxInterlace interlace;
    const char* fieldOrder;
  } cases[] = {{"top first", eVxI_Field1First, "tt"}, {"progressive", eVxI_Progressive, "progressive"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Devices devices(std::string("fmle-scan-") + std::to_string(c.interlace));
    const std::string file = std::string("scan") + std::to_string(c.interlace) + ".f4v";
    const std::string profile = Profile("H.264", "MP3", "800;", "320x180;", "<file><path>" + Backslashed(file) + "</path></file>");
    int code = -1;
    std::string said;
    std::thread encoder([&] { said = Encoder("/p '" + profile + "'", &code); });
    EXPECT_TRUE(corvane::test::Eventually([&] { return devices.Readers() == 2; }));
    devices.Push(Bars(), kFrames, c.interlace);
    devices.End();
    encoder.join();
    EXPECT_EQ(0, code) << said;
    EXPECT_EQ(std::string(c.fieldOrder) + "," + std::to_string(kFrames), Probe(file, "v", "stream=field_order,nb_read_frames"));
  }
}

// The sound device sends nothing at first (a source without sound yet) or never: the encoder does
// not wait for it; the sound track has silence until the sound comes, then the sound in step.
TEST_F(FmleCmdTest, SoundThatComesLateOrNeverLeavesTheSoundTrackInStepWithThePicturesRealClock) {
  const struct {
    const char* name;
    // Both rows add up to 25 pictures, one second. With 10 silent ones the tone starts at 10 / 25
    // = 0.4 s.
    int silent, sounding;  // pictures pushed without and then with their sound
  } cases[] = {{"later", 10, 15}, {"never", 25, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Devices devices(std::string("fmle-late-") + c.name);
    const std::string file = std::string("late-") + c.name + ".f4v";
    const std::string profile = Profile("H.264", "MP3", "800;", "320x180;", "<file><path>" + Backslashed(file) + "</path></file>");
    int code = -1;
    std::string said;
    std::thread encoder([&] { said = Encoder("/p '" + profile + "'", &code); });
    EXPECT_TRUE(corvane::test::Eventually([&] { return devices.Readers() == 2; }));
    // Paced about as a source sends, a picture (and its sound) at a time.
    for (int n = 0; n < c.silent + c.sounding; ++n) {
      devices.Push(Bars(), 1, eVxI_Default, n >= c.silent);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    devices.End();
    encoder.join();
    EXPECT_EQ(0, code) << said;
    const double pictures = (c.silent + c.sounding) / 25.0, silent = c.silent / 25.0;
    EXPECT_EQ("mp3,44100,2", Probe(file, "a", "stream=codec_name,sample_rate,channels"));
    EXPECT_NEAR(pictures, std::atof(Probe(file, "a", "stream=duration").c_str()), 0.1);
    EXPECT_LT(Level(file, 0, silent - 0.1), -60.0) << "silence while no sound comes";
    if (c.sounding) {
      // For "later" this listens from 0.3 to 0.39 s, right before the tone is due at 0.4 s. The
      // check after it begins at 0.45 s, so the onset itself is left out.
      EXPECT_LT(Level(file, silent - 0.1, silent - 0.01), -60.0) << "no sound before its pictures";
      EXPECT_GT(Level(file, silent + 0.05, pictures - 0.1), -30.0) << "the sound with its pictures";
    }
  }
}

TEST_F(FmleCmdTest, EachStreamGoesToTheServerUnderItsNumberedNameWithTheCredentialsInTheUrl) {
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Dir() / "nginx"));
  Devices devices("fmle-rtmp");
  const std::string url = server.Url("");
  // The stream name x%i is numbered like a file name, giving x1 and x2, each with its own rate and
  // size. The credentials reach the encoder through /ap, not through the profile.
  const std::string profile =
      Profile("H.264", "MP3", "800;400;", "320x180;160x90;",
              "<rtmp><url>" + url.substr(0, url.size() - 1) + "</url><backup_url/><stream>x%i</stream></rtmp>");
  int code = -1;
  std::string said;
  std::thread encoder([&] { said = Encoder("/p '" + profile + "' /ap user:secret", &code); });
  EXPECT_TRUE(corvane::test::Eventually([&] { return devices.Readers() == 2; }));
  devices.Push(Bars(), kFrames);
  devices.End();
  encoder.join();
  EXPECT_EQ(0, code) << said;
  const struct {
    const char* stream;
    const char* video;
  } streams[] = {{"x1", "h264,320,180"}, {"x2", "h264,160,90"}};
  for (const auto& s : streams) {
    std::string got;
    EXPECT_TRUE(server.RecordingShows(s.stream, "v", "stream=codec_name,width,height", s.video, &got)) << got;
    EXPECT_TRUE(server.RecordingShows(s.stream, "a", "stream=codec_name,sample_rate,channels", "mp3,44100,2", &got))
        << got;
  }
}

TEST_F(FmleCmdTest, StopByUidEndsTheRunningEncoderWithACompleteFile) {
  Devices devices("fmle-stop");
  const std::string path = Backslashed("stopped.f4v");
  const std::string profile = Profile("H.264", "MP3", "500;", "320x180;", "<file><path>" + path + "</path></file>");
  int code = -1;
  std::thread encoder([&] { Encoder("/p '" + profile + "'", &code); });
  EXPECT_TRUE(corvane::test::Eventually([&] { return devices.Readers() == 2; }));
  // The devices stay open after these 5 pictures, so it is /s and not the end of the capture that
  // finishes the encoder.
  devices.Push(Bars(), 5);
  // The encoder notes itself once its outputs are open; "/s" with its file path stops it.
  int stopped = -1;
  EXPECT_TRUE(corvane::test::Eventually([&] {
    Encoder("/s '" + path + "'", &stopped);
    return stopped == 0;
  }));
  encoder.join();
  EXPECT_EQ(0, code);
  // Pictures are not counted here, since the stop may come before all 5 are coded.
  EXPECT_EQ("h264,320,180", Probe("stopped.f4v", "v", "stream=codec_name,width,height"));
  int again = -1;
  Encoder("/s '" + path + "'", &again);
  EXPECT_NE(0, again) << "nothing runs under that UID any more";
  devices.End();
}

TEST_F(FmleCmdTest, WhatCannotStartEndsAtOnceWithAFailure) {
  Devices devices("fmle-fail");
  const std::string file = "<file><path>" + Backslashed("never.f4v") + "</path></file>";
  const struct {
    const char* name;
    std::string args;
    const char* mode;  // CORVANE_FMLECMD_TEST
  } cases[] = {
      {"no such device", "/p '" + Profile("H.264", "MP3", "500;", "", file, "Nobody") + "'", ""},
      {"no profile file", "/p '" + (Dir() / "missing.xml").string() + "'", ""},
      {"a profile without output", "/p '" + Profile("H.264", "MP3", "500;", "", "") + "'", ""},
      {"the test mode that exits", "/p '" + Profile("H.264", "MP3", "500;", "", file) + "'", "exit"},
      {"an unknown option", "/x y", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The child process inherits this variable. It is set anew for each row, so "exit" holds for
    // its own row only.
    setenv("CORVANE_FMLECMD_TEST", c.mode, 1);
    int code = 0;
    // Called without a thread: an encoder that kept running would block the test here, so the
    // return itself shows that the program ended.
    const std::string said = Encoder(c.args, &code);
    EXPECT_NE(0, code) << said;
  }
  unsetenv("CORVANE_FMLECMD_TEST");
  // The rows that name an output all name this file, so one look after the loop covers them.
  EXPECT_FALSE(std::filesystem::exists(Dir() / "never.f4v"));
  devices.End();
}

}  // namespace

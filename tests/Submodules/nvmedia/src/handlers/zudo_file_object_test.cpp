// The bridge handlers meeting an older file object: a pipeline's decoded frames published by
// "zudo_renderer" and played by a file object on "ts://<name>", and a file object playing a clip
// under its name read by "zudo_source"; pictures and sound against ffmpeg's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "HandlerAvTestKit.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"
#include "com/refcounted.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/utilities/events_notificator_impl.h"

namespace nvkit::testing {
namespace {

using test::ClipPackets;

// One second in units of 100 ns.
constexpr int64_t kSecond = 10000000;

// A uyvy422 clip with PCM sound made by ffmpeg.
std::string UyvyClip(const std::string& name, const std::string& size, const std::string& seconds) {
  // Raw pictures and PCM lose nothing, so hashes and bytes can be compared exactly. At 0.4 seconds
  // the clip has 10 pictures and 19200 stereo samples of 4 bytes, 76800 bytes of sound.
  return av_lib::test::ClipMake(name, "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" + seconds +
                                          " -f lavfi -i sine=sample_rate=48000:duration=" + seconds +
                                          " -ac 2 -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le");
}

// The hash is the last field of a line and follows a comma and a blank, hence the step of two past
// the last comma: "0, 0, 0, 1, 28800, ab12" gives "ab12".
std::vector<std::string> FfmpegPictureMd5s(const std::string& clip) {
  std::vector<std::string> md5s;
  for (const auto& line :
       av_lib::test::LinesOfStream(av_lib::test::FramemdLines("-i '" + clip + "' -map 0:v -pix_fmt uyvy422"), '0'))
    md5s.push_back(line.substr(line.rfind(',') + 2));
  return md5s;
}

// The output format equals the clip's own 16-bit PCM, so these are the stored samples unchanged.
std::string FfmpegSound(const std::string& clip) {
  std::string pcm;
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip + "' -map 0:a -f s16le -", &pcm));
  return pcm;
}

// MD5 of the packed picture rows of a UYVY frame-level frame, "" without a picture.
std::string QvPictureMd5(IQvFrame* frame) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  QV_VID_PTR planes{};
  // A frame that carries only sound has no width and ends here with the empty text, which Output
  // takes as no picture.
  if (props.vidProps.nWidth <= 0 || FAILED(frame->QvVideoGetBytesEx(&planes)) || !planes.lpVideoPlanes[0]) return {};
  av_lib::test::Md5 md5;
  const auto* rows = reinterpret_cast<const uint8_t*>(planes.lpVideoPlanes[0]);
  // The height may carry a sign, so only its size counts the rows. Hashing width * 2 bytes of each
  // row leaves out padding, as in ffmpeg's packed pictures: 3840 bytes for a width of 1920.
  for (LONG y = 0; y < std::abs(props.vidProps.nHeight); ++y)
    md5.Add(rows + y * planes.cbVideoRowBytes[0], size_t(props.vidProps.nWidth) * 2);
  return md5.Hex();
}

// The file object's output: the pictures' MD5s and the sound of every frame, in order.
class Output final : public CRefCounted<Output, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    // An object that is no frame is accepted and ignored, so it does not look like a receiver
    // failure to the file object.
    if (!f) return S_OK;
    LONG bytes = 0;
    LONGLONG audio = 0;
    f->QvAudioGetBytes(&bytes, &audio);
    std::lock_guard lock(mutex);
    // Picture and sound are noted separately, as one frame may bring both or just one of them.
    if (std::string md5 = QvPictureMd5(f); !md5.empty()) md5s.push_back(md5);
    if (bytes > 0 && audio) sound.append(reinterpret_cast<const char*>(audio), size_t(bytes));
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  // Takes the lock itself, so a test can poll it while frames are still arriving.
  size_t Pictures() {
    std::lock_guard lock(mutex);
    return md5s.size();
  }
  std::mutex mutex;
  std::vector<std::string> md5s;
  std::string sound;
};

// The condition is asked once more after the loop and that answer is returned, so it must stay
// true once met and bear being called repeatedly. The default of 20000 ms allows 4000 pauses of 5
// ms.
template <class F>
bool WaitFor(F done, int ms = 20000) {
  for (int i = 0; i < ms / 5 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// A file object of the file module, unpaced unless asked.
CComPtr<IVxFile> FileObject(bool paced) {
  CComPtr<IVxFile> file;
  if (FAILED(file.CoCreateInstance(CLSID_VxFile))) return nullptr;
  CComQIPtr<IVxProps> props(file);
  for (const auto& [key, value] : {std::pair{u"internal_receiver", u"0"}, {u"active_frc", u"0"},
                                   {u"rate_control", paced ? u"1" : u"0"}, {u"object::external_access", u"true"}})
    props->PropsSet(CComBSTR(key), CComBSTR(value));
  return file;
}

// A time without a base is already in units of 100 ns. Otherwise the multiplication comes before
// the division to keep precision: ts 3 at a base of 1/25 gives 3 * 10000000 / 25 = 1200000, or 120
// ms.
int64_t Start100ns(const IMediaUnit& unit) {
  const NvTime* t = unit.TimeGet();
  if (!t->base) return t->ts;
  return t->ts * kSecond * t->base->num / t->base->den;
}

// The clip's decoded frames of both streams, by start time.
std::vector<std::shared_ptr<const IMediaUnit>> Decoded(const std::string& path) {
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  // Each stream gets its own reader and decoder, so the second pass starts again at the beginning
  // of the clip.
  for (int index : {0, 1}) {
    ClipPackets clip(path);
    auto decoder = HandlersFactoryGet()->CreateByType("av_decoder", "dec", nullptr, {}).Value();
    decoder->Init({}, nullptr, {clip.streams[index]});
    for (auto& unit : test::PutAll(*decoder, clip, index))
      if (!test::Flagged(*unit, NvMediaFlags::kEndOfStream)) units.push_back(unit);
  }
  // Stream 0 was added first and the sort is stable, so a picture stays ahead of sound that starts
  // at the same time.
  std::stable_sort(units.begin(), units.end(), [](const auto& a, const auto& b) { return Start100ns(*a) < Start100ns(*b); });
  return units;
}

TEST(ZudoFileObject, ARendererPlaysInAFileObjectAsFfmpegDecodes) {
  const std::string clip = UyvyClip("zudo_fo_1080.nut", "1920x1080", "0.4");
  const auto units = Decoded(clip);
  ASSERT_FALSE(units.empty());
  auto renderer = HandlersFactoryGet()->CreateByType("zudo_renderer", "out", nullptr, {}).Value();
  auto props = NodeFactoryCreate(1, "props");
  // With the packer on, the last picture could be held back waiting for more sound, and all ten
  // are expected here.
  props->ValueSet(NvKey("qvpacker.enabled"), NvValue(false));
  ASSERT_TRUE(renderer->Init(std::string("ts://fw_out"), props, {}));

  CComPtr<IVxFile> file = FileObject(false);
  ASSERT_TRUE(file);
  CComQIPtr<IVxProps>(file)->PropsSet(CComBSTR(u"rate_control"), CComBSTR(u"1"));  // the link pushes
  CComPtr<Output> output = Output::Make();
  INT sending = 0;
  // The receiver is attached before play starts, so that it gets the first picture too.
  ASSERT_EQ(S_OK, CComQIPtr<IVxSender_I>(file)->SenderChannelAdd(output, CComBSTR(u"out"), nullptr, &sending));
  ASSERT_EQ(S_OK, file->FileNameSet(CComBSTR(u"ts://fw_out"), nullptr));
  ASSERT_EQ(S_OK, file->FilePlayStart());
  for (const auto& unit : units) ASSERT_EQ(renderer->MediaPut(unit, nullptr), std::error_code());
  const std::vector<std::string> expected = FfmpegPictureMd5s(clip);
  ASSERT_EQ(expected.size(), 10u);
  // A successful MediaPut does not mean the file object has already passed the frame on, so the
  // test waits for the pictures before closing either side.
  EXPECT_TRUE(WaitFor([&] { return output->Pictures() >= expected.size(); }));
  renderer->Close();
  CComQIPtr<IVxObject>(file)->ObjectClose();
  // Locked only after ObjectClose: MediaReceive needs the same mutex, and a close that waited for
  // a running delivery would otherwise hang.
  std::lock_guard lock(output->mutex);
  EXPECT_EQ(output->md5s, expected);
  const std::string pcm = FfmpegSound(clip);
  // The sizes are compared on their own for a readable failure; the bytes go through EXPECT_TRUE
  // so that a mismatch does not print the raw sound.
  EXPECT_EQ(output->sound.size(), pcm.size());
  EXPECT_TRUE(output->sound == pcm);
}

TEST(ZudoFileObject, ASourceReadsAFileObjectPlayingUnderItsName) {
  const std::string clip = UyvyClip("zudo_fo_clipA.nut", "160x90", "0.4");
  // Paced, so pictures come about 40 ms apart and the reading loop below can keep up with them.
  CComPtr<IVxFile> file = FileObject(true);
  ASSERT_TRUE(file);
  CComQIPtr<IVxObject> object(file);
  ASSERT_EQ(S_OK, object->ObjectNameSet(CComBSTR(u"clipA")));
  // Widens the path byte by byte, which is right only for plain ASCII paths.
  ASSERT_EQ(S_OK, file->FileNameSet(CComBSTR(std::u16string(clip.begin(), clip.end()).c_str()), nullptr));
  ASSERT_EQ(S_OK, object->ObjectStart(nullptr));

  auto source = HandlersFactoryGet()->CreateByType("zudo_source", "in", nullptr, {}).Value();
  ASSERT_TRUE(source->Init(std::string("ts://clipA"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return source->HandlerStateGet() == State::Ready; }, 5000));
  // Play starts only once the source is Ready, or the first pictures could pass before anyone
  // reads them.
  ASSERT_EQ(S_OK, file->FilePlayStart());

  std::vector<std::string> md5s;
  std::string sound;
  // Adds a unit to md5s or to sound and returns true for a picture, which tells the loop that its
  // sound is still to be read.
  const auto give = [&](const std::shared_ptr<const IMediaUnit>& unit) {
    auto frame = QueryConstPtr<IMediaFrame>(unit);
    if (frame->FormatGet()->VideoConst()) {
      const NvVideoFormat* video = frame->FormatGet()->VideoConst();
      const auto planes = frame->VideoPlanesGet();
      av_lib::test::Md5 md5;
      for (int y = 0; y < video->height; ++y) md5.Add(planes[0].data + y * planes[0].linesize, size_t(video->width) * 2);
      md5s.push_back(md5.Hex());
      return true;
    }
    for (const auto& plane : frame->AudioPlanesGet()) sound.append(reinterpret_cast<const char*>(plane.data), plane.size);
    return false;
  };
  // Ends at ten pictures or after 200 tries; a timeout uses up a try, so a file object that stays
  // silent cannot keep the loop going.
  for (int tries = 0; md5s.size() < 10 && tries < 200; ++tries) {
    auto got = source->MediaGet(std::nullopt, nullptr);
    if (!got.HasValue() || !got.Value()) {
      // A timeout only means that no frame has come yet. Any other error, or an empty result
      // without one, is reported and ends the reading.
      if (got.Error() == make_error_code(NvError::Timeout)) continue;
      ADD_FAILURE() << "read " << md5s.size() << ": " << ErrorText(got.Error());
      break;
    }
    // Each read gives the picture first and its sound on the next call.
    if (give(got.Value())) {
      // Read within the same pass, so the sound of the tenth picture is collected before the loop
      // condition stops the reading.
      auto audio = source->MediaGet(std::nullopt, nullptr);
      ASSERT_TRUE(audio.HasValue() && audio.Value());
      EXPECT_FALSE(give(audio.Value()));
    }
  }
  source->Close();
  object->ObjectClose();
  EXPECT_EQ(md5s, FfmpegPictureMd5s(clip));
  const std::string pcm = FfmpegSound(clip);
  EXPECT_EQ(sound.size(), pcm.size());
  EXPECT_TRUE(sound == pcm);
}

}  // namespace
}  // namespace nvkit::testing

// A composition on a playlist, tried as a new user would: the playlist of its module plays two
// ffmpeg clips of the flat-colour picture (TitlesCheck.h) with the generator of its module in its
// plug-ins, and a "cg" command at a time in the first clip loads a configuration document and
// displays its composition for a show time. The received frames carry the title (pango's
// outlines filled by cairo) from the command's time on, across the join, and lose it after the
// show time.
#include <atomic>
#include <fstream>
#include <mutex>

#include "TitlesCheck.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "win/utf.h"

namespace {

using namespace cgtitles;

constexpr int kFirstFrames = 20, kSecondFrames = 40;
constexpr double kCommandTime = 0.4, kShowTime = 1.0;
constexpr size_t kCommandFrame = 10, kShowFrames = 25;  // at 25 frames per second
// Frames the composition may stay after its show time: its exit runs on the generator's task
// thread while the playlist, without rate control, goes on at full speed.
constexpr size_t kExitSlack = 12;

// Per frame received: whether it is the clip's picture as it is, and how it holds against the
// titled reference.
struct Seen {
  bool bare = false;
  Comparison titled;
};

class Frames : public CRefCounted<Frames, IVxReceiver_I> {
 public:
  Frames(const Format& format, const Pictures& pictures) : format_(format), pictures_(pictures) {}
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    const std::vector<uint8_t> bytes = Bytes(frame);
    Seen seen;
    if (bytes.size() == pictures_.clip.size()) {
      seen.bare = bytes == pictures_.clip;
      seen.titled = Compare(format_, bytes, pictures_);
    }
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<Seen> Taken() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  const Format& format_;
  const Pictures& pictures_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The end of the list.
class ListEnd : public CRefCounted<ListEnd, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR, IUnknown*) override {
    if (name && std::u16string(name) == u"EOL") ended = true;
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  std::atomic<bool> ended{false};
};

class CharGenPlaylistTitlesTest : public corvane::test::PrivateEnvTest {
 protected:
  // The configuration document: a composition "lower" of the one title, shown when displayed.
  std::u16string Configuration() {
    const std::string path = (Dir() / "show.zr-cgc").string();
    std::ofstream(path) << "<zr-chargen><cg-compositions><cg-composition name='lower'><cg-items>"
                           "<cg-item id='title'><cg-props pos-x='"
                        << kX << "' pos-y='" << kY
                        << "' show='yes'/><text face='DejaVu Sans' font-size='" << int(kPoints)
                        << "' color='White' smooth='0'>" << kText
                        << "</text></cg-item></cg-items></cg-composition></cg-compositions></zr-chargen>\n";
    return std::u16string(path.begin(), path.end());
  }
  // The generator of its module, drawing on each frame as it passes.
  static CComPtr<IUnknown> Generator() {
    CComPtr<IUnknown> cg;
    EXPECT_HR(S_OK, cg.CoCreateInstance(CLSID_CoZrCharGen));
    if (CComQIPtr<IZrProperties> props{cg}) {
      props->SetZrProps(CComBSTR(u"Overlay.Thread"), CComBSTR(u"0"));
      props->SetZrProps(CComBSTR(u"ExtraBuffer.Mode"), CComBSTR(u"0"));
    }
    return cg;
  }
};

TEST_F(CharGenPlaylistTitlesTest, ACommandShowsTheCompositionOnTheListsFramesForItsShowTime) {
  const Format& f = kFormats[0];
  const Pictures pictures = PicturesOf(Dir(), f);
  const std::u16string first = ClipOf(Dir(), f, pictures.clip, kFirstFrames, "first.nut");
  const std::u16string second = ClipOf(Dir(), f, pictures.clip, kSecondFrames, "second.nut");

  CComPtr<IVxPlaylist> playlist;
  ASSERT_HR(S_OK, playlist.CoCreateInstance(CLSID_VxPlaylist));
  CComQIPtr<IVxProps> props(playlist);
  for (const auto& [key, value] : {std::pair{u"rate_control", u"0"}, {u"active_frc", u"0"}, {u"loop", u"false"}})
    ASSERT_HR(S_OK, props->PropsSet(CComBSTR(key), CComBSTR(value)));
  const CComPtr<IUnknown> cg = Generator();
  ASSERT_TRUE(cg);
  ASSERT_HR(S_OK, CComQIPtr<IVxPlugins>(playlist)->PluginsAdd(cg, 0));
  CComPtr<ListEnd> end = ListEnd::Make();
  ASSERT_HR(S_OK, CComQIPtr<IVxObject>(playlist)->ObjectCallbackSet(end, 0));
  CComPtr<Frames> output = Frames::Make(f, pictures);
  INT sending = 0;
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(playlist)->SenderChannelAdd(output, CComBSTR(u"out"), CComBSTR(u"rate_control=0"),
                                                                     &sending));

  CComPtr<IVxItem> item;
  LONG index = -1;  // each item at the end
  ASSERT_HR(S_OK, playlist->PlaylistAdd(nullptr, CComBSTR(first.c_str()), nullptr, &index, &item));
  const std::u16string command = u"load='" + Configuration() + u"' display=lower cg-time-show=" +
                                 corvane::win::ToUtf16(std::to_string(kShowTime));
  ASSERT_HR(S_OK, CComQIPtr<IVxBreaks>(item)->BreaksCommandAdd(kCommandTime, CComBSTR(u"cg"), CComBSTR(command.c_str()),
                                                               nullptr, nullptr));
  index = -1;
  ASSERT_HR(S_OK, playlist->PlaylistAdd(nullptr, CComBSTR(second.c_str()), nullptr, &index, nullptr));

  ASSERT_HR(S_OK, CComQIPtr<IVxObject>(playlist)->ObjectStart(nullptr));
  ASSERT_HR(S_OK, CComQIPtr<IVxFile>(playlist)->FilePlayStart());
  bool ended = false;
  for (int i = 0; i < 6 && !ended; ++i) ended = corvane::test::Eventually([&] { return end->ended.load(); });
  ASSERT_TRUE(ended) << output->Taken().size() << " frames received";
  CComQIPtr<IVxObject>(playlist)->ObjectClose();

  const std::vector<Seen> seen = output->Taken();
  ASSERT_EQ(size_t(kFirstFrames + kSecondFrames), seen.size());
  const auto titled = [&](size_t n) {
    const Comparison& c = seen[n].titled;
    return c.outsideDiffers == 0 && c.luma >= 35.0 && c.chroma >= 35.0;
  };
  // The command runs once the frame its time falls in has left: the title comes with the next one,
  // stays over the join for the show time and goes.
  const size_t shown = kCommandFrame + 1;
  for (size_t n = 0; n < shown; ++n) EXPECT_TRUE(seen[n].bare) << "frame " << n << " up to the command";
  for (size_t n = shown; n < shown + kShowFrames; ++n)
    EXPECT_TRUE(titled(n)) << "frame " << n << " in the show time: PSNR " << seen[n].titled.luma << " / "
                           << seen[n].titled.chroma << " dB, " << seen[n].titled.outsideDiffers
                           << " bytes outside the title differ";
  size_t gone = shown + kShowFrames;
  while (gone < seen.size() && !seen[gone].bare) {
    EXPECT_TRUE(titled(gone)) << "frame " << gone << " is the title's or the clip's";
    ++gone;
  }
  EXPECT_LE(gone, shown + kShowFrames + kExitSlack) << "the title went after its show time";
  for (size_t n = gone; n < seen.size(); ++n) EXPECT_TRUE(seen[n].bare) << "frame " << n << " after the exit";
}

}  // namespace

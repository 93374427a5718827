// Titles on a file object, checked from outside (TitlesCheck.h): the file object of its module
// plays a three-frame clip of the flat-colour picture made by ffmpeg, with the generator in its
// plug-ins or with the generator's IQvProcess::ProcessFrame run on each frame it sends; with and
// without the overlay worker (which gives each frame the titles rendered for the one before).
#include <condition_variable>
#include <mutex>

#include "TitlesCheck.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"

namespace {

using namespace cgtitles;

constexpr int kFrames = 3;

enum class Road { Plugin, ProcessFrame };

// The file object's output: keeps the pictures of the frames it gets (after running them through
// the generator on the ProcessFrame road) and, with the worker, holds each frame until the
// rendering for the next one is there, so that every frame after the first has its titles.
class TitledFrames : public CRefCounted<TitledFrames, IVxReceiver_I> {
 public:
  TitledFrames(CCoCharGen* cg, Road road, bool worker) : cg_(cg), road_(road), worker_(worker) {}
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    Got got;
    if (road_ == Road::ProcessFrame) {
      CComQIPtr<IQvProcess> processor(cg_->GetUnknown());
      CComPtr<IQvFrame> out;
      LONG rest = -1;
      got.processed = processor->ProcessFrame(CComQIPtr<IQvFrame>(frame), &out, &rest, nullptr);
    }
    CComQIPtr<IVxFrame_I> vx(frame);
    VX_AV_PROPS props{};
    if (vx) vx->FrameAVPropsGet(&props);
    got.fcc = props.vidProps.fccType;
    got.bytes = Bytes(frame);
    got.rendered = !worker_ || corvane::test::Eventually([&] { return cg_->OverlayRendered(); });
    std::lock_guard lock(mutex_);
    got_.push_back(std::move(got));
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override {
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }

  struct Got {
    HRESULT processed = S_OK;
    DWORD fcc = 0;
    std::vector<uint8_t> bytes;
    bool rendered = false;
  };
  bool WaitEnd() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_; });
  }
  std::vector<Got> Frames() {
    std::lock_guard lock(mutex_);
    return std::move(got_);
  }

 private:
  CCoCharGen* cg_;
  const Road road_;
  const bool worker_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Got> got_;
  bool ended_ = false;
};

class CharGenFileTitlesTest : public corvane::test::PrivateEnvTest {
 protected:
  // Plays the clip through a file object of the module, in the format asked, to its end.
  std::vector<TitledFrames::Got> Play(const Format& f, const std::u16string& clip, CCoCharGen* cg, Road road,
                                      bool worker) {
    CComPtr<IVxFile> file;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_VxFile, nullptr, CLSCTX_INPROC_SERVER, IID_IVxFile,
                                     reinterpret_cast<void**>(&file)));
    if (!file) return {};
    CComQIPtr<IVxProps> props(file);
    for (const auto& [key, value] : {std::pair{u"internal_receiver", u"0"}, {u"rate_control", u"0"}, {u"active_frc", u"0"}})
      EXPECT_HR(S_OK, props->PropsSet(CComBSTR(key), CComBSTR(value)));
    VX_VID_PROPS convert{};
    convert.fccType = f.fcc;
    convert.nWidth = W;
    convert.nHeight = f.pixFmt ? H : -H;
    EXPECT_HR(S_OK, CComQIPtr<IVxFormat>(file)->FormatVideoSet(eVxFT_Convert, &convert));
    if (road == Road::Plugin) {
      EXPECT_HR(S_OK, CComQIPtr<IVxPlugins>(file)->PluginsAdd(cg->GetUnknown(), 0));
    }
    CComPtr<TitledFrames> output = TitledFrames::Make(cg, road, worker);
    INT sending = 0;
    EXPECT_HR(S_OK, CComQIPtr<IVxSender_I>(file)->SenderChannelAdd(output, CComBSTR(u"out"), nullptr, &sending));
    EXPECT_HR(S_OK, file->FileNameSet(CComBSTR(clip.c_str()), nullptr));
    EXPECT_HR(S_OK, file->FilePlayStart());
    EXPECT_TRUE(output->WaitEnd());
    CComQIPtr<IVxObject>(file)->ObjectClose();
    return output->Frames();
  }
};

TEST_F(CharGenFileTitlesTest, TitlesOnTheFileObjectsFramesMatchPangoOverTheClip) {
  for (const Format& f : kFormats) {
    const Pictures pictures = PicturesOf(Dir(), f);
    const std::u16string clip = ClipOf(Dir(), f, pictures.clip, kFrames, std::string(f.name) + ".nut");
    for (const Road road : {Road::Plugin, Road::ProcessFrame})
      for (const bool worker : {false, true}) {
        SCOPED_TRACE(std::string(f.name) + (worker ? " with the worker" : " in place") +
                     (road == Road::Plugin ? " as the file object's plug-in" : " through ProcessFrame"));
        const CComPtr<CComObject<CCoCharGen>> cg = MakeGenerator(worker);
        ASSERT_TRUE(cg);
        const std::vector<TitledFrames::Got> frames = Play(f, clip, cg, road, worker);
        ASSERT_EQ(size_t(kFrames), frames.size());
        for (size_t n = 0; n < frames.size(); ++n) {
          SCOPED_TRACE("frame " + std::to_string(n));
          EXPECT_HR(S_OK, frames[n].processed);
          EXPECT_EQ(DWORD(f.fcc), frames[n].fcc);
          EXPECT_TRUE(frames[n].rendered);
          if (worker && n == 0) {
            EXPECT_EQ(pictures.clip, frames[n].bytes) << "the first frame has no titles yet";
            continue;
          }
          Check(f, frames[n].bytes, pictures);
        }
      }
  }
}

}  // namespace

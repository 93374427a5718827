// The composer's picture against ffmpeg's composition of the same frames: a 1280 x 720 scene of
// two 640 x 360 clips side by side, a grey block at alpha 0.5 over both, a third clip at half size
// and a picture masked by a grey ramp, read back as UYVY and compared region by region (PSNR),
// without video mipmaps and with them.
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ComposerTest.h"
#include "SmallFrames.h"

namespace {
using namespace composer_test;

constexpr int kW = 1280, kH = 720;

// Keeps the newest output picture.
class LastPicture : public CRefCounted<LastPicture, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    LONG bytes = 0;
    LONGLONG video = 0;
    if (!f || FAILED(f->QvVideoGetBytes(&bytes, &video)) || !video || bytes < kW * kH * 2) return S_OK;
    const BYTE* p = reinterpret_cast<const BYTE*>(video);
    std::lock_guard lock(m_lock);
    m_picture.assign(p, p + kW * kH * 2);
    ++m_count;
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  size_t Count() {
    std::lock_guard lock(m_lock);
    return m_count;
  }
  std::vector<BYTE> Picture() {
    std::lock_guard lock(m_lock);
    return m_picture;
  }

 private:
  std::mutex m_lock;
  std::vector<BYTE> m_picture;
  size_t m_count = 0;
};

struct Region {
  const char* name;
  int x, y, w, h;
  double minDb;
};

// PSNR of the UYVY bytes of a region (x and w even).
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b, const Region& r) {
  double sum = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int i = r.x * 2; i < (r.x + r.w) * 2; ++i) {
      const double d = static_cast<double>(a[static_cast<size_t>(y * kW * 2 + i)]) - b[static_cast<size_t>(y * kW * 2 + i)];
      sum += d * d;
    }
  const double mse = sum / (r.w * 2.0 * r.h);
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class ComposerCompareTest : public ComposerTest {
 protected:
  void SetUp() override {
    ComposerTest::SetUp();
    const std::string dir = Dir().string();
    const auto make = [&](const std::string& args) {
      ASSERT_TRUE(corvane::test::RunCommand("cd '" + dir + "' && ffmpeg -nostdin -v error -y " + args));
    };
    // Still clips of a few frames, lossless, in the 4:2:2 the output has.
    const std::pair<const char*, const char*> clips[] = {
        {"a", "testsrc2=s=640x360"}, {"b", "smptehdbars=s=640x360"}, {"c", "testsrc=s=640x360"}};
    for (const auto& [name, source] : clips)
      make(std::string("-f lavfi -i ") + source + " -frames:v 1 " + name + ".png && ffmpeg -nostdin -v error -y -loop 1"
           " -r 25 -i " + name + ".png -frames:v 5 -pix_fmt yuv422p -c:v ffv1 " + name + ".mkv");
    make("-f lavfi -i rgbtestsrc=s=320x180 -frames:v 1 pic.png");
    make("-f lavfi -i nullsrc=s=320x180 -vf \"geq=lum='X*255/319':cb=128:cr=128,format=gray\" -frames:v 1 mask.png");
    make("-i a.mkv -i b.mkv -i c.mkv -i pic.png -i mask.png -filter_complex \""
         "color=c=black:s=1280x720,format=yuv422p[bg];[bg][0:v]overlay=0:0:format=yuv422[t1];"
         "[t1][1:v]overlay=640:0:format=yuv422[t2];"
         "color=c=0xA0A0A0@0.5:s=640x180,format=yuva422p[blk];[t2][blk]overlay=320:180:format=yuv422[t3];"
         "[2:v]scale=320:180:flags=area[c];[t3][c]overlay=160:450:format=yuv422[t4];"
         "[3:v]format=yuv422p[p];[4:v]format=gray[m];[p][m]alphamerge[pm];"
         "[t4][pm]overlay=800:450:format=yuv422,format=uyvy422\" -frames:v 1 -f rawvideo ref.uyvy");
    std::ifstream in(Dir() / "ref.uyvy", std::ios::binary);
    m_reference.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_EQ(static_cast<size_t>(kW * kH * 2), m_reference.size());
  }

  // The scene drawn by a composer with "opengl.mipmap_video" as given, once every input shows.
  std::vector<BYTE> Composed(bool mipmaps) {
    RegistryDword(u"opengl.download_steps", 0);
    RegistryText(u"opengl.mipmap_video", mipmaps ? u"true" : u"false");
    const auto composer = Make();
    VX_VID_PROPS video = SmallProps(eVxI_Progressive, kW, kH);
    EXPECT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
    std::vector<CComPtr<IVxItem>> items;
    for (const char* name : {"a", "b", "c"}) {
      const std::u16string path = (Dir() / (std::string(name) + ".mkv")).u16string();
      CComPtr<IVxItem> item;
      EXPECT_HR(S_OK, composer->StreamsAdd(CComBSTR(std::u16string(1, static_cast<char16_t>(name[0])).c_str()), nullptr,
                                           CComBSTR(path.c_str()), nullptr, &item.p, 0.0));
      items.push_back(item);
    }
    const std::u16string folder = Dir().u16string() + u"/";
    const std::u16string scene =
        u"<m_scene><foreground>"
        u"<video stream_id='a' pos='top-left' x='0' y='0' w='0.5' h='0.5'/>"
        u"<video stream_id='b' pos='top-left' x='0.5' y='0' w='0.5' h='0.5'/>"
        u"<block pos='top-left' x='0.25' y='0.25' w='0.5' h='0.25' border='0' bg_color='#A0A0A0' alpha='0.5'/>"
        u"<video stream_id='c' pos='top-left' x='0.125' y='0.625' w='0.25' h='0.25'/>"
        u"<img src='" + folder + u"pic.png' mask='" + folder + u"mask.png' pos='top-left' x='0.625' y='0.625'"
        u" w='0.25' h='0.25'/>"
        u"</foreground></m_scene>";
    CComBSTR id;
    EXPECT_HR(S_OK, composer->ScenesAdd(CComBSTR(scene.c_str()), &id.m_str, nullptr));
    EXPECT_HR(S_OK, composer->ScenesActiveSet(id, nullptr));
    CComPtr<LastPicture> last = LastPicture::Make();
    INT sending = 0;
    EXPECT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                        ->SenderChannelAdd(last, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
    EXPECT_HR(S_OK, composer->FilePlayStart());
    // Every clip uploaded and the masked picture in place (its middle no longer black), then a few
    // more frames for the last uploads to show.
    const auto ready = [&] {
      for (const auto& item : items)
        if (StreamOf(item).IsEmpty() || StreamOf(item).Peek()->Uploads() == 0) return false;
      const std::vector<BYTE> p = last->Picture();
      return !p.empty() && p[static_cast<size_t>((540 * kW + 960) * 2 + 1)] > 20;
    };
    bool shown = false;
    for (int i = 0; i < 3000 && !(shown = ready()); ++i) corvane::test::SleepMs(10);
    EXPECT_TRUE(shown) << "the inputs and the picture never showed";
    const size_t seen = last->Count();
    for (int i = 0; i < 3000 && last->Count() < seen + 3; ++i) corvane::test::SleepMs(10);
    std::vector<BYTE> picture = last->Picture();
    composer->ObjectClose();
    return picture;
  }

  std::vector<BYTE> m_reference;
};

const Region kRegions[] = {{"clips and block", 0, 0, 1280, 360, 35},
                           {"half-size clip", 160, 450, 320, 180, 30},
                           {"masked picture", 800, 450, 320, 180, 30},
                           {"black", 0, 360, 160, 360, 35}};

TEST_F(ComposerCompareTest, TheSceneMatchesFfmpegsComposition) {
  const std::vector<BYTE> plain = Composed(false);
  ASSERT_EQ(m_reference.size(), plain.size());
  for (const Region& r : kRegions) EXPECT_GE(Psnr(plain, m_reference, r), r.minDb) << r.name;
  // The default mipmapped video stays within 3 dB of the bounds (llvmpipe's anisotropic sampling
  // softens mipmapped textures even at their own size).
  const std::vector<BYTE> mipmapped = Composed(true);
  ASSERT_EQ(m_reference.size(), mipmapped.size());
  for (size_t i = 0; i < std::size(kRegions); ++i)
    EXPECT_GE(Psnr(mipmapped, m_reference, kRegions[i]), kRegions[i].minDb - 3) << kRegions[i].name;
}

}  // namespace

// An item around a real file object on a clip made by ffmpeg: its length is the clip's, its in
// and out points fall on the owner's frames, and a seek reaches the file.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CoVxFile.h"
#include "CoVxItem.h"
#include "ItemFakes.h"
#include "support/Support.h"

namespace {

using item_test::FakeContainer;

class ItemFileTest : public corvane::test::PrivateEnvTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(corvane::test::MakeTempDir("item"));
    ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                                          "-t 4 -pix_fmt yuv420p -c:v libx264 -g 25 '" + Clip() + "'"));
    std::string probed;
    ASSERT_TRUE(corvane::test::RunCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + Clip() + "'", &probed));
    duration_ = std::strtod(probed.c_str(), nullptr);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Clip() { return (*dir_ / "clip.mp4").string(); }

  static std::filesystem::path* dir_;
  static double duration_;
};
std::filesystem::path* ItemFileTest::dir_ = nullptr;
double ItemFileTest::duration_ = 0;

TEST_F(ItemFileTest, TheItemPlaysTheClipOnItsOwnersFrames) {
  ASSERT_NEAR(4.0, duration_, 0.05);
  CComObject<CCoVxFile>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
  CComPtr<IUnknown> file = made->GetUnknown();
  CComPtr<FakeContainer> owner = FakeContainer::Make(25.0);
  CCoVxItem* created = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(file, owner, &created));
  CComPtr<CCoVxItem> item;
  item.Attach(created);

  CComQIPtr<IVxProps>(file)->PropsSet(CComBSTR(u"internal_receiver"), CComBSTR(u"0"));
  const std::string clip = Clip();
  ASSERT_HR(S_OK, item->FileNameSet(CComBSTR(std::u16string(clip.begin(), clip.end()).c_str()), nullptr));
  // The start opens the file; the owner leaves it to the item, which then times it anew.
  ASSERT_HR(S_OK, item->FilePlayStart());
  ASSERT_EQ(1u, owner->calls.size());
  double playTime = 0;
  ASSERT_HR(S_OK, item->ItemPlayTimeGet(&playTime));
  EXPECT_NEAR(duration_, playTime, 1e-6);

  ASSERT_HR(S_OK, item->FileInOutSet(1.03, 2.99));
  ASSERT_HR(S_OK, item->ItemPlayTimeGet(&playTime));
  EXPECT_NEAR(2.00, playTime, 1e-9) << "1.00 to 3.00";

  item->FilePosSet(2.0, 0);
  double pos = 0;
  ASSERT_HR(S_OK, item->FilePosGet(&pos));
  EXPECT_EQ(2.0, pos);
  item->ObjectClose();
}

}  // namespace

// Item drawing on frames in memory and on frame objects.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::LogCapture;

class CharGenDrawTest : public CharGenSyncTest {
 protected:
  static constexpr LONG W = 64, H = 32;
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(W, H);
  }
  // An opaque rectangle of the colour, `w` x `h`, at (x, y).
  CGItem* AddRect(const char16_t* id, const char16_t* colour, LONG w, LONG h, double x, double y) {
    std::u16string desc = u"<cg-item><cg-props width='" + Num(w) + u"' height='" + Num(h) +
                          u"'/><graphics type='rect' color='" + colour + u"'/></cg-item>";
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc.c_str()), 0, 0, 0, 1, &name));
    CGItem* item = cg_->FindItem(id);
    if (item) item->m_cgProps.ptPos = {x, y};
    return item;
  }
  static std::u16string Num(LONG v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }
};

TEST_F(CharGenDrawTest, Debug) {
  CGItem* item = AddRect(u"red", u"Red", 6, 4, 10, 4);
  ASSERT_TRUE(item);
  const PIC_PROPS format{static_cast<DWORD>(eQvCC_UYVY), W, H, W};
  std::vector<uint8_t> frame(size_t(W) * H * 2, 0x80);
  EXPECT_HR(S_OK, item->OverlayItem_Complex(frame.data(), &format, &scratch_, nullptr, -1));
  for (LONG y = 3; y < 9; ++y) {
    for (LONG x = 8; x < 18; ++x) printf("%02x%02x ", frame[(y * W + x) * 2], frame[(y * W + x) * 2 + 1]);
    printf("\n");
  }
}

}  // namespace

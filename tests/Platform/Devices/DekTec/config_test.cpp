// How many cards the kit takes: every configured channel is listed by the routines' scan of 30
// descriptors, or the configuration is refused with the reason.
#include <string>

#include "KitTest.h"

namespace {

using namespace DtKit;
using namespace dtkit_test;

// `cards` cards of `channels` input channels each, serials from 1000.
std::string Cards(int cards, int channels) {
  std::string json;
  for (int c = 0; c < cards; ++c) {
    std::string list;
    for (int i = 0; i < channels; ++i)
      list += (i ? "," : "") + std::string("{\"index\":") + std::to_string(i) + ",\"in\":true}";
    json += (c ? "," : "") + CardJson(1000 + c, 2154, 0, list);
  }
  return ConfigJson("manual", json);
}

TEST(KitConfig, EveryChannelIsListedOrTheConfigurationIsRefused) {
  const struct {
    int cards, channels;
    bool taken;
  } cases[] = {{30, 1, true}, {15, 2, true}, {31, 1, false}, {32, 1, false}, {16, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cards) + " cards of " + std::to_string(c.channels));
    ASSERT_TRUE(DtKitConfigure(""));
    std::string error;
    ASSERT_EQ(c.taken, DtKitConfigure(Cards(c.cards, c.channels), &error)) << error;
    DtHwFuncDesc descs[30];
    int n = -1;
    ASSERT_EQ(DTAPI_OK, DtapiHwFuncScan(30, n, descs));
    if (!c.taken) {
      EXPECT_EQ("the cards have more than 30 channels, the most a scan lists", error);
      EXPECT_EQ(0, n);  // the configuration before
      continue;
    }
    ASSERT_EQ(c.cards * c.channels, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(1000 + i / c.channels, descs[i].m_Serial);
  }
  DtKitConfigure("");
}

}  // namespace

// Documents with counts from outside: channel counts past what a track holds are refused, and a
// document of many items, breaks or schedule entries loads in near linear time.
#include <chrono>
#include <string>

#include "CoVxPlaylist.h"
#include "UnopenedList.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

constexpr int kMany = 100000;
// Wide enough for a busy machine under AddressSanitizer; the quadratic forms took minutes.
constexpr auto kLoadBound = std::chrono::seconds(60);

std::u16string Repeated(const std::u16string& element, int count) {
  std::u16string out;
  out.reserve(element.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out += element;
  return out;
}

class CountsTest : public list_test::UnopenedListTest {
 protected:
  // Loads `document` and answers how long that took.
  std::chrono::steady_clock::duration Load(const std::u16string& document) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_HR(S_OK, playlist->PersistLoad(nullptr, CComBSTR(document.c_str()), nullptr));
    return std::chrono::steady_clock::now() - start;
  }
  std::u16string Saved() {
    CComBSTR xml;
    EXPECT_HR(S_OK, playlist->PersistSaveToString(nullptr, &xml.m_str, nullptr));
    return xml.m_str ? std::u16string(xml.m_str) : std::u16string();
  }
};

TEST_F(CountsTest, ChannelCountsPastATrackAreRefused) {
  for (const char16_t* count : {u"129", u"100000", u"2147483647"}) {
    SCOPED_TRACE(corvane::win::ToUtf8(count));
    const std::u16string document = std::u16string(u"<m_config><audio channels='") + count + u"' channels_per_track='" +
                                    count + u"' rate='48000' bits='16'/><file path='/m/a.mp4'/></m_config>";
    EXPECT_LT(Load(document), kLoadBound);
    const std::u16string saved = Saved();
    EXPECT_NE(std::u16string::npos, saved.find(u"channels='0'")) << corvane::win::ToUtf8(saved);
    EXPECT_EQ(std::u16string::npos, saved.find(std::u16string(u"='") + count + u"'")) << corvane::win::ToUtf8(saved);
  }
  // What a track holds still loads.
  Load(u"<m_config><audio channels='128' channels_per_track='2'/></m_config>");
  const std::u16string saved = Saved();
  EXPECT_NE(std::u16string::npos, saved.find(u"channels='128'")) << corvane::win::ToUtf8(saved);
  EXPECT_NE(std::u16string::npos, saved.find(u"channels_per_track='2'")) << corvane::win::ToUtf8(saved);
}

// What must not grow is the work per item with the length of the list (each add once re-timed the
// list up to it, and opened it, and the items before it that had failed, as current).
TEST_F(CountsTest, FiveThousandItemsLoad) {
  constexpr int kItems = 5000;
  const auto took = Load(u"<m_config>" + Repeated(u"<file path='/m/a.mp4'/>", kItems) + u"</m_config>");
  EXPECT_LT(took, kLoadBound);
  RecordProperty("load_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(kItems, list_test::ItemCount(playlist->GetUnknown()));
}

TEST_F(CountsTest, AHundredThousandBreaksAtOneTimeLoad) {
  EXPECT_LT(Load(u"<m_config><file path='/m/a.mp4'><breaks>" + Repeated(u"<command break_pos='0'>pause</command>", kMany) +
                 u"</breaks></file></m_config>"),
            kLoadBound);
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, playlist->PlaylistGetByIndex(0, nullptr, nullptr, &item));
  LONG breaks = 0;
  ASSERT_HR(S_OK, CComQIPtr<IVxBreaks>(item)->BreaksGetCount(&breaks, nullptr));
  EXPECT_EQ(kMany, breaks);
}

TEST_F(CountsTest, AHundredThousandScheduleEntriesAtOneTimeLoad) {
  EXPECT_LT(Load(u"<m_config><schedule>" + Repeated(u"<command start_time='23:59:59'>stop</command>", kMany) +
                 u"</schedule></m_config>"),
            kLoadBound);
  LONG count = 0;
  ASSERT_HR(S_OK, playlist->SchedulerGetCount(&count));
  EXPECT_EQ(kMany, count);
}

}  // namespace

// Parts of the file object with state of their own: the current path, the conversion target, the
// preview flag of delayed frames and the conversion statistics copied from the chain.
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Quorvel.h"
#include "VxFileParts.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

// Returns a marker for an absent attribute, so a test can tell it from one that is present but
// empty, which reads as an empty string.
std::u16string Get(const XMLNodePtr& node, LPCWSTR path) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(node, path, out, nullptr, &found);
  return found ? std::u16string(out.m_str ? out.m_str : u"") : u"<missing>";
}

// A bare property store behind IQvProps: enough for the statistics copy, which is given the chain
// through that interface.
class CChain : public CComObjectRootEx<CComMultiThreadModel>, public IVxPropsImpl<CChain, IQvProps> {
 public:
  BEGIN_COM_MAP(CChain)
  COM_INTERFACE_ENTRY(IQvProps)
  END_COM_MAP()
};

TEST(FileParts, CurrentPathGivesTheWholePathOrItsFileName) {
  VxFileCurrentPath path;
  WCHAR text[64];
  EXPECT_TRUE(path.IsEmpty());
  // The buffer is still uninitialised here, so the comparison below holds only if Get writes a
  // terminator for an empty path too.
  ASSERT_HR(S_OK, path.Get(text, 64, false));
  EXPECT_EQ(std::u16string(u""), std::u16string(text));
  path.Store(u"C:\\a\\b.mp4");
  EXPECT_FALSE(path.IsEmpty());
  path.Get(text, 64, false);
  EXPECT_EQ(std::u16string(u"b.mp4"), std::u16string(text));
  path.Get(text, 64, true);
  EXPECT_EQ(std::u16string(u"C:\\a\\b.mp4"), std::u16string(text));
  path.Store(u"http://host/live/cam.ts");
  path.Get(text, 8, false);  // cut to the buffer
  EXPECT_EQ(std::u16string(u"cam.ts"), std::u16string(text));
  // The size counts the terminator: 5 leaves room for four characters, so the whole path is cut to
  // "http".
  path.Get(text, 5, true);
  EXPECT_EQ(std::u16string(u"http"), std::u16string(text));
  EXPECT_HR(E_POINTER, path.Get(nullptr, 5, true));
}

TEST(FileParts, ConversionTargetTakesOnlyUsableRecords) {
  VxFileConversionTarget target;
  VX_AV_PROPS convertSlot{};
  convertSlot.vidProps.eVideoFormat = static_cast<eVxVideoFormat>(12);
  VX_AV_PROPS out{};
  // Exchange takes a new target first and hands back the current one second; either pointer may be
  // null.
  ASSERT_HR(S_OK, target.Exchange(nullptr, &out, convertSlot));
  EXPECT_EQ(12, out.vidProps.eVideoFormat);  // no target yet: the conversion slot

  VX_AV_PROPS audio{};
  audio.vidProps.eVideoFormat = eVxVF_Disabled;
  audio.audProps = {2, 48000, 16, 0};
  target.Exchange(&audio, nullptr, convertSlot);
  // Disabled video alone does not rule a record out, as the audio-only one above shows. With zero
  // channels as well nothing is left to convert to, so the earlier target stays and 2 channels at
  // 48000 come back.
  VX_AV_PROPS unusable{};
  unusable.vidProps.eVideoFormat = eVxVF_Disabled;  // and no audio channels
  target.Exchange(&unusable, &out, convertSlot);
  EXPECT_EQ(eVxVF_Disabled, out.vidProps.eVideoFormat);
  EXPECT_EQ(2, out.audProps.nChannels);
  EXPECT_EQ(48000, out.audProps.nSamplesPerSec);
}

TEST(FileParts, DelayedFramesSkipThePreviewOnlyWhenItHadThemLive) {
  VxFileNodes nodes;
  XMLNodePtr root;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(root, u"m-props", nullptr));
  ASSERT_HR(S_OK, VxFileNodesGet(root, nodes));
  // With both settings true, flag 1 becomes 0 while 0 and -1 pass unchanged. With either one
  // false, the listed flags 1 and 0 both give 1.
  const struct {
    LPCWSTR enabled, live;
    INT flag, sent;
  } cases[] = {
      {u"false", u"false", 1, 1}, {u"true", u"false", 1, 1}, {u"true", u"true", 1, 0},
      {u"true", u"true", 0, 0},   {u"true", u"true", -1, -1}, {u"false", u"true", 0, 1},
  };
  for (const auto& c : cases) {
    // The cases share one node, so both settings are written each time and none leaks in from the
    // case before.
    PropsStringSet(nodes.object, u"mdelay.enabled", c.enabled, true, false);
    PropsStringSet(nodes.object, u"mdelay.live_preview", c.live, true, false);
    EXPECT_EQ(c.sent, VxFileSendPreviewFlag(c.flag, nodes));
  }
}

TEST(FileParts, ConversionStatisticsFollowTheCurrentChain) {
  XMLNodePtr stat;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(stat, u"stat", nullptr));
  CComObject<CChain>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CChain>::CreateInstance(&made));
  // CreateInstance returns the object with no reference held; this pointer takes the first and
  // frees the object at the end.
  CComPtr<IQvProps> chain(made);
  ASSERT_HR(S_OK, chain->PropsSet(CComBSTR(u"stat::qvconvert.time"), CComBSTR(u"12")));
  ASSERT_HR(S_OK, chain->PropsSet(CComBSTR(u"stat::qvconvert.video"), CComBSTR(u"720x576")));
  // A leftover from an earlier chain: the update must remove what the current chain lacks, not
  // just add to it.
  PropsStringSet(stat, u"file.qvconvert.audio", u"old", true, false);
  VxFileConvertStatUpdate(chain, stat);
  EXPECT_EQ(u"12", Get(stat, u"file.qvconvert.time"));
  EXPECT_EQ(u"720x576", Get(stat, u"file.qvconvert.video"));
  EXPECT_EQ(u"<missing>", Get(stat, u"file.qvconvert.audio"));  // empty on the chain
  // Without a chain, the values copied above must go too.
  VxFileConvertStatUpdate(nullptr, stat);
  for (LPCWSTR key : {u"file.qvconvert.time", u"file.qvconvert.video", u"file.qvconvert.rc_wait"})
    EXPECT_EQ(u"<missing>", Get(stat, key)) << corvane::test::Narrow(key);
}

}  // namespace

// The sender directory: registration names in the running object table, the scan with its
// prefix, source and self tests, lookups by name with one rescan on a miss.
#include <gtest/gtest.h>

#include "Base/VxROTHelpers.h"
#include "LogCapture.h"
#include "SourcesHost.h"
#include "Classes/VxSenderInfo.h"
#include "XML/XMLProps.h"

namespace sourcestest {
namespace {

constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070002);

class ATL_NO_VTABLE CDirectoryOwner : public CComObjectRootEx<CComMultiThreadModel>,
                                      public IVxPropsImpl<CDirectoryOwner, IVxProps>,
                                      public IVxSenderInfoImpl<CDirectoryOwner, IVxSenders>,
                                      public QvRegisteredObject<CDirectoryOwner> {
 public:
  BEGIN_COM_MAP(CDirectoryOwner)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxSenders)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()
  void FinalRelease() { RegisterObject(false, false); }
};

CComPtr<CComObject<CDirectoryOwner>> MakeOwner() {
  CComObject<CDirectoryOwner>* made = nullptr;
  CComObject<CDirectoryOwner>::CreateInstance(&made);
  return CComPtr<CComObject<CDirectoryOwner>>(made);
}

std::vector<std::u16string> Names(CDirectoryOwner* owner) {
  std::vector<std::u16string> out;
  for (const CComBSTR& n : owner->SenderNames()) out.emplace_back(n.m_str);
  return out;
}

TEST(SenderDirectory, RegistrationNameAndSingleEntry) {
  auto sender = CNamedSender::Make(u"reg1");
  sender->PropsSet(CComBSTR(u"external_access.prefix"), CComBSTR(u"RegTest"));
  ASSERT_EQ(sender->RegisterObject(true, false), S_OK);
  ASSERT_EQ(sender->RegisterObject(true, false), S_OK);  // the first entry is revoked
  CSimpleArray<CComBSTR> names;
  ASSERT_EQ(ROTHelpers::GetAllObjects(names, u"RegTestCorvane_VxSender"), S_OK);
  ASSERT_EQ(names.GetSize(), 1);
  WCHAR want[128];
  swprintf_s(want, 128, u"RegTestCorvane_VxSender [PID=0x%08X, Ptr=0x%08X]", GetCurrentProcessId(),
             DWORD(reinterpret_cast<uintptr_t>(sender->GetUnknown())));
  EXPECT_EQ(std::u16string(names[0].m_str), want);
  ASSERT_EQ(sender->RegisterObject(false, false), S_OK);
  EXPECT_EQ(sender->CookieGet(), 0u);
}

TEST(SenderDirectory, FindsSendersByNameWithOneTrailingSeparator) {
  auto owner = MakeOwner();
  auto cam1 = CNamedSender::Make(u"cam1");
  CComPtr<IUnknown> found;
  ASSERT_EQ(owner->SendersGet(CComBSTR(u"cam1/"), &found), S_OK);
  EXPECT_EQ(found.p, cam1->GetUnknown());
  found.Release();
  EXPECT_EQ(owner->SendersGet(CComBSTR(u"cam1\\"), nullptr), S_OK);
  EXPECT_EQ(owner->SendersGet(CComBSTR(u"cam1//"), nullptr), kHrNotFound);  // looks up "cam1/"
  EXPECT_EQ(owner->SendersGet(CComBSTR(u""), nullptr), E_INVALIDARG);
  EXPECT_EQ(owner->SendersGet(nullptr, nullptr), E_INVALIDARG);
  // Registered after the map was built: found through the rescan of the miss.
  auto late = CNamedSender::Make(u"late");
  EXPECT_EQ(owner->SendersGet(CComBSTR(u"late"), nullptr), S_OK);
  cam1->RegisterObject(false, false);
  late->RegisterObject(false, false);
  EXPECT_EQ(owner->SendersGet(CComBSTR(u"gone"), nullptr), kHrNotFound);
}

TEST(SenderDirectory, ScanKeepsSourcesOfItsPrefixOnceAndNeverItself) {
  auto owner = MakeOwner();
  owner->PropsSet(CComBSTR(u"external_access.prefix"), CComBSTR(u"Scan"));
  owner->PropsSet(CComBSTR(u"object_name"), CComBSTR(u"owner"));
  owner->RegisterObject(true, false);
  auto a = CNamedSender::Make(u"a", true, false, false);
  auto b = CNamedSender::Make(u"b", false, true, false);
  auto plain = CNamedSender::Make(u"plain", false, false, false);
  auto twin = CNamedSender::Make(u"a", true, true, false);     // another object under a's name
  auto other = CNamedSender::Make(u"elsewhere", true, true);  // no prefix: not seen
  for (auto* s : {a.p, b.p, plain.p, twin.p}) {
    s->PropsSet(CComBSTR(u"external_access.prefix"), CComBSTR(u"Scan"));
    s->RegisterObject(true, false);
  }
  LONG count = -1;
  {
    corvane::test::LogCapture log;
    EXPECT_EQ(owner->SendersGetCount(&count), S_OK);
    // What the scan says of each of the five names of its prefix.
    EXPECT_EQ(log.Matching(u"FOUND:5 objects").size(), 1u);
    EXPECT_EQ(log.Matching(u"(Name:plain)) - NOT SOURCE - IGNORE").size(), 1u);
    EXPECT_EQ(log.Matching(u"(Name:owner)) - NOT SOURCE - IGNORE").size(), 1u);  // offers no source face
    EXPECT_EQ(log.Matching(u"ADDED '").size(), 3u);  // a, b and the second "a", which the map refuses
    EXPECT_EQ(log.Matching(u"m_mapSenders.FindKey( cbsName ) < 0").size(), 1u);
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Names(owner), (std::vector<std::u16string>{u"a", u"b"}));
  // Within 33.3 us of a scan the map is reused; from then on a call scans again.
  owner->PropsSet(CComBSTR(u"senders.enum_only_sources"), CComBSTR(u"false"));
  owner->ScanClock().FixedTimeSet(332);
  EXPECT_EQ(owner->SendersGetCount_Int(&count), S_FALSE);
  EXPECT_EQ(count, 2);
  owner->ScanClock().FixedTimeSet(333);
  EXPECT_EQ(owner->SendersGetCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  owner->ScanClock().FixedTimeSet(VX_TIME_NONE);
  BSTR name = nullptr;
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  EXPECT_EQ(owner->SendersGetByIndex(0, &name, &video, &audio), S_OK);
  EXPECT_EQ(std::u16string(name), u"a");
  EXPECT_EQ(video.nWidth, 16);
  EXPECT_EQ(audio.nChannels, 2);
  SysFreeString(name);
  EXPECT_EQ(owner->SendersGetByIndex(3, nullptr, nullptr, nullptr), E_INVALIDARG);
  for (auto* s : {a.p, b.p, plain.p, twin.p, other.p}) s->RegisterObject(false, false);
  Sleep(1);
  EXPECT_EQ(owner->SendersGetCount(&count), S_FALSE);
  EXPECT_EQ(count, 0);
  owner->RegisterObject(false, false);  // the table holds the owner: a repeated run starts clean
}

}  // namespace
}  // namespace sourcestest

// The preparation of a playlist item: the settings and Convert formats the playlist hands it, and
// its start (rate, seek, formats, play).
#include <optional>
#include <string>
#include <vector>

#include "Classes/VxItemPrepare.h"
#include "Devices/VxFormats.h"
#include "Devices/VxPropsImpl.h"
#include "atlcom.h"
#include "support/Support.h"

namespace {

// IVxFile of a test item: the name and the in point are the item's, the rest is not used here.
class FileStub : public IVxFile {
 public:
  std::u16string m_name;
  double m_in = 0;

  STDMETHOD(FileNameSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  // Follows the COM rule for returned strings: the caller owns the new BSTR and frees it.
  STDMETHOD(FileNameGet)(BSTR* path) override {
    *path = SysAllocString(m_name.c_str());
    return S_OK;
  }
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  // Only the in point varies between tests; the out point of 0 and the duration of 60 are fixed.
  STDMETHOD(FileInOutGet)(DOUBLE* in, DOUBLE* out, DOUBLE* duration) override {
    *in = m_in;
    *out = 0;
    *duration = 60;
    return S_OK;
  }
  // Not the route a start takes in these tests: seeks and plays are recorded by the item's
  // FilePosSet_I and FilePlayPause_I hooks.
  STDMETHOD(FilePosSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStart)() override { return E_NOTIMPL; }
  STDMETHOD(FilePlayPause)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStop)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileRateGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }
};

// An item whose inner object is a file object: it records what the playlist asks of it.
class ATL_NO_VTABLE CTestItem : public CComObjectRootEx<CComMultiThreadModel>,
                                public IVxPropsImpl<CTestItem, IVxProps>,
                                public IVxFormatImpl<CTestItem, IVxFormat>,
                                public FileStub {
 public:
  BEGIN_COM_MAP(CTestItem)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IVxFile)
  END_COM_MAP()

  // A refusal of the Convert video format, when set.
  std::optional<HRESULT> m_refuseVideo;
  // Steps in before the slot is touched, so a refused format is not stored. The refusal applies to
  // whichever type is set, not only Convert. The qualified call below is needed, since an
  // unqualified one would call this override again without end.
  STDMETHOD(FormatVideoSet)(eVxFormatType type, VX_VID_PROPS* props) override {
    if (m_refuseVideo) return *m_refuseVideo;
    return IVxFormatImpl<CTestItem, IVxFormat>::FormatVideoSet(type, props);
  }

  // The item hooks.
  double m_dblRateFactor = 1.0;
  std::vector<double> m_rates, m_seeks;
  std::vector<std::pair<bool, double>> m_plays;
  // Returned by the play hook, so a test can see whether the start passes the item's answer on.
  HRESULT m_hrPlay = S_OK;
  double ItemRateGet_I() { return m_dblRateFactor; }
  // Receives the final rate, with the item's own factor already multiplied in.
  HRESULT InnerRateSet_I(double rate) {
    m_rates.push_back(rate);
    return S_OK;
  }
  HRESULT FilePosSet_I(double position, bool) {
    m_seeks.push_back(position);
    return S_OK;
  }
  HRESULT FilePlayPause_I(bool queued, double time) {
    m_plays.emplace_back(queued, time);
    return m_hrPlay;
  }

  std::u16string Prop(const char16_t* key) {
    CComBSTR value;
    return PropsGet(CComBSTR(key), &value) == S_OK && value.m_str ? std::u16string(value.m_str) : u"<none>";
  }
};

// A live item: properties and a file, but no formats.
class ATL_NO_VTABLE CLiveItem : public CComObjectRootEx<CComMultiThreadModel>,
                                public IVxPropsImpl<CLiveItem, IVxProps>,
                                public FileStub {
 public:
  // IVxFormat is absent from this map, so a query for it fails with E_NOINTERFACE. That is what
  // marks the item as one without formats.
  BEGIN_COM_MAP(CLiveItem)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFile)
  END_COM_MAP()
};

// The giving side: its own properties and Convert slots are the source of what an item receives.
class ATL_NO_VTABLE CTestPlaylist : public CComObjectRootEx<CComMultiThreadModel>,
                                    public IVxPropsImpl<CTestPlaylist, IVxProps>,
                                    public IVxFormatImpl<CTestPlaylist, IVxFormat>,
                                    public IVxPlaylistImpl2<CTestPlaylist, void> {
 public:
  BEGIN_COM_MAP(CTestPlaylist)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  END_COM_MAP()
  void Set(const char16_t* key, const char16_t* value) { PropsSet(CComBSTR(key), CComBSTR(value)); }
};

template <class T>
CComPtr<CComObject<T>> Make() {
  // A new CComObject has a reference count of zero, and the returned CComPtr takes the first
  // reference. If creation fails the pointer stays null, which SetUp checks for.
  CComObject<T>* made = nullptr;
  CComObject<T>::CreateInstance(&made);
  return CComPtr<CComObject<T>>(made);
}

// The HRESULT is ignored; the record starts zeroed, so an unset slot is meant to show up as zeros.
VX_VID_PROPS ConvertVideo(IVxFormat* format) {
  VX_VID_PROPS v{};
  format->FormatVideoGet(eVxFT_Convert, &v, nullptr, nullptr);
  return v;
}
VX_AUD_PROPS ConvertAudio(IVxFormat* format) {
  VX_AUD_PROPS a{};
  format->FormatAudioGet(eVxFT_Convert, &a, nullptr, nullptr);
  return a;
}

class ItemPrepare : public ::testing::Test {
 protected:
  // Also called by hand in the start test to get new objects for each case; assigning the pointers
  // releases the previous pair.
  void SetUp() override {
    m_playlist = Make<CTestPlaylist>();
    m_item = Make<CTestItem>();
    ASSERT_TRUE(m_playlist && m_item);
  }
  CComPtr<CComObject<CTestPlaylist>> m_playlist;
  CComPtr<CComObject<CTestItem>> m_item;
};

TEST_F(ItemPrepare, ItemTakesTheListedSettingsAndTheConvertFormats) {
  m_playlist->Set(u"object::scaling_quality", u"4");
  m_playlist->Set(u"object::audio.stretching", u"true");
  m_playlist->Set(u"mixer_item", u"1");
  m_playlist->Set(u"object::crop", u"10,10,10,10");  // not one of the handed-on settings
  VX_VID_PROPS video{};
  video.fccType = eQvCC_UYVY;
  video.nWidth = 1920;
  video.nHeight = 1080;
  video.dblRate = 25;
  VX_AUD_PROPS audio{2, 48000, 16, 0};
  // The playlist's formats and settings have to be in place before _UpdateItemFormat, which hands
  // on what it finds at that moment.
  ASSERT_HR(S_OK, m_playlist->FormatVideoSet(eVxFT_Convert, &video));
  ASSERT_HR(S_OK, m_playlist->FormatAudioSet(eVxFT_Convert, &audio));

  EXPECT_HR(S_OK, m_playlist->_UpdateItemFormat(m_item->GetUnknown()));
  EXPECT_EQ(u"4", m_item->Prop(u"object::scaling_quality"));
  EXPECT_EQ(u"true", m_item->Prop(u"object::audio.stretching"));
  EXPECT_EQ(u"1", m_item->Prop(u"mixer_item"));
  EXPECT_EQ(u"<none>", m_item->Prop(u"object::crop"));
  EXPECT_EQ(u"<none>", m_item->Prop(u"file::decoder.convert_planar"));  // the playlist has none
  const VX_VID_PROPS got = ConvertVideo(m_item);
  EXPECT_EQ(eQvCC_UYVY, got.fccType);
  EXPECT_EQ(1920, got.nWidth);
  EXPECT_EQ(48000, ConvertAudio(m_item).nSamplesPerSec);
}

TEST_F(ItemPrepare, ItemsAnswerDecidesTheResult) {
  // A playlist without a Convert format hands on an unset one, which the item takes.
  EXPECT_HR(S_OK, m_playlist->_UpdateItemFormat(m_item->GetUnknown()));
  m_item->m_refuseVideo = static_cast<HRESULT>(0x8004022A);
  // The item's failure code is not passed on; a refused video format turns the result into
  // S_FALSE.
  EXPECT_HR(S_FALSE, m_playlist->_UpdateItemFormat(m_item->GetUnknown()));

  // An item without formats (a live source) gets nothing.
  CComPtr<CComObject<CLiveItem>> live = Make<CLiveItem>();
  // Gives the playlist something to hand on; otherwise the check that the live item received no
  // setting would prove nothing.
  m_playlist->Set(u"object::scaling_quality", u"4");
  EXPECT_HR(E_NOINTERFACE, m_playlist->_UpdateItemFormat(live->GetUnknown()));
  CComBSTR value;
  // The live item does have properties, yet the settings are withheld along with the formats.
  EXPECT_NE(S_OK, live->PropsGet(CComBSTR(u"object::scaling_quality"), &value));
}

TEST_F(ItemPrepare, StartSetsTheRateSeeksWhenAskedAndPlays) {
  struct Case {
    const char16_t* name;
    bool seek;
    double position;
    std::vector<double> seeks;  // in point 10
  } cases[] = {
      {u"C:\\media\\a.mp4", false, 5, {}},
      {u"C:\\media\\a.mp4", true, 2, {12}},
      {u"C:\\media\\a.mp4", true, 0, {10}},
      {u"C:\\media\\a.mp4", true, -1, {}},
      {u"ts://studio-1", false, -1, {9}},
      {u"TS://studio-1", false, 3, {13}},
      {u"http://ts://x", false, 3, {}},
  };
  for (const Case& c : cases) {
    // Fresh objects per case, so the recorded rates, seeks and plays belong to this case alone.
    SetUp();
    m_item->m_name = c.name;
    m_item->m_in = 10;
    m_item->m_dblRateFactor = 0.5;
    // A success code other than S_OK, so the check below can tell the item's own answer from a
    // plain S_OK.
    m_item->m_hrPlay = static_cast<HRESULT>(0x00040268);
    EXPECT_HR(static_cast<HRESULT>(0x00040268),
              m_playlist->_ItemStartPrepare(static_cast<CTestItem*>(m_item.p), c.seek, c.position, 2.0));
    // The requested rate of 2.0 times the item's factor of 0.5, set exactly once.
    EXPECT_EQ(std::vector<double>{1.0}, m_item->m_rates);
    EXPECT_EQ(c.seeks, m_item->m_seeks) << corvane::test::Narrow(c.name) << " seek " << c.seek << " " << c.position;
    ASSERT_EQ(1u, m_item->m_plays.size());
    EXPECT_FALSE(m_item->m_plays[0].first);
    // The start plays unqueued with a negative time; only the sign is fixed here, not the value.
    EXPECT_LT(m_item->m_plays[0].second, 0);
  }
}

}  // namespace

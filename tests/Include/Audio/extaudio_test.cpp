// The external audio devices of a media object: which keys open devices, when devices close, the
// order in which frames visit them, how long a frame waits for each, and the device choice offered
// under "external_audio".
#include <memory>
#include <string>
#include <vector>

#include "../Base/LogCapture.h"
#include "Audio/CaptureAudio.h"
#include "Audio/WASAPIBase.h"
#include "AudioTest.h"
#include "XML/XMLProps.h"
#include "support/AudioEndpoints.h"

namespace {

namespace audio = corvane::audio;
using corvane::test::Narrow;
using corvane::test::audio::AudioFrame;

// What the stand-in inserters were asked, in order.
struct Journal {
  // Both lists are in call order. A device enters stopped when its inserter is destroyed, not when
  // a stop method is called.
  std::vector<std::u16string> started, stopped;  // device texts
  struct Fill {
    std::u16string device, channels;
    LONGLONG wait;
  };
  std::vector<Fill> fills;
  // Tests fill these to force errors. Entries are matched against the device text, such as "Mic",
  // not against the settings key.
  std::vector<std::u16string> failStart, failFill;  // devices that fail
};

// Only starting, filling and destruction are recorded; the plain capture calls give fixed answers.
// An empty m_device means that this inserter never started.
class FakeInserter : public VxAudioInserterBasePtr {
 public:
  explicit FakeInserter(Journal* journal) : m_journal(journal) {}
  // Destruction stands for closing, so a test sees a device close once the last reference to its
  // inserter is gone. An inserter whose start failed has no device text and records nothing.
  ~FakeInserter() override {
    if (!m_device.empty()) m_journal->stopped.push_back(m_device);
  }
  INT CaptureDevicesEnum(INT) override { return 0; }
  HRESULT CaptureDeviceGetByIndex(INT, BSTR*) override { return E_NOTIMPL; }
  INT CaptureDeviceGet(BSTR*) override { return -1; }
  HRESULT CaptureOpen(LPCWSTR, const VX_AUD_PROPS*, CoXMLNode*) override { return E_NOTIMPL; }
  HRESULT CaptureStart(LPCWSTR, const VX_AUD_PROPS*, CoXMLNode*, PFN_CAPTURE_DATA, void*) override { return E_NOTIMPL; }
  void CaptureStop(bool) override {}
  VX_AUD_PROPS CaptureFormatGet() override { return {}; }
  bool CaptureIsOpen() override { return !m_device.empty(); }
  bool CaptureNoAudio() override { return false; }
  HRESULT CapturePropsSet(LPCWSTR, LPCWSTR, INT) override { return E_NOTIMPL; }
  HRESULT CapturePropsGet(LPCWSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT InserterCaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode*) override {
    EXPECT_EQ(nullptr, format);
    // The failure returns before m_device is set, so a refused device appears in neither started
    // nor stopped.
    for (const auto& bad : m_journal->failStart)
      if (bad == name) return E_ACCESSDENIED;
    m_device = name;
    m_journal->started.push_back(m_device);
    return S_OK;
  }
  void InserterCaptureStop(bool) override {}
  HRESULT InserterCaptureFillFrame(IQvFrame*, bool insert, LPCWSTR channels, LONGLONG wait) override {
    EXPECT_TRUE(insert);
    // The call is recorded before a failure is chosen, so fills counts attempts, including those
    // that return E_FAIL. A null channel list is stored as empty text.
    m_journal->fills.push_back({m_device, channels ? channels : u"", wait});
    for (const auto& bad : m_journal->failFill)
      if (bad == m_device) return E_FAIL;
    return S_OK;
  }
  void InserterReset() override {}
  XMLNodePtr InserterOwnerGet() override { return {}; }

 private:
  Journal* m_journal;
  std::u16string m_device;
};

// The base takes this class as its template argument and gets its inserters from the method below,
// which is how the fakes replace the real ones.
class TestObject : public VxExtAudioImpl<TestObject> {
 public:
  // The journal outlives the object, whose inserters write into it as they go.
  explicit TestObject(Journal& journal) : journal(journal) {}
  Journal& journal;
  // The reference added here passes to the caller. Its last release runs the fake's destructor and
  // so writes the journal's stopped entry.
  HRESULT ExtAudioInserterCreate_I(VxAudioInserterBasePtr** out) {
    *out = new FakeInserter(&journal);
    (*out)->AddRef();
    return S_OK;
  }
};

class ExtAudio : public ::testing::Test {
 protected:
  void Set(const char16_t* key, const char16_t* value) { XMLParse::PropsStringSet(m_tree, key, value, true, false); }
  std::vector<std::u16string> Keys() {
    std::vector<std::u16string> out;
    for (const CComBSTR& k : m_object.ExtAudio_Keys()) out.emplace_back(k.m_str);
    return out;
  }
  // A 25 fps frame with stereo sound, locked to a clock or not.
  static CComPtr<IQvFrame> Frame(bool locked = false, double rate = 25.0) {
    // 1920 samples at 48000 Hz last 40 ms, or 400000 units of 100 ns, which is one frame at 25
    // fps. The sound keeps this length when a test passes another rate.
    CComPtr<IQvFrame> frame = AudioFrame({2, 48000, 16, 0}, 1920, nullptr, 0, 400000, rate);
    if (frame && locked) {
      // The properties are read, changed and written back, so that setting the lock keeps the
      // frame's audio format and timing.
      VX_AV_PROPS props{};
      frame->QvAVPropsGet(&props, nullptr);
      props.bLocked = 1;
      frame->QvAVPropsSet(&props, nullptr);
    }
    return frame;
  }

  XMLNodePtr m_tree = XMLParse::XMLNodeNew(u"m-props");
  // Must stay declared before m_object: members are destroyed in reverse order, and the inserters
  // released with the object still write here.
  Journal m_journal;
  TestObject m_object{m_journal};
};

TEST_F(ExtAudio, DevicesAreVisitedInTheOrderOfTheirKeys) {
  ASSERT_TRUE(QvFactory_Get());
  // The keys are set out of order on purpose. They sort as text, so ".10" comes before ".2", and
  // the frame visits the devices in that same order.
  Set(u"external_audio.2", u"Two");
  Set(u"external_audio.10", u"Ten");
  Set(u"external_audio", u"Zero");
  EXPECT_EQ(3, m_object.ExtAudio_UpdateDevices(m_tree));
  EXPECT_EQ((std::vector<std::u16string>{u"external_audio", u"external_audio.10", u"external_audio.2"}), Keys());
  ASSERT_HR(S_OK, m_object.ExtAudio_ProcessFrame(m_tree, Frame()));
  ASSERT_EQ(3u, m_object.journal.fills.size());
  EXPECT_EQ(u"Zero", m_object.journal.fills[0].device);
  EXPECT_EQ(u"Ten", m_object.journal.fills[1].device);
  EXPECT_EQ(u"Two", m_object.journal.fills[2].device);
}

TEST_F(ExtAudio, UpdatesOpenNewKeysAndCloseChangedOnes) {
  Set(u"external_audio", u"Mic");
  // An empty value counts as no device, so only "Mic" opens in the first update.
  Set(u"external_audio.1", u"");
  EXPECT_EQ(1, m_object.ExtAudio_UpdateDevices(m_tree));
  Set(u"external_audio.1", u"Line");
  // The result is not the number of devices this call opened: "Mic" was open already and only
  // "Line" is new, yet it is 2. A call that opens nothing returns 0, as checked further down.
  EXPECT_EQ(2, m_object.ExtAudio_UpdateDevices(m_tree));
  EXPECT_EQ((std::vector<std::u16string>{u"Mic", u"Line"}), m_object.journal.started);
  EXPECT_TRUE(m_object.journal.stopped.empty());

  // A changed device closes and its successor opens in the same update.
  Set(u"external_audio", u"Desk");
  corvane::test::LogCapture log;
  m_object.ExtAudio_UpdateDevices(m_tree);
  EXPECT_EQ(1u, log.Matching(u"Device external_audio (Mic) CHANGED/REMOVED (New:Desk)").size());
  EXPECT_EQ((std::vector<std::u16string>{u"Mic"}), m_object.journal.stopped);
  EXPECT_EQ(u"Desk", m_object.journal.started.back());
  // Nothing changed: nothing is opened or closed, and the call opened none.
  EXPECT_EQ(0, m_object.ExtAudio_UpdateDevices(m_tree));
  EXPECT_EQ(3u, m_object.journal.started.size());
  // Emptying the value closes the device just as changing it does, and its key leaves the list.
  Set(u"external_audio.1", u"");
  m_object.ExtAudio_UpdateDevices(m_tree);
  EXPECT_EQ((std::vector<std::u16string>{u"external_audio"}), Keys());
}

TEST_F(ExtAudio, LocationsAndKeysPastTheFamilyOpenNothing) {
  for (const char16_t* key : {u"external_audio.2", u"external_audio.3", u"external_audio.4", u"external_audio.5"}) {
    static const char16_t* values[] = {u"http://host/live.m3u8", u"C:\\media\\a.wav", u"\\\\server\\share\\a.wav",
                                       u"/media/a.wav"};
    // "external_audio." has 15 characters, so key[15] is the digit, and '2' to '5' select values 0
    // to 3: a URL, a drive path, a network share path and a rooted path. Each names a location,
    // not a device.
    Set(key, values[key[15] - u'2']);
  }
  // The numbered keys end at 127, and a number with a leading zero is not one of them, so neither
  // key opens a device although the value is a usable name.
  Set(u"external_audio.128", u"Mic");
  Set(u"external_audio.01", u"Mic");
  EXPECT_EQ(0, m_object.ExtAudio_UpdateDevices(m_tree));
  EXPECT_TRUE(m_object.journal.started.empty());
  Set(u"external_audio.127", u"Mic");
  EXPECT_EQ(1, m_object.ExtAudio_UpdateDevices(m_tree));
}

TEST_F(ExtAudio, DeviceThatFailsToOpenIsTriedAgain) {
  Set(u"external_audio", u"Gone");
  Set(u"external_audio.1", u"Mic");
  // The refused device comes first in key order, which shows that its failure does not keep the
  // later key from opening.
  m_object.journal.failStart = {u"Gone"};
  {
    corvane::test::LogCapture log;
    m_object.ExtAudio_UpdateDevices(m_tree);
    EXPECT_EQ(1u, log.Matching(u"pDevice->CaptureStart(Gone) dev:external_audio props:disabled FAILED hr=80070005").size());
  }
  EXPECT_EQ((std::vector<std::u16string>{u"external_audio.1"}), Keys());
  // The settings stay as they are. A failed key is not kept as open, so the next update finds it
  // missing and tries it again.
  m_object.journal.failStart.clear();
  m_object.ExtAudio_UpdateDevices(m_tree);
  EXPECT_EQ((std::vector<std::u16string>{u"external_audio", u"external_audio.1"}), Keys());
}

TEST_F(ExtAudio, MasterSettingDecidesTheWait) {
  ASSERT_TRUE(QvFactory_Get());
  Set(u"external_audio", u"Mic");
  Set(u"external_audio.insert_to_channels", u"append");
  m_object.ExtAudio_UpdateDevices(m_tree);
  // A device that is not master waits a quarter of a frame: 400000 / 4 = 100000 at 25 fps, 200000
  // / 4 = 50000 at 50 fps. A rate of 0 counts as a frame of 333667, about 29.97 fps. A master gets
  // -1. With the setting absent the frame decides: locked gives the quarter frame, unlocked gives
  // -1.
  struct Case {
    const char16_t* master;  // null: unset
    bool locked;
    double rate;
    LONGLONG wait;
  } cases[] = {
      {u"false", false, 25.0, 100000}, {u"true", true, 25.0, -1},     {nullptr, false, 25.0, -1},
      {nullptr, true, 25.0, 100000},   {u"-1", true, 50.0, 50000},     {u"0", false, 0.0, 333667 / 4},
  };
  // The device was opened before the loop and is not updated in it, so the master setting is read
  // anew for each frame. The tree is shared by the cases, hence the removal for the unset ones.
  for (const Case& c : cases) {
    if (c.master)
      Set(u"external_audio.master", c.master);
    else
      XMLParse::PropsRemove(m_tree, u"external_audio.master");
    m_object.journal.fills.clear();
    ASSERT_HR(S_OK, m_object.ExtAudio_ProcessFrame(m_tree, Frame(c.locked, c.rate)));
    ASSERT_EQ(1u, m_object.journal.fills.size());
    EXPECT_EQ(c.wait, m_object.journal.fills[0].wait) << Narrow(c.master) << " locked " << c.locked;
    EXPECT_EQ(u"append", m_object.journal.fills[0].channels);
  }
}

TEST_F(ExtAudio, FrameStepAnswersForTheFrameNotForEachDevice) {
  ASSERT_TRUE(QvFactory_Get());
  CComPtr<IQvFrame> frame = Frame();
  EXPECT_HR(S_FALSE, m_object.ExtAudio_ProcessFrame(m_tree, frame));  // no device open
  Set(u"external_audio", u"Broken");
  Set(u"external_audio.1", u"Mic");
  // "Broken" opens normally and fails only when a frame is filled. "Mic" is still asked after it,
  // and the frame step still returns S_OK.
  m_object.journal.failFill = {u"Broken"};
  m_object.ExtAudio_UpdateDevices(m_tree);
  EXPECT_HR(S_OK, m_object.ExtAudio_ProcessFrame(m_tree, frame));
  EXPECT_EQ(2u, m_object.journal.fills.size());
  EXPECT_HR(E_NOINTERFACE, m_object.ExtAudio_ProcessFrame(m_tree, nullptr));
  EXPECT_EQ(-1, m_object.ExtAudio_UpdateDevices(XMLNodePtr()));
  EXPECT_EQ(-1, m_object.ExtAudio_DeviceOptionsSet(XMLNodePtr()));
  m_object.ExtAudio_CloseAll();
  // Both devices had started, so both are closed, including the one whose fills failed. With none
  // left, the frame step is back to S_FALSE.
  EXPECT_EQ(2u, m_object.journal.stopped.size());
  EXPECT_HR(S_FALSE, m_object.ExtAudio_ProcessFrame(m_tree, frame));
}

// The real inserters over the platform's endpoints.
class ExtAudioDevices : public corvane::test::AudioEndpointsTest {
 protected:
  void SetUp() override {
    AudioEndpointsTest::SetUp();
    // The order matters: the options test expects the device list to begin with "Mic|Line In".
    for (const char16_t* name : {u"Mic", u"Line In"}) {
      audio::ScriptedEndpoint endpoint;
      endpoint.name = name;
      audio::ScriptedEndpointAdd(endpoint);
    }
  }
  XMLNodePtr m_tree = XMLParse::XMLNodeNew(u"m-props");
};

// Defines no inserter factory of its own, so the one in the base is used and real inserters are
// made.
struct RealObject : VxExtAudioImpl<RealObject> {};

TEST_F(ExtAudioDevices, OptionsOfferTheCaptureDevicesAsAFixedChoice) {
  RealObject object;
  std::vector<CComBSTR> names(1);
  VxAudioWASAPI::EnumDevices(names);
  names.pop_back();
  std::u16string joined;
  for (const CComBSTR& n : names) joined += (joined.empty() ? u"" : u"|") + std::u16string(n.m_str);
  // Only the beginning is fixed, so further capture devices may follow the two scripted ones. The
  // offered values are then compared with the whole list.
  ASSERT_EQ(0u, joined.find(u"Mic|Line In"));
  EXPECT_EQ(static_cast<INT>(names.size()), object.ExtAudio_DeviceOptionsSet(m_tree));
  CComBSTR values, type;
  XMLParse::PropsGetStr(m_tree, u"attributes_info::external_audio::values", values);
  XMLParse::PropsGetStr(m_tree, u"attributes_info::external_audio::type", type);
  // The text may be null when the property is empty or absent, and building a string from a null
  // pointer is undefined, hence the fallback.
  EXPECT_EQ(joined, std::u16string(values.m_str ? values.m_str : u""));
  EXPECT_EQ(u"option_fixed", std::u16string(type.m_str ? type.m_str : u""));
}

TEST_F(ExtAudioDevices, AnOpenDeviceAddsItsChannelsToTheFrame) {
  ASSERT_TRUE(QvFactory_Get());
  RealObject object;
  XMLParse::PropsStringSet(m_tree, u"external_audio", u"Mic", true, false);
  // Not being master limits the wait for this 25 fps frame to 100000 units, or 10 ms.
  XMLParse::PropsStringSet(m_tree, u"external_audio.master", u"false", true, false);
  XMLParse::PropsStringSet(m_tree, u"external_audio.insert_to_channels", u"append", true, false);
  XMLParse::PropsStringSet(m_tree, u"external_audio.1", u"No Such Device", true, false);
  // Only "Mic" counts; the unknown name fails to open and does not disturb it.
  EXPECT_EQ(1, object.ExtAudio_UpdateDevices(m_tree));
  CComPtr<IQvFrame> frame = AudioFrame({2, 48000, 16, 0}, 1920, nullptr, 0, 400000);
  ASSERT_HR(S_OK, object.ExtAudio_ProcessFrame(m_tree, frame));
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(4, props.audProps.nChannels);  // the device's two after the frame's own
}

}  // namespace

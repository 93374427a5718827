// The live source with a device selected: the DekTec capture class over the simulated kit (two
// inputs of one card) as the device object. Routing of properties and formats to it, sharing one
// device between two sources, the guarded pull interfaces, the virtual capture source and the
// object part's events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxROTHelpers.h"
#include "CoQvLive.h"
#include "DtKitControl.h"
#include "LiveKitTest.h"
#include "LogCapture.h"
#include "QvLiveRouting.h"
#include "TypeLib/TESSALYLib.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"
#include "objbase.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::RecordingCallback;
using corvane::test::Narrow;

// The literals do not fit a signed 32-bit value and are therefore unsigned; the casts give them
// the HRESULT type that the calls return, so the comparisons are between like types.
constexpr HRESULT kNotAccepted = static_cast<HRESULT>(0x8004022A);
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);
// This serial and the standard below must match the numbers written in the JSON of
// OneCardTwoInputs, or the waits and clock steps address an input the kit does not have.
constexpr long long kSerial = 3333333;
constexpr int kStandard1080i50 = 61;

std::string OneCardTwoInputs() {
  // The channel index counts from 0 and the port from 1: input(2) gives index 1 and port 2. DtKit
  // calls take the port, while DeviceSet takes the row in the source's list.
  auto input = [](int port) {
    return "{\"index\":" + std::to_string(port - 1) + ",\"port\":" + std::to_string(port) +
           ",\"in\":true,\"input\":{\"standard\":61,\"source\":\"lavfi\",\"video\":\"testsrc=size=320x180:rate=25\"}}";
  };
  return "{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":3333333,\"type\":2154,\"subtype\":0,"
         "\"channels\":[" + input(1) + "," + input(2) + "]}]}";
}

// Gives the tests a card with two inputs and three ways to look inside a source: the object its
// input slot leads to, a property read through the public interface, and a property read straight
// from the source's own tree. Comparing the last two shows where a routed name ended up.
class LiveDevice : public corvane::test::LiveKitTest {
 protected:
  std::string KitConfig() const override { return OneCardTwoInputs(); }
  static CComPtr<IUnknown> ActiveObject(IQvDevice* source) {
    CComPtr<IVxFormat> format;
    // The input slot resolves to the active device, and any result other than S_OK counts as no
    // device. Asking for IUnknown gives the COM identity, so results can be compared as pointers.
    // The caller gets a reference and keeps the device object alive while holding it.
    if (Live(source)->_FormatTarget(eQvT_Input, format) != S_OK) return CComPtr<IUnknown>();
    CComPtr<IUnknown> identity;
    format->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p));
    return identity;
  }
  // Reads through IQvProps, so on a source the name passes its routing. The marker text tells a
  // missing value from one that is present but empty.
  static std::u16string Prop(IUnknown* object, LPCWSTR key) {
    CComQIPtr<IQvProps> props(object);
    CComBSTR value;
    if (!props || props->PropsGet(CComBSTR(key), &value) != S_OK || !value.m_str) return u"<none>";
    return value.m_str;
  }
  // Reads the source's tree directly, past any routing, so it shows what the source itself holds
  // even when the same name would be answered by the device.
  static std::u16string LocalProp(IQvDevice* source, LPCWSTR key) {
    CComBSTR value;
    if (!XMLParse::PropsGetStr(Live(source)->m_pXMLProps, key, value) || !value.m_str) return u"<none>";
    return value.m_str;
  }
};

TEST_F(LiveDevice, SelectingAnInputMakesItsDeviceActiveAndTheQuerySlotsForwardToIt) {
  CComPtr<IQvDevice> source = Source();
  CComPtr<IUnknown> none;
  // Before any selection, the calls that need a device report the empty state, while an
  // unsupported device type is refused with E_NOINTERFACE.
  EXPECT_EQ(kEmpty, source->DeviceGetInternal(eQvDT_Video, &none.p));
  EXPECT_EQ(kEmpty, source->DeviceShowProps(eQvDT_Video, nullptr, 0));
  EXPECT_EQ(E_NOINTERFACE, source->DeviceSet(eQvDT_Audio, 0, nullptr));
  LONG count = 0;
  ASSERT_EQ(S_OK, source->DeviceGetCount(eQvDT_Video, &count));
  ASSERT_EQ(2, count);
  // With two rows the valid indexes are 0 and 1, so 2 and -1 test both ends of the range.
  EXPECT_EQ(static_cast<HRESULT>(0x80070585), source->DeviceSet(eQvDT_Video, 2, nullptr));
  EXPECT_EQ(static_cast<HRESULT>(0x80070585), source->DeviceSet(eQvDT_Video, -1, nullptr));

  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 1, nullptr));
  LONG index = -1;
  CComBSTR name;
  ASSERT_EQ(S_OK, source->DeviceGet(eQvDT_Video, &index, &name));
  EXPECT_EQ(1, index);
  CComBSTR listed;
  LONG busy = 0;
  ASSERT_EQ(S_OK, source->DeviceGetByIndex(eQvDT_Video, 1, &listed, &busy));
  EXPECT_EQ(std::u16string(listed.m_str), std::u16string(name.m_str));
  EXPECT_EQ(u"DeckTek", LocalProp(source, u"device_class"));
  // The kit's class has no property pages: its own answer comes back.
  EXPECT_EQ(E_NOTIMPL, source->DeviceShowProps(eQvDT_Video, nullptr, 0));
  // The same row again: the text only reaches the device as properties.
  EXPECT_EQ(S_FALSE, source->DeviceSet(eQvDT_Video, 1, CComBSTR(u"marker=again")));
  EXPECT_EQ(u"again", Prop(ActiveObject(source), u"marker"));
  // Closing twice succeeds both times: a close without a device is not an error.
  EXPECT_EQ(S_OK, source->DeviceClose());
  EXPECT_EQ(S_OK, source->DeviceClose());
  EXPECT_TRUE(ActiveObject(source) == nullptr);
}

// With device.start_at_deviceset false a selection leaves the reader to the open; an open naming
// the active input does not select it again but still gives it the input line.
TEST_F(LiveDevice, TheOpenMakesTheReaderAndAppliesTheLineToTheActiveInput) {
  CComPtr<IQvDevice> source = Source({{u"device.start_at_deviceset", u"false"}});
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 1, nullptr));
  // Preset to a value other than 0, so that the 0 below must have been written by ActiveDeviceGet.
  LONGLONG reader = -1;
  CComBSTR name;
  Live(source)->ActiveDeviceGet(nullptr, &name, &reader);
  EXPECT_EQ(0, reader);
  const CComPtr<IUnknown> active = ActiveObject(source);
  // Capturing starts after the selection, whose own device creation would otherwise be found by
  // the check that the open creates none.
  LogCapture log;
  const std::u16string config = u"video::name='" + std::u16string(name.m_str) + u"' video::line-in=sdi-b";
  ASSERT_EQ(S_OK, source->DeviceOpen(CComBSTR(config.c_str()), nullptr));
  Live(source)->ActiveDeviceGet(nullptr, nullptr, &reader);
  EXPECT_NE(0, reader);
  EXPECT_TRUE(log.Matching(u"_CreateDevice(").empty());
  // Both sides are IUnknown pointers from ActiveObject, so plain equality means the same device
  // object.
  EXPECT_TRUE(ActiveObject(source) == active);
  EXPECT_EQ(u"sdi-b", Prop(active, u"line-in"));
  EXPECT_EQ(S_OK, source->DeviceClose());
}

TEST_F(LiveDevice, PropertyNamesGoToTheDeviceUnlessTheyAreTheSourcesOwn) {
  CComPtr<IQvDevice> source = Source();
  CComQIPtr<IQvProps> props(source);
  // Without a device every name is the source's own.
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"format"), CComBSTR(u"local")));
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, nullptr));
  CComPtr<IUnknown> device = ActiveObject(source);
  ASSERT_TRUE(device);
  // Each row names the trees where a written value must appear. "Device::format" loses its prefix
  // and reaches the device as "format", whereas "qvlive::device::x" loses only "qvlive::" and
  // stays on the source as "device::x". The mixed-case rows show that prefixes match without
  // regard to case.
  const struct {
    LPCWSTR name;
    LPCWSTR deviceKey;  // where the value lands on the device, null: not there
    LPCWSTR localKey;   // where it lands on the source's own tree, null: not there
  } cases[] = {
      {u"Device::format", u"format", nullptr},
      {u"qvlive::device::x", nullptr, u"device::x"},
      {u"stat::frames", nullptr, u"stat::frames"},
      {u"status", nullptr, u"status"},
      {u"ltc.enabled", nullptr, u"ltc.enabled"},
      {u"EXT_AUDIO.enabled", nullptr, u"EXT_AUDIO.enabled"},
      {u"unknown.name", u"unknown.name", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(std::u16string_view(c.name)));
    // The value contains the name, so what an earlier row left behind cannot satisfy a later one.
    const std::u16string value = u"v-" + std::u16string(c.name);
    ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(c.name), CComBSTR(value.c_str())));
    CComBSTR back;
    EXPECT_EQ(S_OK, props->PropsGet(CComBSTR(c.name), &back));
    EXPECT_EQ(value, std::u16string(back.m_str ? back.m_str : u""));
    if (c.deviceKey) {
      EXPECT_EQ(value, Prop(device, c.deviceKey));
    }
    if (c.localKey) {
      EXPECT_EQ(value, LocalProp(source, c.localKey));
    } else {
      // For names that belong to the device, the source's tree must not have received a copy under
      // the name as given.
      EXPECT_NE(value, LocalProp(source, c.name));
    }
  }
  // "format" set before the device came stays on the source's tree; the device's own differs.
  EXPECT_EQ(u"local", LocalProp(source, u"format"));
  EXPECT_EQ(u"v-Device::format", Prop(device, u"format"));

  // "DEVICE" alone counts the device's whole tree.
  LONG deviceCount = 0, viaSource = 0;
  CComQIPtr<IQvProps>(device)->PropsGetCount(CComBSTR(u""), &deviceCount);
  // The prefix without a key becomes the empty key on the device, hence the comparison with a
  // direct count of "". The check above 0 rules out two equal but empty answers.
  ASSERT_EQ(S_OK, props->PropsGetCount(CComBSTR(u"DEVICE"), &viaSource));
  EXPECT_EQ(deviceCount, viaSource);
  EXPECT_GT(viaSource, 0);
}

TEST_F(LiveDevice, RemovalReachesTheDeviceAndTheOwnTreeForSharedNamesOnly) {
  CComPtr<IQvDevice> source = Source();
  CComQIPtr<IQvProps> props(source);
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, nullptr));
  CComPtr<IUnknown> device = ActiveObject(source);
  ASSERT_TRUE(device);
  CComQIPtr<IQvProps> deviceProps(device);
  // A plain setting held in both places.
  XMLParse::PropsStringSet(Live(source)->m_pXMLProps, u"brightness", u"5", true, false);
  // The two copies are written separately, one into the source's tree and one on the device's own
  // interface. Written through the source, the name would go to the device only.
  ASSERT_EQ(S_OK, deviceProps->PropsSet(CComBSTR(u"brightness"), CComBSTR(u"5")));
  // An unprefixed name that is not one of the source's own is removed from both trees with one
  // call.
  EXPECT_EQ(S_OK, props->PropsRemove(CComBSTR(u"brightness")));
  EXPECT_EQ(u"<none>", Prop(device, u"brightness"));
  EXPECT_EQ(u"<none>", LocalProp(source, u"brightness"));
  // A local key touches only the source.
  XMLParse::PropsStringSet(Live(source)->m_pXMLProps, u"ltc.enabled", u"false", true, false);
  ASSERT_EQ(S_OK, deviceProps->PropsSet(CComBSTR(u"ltc.enabled"), CComBSTR(u"true")));
  // The source's own names stop at its tree: the device's value under the same key must survive.
  EXPECT_EQ(S_OK, props->PropsRemove(CComBSTR(u"ltc.enabled")));
  EXPECT_EQ(u"<none>", LocalProp(source, u"ltc.enabled"));
  EXPECT_EQ(u"true", Prop(device, u"ltc.enabled"));
  // "device::x" only the device.
  XMLParse::PropsStringSet(Live(source)->m_pXMLProps, u"gain", u"1", true, false);
  ASSERT_EQ(S_OK, deviceProps->PropsSet(CComBSTR(u"gain"), CComBSTR(u"1")));
  // The explicit prefix limits the removal to the device, so the source's "gain" stays.
  EXPECT_EQ(S_OK, props->PropsRemove(CComBSTR(u"device::gain")));
  EXPECT_EQ(u"<none>", Prop(device, u"gain"));
  EXPECT_EQ(u"1", LocalProp(source, u"gain"));
  // A name that exists nowhere.
  EXPECT_EQ(E_INVALIDARG, props->PropsRemove(CComBSTR(u"no.such.name")));
}

TEST_F(LiveDevice, RuntimeNamesAreTheFrameFactorysAlone) {
  CComPtr<IQvDevice> source = Source();
  CComQIPtr<IQvProps> props(source);
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"runtime::live_probe"), CComBSTR(u"7")));
  // The value is absent from the source's tree but readable through its interface, so it is held
  // elsewhere and only routed there.
  EXPECT_EQ(u"<none>", LocalProp(source, u"runtime::live_probe"));
  EXPECT_EQ(u"7", Prop(source, u"runtime::live_probe"));
  EXPECT_EQ(S_OK, props->PropsRemove(CComBSTR(u"runtime::live_probe")));
  EXPECT_EQ(u"<none>", Prop(source, u"runtime::live_probe"));
}

TEST_F(LiveDevice, ReleasingTheLastReferenceClosesTheDevice) {
  // Sharing is off, so the device is private to this source and no other holder has a say in when
  // it closes.
  CComPtr<IQvDevice> source = Source({{u"device_sharing", u"false"}});
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, nullptr));
  CComPtr<IUnknown> device = ActiveObject(source);
  ASSERT_TRUE(device);
  // The selection started the input (its reader was made at once).
  ASSERT_TRUE(DtKit::DtKitStandardWait(kSerial, 1, kStandard1080i50));
  // The test still holds a reference to the device here. The input can therefore stop only because
  // the source closes the device on its own release, not because the device object is destroyed.
  source.Release();
  EXPECT_NE(kStandard1080i50, DtKit::DtKitRunningStandard(kSerial, 1));
}

TEST_F(LiveDevice, OptionListsOfDeviceSettingsAreTheDevices) {
  CComPtr<IQvDevice> source = Source();
  CComQIPtr<IQvProps> props(source);
  LONG before = 0;
  props->PropsOptionGetCount(CComBSTR(u"line-in"), &before);
  EXPECT_EQ(0, before);
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, nullptr));
  CComQIPtr<IQvProps> device(ActiveObject(source));
  LONG own = 0, routed = 0;
  device->PropsOptionGetCount(CComBSTR(u"line-in"), &own);
  props->PropsOptionGetCount(CComBSTR(u"line-in"), &routed);
  // Rules out a match of two empty lists, which would say nothing about the routing.
  EXPECT_GT(own, 0);
  EXPECT_EQ(own, routed);
}

TEST_F(LiveDevice, TheInputSlotIsTheDevicesAndRefusedLocally) {
  CComPtr<IQvDevice> source = Source();
  CComQIPtr<IQvFormat> format(source);
  ASSERT_TRUE(format);
  VX_VID_PROPS hd{};
  hd.eVideoFormat = eVxVF_HD1080_50i;
  VX_AUD_PROPS stereo{2, 48000, 16, 0};
  // No device: the input slot cannot be set here.
  EXPECT_EQ(kNotAccepted, format->FormatVideoSet(eQvT_Input, &hd));
  VX_VID_PROPS input{};
  EXPECT_TRUE(SUCCEEDED(format->FormatVideoGet(eQvT_Input, &input, nullptr, nullptr)));
  EXPECT_EQ(0, static_cast<INT>(input.eVideoFormat));
  {
    LogCapture capture;
    // Audio answers differently from video: S_FALSE with one log line instead of an error code,
    // and the slot still reads no channels afterwards.
    EXPECT_EQ(S_FALSE, format->FormatAudioSet(eQvT_Input, &stereo));
    EXPECT_EQ(1u, capture.Matching(u"Audio format is not supported").size());
  }
  VX_AUD_PROPS audio{};
  format->FormatAudioGet(eQvT_Input, &audio, nullptr, nullptr);
  EXPECT_EQ(0, audio.nChannels);
  // Other slots: the template's own rules.
  VX_VID_PROPS nv12 = hd;
  nv12.fccType = eQvCC_NV12;
  // The convert slot takes I420 but not NV12. The accepted value is read back here and again after
  // a device is selected.
  EXPECT_EQ(kNotAccepted, format->FormatVideoSet(eQvT_Convert, &nv12));
  VX_VID_PROPS i420 = hd;
  i420.fccType = eQvCC_I420;
  EXPECT_EQ(S_OK, format->FormatVideoSet(eQvT_Convert, &i420));
  VX_VID_PROPS convert{};
  EXPECT_EQ(S_OK, format->FormatVideoGet(eQvT_Convert, &convert, nullptr, nullptr));
  EXPECT_EQ(eQvCC_I420, convert.fccType);
  EXPECT_EQ(E_INVALIDARG, format->FormatAudioGet(eQvT_Override, &audio, nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, format->FormatVideoSet(eQvT_Output, &i420));

  // With a device the input slot's calls are its.
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, nullptr));
  CComQIPtr<IQvFormat> device(ActiveObject(source));
  ASSERT_TRUE(device);
  // The device's own answer serves as the expected value, whatever it is, so the test checks the
  // forwarding and not which formats the device accepts.
  const HRESULT own = device->FormatVideoSet(eQvT_Input, &hd);
  EXPECT_EQ(own, format->FormatVideoSet(eQvT_Input, &hd));
  VX_VID_PROPS fromDevice{}, fromSource{};
  device->FormatVideoGet(eQvT_Input, &fromDevice, nullptr, nullptr);
  format->FormatVideoGet(eQvT_Input, &fromSource, nullptr, nullptr);
  EXPECT_EQ(fromDevice.eVideoFormat, fromSource.eVideoFormat);
  LONG ownCount = 0, count = 0;
  device->FormatVideoGetCount(eQvT_Input, &ownCount);
  format->FormatVideoGetCount(eQvT_Input, &count);
  EXPECT_EQ(ownCount, count);
  // The convert slot stays the source's.
  format->FormatVideoGet(eQvT_Convert, &convert, nullptr, nullptr);
  // Selecting a device takes over the input slot only; the I420 set before the selection is still
  // there.
  EXPECT_EQ(eQvCC_I420, convert.fccType);
}

TEST_F(LiveDevice, TwoSourcesShareOneDeviceAndTheSecondLeavesItsSettingsAlone) {
  CComPtr<IQvDevice> first = Source();
  CComPtr<IQvDevice> second = Source();
  ASSERT_EQ(S_OK, first->DeviceSet(eQvDT_Video, 0, CComBSTR(u"marker=first")));
  CComPtr<IUnknown> device = ActiveObject(first);
  ASSERT_TRUE(device);
  CComBSTR name;
  Live(first)->ActiveDeviceGet(nullptr, &name, nullptr);
  // The registration name is built from the name of the selected device, so the test can look the
  // object up by itself at the end.
  const std::u16string shared = CCoQvLive::_SharedDeviceName(name.m_str);
  EXPECT_EQ(shared, Live(first)->SharedNameGet());
  EXPECT_EQ(u"<none>", LocalProp(first, u"vxserver_pid"));

  ASSERT_EQ(S_OK, second->DeviceSet(eQvDT_Video, 0, CComBSTR(u"marker=second")));
  // Compared by COM identity, since the two sources might hand out different interface pointers of
  // one object.
  EXPECT_TRUE(ComSameObject(device, ActiveObject(second)));
  // The device took the first source's text only: the second selection came without one.
  EXPECT_EQ(u"first", Prop(device, u"marker"));

  // The second lets it go: the first still reads frames from it.
  ASSERT_EQ(S_OK, second->DeviceClose());
  LONGLONG reader = 0;
  Live(first)->ActiveDeviceGet(nullptr, nullptr, &reader);
  // The second source's close must not take away the reader of the first; it is passed to the
  // frame calls below.
  ASSERT_NE(0, reader);
  CComQIPtr<IVxSource_I> pull(device);
  ASSERT_TRUE(pull);
  // Stepped until a frame comes: the steps while the card restarts after its first frame (on a
  // thread of its own, which a loaded machine delays) bring none.
  CComPtr<IVxFrame> frame;
  // A bound of one minute, so that a device that never delivers fails the test instead of hanging
  // it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!frame && std::chrono::steady_clock::now() < until) {
    // The standard has to be running before the clock is stepped. The result of the pull is
    // ignored because an empty step is expected now and then; only the frame pointer ends the
    // loop.
    DtKit::DtKitStandardWait(kSerial, 1, kStandard1080i50);
    DtKit::DtKitClockStep(1);
    pull->SourceFrameGetEx(&reader, 2000000, &frame.p, static_cast<eFrameGetFlags>(0));
  }
  EXPECT_TRUE(frame);
  // The last one lets it go: the registration goes too.
  frame.Release();
  // The test's own references to the device are still held, so the object is alive when its name
  // is looked up. The name must vanish through the last source's close and not through the
  // object's destruction.
  ASSERT_EQ(S_OK, first->DeviceClose());
  CComPtr<IUnknown> left;
  EXPECT_TRUE(FAILED(ROTHelpers::GetObjectW(shared.c_str(), &left.p)) || !left);
}

TEST_F(LiveDevice, WithoutSharingEachSourceHasAPrivateDevice) {
  // The pid is given at creation to show that an unshared selection removes it from the source's
  // tree.
  CComPtr<IQvDevice> first = Source({{u"device_sharing", u"false"}, {u"vxserver_pid", u"77"}});
  CComPtr<IQvDevice> second = Source({{u"device_sharing", u"false"}});
  ASSERT_EQ(S_OK, first->DeviceSet(eQvDT_Video, 0, nullptr));
  // The kit's input is busy once opened: the second object reports it.
  second->DeviceSet(eQvDT_Video, 0, nullptr);
  CComPtr<IUnknown> a = ActiveObject(first), b = ActiveObject(second);
  ASSERT_TRUE(a);
  // The second selection may have failed and left no device, in which case there is nothing to
  // compare. What must not happen is that both sources lead to one object.
  EXPECT_FALSE(b && ComSameObject(a, b));
  EXPECT_EQ(u"", Live(first)->SharedNameGet());
  EXPECT_EQ(u"<none>", LocalProp(first, u"vxserver_pid"));
}

TEST_F(LiveDevice, RegistrationNamesTurnEverySpaceIntoAnUnderscore) {
  // Spaces are replaced one for one, not collapsed: the two after "DekTec" give two underscores. A
  // null name gives the bare prefix.
  EXPECT_EQ(u"VxDevice_I:DekTec__In_1", CCoQvLive::_SharedDeviceName(u"DekTec  In 1"));
  EXPECT_EQ(u"VxDevice_I:", CCoQvLive::_SharedDeviceName(nullptr));
}

TEST_F(LiveDevice, CreationChecksItsArgumentsAndGivesUpOnAHeldMutex) {
  CComPtr<IQvDevice> source = Source();
  CCoQvLive* live = Live(source);
  CCoQvLive::DEVICE_INFO row;
  // A real row from the list serves as a valid argument, so that each call below is wrong in one
  // respect only.
  ASSERT_TRUE(live->DeviceInfoGet(0, row));
  BOOL existing = TRUE;
  {
    LogCapture capture;
    EXPECT_EQ(E_POINTER, live->_CreateDevice(&row, u"x", nullptr));
    EXPECT_EQ(E_POINTER, live->_CreateDevice(nullptr, u"x", &existing));
    CCoQvLive::DEVICE_INFO null = row;
    null.clsid = GUID_NULL;
    EXPECT_EQ(E_INVALIDARG, live->_CreateDevice(&null, u"x", &existing));
    // The two missing pointers are logged by the same check, hence two lines, while the null class
    // id has a check and a message of its own.
    EXPECT_EQ(2u, capture.Matching(u"_pbExisting && _pDevInfo").size());
    EXPECT_EQ(1u, capture.Matching(u"gClassID != __uuidof(struct GUID_NULL)").size());
  }
  // Another thread holds the creation mutex past the bound: no device, no hang.
  std::atomic<bool> held{false}, done{false};
  // It has to be another thread: a Windows mutex can be taken again by the thread that owns it, so
  // holding it here would not block the creation. The same thread must also release it.
  std::thread holder([&] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"_QvLive_CreateDev_Mutex_");
    WaitForSingleObject(mutex, INFINITE);
    // Raised only after the wait has returned, so the main thread goes on when the mutex is really
    // owned.
    held = true;
    while (!done) Sleep(1);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  while (!held) Sleep(1);
  live->CreateMutexWaitSet(50);
  LogCapture capture;
  // Only EXPECT checks stand between the start of the thread and its join. An ASSERT would return
  // from the test with the thread still joinable, and its destructor would end the process.
  EXPECT_EQ(kTimeout, source->DeviceSet(eQvDT_Video, 0, nullptr));
  EXPECT_EQ(1u, capture.Matching(u"_QvLive_CreateDev_Mutex_ not free").size());
  EXPECT_TRUE(ActiveObject(source) == nullptr);
  done = true;
  holder.join();
  // The join guarantees that the mutex is free again. The same source then selects normally, so
  // the timed-out attempt left nothing behind that blocks it.
  EXPECT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, nullptr));
}

TEST_F(LiveDevice, ThePullInterfacesAreOfferedOnlyFromRegisterObjectTwo) {
  CComPtr<IQvDevice> source = Source();
  const IID* faces[] = {&IID_IVxSource, &IID_IVxSource_I, &IID_IQvSource_I};
  for (const IID* iid : faces) {
    CComPtr<IUnknown> face;
    EXPECT_EQ(E_NOINTERFACE, source->QueryInterface(*iid, reinterpret_cast<void**>(&face.p)));
  }
  // The setting is changed on a living source and the same three requests are repeated, so the
  // interfaces are decided at the time of the query and not at creation.
  ASSERT_EQ(S_OK, CComQIPtr<IQvProps>(source)->PropsSet(CComBSTR(u"register_object"), CComBSTR(u"2")));
  for (const IID* iid : faces) {
    CComPtr<IUnknown> face;
    EXPECT_EQ(S_OK, source->QueryInterface(*iid, reinterpret_cast<void**>(&face.p)));
    // The interfaces must belong to the source's own COM identity and not to the device or a
    // separate helper object.
    EXPECT_TRUE(ComSameObject(face, source));
  }
}

TEST_F(LiveDevice, TheVirtualSourceFollowsItsEnabledSwitchUnderTheDevicesName) {
  CComPtr<IQvDevice> source = Source();
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, nullptr));
  CComBSTR name;
  Live(source)->ActiveDeviceGet(nullptr, &name, nullptr);
  CComQIPtr<IQvProps> props(source);
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"virtual_source::enabled"), CComBSTR(u"true")));
  const std::u16string video = LocalProp(source, u"virtual_video");
  // Position 0 means the text begins with the registration name; what follows it is left open.
  EXPECT_EQ(0u, video.find(CCoQvLive::_SharedDeviceName(name.m_str))) << Narrow(video);
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"virtual_source::other"), CComBSTR(u"1")));
  // Another name under the same prefix must not rename or restart the virtual source.
  EXPECT_EQ(video, LocalProp(source, u"virtual_video"));
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"virtual_source::enabled"), CComBSTR(u"false")));
  EXPECT_EQ(u"<none>", LocalProp(source, u"virtual_video"));
}

TEST_F(LiveDevice, EventsReachASynchronousCallbackBeforeTheRaiseReturns) {
  CComPtr<IQvDevice> source = Source();
  CCoQvLive* live = Live(source);
  {
    LogCapture capture;
    // Without a callback the event still succeeds and leaves its line in the log.
    EXPECT_EQ(S_OK, live->Events_OnEvent(u"QvLive", u"no_signal", u"true", nullptr, false));
    EXPECT_EQ(1u, capture.Matching(u"Events_OnEvent(QvLive,no_signal,true").size());
  }
  CComPtr<RecordingCallback> callback = RecordingCallback::Make();
  CComQIPtr<IQvObject> object(source);
  ASSERT_EQ(S_OK, object->QvCallbackSet(callback, 42));
  // Makes the callback run within the raise, so the recorded events can be read right after the
  // call without waiting.
  XMLParse::PropsStringSet(live->m_pXMLProps, u"on_event.callback_sync", u"true", true, false);
  EXPECT_EQ(S_OK, live->Events_OnEvent(u"QvLive", u"format_changed", u"1080i", nullptr, false));
  // An ASSERT, because the next line indexes the first element.
  ASSERT_EQ(1u, callback->events.size());
  EXPECT_EQ(u"format_changed=1080i", callback->events[0]);
  EXPECT_EQ(42, callback->user);
  // An event delivered synchronously must not be queued as well, or the callback would get it
  // twice.
  EXPECT_EQ(0u, live->EventsQueueSize());
  // The object part: the state as set, the name as the extra text, nothing internal.
  eVxState state = eVxState(-1);
  // Both outputs are optional, so a call with neither is accepted.
  EXPECT_EQ(S_OK, object->QvStateGet(nullptr, nullptr));
  ASSERT_EQ(S_OK, live->QvStateSet(3));
  CComBSTR extra;
  XMLParse::PropsStringSet(live->m_pXMLProps, u"object_name", u"Live A", true, false);
  EXPECT_EQ(S_OK, object->QvStateGet(&state, &extra));
  EXPECT_EQ(3, static_cast<INT>(state));
  EXPECT_EQ(u"Live A", std::u16string(extra.m_str));
  for (LPCWSTR type : {u"", u"device", u"x"}) {
    CComPtr<IUnknown> inner;
    EXPECT_EQ(static_cast<HRESULT>(0x80070490), object->QvInternalGet(CComBSTR(type), &inner.p));
  }
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, nullptr));
  // QvClose on the object interface has to drop the device just as DeviceClose does.
  EXPECT_EQ(S_OK, object->QvClose());
  EXPECT_TRUE(ActiveObject(source) == nullptr);
  object->QvCallbackSet(nullptr, 0);
}

// The live object's routing over its three holders.
TEST(LiveObjectRouting, NamesReachTheMainMaskOrPreviewHolder) {
  // A plain TEST without a fixture, so it has to initialise COM itself.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CComPtr<IQvDevice> main, mask;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&main.p));
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&mask.p));
  CComPtr<IQvDevice> preview;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&preview.p));
  CQvObjectHolder mainHolder, maskHolder, previewHolder;
  // The main source gets its names unchanged, with "device::" still on, while the mask and preview
  // prefixes are taken off and leave an empty key when nothing follows. The bare "device" depends
  // on the access: it goes to the main source for Enum but stays with the live object for Get.
  const struct {
    LPCWSTR name;
    INT access;
    IUnknown* object;  // null: the live object keeps it
    LPCWSTR key;       // the key the target gets, null: unchanged
  } cases[] = {
      {u"device::format", eVxPA_Get, main, nullptr},
      {u"device", eVxPA_Enum, main, nullptr},
      {u"device", eVxPA_Get, nullptr, nullptr},
      {u"mask_device::format", eVxPA_Set, mask, u"format"},
      {u"mask_device", eVxPA_Remove, mask, u""},
      {u"preview", eVxPA_Get, preview, u""},
      {u"PREVIEW", eVxPA_Enum, preview, u""},
      {u"preview::volume", eVxPA_Set, preview, u"volume"},
      {u"format", eVxPA_Get, nullptr, nullptr},
  };
  CVxPropsTarget target;
  // Empty holders keep everything.
  for (const auto& c : cases)
    EXPECT_EQ(S_FALSE, QvLiveObjectPropsTarget(mainHolder, maskHolder, previewHolder, CComBSTR(c.name), c.access, true,
                                               target));
  mainHolder.Set(main);
  maskHolder.Set(mask);
  previewHolder.Set(preview);
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(std::u16string_view(c.name)));
    // A fresh target for each row, so that the object and key of the previous row cannot carry
    // over.
    CVxPropsTarget t;
    CComBSTR name(c.name);
    const HRESULT hr = QvLiveObjectPropsTarget(mainHolder, maskHolder, previewHolder, name, c.access, true, t);
    if (!c.object) {
      EXPECT_EQ(S_FALSE, hr);
      continue;
    }
    ASSERT_EQ(S_OK, hr);
    EXPECT_TRUE(ComSameObject(t.m_pProps, c.object));
    // A null key counts as empty text here, so the rows that expect an empty key accept both.
    EXPECT_EQ(std::u16string(c.key ? c.key : c.name), std::u16string(t.Key(name) ? t.Key(name) : u""));
  }
  mainHolder.Set(nullptr);
  CComPtr<IUnknown> taken;
  // Setting null empties the holder again, and taking from an empty holder is an error, not a null
  // success.
  EXPECT_EQ(E_UNEXPECTED, mainHolder.Take(taken));
  CoUninitialize();
}

}  // namespace

// The DELTACAST capture class made through the test program's manifest: creation, stored defaults,
// readers that open the channel, the input format of the first frame, flush requests, error
// reports, audio switched off and on, a channel change while capturing and the release order.
#include <chrono>
#include <memory>

#include "CoQvCaptureDC.h"
#include "DCCaptureTest.h"
#include "DCRenderTest.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"
#include "objbase.h"

namespace {

using namespace dccapture_test;
using corvane::test::LogCapture;
using nlohmann::json;

// The value does not fit a positive signed 32-bit number, so it needs the cast to become a
// negative, failing HRESULT.
constexpr HRESULT kNoDevice = static_cast<HRESULT>(0x80040275);

// Both channels share one description, so frames cannot tell them apart: the test that changes
// channel has to read the kit's journal instead. The audio entry gives the readers sound to find,
// and the 1080 50i standard is what the first-frame test expects back.
json TwoInputs() {
  const int standard = static_cast<int>(DCHelper::FormatToStandard(eVxVF_HD1080_50i));
  json rx = Rx(3, standard, {{"audio", json::array({json{{"tone", 440}}})}});
  return Board(6, {rx, rx});
}

class DCCaptureClass : public DCCaptureTest {
 protected:
  // Creation goes through COM activation by class id, so the registration is exercised too. The
  // failure is reported with EXPECT because a function that returns a value cannot use ASSERT;
  // callers therefore check the returned pointer, which is null when creation fails.
  static CComPtr<IQvDevice> Make(HRESULT expected = S_OK) {
    CComPtr<IQvDevice> device;
    EXPECT_HR(expected, CoCreateInstance(CLSID_QvCaptureDC, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice,
                                         reinterpret_cast<void**>(&device.p)));
    return device;
  }
  // An object of the class compiled into this program, so that its frame callback can be driven.
  static CComPtr<IQvDevice> MakeLocal(CCoQvCaptureDC** object) {
    // CreateInstance hands out an object whose reference count is still zero. The CComPtr returned
    // below takes the first reference, so the raw pointer given to the caller is borrowed and is
    // valid only while that CComPtr, or a copy of it, is held.
    CComObject<CCoQvCaptureDC>* made = nullptr;
    EXPECT_HR(S_OK, CComObject<CCoQvCaptureDC>::CreateInstance(&made));
    *object = made;
    return CComPtr<IQvDevice>(made);
  }
  // A missing interface, a failed read and a null value all come back as an empty string, so an
  // empty result alone does not prove that the property exists.
  static std::u16string Prop(IUnknown* device, LPCWSTR name) {
    CComQIPtr<IQvProps> props(device);
    CComBSTR value;
    if (!props || FAILED(props->PropsGet(CComBSTR(name), &value)) || !value) return u"";
    return value.m_str;
  }
  // The reader variable is both input and output: it starts at 0, the first request registers a
  // reader and stores its number, and later requests must pass the same variable to go on with
  // that reader. Tests that expect no frame pass a wait of 0.
  static HRESULT Pull(IUnknown* device, LONGLONG* reader, CComPtr<IQvFrame>* frame, LONGLONG wait = 50000000) {
    CComQIPtr<IVxSource_I> source(device);
    CComPtr<IVxFrame> got;
    const HRESULT hr = source->SourceFrameGetEx(reader, wait, &got.p, static_cast<eFrameGetFlags>(0));
    // The caller's pointer is cleared first, for two reasons: QueryInterface writes into the raw
    // member and would leak a reference still held there, and a request that yields nothing must
    // not leave the previous frame looking like a new one.
    if (frame) {
      *frame = nullptr;
      if (got) got->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame->p));
    }
    return hr;
  }
  static ULONG AudioBytes(IQvFrame* frame) {
    QV_FRAME_INFO info{};
    frame->QvAllGet(&info);
    return static_cast<ULONG>(info.cbAudio);
  }
  // The audio properties are put back to their empty defaults, so the frames of a test differ in
  // their video format alone.
  static CComPtr<IQvFrame> FrameOf(eVxVideoFormat format) {
    VX_AV_PROPS props = dcrender_test::Format(format, eQvCC_UYVY, 0);
    props.audProps = VX_AV_PROPS{}.audProps;
    return dcrender_test::FrameMake(props, nullptr, nullptr, 0);
  }
  // The audio the readers' frames carry: two channels of the input.
  static void StereoAsked(IUnknown* device) {
    CComQIPtr<IQvFormat> format(device);
    VX_AUD_PROPS audio{2, 48000, 16, 0};
    EXPECT_HR(S_OK, format->FormatAudioSet(eQvT_Input, &audio));
  }
  // The call's result is not looked at; as the structure starts zeroed, a call that writes nothing
  // would show up as format value 0.
  static eVxVideoFormat InputFormat(IUnknown* device) {
    CComQIPtr<IQvFormat> format(device);
    VX_VID_PROPS input{};
    format->FormatVideoGet(eQvT_Input, &input, nullptr, nullptr);
    return input.eVideoFormat;
  }
};

// Creation itself has to fail, rather than give an object with an empty list. Both ways to have no
// input are tried: no board at all, and a board with two outputs.
TEST_F(DCCaptureClass, IsNotMadeWithoutAReceiveChannel) {
  ASSERT_TRUE(Configure({}));
  EXPECT_EQ(nullptr, Make(kNoDevice).p);
  ASSERT_TRUE(Configure({dcrender_test::TxBoard({3, 3})}));
  EXPECT_EQ(nullptr, Make(kNoDevice).p) << "outputs only";
}

TEST_F(DCCaptureClass, StoredValuesReplaceTheDeclaredOnesAndTheFirstChannelIsCurrent) {
  ASSERT_TRUE(Configure({TwoInputs()}));
  {
    // This first object lives only inside the block, so it is gone before the value is stored. The
    // value is read when an object is created, which is why a second one is made afterwards.
    CComPtr<IQvDevice> device = Make();
    ASSERT_TRUE(device);
    EXPECT_EQ(u"", Prop(device, u"dc.ip_config")) << "declared empty";
  }
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Corvane\\Quorvel\\QvLive\\QvDeviceDC", 0,
                                           nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  const char16_t stored[] = u"{ \"rx2110Setup\": { \"udpPort\": 5006 } }";
  // A REG_SZ size is counted in bytes and includes the terminating null; sizeof of the array gives
  // just that, where a character count would cut the text.
  RegSetValueExW(key, u"dc.ip_config", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored), sizeof(stored));
  RegCloseKey(key);
  CComPtr<IQvDevice> device = Make();
  ASSERT_TRUE(device);
  EXPECT_EQ(std::u16string(stored), Prop(device, u"dc.ip_config"));
  // The index starts at -2, which is neither a channel nor the -1 that means none current, so
  // reading 0 proves that the call wrote it.
  LONG index = -2, busy = 0, count = 0;
  CComBSTR name;
  ASSERT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, &name));
  EXPECT_EQ(0, index);
  EXPECT_EQ(std::u16string(u"DELTA-3G-20 0 RX0 3G-SDI"), std::u16string(name.m_str));
  ASSERT_HR(S_OK, device->DeviceGetCount(eQvDT_Video, &count));
  EXPECT_EQ(2, count);
  // The string is freed before its address is passed again, because the call overwrites the
  // pointer without releasing what it held.
  name.Empty();
  ASSERT_HR(S_OK, device->DeviceGetByIndex(eQvDT_Video, 1, &name, &busy));
  EXPECT_EQ(0, busy);
}

TEST_F(DCCaptureClass, WithoutAnOpenableChannelItIsMadeWithNoneCurrent) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 4)})}));
  // The listing opens the board once; the channel's own open fails.
  DcKit::DcKitFailCall("VHD_OpenBoardHandle", 2, DC_STATUS_FAILED);
  CComPtr<IQvDevice> device = Make();
  ASSERT_TRUE(device);
  // Starts at 0, so the -1 expected below can only come from the call. Asking for the current
  // channel still succeeds when there is none; opening and reading are what fail.
  LONG index = 0;
  EXPECT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, nullptr));
  EXPECT_EQ(-1, index);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_EMPTY), device->DeviceOpen(nullptr, nullptr));
  LONGLONG reader = 0;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_EMPTY), Pull(device, &reader, nullptr, 0));
}

TEST_F(DCCaptureClass, AReadersFirstRequestOpensTheChannelAndTheFirstFrameSetsTheInputFormat) {
  ASSERT_TRUE(Configure({TwoInputs()}));
  CComPtr<IQvDevice> device = Make();
  ASSERT_TRUE(device);
  // Nothing has been captured yet, so the input format is still the custom one; the same query
  // after the first frame must give the format of the signal.
  EXPECT_EQ(eVxVF_Custom, InputFormat(device));
  StereoAsked(device);
  LONGLONG reader = 0;
  CComPtr<IQvFrame> frame;
  // There is no DeviceOpen before this request, so a frame here means that the request opened the
  // channel. std::addressof is needed because CComPtr overloads the & operator to give the address
  // of its raw pointer, not of itself.
  ASSERT_HR(S_OK, Pull(device, &reader, std::addressof(frame)));
  ASSERT_TRUE(frame);
  VX_AV_PROPS av{};
  frame->QvAVPropsGet(&av, nullptr);
  EXPECT_EQ(eVxVF_HD1080_50i, av.vidProps.eVideoFormat);
  EXPECT_GT(AudioBytes(frame), 0u);
  EXPECT_EQ(eVxVF_HD1080_50i, InputFormat(device));
  EXPECT_HR(S_OK, device->DeviceClose());
}

TEST_F(DCCaptureClass, OnlyTheFirstFrameOrAForcedUpdateSetsTheInputFormat) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, -1)})}));
  CCoQvCaptureDC* object = nullptr;
  CComPtr<IQvDevice> device = MakeLocal(&object);
  ASSERT_TRUE(device);
  // The steps build on each other. 720p50 comes first and becomes the input format; PAL comes
  // without a request and leaves 720p50 in place; 1080p25 comes with the update text and replaces
  // it. Another order would change the expected values.
  struct Step {
    eVxVideoFormat sent;
    const char16_t* info;
    eVxVideoFormat input;
  } steps[] = {
      {eVxVF_HD720_50p, nullptr, eVxVF_HD720_50p},
      {eVxVF_PAL, nullptr, eVxVF_HD720_50p},
      {eVxVF_HD1080_25p, u"__force_update_frameformat_(ndi)__", eVxVF_HD1080_25p},
  };
  for (const Step& s : steps) {
    // The callback is static and gets its object as the first argument. Its text parameter is not
    // const, hence the cast on the literals.
    EXPECT_HR(S_OK, CCoQvCaptureDC::FrameCallback(object, FrameOf(s.sent), 1, const_cast<char16_t*>(s.info)));
    EXPECT_EQ(s.input, InputFormat(device)) << s.sent;
  }
}

TEST_F(DCCaptureClass, AFlushRequestEmptiesEveryReaderAndAnErrorReportChangesNothing) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, -1)})}));
  CCoQvCaptureDC* object = nullptr;
  CComPtr<IQvDevice> device = MakeLocal(&object);
  ASSERT_TRUE(device);
  LONGLONG first = 0, second = 0;
  // Two readers, registered by their first (empty-handed) requests.
  EXPECT_TRUE(FAILED(Pull(device, &first, nullptr, 0)));
  EXPECT_TRUE(FAILED(Pull(device, &second, nullptr, 0)));
  // Had both requests ended up with one reader, the flush checks below would look at the same
  // queue twice.
  ASSERT_NE(first, second);
  EXPECT_HR(S_OK, CCoQvCaptureDC::FrameCallback(object, FrameOf(eVxVF_PAL), 1, nullptr));
  // Frame 1 is now waiting for both readers. The request must drop it, and must not queue the
  // frame it came with, so each of the next two reads finds nothing.
  EXPECT_HR(S_OK, CCoQvCaptureDC::FrameCallback(object, FrameOf(eVxVF_PAL), 2, const_cast<char16_t*>(u"__Flush_Buffer__")));
  EXPECT_TRUE(FAILED(Pull(device, &first, nullptr, 0))) << "flushed, and the request's frame not delivered";
  EXPECT_TRUE(FAILED(Pull(device, &second, nullptr, 0)));
  {
    LogCapture log;
    // The error code 22 is logged in hexadecimal, which gives the 00000016 looked for below. The
    // frame is null, as a report has no picture.
    EXPECT_HR(S_OK, CCoQvCaptureDC::FrameCallback(object, nullptr, 22, const_cast<char16_t*>(u"Time-out")));
    size_t errors = 0;
    // A find result of 0 means that the line starts with the text. The matches are added up, so a
    // report logged twice fails as well.
    for (const auto& l : log.Lines())
      errors += l.level == eVxLL_Error &&
                l.text.find(u"###Err### CCoQvCaptureDC: OnFrameReady() - ERROR OCCURS hr=00000016, Info:Time-out") == 0;
    EXPECT_EQ(1u, errors);
  }
  EXPECT_HR(S_OK, CCoQvCaptureDC::FrameCallback(object, FrameOf(eVxVF_PAL), 3, nullptr));
  CComPtr<IQvFrame> frame;
  EXPECT_HR(S_OK, Pull(device, &first, std::addressof(frame), 0)) << "frames flow after the report";
}

TEST_F(DCCaptureClass, AudioSwitchedOffReachesNoReaderAndALaterOpenBringsItBack) {
  ASSERT_TRUE(Configure({TwoInputs()}));
  CComPtr<IQvDevice> device = Make();
  ASSERT_TRUE(device);
  StereoAsked(device);
  // The format asked restarts the open channel, with audio: its capture thread may hold a frame
  // that kept its sound until a reader comes. Closed, the open without audio starts it anew.
  ASSERT_HR(S_OK, device->DeviceClose());
  // While audio is off the current audio index is 1; it goes back to 0 once audio is on again.
  ASSERT_HR(S_OK, device->DeviceOpen(CComBSTR(u"audio_enabled=0"), nullptr));
  LONG index = 0;
  device->DeviceGet(eQvDT_Audio, &index, nullptr);
  EXPECT_EQ(1, index);
  LONGLONG reader = 0;
  CComPtr<IQvFrame> frame;
  // Several frames are read, so that sound arriving only after the first one would be noticed.
  for (int i = 0; i < 3; ++i) {
    ASSERT_HR(S_OK, Pull(device, &reader, std::addressof(frame)));
    EXPECT_EQ(0u, AudioBytes(frame)) << i;
  }
  EXPECT_HR(S_OK, device->DeviceClose());
  // The open on demand of the next request has audio on again: after the frames the reader still
  // holds from before the close, within a minute.
  bool audio = false;
  // The deadline uses the steady clock, so a change of the system time cannot shorten or stretch
  // it. The loop ends at the first frame with sound.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!audio && std::chrono::steady_clock::now() < until) {
    ASSERT_HR(S_OK, Pull(device, &reader, std::addressof(frame)));
    audio = AudioBytes(frame) > 0;
  }
  EXPECT_TRUE(audio);
  device->DeviceGet(eQvDT_Audio, &index, nullptr);
  EXPECT_EQ(0, index);
  EXPECT_HR(S_OK, device->DeviceClose());
}

TEST_F(DCCaptureClass, ChoosingAnotherChannelWhileCapturingStartsIt) {
  ASSERT_TRUE(Configure({TwoInputs()}));
  CComPtr<IQvDevice> device = Make();
  ASSERT_TRUE(device);
  ASSERT_HR(S_OK, device->DeviceOpen(nullptr, nullptr));
  LONGLONG reader = 0;
  CComPtr<IQvFrame> frame;
  ASSERT_HR(S_OK, Pull(device, &reader, std::addressof(frame)));
  // Cleared once capture is running, so the counts below cover the two DeviceSet calls alone. If
  // choosing the same channel restarted it, RX0 would be closed there and the count would no
  // longer come out as expected.
  DcKit::DcKitJournalClear();
  EXPECT_HR(S_FALSE, device->DeviceSet(eQvDT_Video, 0, nullptr)) << "the same channel";
  ASSERT_HR(S_OK, device->DeviceSet(eQvDT_Video, 1, nullptr));
  // Taken without waiting: the old stream must be closed and the new one started by the time
  // DeviceSet returns.
  const auto journal = DcKit::DcKitJournal();
  EXPECT_EQ(1u, CountOf(journal, "VHD_CloseStreamHandle 0/0")) << "RX0 stopped";
  EXPECT_EQ(1u, CountOf(journal, "VHD_StartStream 0/1")) << "RX1 started";
  LONG index = -1;
  device->DeviceGet(eQvDT_Video, &index, nullptr);
  EXPECT_EQ(1, index);
  EXPECT_HR(S_OK, device->DeviceClose());
}

TEST_F(DCCaptureClass, ReleasingWhileCapturingStopsTheWorkerBeforeTheReadersAreClosed) {
  ASSERT_TRUE(Configure({TwoInputs()}));
  CCoQvCaptureDC* object = nullptr;
  CComPtr<IQvDevice> device = MakeLocal(&object);
  ASSERT_TRUE(device);
  LONGLONG reader = 0;
  CComPtr<IQvFrame> frame;
  ASSERT_HR(S_OK, Pull(device, &reader, std::addressof(frame)));
  // The test gives up its own frame first, so that it holds nothing but the device when that is
  // released.
  frame.Release();
  LogCapture log;
  // This drops the last reference and destroys the object while its channel is still capturing.
  // The raw pointer must not be used from here on.
  device.Release();
  const auto lines = log.Lines();
  // The line count stands for not found, as no index can reach it. The loop keeps the first match
  // of each text, and the two ASSERT_LT checks make sure both were seen before their order is
  // compared.
  size_t closed = lines.size(), readers = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (closed == lines.size() && lines[i].text.find(u"DeviceClose() - m_apCurrentDevice(") != std::u16string::npos)
      closed = i;
    if (readers == lines.size() && lines[i].text.find(u"::Source_CloseAll()") != std::u16string::npos) readers = i;
  }
  ASSERT_LT(closed, lines.size());
  ASSERT_LT(readers, lines.size());
  EXPECT_LT(closed, readers);
  EXPECT_EQ(1u, CountOf(DcKit::DcKitJournal(), "VHD_CloseStreamHandle 0/0"));
}

}  // namespace

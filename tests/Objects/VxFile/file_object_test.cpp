// The file object created by its class identifier from its own module: the interfaces it answers,
// its settings after construction, the registry rules, its property routing, its counter, and the
// module's unload.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "ClipReceiver.h"
#include "CoVxFile.h"
#include "DSTL/DShowX/DSDecodeParser.h"
#include "Devices/VxPropsImpl.h"
#include "com/marshal.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/registry.h"
#include "win/utf.h"

namespace {

LONGLONG Published(LPCWSTR key) {
  CComQIPtr<IQvSideData> side(QvFactory_Get());
  LONG size = 0;
  LONGLONG value = -100;
  if (!side || FAILED(side->QvDataGet(CComBSTR(key), &size, &value))) return -100;
  return value;
}

class FileObjectTest : public corvane::test::PrivateEnvTest {
 protected:
  CComPtr<IVxProps> Create() {
    CComPtr<IVxProps> props;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_VxFile, nullptr, CLSCTX_INPROC_SERVER, IID_IVxProps,
                                     reinterpret_cast<void**>(&props)));
    return props;
  }
  static std::u16string Get(IVxProps* props, LPCWSTR key, HRESULT* result = nullptr) {
    CComBSTR value;
    const HRESULT hr = props->PropsGet(CComBSTR(key), &value);
    if (result) *result = hr;
    return hr == S_OK && value.m_str ? std::u16string(value.m_str) : u"<missing>";
  }
  static HRESULT Set(IVxProps* props, LPCWSTR key, LPCWSTR value) {
    return props->PropsSet(CComBSTR(key), CComBSTR(value));
  }
  static void SetDword(LPCWSTR name, DWORD value) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxFileRegistryKey, name, REG_DWORD, &value, 4));
  }
};

TEST_F(FileObjectTest, ClassIdCreatesTheObjectWithItsInterfacesAndName) {
  CComPtr<IVxProps> props = Create();
  ASSERT_TRUE(props);
  for (const IID& iid : {IID_IVxObject, IID_IVxFormat, IID_IQvProps, IID_IQvFormat, IID_IVxObject_I, IID_IVxPacker_I,
                         IID_IVxReceiver_I, IID_IVxSender_I, IID_IMarshal, IID_IVxPersist, IID_IPersistStream, IID_IVxSource,
                         IID_IQvSource_I, IID_IVxPlugins, IID_IVxPlugin, IID_IConnectionPointContainer, IID_IVxAudio,
                         IID_IVxAudio_I, IID_IVxFile, IID_IVxPreview, IID_IVxSource_I}) {
    CComPtr<IUnknown> face;
    EXPECT_HR(S_OK, props->QueryInterface(iid, reinterpret_cast<void**>(&face)));
  }
  CComQIPtr<IVxObject> object(props);
  CComBSTR name;
  ASSERT_HR(S_OK, object->ObjectNameGet(&name));
  EXPECT_EQ(std::u16string(u"VxFile"), std::u16string(name.m_str));
  eVxState state = eVxS_Running;
  object->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Closed, state);

  EXPECT_EQ(u"auto", Get(props, u"file::decode"));
  EXPECT_EQ(u"<missing>", Get(props, u"object::decode"));
  EXPECT_EQ(u"dx11", Get(props, u"preview.type"));
  EXPECT_EQ(u"Tessaly Window", Get(props, u"preview.title"));
  EXPECT_EQ(u"false", Get(props, u"file::preview.pull"));
  EXPECT_EQ(u"false", Get(props, u"object::mdelay.enabled"));
  EXPECT_EQ(u"false", Get(props, u"object::external_access"));
  EXPECT_EQ(u"false", Get(props, u"loop"));
  EXPECT_EQ(u"<missing>", Get(props, u"mixer_item"));
}

TEST_F(FileObjectTest, RegistryDefaultsCannotMakeAnObjectLoopOrPublishItself) {
  SetDword(u"loop", 1);
  SetDword(u"auto_start", 1);
  SetDword(u"external_access", 2);
  SetDword(u"watch_dog.check_time", 50);
  CComPtr<IVxProps> props = Create();
  EXPECT_EQ(u"false", Get(props, u"loop"));
  EXPECT_EQ(u"false", Get(props, u"auto_start"));
  EXPECT_EQ(u"2", Get(props, u"object::external_access"));
  EXPECT_EQ(u"50", Get(props, u"object::watch_dog.check_time"));
}

// A local port: a TCP listener that never accepts, or a UDP port that nothing sends to (closed
// again, so that the stream's reader can take it).
struct SilentPort {
  explicit SilentPort(bool udp) {
    fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port = ntohs(address.sin_port);
    if (udp) {
      close(fd);
      fd = -1;
    } else if (listen(fd, 1) != 0) {
      port = 0;
    }
  }
  ~SilentPort() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  int port = 0;
};

TEST_F(FileObjectTest, AStreamThatNothingAnswersFailsWithinTheStoredOpenWait) {
  // The stored wait, as a number or as a text, bounds the open of TCP and UDP alike (the default
  // would be 15 s).
  const WCHAR text[] = u"300";
  const struct {
    const char* name;
    bool dword;
    bool udp;
  } cases[] = {{"dword tcp", true, false}, {"dword udp", true, true}, {"text tcp", false, false}, {"text udp", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dword) {
      SetDword(u"open_url.max_wait", 300);
    } else {
      ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxFileRegistryKey, u"open_url.max_wait", REG_SZ, text,
                                               sizeof text));
    }
    CComQIPtr<IVxFile> file(Create());
    ASSERT_TRUE(file);
    EXPECT_EQ(u"300", Get(CComQIPtr<IVxProps>(file), u"file::open_url.max_wait"));
    SilentPort port(c.udp);
    ASSERT_GT(port.port, 0);
    const std::u16string url = (c.udp ? u"udp://127.0.0.1:" : u"tcp://127.0.0.1:") + corvane::win::ToUtf16(std::to_string(port.port));
    const auto start = std::chrono::steady_clock::now();
    // The object opens what it was given as it starts.
    ASSERT_HR(S_OK, file->FileNameSet(CComBSTR(url.c_str()), CComBSTR(u"")));
    const HRESULT hr = file->FilePlayStart();
    EXPECT_TRUE(FAILED(hr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    CComQIPtr<IVxObject>(file)->ObjectClose();
  }
}

TEST_F(FileObjectTest, PropertyRoutingOfTheObjectItself) {
  CComPtr<IVxProps> props = Create();
  // Keys that are never stored.
  EXPECT_HR(S_OK, Set(props, u"_fast_rewind_", u"true"));
  EXPECT_EQ(u"<missing>", Get(props, u"_fast_rewind_"));
  // The chains convert by default: crop belongs to the file node.
  EXPECT_HR(S_OK, Set(props, u"object::crop", u"10%,0,0,0"));
  EXPECT_EQ(u"10%,0,0,0", Get(props, u"file::crop"));
  EXPECT_EQ(u"10%,0,0,0", Get(props, u"object::crop"));
  EXPECT_HR(S_OK, Set(props, u"file::qvreader.convert_format", u"false"));
  EXPECT_HR(S_OK, Set(props, u"object::crop", u"5%"));
  EXPECT_EQ(u"5%", Get(props, u"object::crop"));
  EXPECT_EQ(u"10%,0,0,0", Get(props, u"file::crop"));
  // Start timecode falls back to the file's own; track selections stay in range.
  EXPECT_HR(S_OK, Set(props, u"file::info::start_timecode", u"10:00:00:00"));
  EXPECT_EQ(u"10:00:00:00", Get(props, u"file::start_timecode"));
  EXPECT_HR(S_OK, Set(props, u"file::info::audio_tracks", u"2"));
  EXPECT_HR(S_OK, Set(props, u"file::audio_track", u"5"));
  EXPECT_EQ(u"1", Get(props, u"file::audio_track"));
  EXPECT_EQ(u"0", Get(props, u"object::vxserver_pid"));
  HRESULT hr = S_OK;
  EXPECT_EQ(u"<missing>", Get(props, u"object::mdelay.available", &hr));
  EXPECT_HR(S_FALSE, hr);
}

TEST_F(FileObjectTest, TheCounterFollowsCreationAndRelease) {
  CComPtr<IVxProps> first = Create();
  CComPtr<IVxProps> second = Create();
  EXPECT_EQ(2, Published(u"vxfile.total"));
  second.Release();
  EXPECT_EQ(1, Published(u"vxfile.total"));
  first.Release();
  EXPECT_EQ(0, Published(u"vxfile.total"));
}

TEST_F(FileObjectTest, FormatsGoToTheFileNodeWhileTheChainsConvert) {
  CComPtr<IVxProps> props = Create();
  CComQIPtr<IVxFormat> format(props);
  ASSERT_TRUE(format);
  VX_VID_PROPS input{};
  input.nWidth = 720;
  input.nHeight = 576;
  input.dblRate = 25;
  // The input slot is stored, but the chains convert: nothing further happens.
  EXPECT_HR(S_FALSE, format->FormatVideoSet(eVxFT_Input, &input));
  VX_VID_PROPS read{};
  EXPECT_TRUE(SUCCEEDED(format->FormatVideoGet(eVxFT_Input, &read, nullptr, nullptr)));
  EXPECT_EQ(720, read.nWidth);

  VX_VID_PROPS override{};
  override.nWidth = 1280;
  override.nHeight = 720;
  override.dblRate = 50;
  EXPECT_HR(S_OK, format->FormatVideoSet(eVxFT_Override, &override));
  EXPECT_EQ(u"1280", Get(props, u"file::width"));
  EXPECT_EQ(u"720", Get(props, u"file::height"));
  read = {};
  ASSERT_HR(S_OK, format->FormatVideoGet(eVxFT_Override, &read, nullptr, nullptr));
  EXPECT_EQ(1280, read.nWidth);
  EXPECT_DOUBLE_EQ(50.0, read.dblRate);
  EXPECT_HR(E_POINTER, format->FormatVideoGet(eVxFT_Override, nullptr, nullptr, nullptr));
  // An override key of the file node rebuilds the override format.
  EXPECT_HR(S_OK, Set(props, u"file::aspect_ratio", u"16:9"));
  read = {};
  format->FormatVideoGet(eVxFT_Override, &read, nullptr, nullptr);
  EXPECT_EQ(16, read.nAspectX);
  EXPECT_EQ(9, read.nAspectY);
  VX_AUD_PROPS audio{2, 48000, 16, 0};
  EXPECT_HR(S_FALSE, format->FormatAudioSet(eVxFT_Input, &audio));
  EXPECT_HR(S_OK, format->FormatAudioSet(eVxFT_Override, &audio));

  // Once the chains no longer convert, the slots behave as every object's.
  EXPECT_HR(S_OK, Set(props, u"file::qvreader.convert_format", u"false"));
  input.nWidth = 1920;
  input.nHeight = 1080;
  EXPECT_HR(S_OK, format->FormatVideoSet(eVxFT_Input, &input));
}

TEST_F(FileObjectTest, DescriptionKeepsThePathRelativeAndLeavesTheObjectsOwnKeys) {
  CComObject<CCoVxFile>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
  CComPtr<IVxProps> props(made);
  made->CurrentPath().Store(u"/srv/media/clips/a.mp4");
  ASSERT_HR(S_OK, Set(props, u"file::decode", u"dshow"));
  ASSERT_HR(S_OK, Set(props, u"object::audio_gain", u"-6"));
  ASSERT_HR(S_OK, Set(props, u"object::external_access", u"2"));
  CComQIPtr<IVxPersist> persist(props);
  ASSERT_TRUE(persist);
  CComBSTR xml;
  ASSERT_HR(S_OK, persist->PersistSaveToString(nullptr, &xml, CComBSTR(u"path='/srv/media/lists/d.xml'")));
  const std::u16string text(xml.m_str);
  EXPECT_NE(std::u16string::npos, text.find(u"path='../clips/a.mp4'")) << corvane::test::Narrow(text);
  EXPECT_NE(std::u16string::npos, text.find(u"decode='dshow'"));
  EXPECT_NE(std::u16string::npos, text.find(u"audio_gain='-6'"));
  EXPECT_EQ(std::u16string::npos, text.find(u"external_access"));

  CComPtr<IVxProps> other = Create();
  CComQIPtr<IVxPersist> load(other);
  // The settings are applied and the file is set (a closed object opens it when it starts).
  EXPECT_HR(S_OK, load->PersistLoad(nullptr, xml, nullptr));
  CComQIPtr<IVxFile> loaded(other);
  CComBSTR path;
  ASSERT_HR(S_OK, loaded->FileNameGet(&path));
  EXPECT_EQ(std::u16string(u"../clips/a.mp4"), std::u16string(path.m_str));
  EXPECT_EQ(u"-6", Get(other, u"object::audio_gain"));
  EXPECT_EQ(u"false", Get(other, u"object::external_access"));
  CComQIPtr<IPersistStream> stream(other);
  CLSID clsid{};
  ASSERT_TRUE(stream);
  EXPECT_HR(S_OK, stream->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualCLSID(CLSID_VxFile, clsid));
}

TEST_F(FileObjectTest, AReloadedDescriptionSavesTheSameTextBeforeItsFileOpens) {
  CComObject<CCoVxFile>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
  CComPtr<IVxProps> props(made);
  made->CurrentPath().Store(u"/srv/media/clips/a.mp4");
  ASSERT_HR(S_OK, made->ObjectNameSet(CComBSTR(u"clip one")));
  CComQIPtr<IVxPersist> persist(props);
  CComBSTR unopened;
  ASSERT_HR(S_OK, persist->PersistSaveToString(nullptr, &unopened, nullptr));
  EXPECT_EQ(std::u16string::npos, std::u16string(unopened.m_str).find(u"<video"))
      << "no picture is known before the file opens";

  // As an open leaves it: the picture of the file.
  VX_VID_PROPS input{};
  input.nWidth = 160;
  input.nHeight = 120;
  input.dblRate = 25.0;
  CComQIPtr<IVxFormat>(props)->FormatVideoSet(eVxFT_Input, &input);
  CComBSTR first;
  ASSERT_HR(S_OK, persist->PersistSaveToString(nullptr, &first, nullptr));
  ASSERT_NE(std::u16string::npos, std::u16string(first.m_str).find(u"width='160'")) << corvane::test::Narrow(first.m_str);

  // A second object loads it and, not started, saves what it was given, in the same order.
  CComPtr<IVxProps> other = Create();
  CComQIPtr<IVxPersist> load(other);
  ASSERT_HR(S_OK, load->PersistLoad(nullptr, first, nullptr));
  CComBSTR second;
  ASSERT_HR(S_OK, load->PersistSaveToString(nullptr, &second, nullptr));
  EXPECT_EQ(corvane::test::Narrow(first.m_str), corvane::test::Narrow(second.m_str));
}

struct EventLog {
  std::vector<std::u16string> events;  // "channel/name/param"
  static HRESULT OnEvent(LONGLONG user, BSTR channel, BSTR name, BSTR param, IUnknown*) {
    auto* self = reinterpret_cast<EventLog*>(user);
    self->events.push_back(std::u16string(channel ? channel : u"") + u"/" + (name ? name : u"") + u"/" +
                           (param ? param : u""));
    return S_OK;
  }
};

TEST_F(FileObjectTest, SideDataTextsOfAFrameBecomeEventsAndListingsShowTheCropInUse) {
  CComObject<CCoVxFile>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
  CComPtr<IVxProps> props(made);
  EventLog log;
  ASSERT_HR(S_OK, made->ObjectCallbackSetFunc(reinterpret_cast<LONGLONG>(&EventLog::OnEvent), 0,
                                              reinterpret_cast<LONGLONG>(&log)));
  ASSERT_HR(S_OK, Set(props, u"object::on_event.sync", u"true"));
  CComPtr<IUnknown> frame;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreatePlain(0, &frame));
  CComQIPtr<IQvFrame> picture(frame);
  ASSERT_HR(S_OK, picture->QvStrSet(CComBSTR(u"SCTE-35"), CComBSTR(u"splice 10")));
  made->_FireEventOnGetSideData(frame, u"SCTE-35");
  made->_FireEventOnGetSideData(frame, u"SCTE-104");  // no such text: no event
  EXPECT_EQ((std::vector<std::u16string>{u"VxFile/SCTE-35/splice 10"}), log.events);

  // The object node's listing shows the crop the chains use, kept on the file node.
  ASSERT_HR(S_OK, Set(props, u"object::crop", u"1%,2%,3%,4%"));
  bool found = false;
  for (LONG i = 0;; ++i) {
    CComBSTR name, value;
    LONG isNode = 0;
    if (props->PropsGetByIndex(CComBSTR(u"object"), i, &name, &value, &isNode) != S_OK) break;
    if (std::u16string(name.m_str) != u"crop") continue;
    found = true;
    EXPECT_EQ(std::u16string(u"1%,2%,3%,4%"), std::u16string(value.m_str ? value.m_str : u""));
  }
  EXPECT_TRUE(found);
}

// A queued event holds the object: when the test lets its own reference go first, the events
// thread drops the last one after delivering the record, and goes on using the object's events
// part. The object must go elsewhere, and neither hang nor crash.
TEST_F(FileObjectTest, TheLastReferenceGoneWithAQueuedEventLetsTheObjectGoOffItsEventsThread) {
  // Holds the events thread inside the event until the test opens it (5 s at most).
  class Gate : public CRefCounted<Gate, IVxCallback> {
   public:
    STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override {
      entered = true;
      for (int i = 0; i < 5000 && !open.load(); ++i) Sleep(1);
      return S_OK;
    }
    STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
    std::atomic<bool> entered{false}, open{false};
  };
  CComPtr<Gate> gate = Gate::Make();
  {
    CComObject<CCoVxFile>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
    CComPtr<IVxProps> props(made);
    ASSERT_HR(S_OK, made->ObjectCallbackSet(gate, 0));
    ASSERT_HR(S_OK, Set(props, u"object::on_event.sync", u"false"));
    made->EventsOpen();  // as a start does: the events are queued from now on
    CComPtr<IUnknown> frame;
    ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreatePlain(0, &frame));
    ASSERT_HR(S_OK, CComQIPtr<IQvFrame>(frame)->QvStrSet(CComBSTR(u"SCTE-35"), CComBSTR(u"splice 10")));
    made->_FireEventOnGetSideData(frame, u"SCTE-35");
    ASSERT_TRUE(corvane::test::Eventually([&] { return gate->entered.load(); }));
  }  // the queued record holds the object now
  gate->open = true;
  EXPECT_TRUE(corvane::test::Eventually([&] { return gate->Refs() == 1; })) << "the object went and let its callback go";
  EXPECT_EQ(0, Published(u"vxfile.total"));
}

// A preview object with a property tree of its own that counts the calls it gets.
class ATL_NO_VTABLE CFakePreview : public CComObjectRootEx<CComMultiThreadModel>,
                                   public IVxPropsImpl<CFakePreview, IVxProps>,
                                   public IVxPreview {
 public:
  BEGIN_COM_MAP(CFakePreview)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPreview)
  END_COM_MAP()
  STDMETHOD(PreviewEnable)(BSTR, LONG audio, LONG video) override {
    enabled = audio * 10 + video;
    return S_OK;
  }
  STDMETHOD(PreviewWindowSet)(BSTR, LONGLONG) override { return S_OK; }
  STDMETHOD(PreviewFullScreen)(BSTR, LONG, LONG) override { return S_OK; }
  STDMETHOD(PreviewIsFullScreen)(BSTR, LONG*, LONG*) override { return S_OK; }
  STDMETHOD(PreviewAudioVolumeSet)(BSTR, LONG, DOUBLE) override { return S_OK; }
  STDMETHOD(PreviewAudioVolumeGet)(BSTR, LONG, DOUBLE* db) override {
    *db = -6.0;
    return S_OK;
  }
  STDMETHOD(PreviewSetCursor)(BSTR, eVxCursorType) override { return S_OK; }
  STDMETHOD(PreviewIsEnabled)(BSTR, LONG*, LONG*) override { return S_OK; }
  STDMETHOD(PreviewWindowSetVB6)(BSTR, LONG) override { return S_OK; }
  LONG enabled = -1;
};

TEST_F(FileObjectTest, PreviewCallsAndKeysGoToThePreviewObjectWhenThereIsOne) {
  CComObject<CCoVxFile>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
  CComPtr<IVxProps> props(made);
  CComQIPtr<IVxPreview> preview(props);
  ASSERT_TRUE(preview);
  EXPECT_HR(E_NOINTERFACE, preview->PreviewEnable(nullptr, 1, 1));
  EXPECT_HR(S_OK, Set(props, u"preview.title", u"Desk"));  // kept on the root meanwhile
  EXPECT_EQ(u"Desk", Get(props, u"preview.title"));

  CComObject<CFakePreview>* fake = nullptr;
  ASSERT_HR(S_OK, CComObject<CFakePreview>::CreateInstance(&fake));
  CComPtr<IVxProps> fakeProps(fake);
  made->PreviewObjectSet(fakeProps);
  made->OnSetVxProps(nullptr, nullptr);  // hands the root's preview keys over
  EXPECT_EQ(u"Desk", Get(fakeProps, u"preview.title"));
  EXPECT_EQ(u"dx11", Get(fakeProps, u"preview.type"));
  EXPECT_HR(S_OK, preview->PreviewEnable(nullptr, 1, 0));
  EXPECT_EQ(10, fake->enabled);
  DOUBLE db = 0;
  EXPECT_HR(S_OK, preview->PreviewAudioVolumeGet(nullptr, 0, &db));
  EXPECT_DOUBLE_EQ(-6.0, db);
  // Writes reach the preview object; reads answer from it.
  EXPECT_HR(S_OK, Set(props, u"preview.show_cc", u"false"));
  EXPECT_EQ(u"false", Get(fakeProps, u"preview.show_cc"));
  ASSERT_HR(S_OK, fakeProps->PropsSet(CComBSTR(u"preview.title"), CComBSTR(u"Live")));
  EXPECT_EQ(u"Live", Get(props, u"preview.title"));
  made->PreviewObjectSet(nullptr);
  EXPECT_EQ(u"Desk", Get(props, u"preview.title"));
}

}  // namespace

namespace {

using corvane::test::RefCount;

// Once its last object is gone the module unloads and gives back its frame factory reference.
TEST_F(FileObjectTest, TheModuleUnloadsAndGivesBackItsFrameFactoryReference) {
  constexpr const char16_t* kModule = u"Corvane.File.x64.dll";
  CComPtr<IUnknown> factory(QvFactory_Get());
  ASSERT_TRUE(factory);
  CoFreeUnusedLibraries();
  ASSERT_EQ(nullptr, GetModuleHandleW(kModule)) << "an earlier test left something of the module alive";
  const ULONG before = RefCount(factory);
  {
    CComPtr<IVxProps> props = Create();
    ASSERT_TRUE(props);
    EXPECT_HR(S_OK, Set(props, u"object::audio_gain", u"-6"));
    CComQIPtr<IVxObject>(props)->ObjectClose();
  }
  ASSERT_NE(nullptr, GetModuleHandleW(kModule));
  EXPECT_GT(RefCount(factory), before);
  CoFreeUnusedLibraries();
  EXPECT_EQ(nullptr, GetModuleHandleW(kModule));
  EXPECT_EQ(before, RefCount(factory));
}

}  // namespace

// A process that played a clip through the file module and closed the object ends cleanly, whether
// it unloaded the module first (nothing of it may run at exit then) or the module is still loaded
// at exit (its unload work is skipped while the process ends).
CORVANE_CHILD_MAIN(playUnloadExit) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CComPtr<IVxFile> file;
    if (FAILED(CoCreateInstance(CLSID_VxFile, nullptr, CLSCTX_INPROC_SERVER, IID_IVxFile,
                                reinterpret_cast<void**>(&file))))
      return 2;
    const std::u16string path(args.at(0).begin(), args.at(0).end());
    if (FAILED(file->FileNameSet(CComBSTR(path.c_str()), CComBSTR(u""))) || FAILED(file->FilePlayStart())) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CComQIPtr<IVxObject>(file)->ObjectClose();
  }
  if (args.at(1) == "unload") CoFreeUnusedLibraries();
  corvane::test::ChildSend(GetModuleHandleW(u"Corvane.File.x64.dll") ? "loaded" : "unloaded");
  CoUninitialize();
  return 0;
}

namespace {

TEST_F(FileObjectTest, AProcessThatPlayedThroughTheModuleEndsCleanlyWithOrWithoutUnloadingIt) {
  const std::u16string clip = corvane::test::ColourClip(corvane::test::MakeTempDir("unload"), "clip.mp4", "red", 2);
  const struct {
    const char* how;
    const char* loadedAtExit;
  } cases[] = {{"unload", "unloaded"}, {"keep", "loaded"}};
  for (const auto& c : cases) {
    corvane::test::ChildProcess child;
    ASSERT_TRUE(child.Start("playUnloadExit", {std::string(clip.begin(), clip.end()), c.how}));
    std::string line;
    EXPECT_TRUE(child.ReadLine(&line, 30000)) << c.how;
    EXPECT_EQ(c.loadedAtExit, line);
    EXPECT_EQ(0, child.Wait()) << c.how;
  }
}

}  // namespace

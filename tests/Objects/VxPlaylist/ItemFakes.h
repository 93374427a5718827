// Fakes around a playlist item: an inner media object whose times, position and settings the test
// sets, and a container with an output frame rate.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CoVxItem.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "support/FakeVxFile.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace item_test {

#define ITEM_FAKE_NOTIMPL(name, ...) \
  STDMETHOD(name)(__VA_ARGS__) override { return E_NOTIMPL; }

// A media object with the file interface (unless `file` is false), text settings, and on request
// the interfaces of a nested playlist (`playlist`), of inner-object steps (`objectI`) and of
// formats (`format`). It records what the item asks of it.
class FakeInner : public CRefCounted<FakeInner, IVxObject, corvane::test::FakeVxFile, IVxProps, IVxPlaylist,
                                     IVxObject_I, IVxFormat, IVxDevice> {
 public:
  double in = 0, out = 0, duration = 0, pos = 0;
  double frameAt = -1;  // the time of the last FileFrameGet
  bool file = true, playlist = false, objectI = false, format = false;
  bool device = false;  // answers IVxDevice: a live source
  bool fileState = false;  // FileStateGet answers `state` (else E_NOTIMPL)
  std::map<std::u16string, std::u16string> props;
  std::u16string name;
  eVxState state = eVxS_Running;
  double inputRate = 0;          // FormatVideoGet's input rate
  VX_TIMECODE tcIn{};            // FileInOutGetTC's in timecode
  HRESULT closeResult = S_OK;    // of IVxObject_I::Close
  HRESULT playStartResult = S_OK;  // of FilePlayStart
  HRESULT inOutResult = S_OK;    // of FileInOutGet (S_FALSE: a file being recorded has grown)
  HRESULT propsGetResult = S_OK;  // a failure makes every PropsGet fail
  HRESULT setInterfaceResult = E_NOTIMPL;  // of IVxObject_I::SetInterface
  LONG playlistCount = 0;
  CComPtr<IUnknown> objectFrame;  // what ObjectFrameGet answers (E_NOTIMPL without)
  int closes = 0, objectCloses = 0, starts = 0, stops = 0;
  std::vector<std::u16string> calls;  // "name(arguments)" of the recorded calls
  std::mutex callsLock;

  HRESULT QueryRefuse(REFIID riid) override {
    const bool refused = (riid == IID_IVxFile && !file) || (riid == IID_IVxPlaylist && !playlist) ||
                         (riid == IID_IVxObject_I && !objectI) || (riid == IID_IVxFormat && !format) ||
                         (riid == IID_IVxDevice && !device);
    return refused ? E_NOINTERFACE : S_OK;
  }

  // IVxFile
  STDMETHOD(FileFrameGet)(DOUBLE at, DOUBLE, IVxFrame**) override {
    frameAt = at;
    return S_FALSE;
  }
  STDMETHOD(FileNameGet)(BSTR* path) override {
    *path = SysAllocString(name.c_str());
    return S_OK;
  }
  STDMETHOD(FileInOutGet)(DOUBLE* pin, DOUBLE* pout, DOUBLE* pduration) override {
    *pin = in;
    *pout = out;
    *pduration = duration;
    return inOutResult;
  }
  STDMETHOD(FileInOutSet)(DOUBLE newIn, DOUBLE newOut) override {
    in = newIn;
    out = newOut;
    return S_OK;
  }
  STDMETHOD(FilePosSet)(DOUBLE newPos, DOUBLE) override {
    pos = newPos < 0 ? in : newPos;
    return S_OK;
  }
  STDMETHOD(FilePosGet)(DOUBLE* ppos) override {
    *ppos = pos;
    return S_OK;
  }
  STDMETHOD(FilePlayStart)() override {
    std::lock_guard<std::mutex> lock(callsLock);  // the playlist's tests start items from several threads
    ++starts;
    calls.push_back(u"FilePlayStart");
    return playStartResult;
  }
  STDMETHOD(FileStateGet)(eVxState* now, DOUBLE*) override {
    if (!fileState) return E_NOTIMPL;
    *now = state;
    return S_OK;
  }
  STDMETHOD(FilePlayStop)(DOUBLE) override {
    ++stops;  // counted, answered as the other calls the fake leaves alone
    return E_NOTIMPL;
  }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE* tc, VX_TIMECODE*, LONG*) override {
    *tc = tcIn;
    return S_OK;
  }

  // IVxProps
  STDMETHOD(PropsSet)(BSTR key, BSTR value) override {
    std::lock_guard<std::mutex> lock(callsLock);
    props[key] = value ? value : u"";
    return S_OK;
  }
  STDMETHOD(PropsGet)(BSTR key, BSTR* value) override {
    if (FAILED(propsGetResult)) return propsGetResult;
    std::lock_guard<std::mutex> lock(callsLock);
    const auto found = props.find(key);
    if (found == props.end()) return E_INVALIDARG;
    *value = SysAllocString(found->second.c_str());
    return S_OK;
  }
  ITEM_FAKE_NOTIMPL(PropsGetCount, BSTR, LONG*)
  ITEM_FAKE_NOTIMPL(PropsGetByIndex, BSTR, LONG, BSTR*, BSTR*, LONG*)
  ITEM_FAKE_NOTIMPL(PropsRemove, BSTR)
  ITEM_FAKE_NOTIMPL(PropsInfoGet, BSTR, eVxInfoType, BSTR*)
  ITEM_FAKE_NOTIMPL(PropsOptionGetCount, BSTR, LONG*)
  ITEM_FAKE_NOTIMPL(PropsOptionGetByIndex, BSTR, LONG, BSTR*, BSTR*)
  ITEM_FAKE_NOTIMPL(PropsOptionSetByIndex, BSTR, LONG)
  ITEM_FAKE_NOTIMPL(PropsOptionGet, BSTR, LONG*, BSTR*, BSTR*)

  // IVxObject
  STDMETHOD(ObjectNameSet)(BSTR newName) override {
    name = newName ? newName : u"";
    return S_OK;
  }
  STDMETHOD(ObjectNameGet)(BSTR* value) override { return FileNameGet(value); }
  HRESULT startResult = E_NOTIMPL;  // of ObjectStart
  int objectStarts = 0;
  STDMETHOD(ObjectStart)(IUnknown*) override {
    ++objectStarts;
    return startResult;
  }
  STDMETHOD(ObjectClose)() override {
    ++objectCloses;
    return S_OK;
  }
  STDMETHOD(ObjectStateGet)(eVxState* value) override {
    *value = state;
    return S_OK;
  }
  ITEM_FAKE_NOTIMPL(ObjectCallbackSet, IVxCallback*, LONGLONG)
  ITEM_FAKE_NOTIMPL(ObjectCallbackSetFunc, LONGLONG, LONGLONG, LONGLONG)
  STDMETHOD(ObjectCommandExecute)(BSTR command, BSTR param, IUnknown* handed, BSTR*) override {
    {
      std::lock_guard<std::mutex> lock(callsLock);
      calls.push_back(std::u16string(u"ObjectCommandExecute(") + (command ? command : u"") + u"," +
                      (param ? param : u"") + u")");
      handedObjects.push_back(handed);
    }
    if (onCommand) onCommand();
    return S_OK;
  }
  std::vector<IUnknown*> handedObjects;
  std::function<void()> onCommand;  // run by every ObjectCommandExecute after it is recorded, unlocked
  ITEM_FAKE_NOTIMPL(ObjectVirtualSourceCreate, LONG, BSTR, BSTR)
  STDMETHOD(ObjectFrameGet)(IVxFrame** frame, BSTR) override {
    if (!objectFrame) return E_NOTIMPL;
    return objectFrame->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(frame));
  }
  ITEM_FAKE_NOTIMPL(ObjectGetInternal, BSTR, IUnknown**)

  // IVxPlaylist
  STDMETHOD(PlaylistGetCount)(LONG* count, DOUBLE*) override {
    *count = playlistCount;
    return S_OK;
  }
  ITEM_FAKE_NOTIMPL(PlaylistGetByIndex, LONG, DOUBLE*, BSTR*, IVxItem**)
  STDMETHOD(PlaylistAdd)(IUnknown*, BSTR, BSTR, LONG*, IVxItem**) override {
    ++playlistCount;
    duration += 10;
    return S_FALSE;
  }
  ITEM_FAKE_NOTIMPL(PlaylistCommandAdd, BSTR, BSTR, IUnknown*, LONG*, IVxItem**)
  ITEM_FAKE_NOTIMPL(PlaylistRemove, IVxItem*)
  ITEM_FAKE_NOTIMPL(PlaylistRemoveByIndex, LONG, LONG)
  ITEM_FAKE_NOTIMPL(PlaylistReorder, LONG, LONG)
  ITEM_FAKE_NOTIMPL(PlaylistPosSet, LONG, DOUBLE, DOUBLE)
  ITEM_FAKE_NOTIMPL(PlaylistPosGet, LONG*, LONG*, DOUBLE*, DOUBLE*)
  STDMETHOD(PlaylistBackgroundSet)(IUnknown*, BSTR, BSTR, IVxItem**) override {
    std::lock_guard<std::mutex> lock(callsLock);
    calls.push_back(u"PlaylistBackgroundSet");
    return S_OK;
  }
  ITEM_FAKE_NOTIMPL(PlaylistBackgroundGet, BSTR*, IVxItem**)
  ITEM_FAKE_NOTIMPL(PlaylistGetByOffset, DOUBLE, LONG*, DOUBLE*, BSTR*, IVxItem**)

  // IVxObject_I
  ITEM_FAKE_NOTIMPL(Init, IUnknown*)
  STDMETHOD(Close)() override {
    std::lock_guard<std::mutex> lock(callsLock);  // items are closed on pool threads too
    ++closes;
    calls.push_back(u"Close(internal_receiver=" + props[u"internal_receiver"] + u")");
    return closeResult;
  }
  STDMETHOD(SetInterface)(IUnknown* receiver, INT flag) override {
    std::lock_guard<std::mutex> lock(callsLock);
    calls.push_back(std::u16string(u"SetInterface(") + (receiver ? u"receiver" : u"null") + (flag ? u",1)" : u",0)"));
    return setInterfaceResult;
  }
  ITEM_FAKE_NOTIMPL(AVPropsGet, VX_VID_PROPS*, VX_AUD_PROPS*)
  ITEM_FAKE_NOTIMPL(StateGet, eVxState*, IUnknown**)
  ITEM_FAKE_NOTIMPL(Reserved)

  // IVxFormat
  ITEM_FAKE_NOTIMPL(FormatVideoGetCount, eVxFormatType, LONG*)
  ITEM_FAKE_NOTIMPL(FormatVideoGetByIndex, eVxFormatType, LONG, VX_VID_PROPS*, BSTR*)
  ITEM_FAKE_NOTIMPL(FormatVideoSet, eVxFormatType, VX_VID_PROPS*)
  STDMETHOD(FormatVideoGet)(eVxFormatType, VX_VID_PROPS* video, LONG*, BSTR*) override {
    video->dblRate = inputRate;
    return S_OK;
  }
  ITEM_FAKE_NOTIMPL(FormatAudioGetCount, eVxFormatType, LONG*)
  ITEM_FAKE_NOTIMPL(FormatAudioGetByIndex, eVxFormatType, LONG, VX_AUD_PROPS*, BSTR*)
  ITEM_FAKE_NOTIMPL(FormatAudioSet, eVxFormatType, VX_AUD_PROPS*)
  ITEM_FAKE_NOTIMPL(FormatAudioGet, eVxFormatType, VX_AUD_PROPS*, LONG*, BSTR*)

  // IVxDevice
  ITEM_FAKE_NOTIMPL(DeviceGetCount, LONG, BSTR, LONG*)
  ITEM_FAKE_NOTIMPL(DeviceGetByIndex, LONG, BSTR, LONG, BSTR*, BSTR*)
  ITEM_FAKE_NOTIMPL(DeviceSet, BSTR, BSTR, BSTR)
  ITEM_FAKE_NOTIMPL(DeviceGet, BSTR, BSTR*, BSTR*, LONG*)
  ITEM_FAKE_NOTIMPL(DeviceShowProps, BSTR, BSTR, LONGLONG)
};

// A container whose output runs at `rate` frames per second. Its file operations answer `answer`
// (by default "not handled": the item does them itself) and are recorded. With `executor` set it
// answers IVxObject with that object, as an owner that runs commands.
class FakeContainer : public CRefCounted<FakeContainer, IVxContainer_I> {
 public:
  explicit FakeContainer(double outputRate = 0) : rate(outputRate) {}
  double rate;
  int changes = 0;
  HRESULT answer = static_cast<HRESULT>(0x80040203);
  std::vector<std::u16string> calls;
  std::vector<double> positions;
  CComPtr<IVxObject> executor;

  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (riid != IID_IVxObject || !executor) return E_NOINTERFACE;
    *ppv = executor.p;
    executor.p->AddRef();
    return S_OK;
  }
  STDMETHOD(ContainerItemChanged)(IUnknown*) override {
    ++changes;
    return S_OK;
  }
  STDMETHOD(ContainerFilePosSet)(IUnknown*, DOUBLE position, DOUBLE) override {
    positions.push_back(position);
    return Record(u"ContainerFilePosSet");
  }
  STDMETHOD(ContainerFileRateSet)(IUnknown*, DOUBLE) override { return Record(u"ContainerFileRateSet"); }
  STDMETHOD(ContainerFilePlayStart)(IUnknown*) override { return Record(u"ContainerFilePlayStart"); }
  STDMETHOD(ContainerFilePlayPause)(IUnknown*, DOUBLE) override { return Record(u"ContainerFilePlayPause"); }
  STDMETHOD(ContainerFilePlayStop)(IUnknown*, DOUBLE) override { return Record(u"ContainerFilePlayStop"); }
  STDMETHOD(ContainerFileStateGet)(IUnknown*, eVxState*, DOUBLE*) override { return Record(u"ContainerFileStateGet"); }
  STDMETHOD(ContainerFrameGet)(IUnknown*, IVxFrame**, BSTR) override {
    calls.push_back(u"ContainerFrameGet");
    return answer == static_cast<HRESULT>(0x80040203) ? E_NOTIMPL : answer;
  }
  STDMETHOD_(DOUBLE, ContainerRateGet)() override { return rate; }

 private:
  HRESULT Record(const char16_t* call) {
    calls.push_back(call);
    return answer;
  }
};

// A plug-in that records the host's notices.
class FakePlugin : public CRefCounted<FakePlugin, IVxPlugin, IVxCallback> {
 public:
  std::vector<std::u16string> events;  // "event(parameter)", "(null)" for none
  std::vector<IUnknown*> eventObjects;
  int ends = 0;
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown*, IUnknown**) override { return S_OK; }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override {
    ++ends;
    return S_OK;
  }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR param, IUnknown* object) override {
    events.push_back(std::u16string(name ? name : u"") + u"(" + (param ? param : u"(null)") + u")");
    eventObjects.push_back(object);
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
};

#undef ITEM_FAKE_NOTIMPL

// Pool work runs one at a time in submission order, so that a marker queued last has seen every
// work item queued before it finish.
class PoolSerialTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    previousLimit_ = CorvaneTestSetThreadPoolLimit(1);
  }
  void TearDown() override {
    Drain();
    CorvaneTestSetThreadPoolLimit(previousLimit_);
    PrivateEnvTest::TearDown();
  }
  static void Drain() {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(QueueUserWorkItem(
        [](LPVOID event) -> DWORD {
          SetEvent(static_cast<HANDLE>(event));
          return 0;
        },
        done, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 10000));
    CloseHandle(done);
  }
  // Holds the one pool slot until the returned event is set (and closed by the caller).
  static HANDLE Block() {
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(QueueUserWorkItem(
        [](LPVOID event) -> DWORD {
          WaitForSingleObject(static_cast<HANDLE>(event), 10000);
          return 0;
        },
        gate, 0));
    return gate;
  }
  int previousLimit_ = 0;
};

// A new item attached to `inner` and `owner` (both may be null).
inline CComPtr<CCoVxItem> ItemOn(IUnknown* inner, IUnknown* owner) {
  CCoVxItem* made = nullptr;
  EXPECT_HR(S_OK, CCoVxItem::CreateItem_I(inner, owner, &made));
  CComPtr<CCoVxItem> item;
  item.Attach(made);
  return item;
}

inline IUnknown* Face(FakeInner* inner) { return static_cast<IVxObject*>(inner); }

// A text of the item's own tree; "<missing>" when it has none.
inline std::u16string Attr(CCoVxItem* item, LPCWSTR key) {
  CComBSTR value;
  BYTE found = 0;
  XMLParse::PropsGetStr(item->Props(), key, value, nullptr, &found);
  return found ? std::u16string(value.m_str ? value.m_str : u"") : u"<missing>";
}

}  // namespace item_test

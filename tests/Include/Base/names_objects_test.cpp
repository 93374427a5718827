// Names read through an object's interfaces, the frame-factory signals without a factory, and the
// two-handle wait that keeps the thread's messages flowing.
#include <string>

#include "Base/VxHandles.h"
#include "Base/VxModule.h"
#include "Base/VxNames.h"
#include "Base/VxWaitAny.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;

// Answers a sender name and an object name, either of which may be empty.
class NamedObject : public CRefCounted<NamedObject, IVxObject, IVxSender_I> {
 public:
  std::u16string senderName, objectName;
  // When false, QueryRefuse hides IVxSender_I although the class still implements it, so the
  // object looks like one without a sender side.
  bool hasSender = true;

  void FinalRelease() override {}  // lives on the test's stack
  // Only the sender interface can be refused; S_OK lets the query for any other interface go
  // ahead.
  HRESULT QueryRefuse(REFIID riid) override { return riid == IID_IVxSender_I && !hasSender ? E_NOINTERFACE : S_OK; }

  // IVxObject
  STDMETHOD(ObjectNameSet)(BSTR) override { return E_NOTIMPL; }
  // Returns a fresh BSTR on each call, which the caller must free. SenderNameGet follows the same
  // rule.
  STDMETHOD(ObjectNameGet)(BSTR* name) override {
    *name = SysAllocString(objectName.c_str());
    return S_OK;
  }
  STDMETHOD(ObjectStart)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectClose)() override { return E_NOTIMPL; }
  STDMETHOD(ObjectStateGet)(eVxState*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCommandExecute)(BSTR, BSTR, IUnknown*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }
  // IVxSender_I
  STDMETHOD(SenderChannelAdd)(IUnknown*, BSTR, BSTR, INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetCount)(INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetByIndex)(INT, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SenderNameGet)(BSTR* name) override {
    *name = SysAllocString(senderName.c_str());
    return S_OK;
  }
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackAdd)(IUnknown*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackRemove)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR*, INT) override { return E_NOTIMPL; }
  STDMETHOD(SenderObjectRegister)(INT) override { return E_NOTIMPL; }
};

// The rows separate two reasons for falling back to the object name: the sender interface is there
// but its name is empty, or the interface is missing altogether. With both names empty the result
// is null, not an empty string.
TEST(ObjectNameOf, TheSenderNameWinsThenTheObjectName) {
  struct Case {
    const char16_t* sender;
    const char16_t* object;
    bool hasSender;
    const char16_t* expected;  // null: none
  } cases[] = {
      {u"sender", u"object", true, u"sender"},
      {u"", u"object", true, u"object"},
      {u"sender", u"object", false, u"object"},
      {u"", u"", true, nullptr},
  };
  for (const Case& c : cases) {
    NamedObject object;
    object.senderName = c.sender;
    object.objectName = c.object;
    object.hasSender = c.hasSender;
    // Old text is put in first, so the row that expects null would fail if the previous content
    // came back as the answer.
    CComBSTR name(u"stale");
    // The object is handed over as IVxObject, so its sender name can be reached only by querying
    // for the other interface.
    const BSTR result = ObjectNameOf(name, static_cast<IVxObject*>(&object));
    if (c.expected)
      EXPECT_THAT(result, U16Eq(c.expected));
    else
      EXPECT_EQ(nullptr, result);
  }
}

TEST(FrameFactorySignals, ExternalProcessesAreTheFactorysSideData) {
  // The frame factory of this program's manifest (the runtime stand-in).
  IQvFactory* factory = QvFactory_Get();
  ASSERT_NE(nullptr, factory);
  CComQIPtr<IQvSideData> side(factory);
  ASSERT_TRUE(side);
  const struct {
    bool created;
    const char16_t* name;
    DWORD pid;
  } cases[] = {{true, u"_ext_pid_created_", 1234}, {false, u"_ext_pid_destroyed_", 4321}};
  for (const auto& c : cases) {
    // The flag picks the name under which the process id is stored. Created and destroyed use
    // different ids, so a value left by the first round can't satisfy the second.
    EXPECT_HR(S_OK, ExternalPidEventSet(c.pid, c.created));
    // Starts at -1 so that the 0 expected below must have been written by the call. The id travels
    // in the 64-bit value itself, with size 0.
    LONG size = -1;
    LONGLONG value = 0;
    ASSERT_HR(S_OK, side->QvDataGet(CComBSTR(c.name), &size, &value));
    EXPECT_EQ(0, size);
    EXPECT_EQ(static_cast<LONGLONG>(c.pid), value);
  }
  // The factory's result for a file that does not exist comes back, and no frame.
  void* frame = reinterpret_cast<void*>(1);
  // The frame pointer starts as a non-null dummy, which proves that a failed load resets it to
  // null.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), FrameCreateFromFile(u"no-such-picture.png", IID_IUnknown, &frame));
  EXPECT_EQ(nullptr, frame);
  EXPECT_HR(E_POINTER, FrameCreateFromFile(u"picture.png", IID_IUnknown, nullptr));
}

// A message-only window that signals `event` when it receives the message numbered `trigger`.
struct Pump {
  // A window procedure is a plain callback, so its state is static. The test must set all three
  // fields before it posts messages. The handle is borrowed: the test's CAutoHandle still owns and
  // closes it.
  static inline HANDLE event = nullptr;
  static inline int trigger = 0, received = 0;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Everything else must reach DefWindowProcW, including the messages sent during creation;
    // answering WM_NCCREATE with 0 would make CreateWindowExW fail.
    if (msg == WM_USER) {
      if (++received == trigger) SetEvent(event);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
};

TEST(WaitAnyHandle, RealClockDispatchesMessagesAndChecksTheHandlesAfterEachOne) {
  // Both events are manual-reset and start unsignalled. A wait that succeeds doesn't clear them,
  // so the test resets them itself between steps.
  CAutoHandle first(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CAutoHandle second(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SetEvent(second.Get());
  // The result is the index of the signalled handle: 0 for the first, 1 for the second.
  EXPECT_EQ(1u, WaitAnyHandle(first.Get(), second.Get()));
  // Without this reset the next wait could end at once on the old signal, with no message
  // dispatched.
  ResetEvent(second.Get());

  WNDCLASSW wc{};
  wc.lpfnWndProc = &Pump::Proc;
  wc.lpszClassName = u"NamesWaitAnyPump";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"NamesWaitAnyPump", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  Pump::event = second.Get();
  Pump::trigger = 2;
  Pump::received = 0;
  // Three messages are posted but the second sets the event. The handles are checked after each
  // dispatch, so the wait returns with received at 2 and one message left.
  for (int i = 0; i < 3; ++i) PostMessageW(window, WM_USER, 0, 0);
  EXPECT_EQ(1u, WaitAnyHandle(first.Get(), second.Get()));
  EXPECT_EQ(2, Pump::received);  // the third message is still queued
  MSG msg;
  // PM_NOREMOVE leaves the third message in the queue, because the next step needs it there.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));

  // Messages but no signal: after dispatching them the call ends without waiting out its second.
  ResetEvent(second.Get());
  // A count that can't be reached here, so no message sets the event. The leftover message raises
  // received from 2 to 3, and the wait then reports a timeout.
  Pump::trigger = 100;
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitAnyHandle(first.Get(), second.Get()));
  // The limit lies below the one-second wait, so a call that sat out its full time would fail
  // here.
  EXPECT_LT(GetTickCount64() - start, 900u);
  EXPECT_EQ(3, Pump::received);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  DestroyWindow(window);
}

}  // namespace

TEST(RandomId, SixCharactersOfTheSixtyTwo) {
  const std::u16string letters = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::u16string previous;
  int repeats = 0;
  for (int i = 0; i < 200; ++i) {
    CComBSTR id;
    // Attach takes over the returned BSTR without copying it, so each round frees its own
    // identifier.
    id.Attach(RandomIdMake());
    ASSERT_EQ(id.Length(), 6u);
    const std::u16string text(id.m_str);
    EXPECT_EQ(text.find_first_not_of(letters), std::u16string::npos) << corvane::test::Narrow(text);
    // Only neighbours are compared, and the first round meets an empty string, which can't match.
    // That leaves 199 comparisons against 62^6, about 56.8 billion, identifiers: a chance of
    // roughly 3.5 in a billion of failing by luck.
    if (text == previous) ++repeats;
    previous = text;
  }
  EXPECT_EQ(repeats, 0);  // 62^6 identifiers: a repeat in a row is all but impossible
}

// The object shell: state table of start and close, source resolution, names, callbacks, inner
// components and the Running Object Table entry.
#include <mutex>
#include <thread>

#include "Base/VxStrUtil.h"

#include "Base/VxROTHelpers.h"
#include "shell_objects.h"
#include "support/Support.h"

using namespace shell_test;
using corvane::test::U16Eq;

namespace {

// Drives the object shell through CShellObject, whose start and close hooks record each call and
// return results the test sets beforehand. A test sets up the hooks, calls the shell's methods,
// then compares state, name and recorded calls. Callback events are gathered in the static list of
// FuncEvents, which outlives a single test, so tests that use it clear it first and poll with
// WaitFor before reading. Starts within one test need a close between them, because a started
// object answers S_FALSE without reaching the hook.
class ShellObjectTest : public corvane::test::PrivateEnvTest {
 protected:
  CComPtr<CComObject<CShellObject>> obj = MakeObject();
  Journal journal;
};

// Polls (bounded) until `done` holds.
template <class Fn>
bool WaitFor(Fn done) {
  // Gives up after 300 sleeps of 10 ms, about three seconds. The predicate runs again for the
  // return value, so it must be repeatable, and one that turns true during the last sleep still
  // counts.
  for (int i = 0; i < 300 && !done(); ++i) Sleep(10);
  return done();
}

TEST_F(ShellObjectTest, StartRunsHookOnceAndSetsRunning) {
  obj->ObjectNameSet(CComBSTR(u"studio"));
  EXPECT_HR(S_OK, obj->ObjectStart(nullptr));
  // An ASSERT, because the next lines index the first recorded call.
  ASSERT_EQ(obj->m_starts.size(), 1u);
  EXPECT_EQ(obj->m_starts[0].name, u"studio");
  // The state as the hook received it. The hook leaves it at Closed here, and the shell itself
  // moves on to Running.
  EXPECT_EQ(obj->m_starts[0].state, eVxS_Closed);
  EXPECT_EQ(obj->State(), eVxS_Running);

  // A started object refuses a second start: no hook call, name and state unchanged.
  obj->ObjectNameSet(CComBSTR(u"renamed"));
  // S_FALSE is a success code, so callers that test with SUCCEEDED can't tell a refused start from
  // a real one.
  EXPECT_HR(S_FALSE, obj->ObjectStart(nullptr));
  EXPECT_EQ(obj->m_starts.size(), 1u);
  EXPECT_EQ(obj->Name(), u"renamed");
  EXPECT_EQ(obj->State(), eVxS_Running);

  EXPECT_HR(S_OK, obj->ObjectClose());
  EXPECT_EQ(obj->State(), eVxS_Closed);
  EXPECT_EQ(obj->Name(), u"renamed");  // the name survives a close
}

TEST_F(ShellObjectTest, HookStateAndNameAreKept) {
  obj->m_setState = eVxS_Paused;
  // The hook hands out this name only when it is passed a null one, which holds here because no
  // name was set before the start.
  obj->m_giveName = u"engine-playlist-1";
  EXPECT_HR(S_OK, obj->ObjectStart(nullptr));
  EXPECT_EQ(obj->State(), eVxS_Paused);
  EXPECT_EQ(obj->Name(), u"engine-playlist-1");
  EXPECT_HR(S_FALSE, obj->ObjectStart(nullptr));  // paused counts as started
}

TEST_F(ShellObjectTest, FailingStartClosesAndMarksError) {
  obj->m_hrStart = E_ACCESSDENIED;
  EXPECT_HR(E_ACCESSDENIED, obj->ObjectStart(nullptr));
  EXPECT_EQ(obj->State(), eVxS_Error);
  // No ObjectClose call has been made yet: the failed start itself ran the close hook and the
  // virtual source update once each.
  EXPECT_EQ(obj->m_closes, 1);
  EXPECT_EQ(obj->m_updates, 1);

  // Close keeps the error; a new start is accepted without a close.
  EXPECT_HR(S_OK, obj->ObjectClose());
  EXPECT_EQ(obj->State(), eVxS_Error);
  obj->m_hrStart = S_OK;
  EXPECT_HR(S_OK, obj->ObjectStart(nullptr));
  EXPECT_EQ(obj->State(), eVxS_Running);
  // The hook records a call before it returns its result, so the failed start counts as well: one
  // failure plus one success makes 2.
  EXPECT_EQ(obj->m_starts.size(), 2u);
}

TEST_F(ShellObjectTest, CloseOfNeverStartedObject) {
  EXPECT_HR(S_OK, obj->ObjectClose());
  // Close does not skip its work for an object that is already closed: the source update and the
  // close hook both run.
  EXPECT_EQ(obj->m_updates, 1);
  EXPECT_EQ(obj->m_closes, 1);
  EXPECT_EQ(obj->State(), eVxS_Closed);

  // A failing close hook is returned and leaves the state as it was.
  ASSERT_HR(S_OK, obj->ObjectStart(nullptr));
  obj->m_hrClose = E_FAIL;
  EXPECT_HR(E_FAIL, obj->ObjectClose());
  EXPECT_EQ(obj->State(), eVxS_Running);
}

TEST_F(ShellObjectTest, ItemSourceStartsOnItsInnerObject) {
  CComPtr<FakeMedia> inner = FakeMedia::Make(kFile, &journal);
  CComPtr<FakeMedia> item = FakeMedia::Make(kItem, &journal);
  // FakeMedia reaches IUnknown through several interfaces, so the conversion has to name one of
  // them to be unambiguous.
  item->m_pInner = static_cast<IVxFile*>(inner.p);
  ASSERT_HR(S_OK, obj->ObjectStart(static_cast<IVxItem*>(item.p)));
  // IsEqualObject compares the IUnknown identity of both sides, so it doesn't matter which
  // interface each pointer was taken from.
  EXPECT_TRUE(obj->m_starts[0].source.IsEqualObject(static_cast<IVxFile*>(inner.p)));
  // Without this close the next start would be refused and m_starts[1] would not exist.
  obj->ObjectClose();

  // An item without an inner object gives a null source.
  CComPtr<FakeMedia> empty = FakeMedia::Make(kItem, &journal);
  ASSERT_HR(S_OK, obj->ObjectStart(static_cast<IVxItem*>(empty.p)));
  EXPECT_EQ(obj->m_starts[1].source.p, nullptr);
  obj->ObjectClose();

  // A sender that is also an item is the source itself; any other object is used unchanged.
  CComPtr<FakeMedia> both = FakeMedia::Make(kItem | kSender, &journal);
  both->m_pInner = static_cast<IVxFile*>(inner.p);
  ASSERT_HR(S_OK, obj->ObjectStart(static_cast<IVxItem*>(both.p)));
  EXPECT_TRUE(obj->m_starts[2].source.IsEqualObject(static_cast<IVxItem*>(both.p)));
  obj->ObjectClose();
  ASSERT_HR(S_OK, obj->ObjectStart(static_cast<IVxFile*>(inner.p)));
  EXPECT_TRUE(obj->m_starts[3].source.IsEqualObject(static_cast<IVxFile*>(inner.p)));
}

TEST_F(ShellObjectTest, NameSetGetAndNullName) {
  CComBSTR name;
  EXPECT_HR(S_OK, obj->ObjectNameGet(&name));
  EXPECT_EQ(name.m_str, nullptr);
  EXPECT_HR(E_POINTER, obj->ObjectNameGet(nullptr));
  EXPECT_HR(S_OK, obj->ObjectNameSet(CComBSTR(u"a b")));
  EXPECT_EQ(obj->Name(), u"a b");
  // A null name is accepted and clears the stored one; the getter then gives S_OK with a null
  // string, as for an object never named.
  EXPECT_HR(S_OK, obj->ObjectNameSet(nullptr));
  name.Empty();
  EXPECT_HR(S_OK, obj->ObjectNameGet(&name));
  EXPECT_EQ(name.m_str, nullptr);
  // A null state pointer is tolerated, unlike the null name pointer above, which gives E_POINTER.
  EXPECT_HR(S_OK, obj->ObjectStateGet(nullptr));
}

// Static throughout, since the shell is given a bare function address and a number, with no object
// to carry the list.
struct FuncEvents {
  // Hands out the list without locking; code that can overlap with OnEvent has to hold Lock()
  // while it uses the reference.
  static std::vector<std::u16string>& Seen() {
    static std::vector<std::u16string> seen;
    return seen;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  // Flattens an event to channel/name/param/user. A null param appears as "(null)", and a user
  // value other than 77 as "?", so a stale value shows up in the comparison.
  static HRESULT OnEvent(LONGLONG user, BSTR channel, BSTR name, BSTR param, IUnknown*) {
    std::lock_guard guard(Lock());
    Seen().push_back(Str(channel) + u"/" + Str(name) + u"/" + Str(param) + (user == 77 ? u"/77" : u"/?"));
    return S_OK;
  }
  // Takes the lock itself, so it must not be called with Lock() held: std::mutex is not recursive.
  static size_t Count() {
    std::lock_guard guard(Lock());
    return Seen().size();
  }
};

TEST_F(ShellObjectTest, NullCallbackKeepsFunctionPointersAndCommandsRaiseEvents) {
  FuncEvents::Seen().clear();
  ASSERT_HR(S_OK, obj->ObjectStart(nullptr));
  // The last argument is the user value. If 5 stayed in force, the event below would end in "/?"
  // instead of "/77".
  EXPECT_HR(S_OK, obj->ObjectCallbackSetFunc(reinterpret_cast<LONGLONG>(&FuncEvents::OnEvent), 0, 5));
  // Clearing the interface callback leaves the function in force, with the new user value.
  EXPECT_HR(S_OK, obj->ObjectCallbackSet(nullptr, 77));
  EXPECT_HR(S_OK, obj->ObjectCommandExecute(CComBSTR(u"nothing"), CComBSTR(u"x=1"), nullptr, nullptr));
  // The event may arrive after the command has returned, so the list is polled before its first
  // entry is read.
  ASSERT_TRUE(WaitFor([] { return FuncEvents::Count() >= 1; }));
  EXPECT_EQ(FuncEvents::Seen()[0], u"command-execute/nothing/x=1/77");
  EXPECT_HR(E_INVALIDARG, obj->ObjectCommandExecute(CComBSTR(u""), nullptr, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, obj->ObjectCommandExecute(nullptr, nullptr, nullptr, nullptr));
  obj->ObjectClose();
}

TEST_F(ShellObjectTest, EventsFlowOnlyWhileStarted) {
  FuncEvents::Seen().clear();
  ASSERT_HR(S_OK, obj->ObjectCallbackSetFunc(reinterpret_cast<LONGLONG>(&FuncEvents::OnEvent), 0, 77));
  auto raise = [&](const char16_t* name) { obj->ObjectCommandExecute(CComBSTR(name), nullptr, nullptr, nullptr); };
  raise(u"before");  // the proxy is closed until the first start
  ASSERT_HR(S_OK, obj->ObjectStart(nullptr));
  raise(u"one");
  // Waiting before the close keeps the test independent of what a close does with events still on
  // their way.
  ASSERT_TRUE(WaitFor([] { return FuncEvents::Count() >= 1; }));
  ASSERT_HR(S_OK, obj->ObjectClose());
  raise(u"closed");
  ASSERT_HR(S_OK, obj->ObjectStart(nullptr));
  raise(u"two");
  ASSERT_TRUE(WaitFor([] { return FuncEvents::Count() >= 2; }));
  obj->ObjectClose();
  // Leaves a short time for an unwanted late event to arrive before the exact comparison.
  Sleep(20);
  std::lock_guard guard(FuncEvents::Lock());
  // Comparing the whole list also proves that "before" and "closed" were dropped and that the
  // order was kept.
  EXPECT_EQ(FuncEvents::Seen(), (std::vector<std::u16string>{u"command-execute/one/(null)/77",
                                                               u"command-execute/two/(null)/77"}));
}

TEST_F(ShellObjectTest, ConcurrentStartCloseAndNames) {
  // Starts, closes and renames from several threads: every start that succeeds is matched by the
  // state it reports, and the object ends closed.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value because it changes while threads run; the references
    // stay valid because the threads are joined in this scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Compares with S_OK exactly: S_FALSE means another thread had already started the object,
        // and no hook ran.
        if (obj->ObjectStart(nullptr) == S_OK) ++started;
        obj->ObjectNameSet(CComBSTR(t % 2 ? u"odd" : u"even"));
        CComBSTR name;
        obj->ObjectNameGet(&name);
        eVxState state;
        obj->ObjectStateGet(&state);
        // Another thread may start or close at any moment, so either state is right; Error or
        // Paused would not be.
        EXPECT_TRUE(state == eVxS_Closed || state == eVxS_Running);
        obj->ObjectClose();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(obj->State(), eVxS_Closed);
  // Read after the joins. Of the 1200 attempts, each one that returned S_OK must have exactly one
  // hook record.
  EXPECT_EQ(static_cast<size_t>(started.load()), obj->m_starts.size());
  const std::u16string name = obj->Name();
  EXPECT_TRUE(name == u"odd" || name == u"even");
}

TEST_F(ShellObjectTest, StopWithoutFileClosesTheObject) {
  ASSERT_HR(S_OK, obj->ObjectStart(nullptr));
  EXPECT_HR(S_OK, obj->ObjectCommandExecute(CComBSTR(u"stop"), nullptr, nullptr, nullptr));
  EXPECT_EQ(obj->State(), eVxS_Closed);
  EXPECT_EQ(obj->m_closes, 1);
  // stop gives the close hook's failure back.
  ASSERT_HR(S_OK, obj->ObjectStart(nullptr));
  obj->m_hrClose = E_ABORT;
  // The command name matches whatever its case.
  EXPECT_HR(E_ABORT, obj->ObjectCommandExecute(CComBSTR(u"STOP"), nullptr, nullptr, nullptr));
}

TEST_F(ShellObjectTest, GetInternal) {
  CComPtr<IUnknown> inner;
  // Text that is not in GUID form gets S_FALSE, while an empty or null name gets E_NOTIMPL.
  EXPECT_HR(S_FALSE, obj->ObjectGetInternal(CComBSTR(u"abc"), &inner));
  EXPECT_HR(E_NOTIMPL, obj->ObjectGetInternal(CComBSTR(u""), &inner));
  EXPECT_HR(E_NOTIMPL, obj->ObjectGetInternal(nullptr, &inner));
  const HRESULT hr = obj->ObjectGetInternal(CComBSTR(u"{5E11A001-0B1E-4C7A-9E00-00000000FFFF}"), &inner);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(inner.p, nullptr);
  EXPECT_HR(E_POINTER, obj->ObjectGetInternal(CComBSTR(u"{5E11A001-0B1E-4C7A-9E00-00000000FFFF}"), nullptr));
}

TEST_F(ShellObjectTest, RunningObjectTableEntry) {
  EXPECT_HR(S_OK, obj->RegisterObject(false));  // never registered: nothing to do
  // Must be set before registering, since the prefix becomes the start of the entry's name.
  obj->Set(u"external_access.prefix", u"T1_");
  ASSERT_HR(S_OK, obj->RegisterObject(true));
  EXPECT_NE(obj->RotCookie(), 0u);

  CComBSTR name;
  // The process ID and the low 32 bits of the object's IUnknown pointer make the name unique; each
  // prints as eight hex digits, so an ID of 4660 gives 0x00001234.
  BstrFormat(name, u"T1_Corvane_VxSender [PID=0x%08X, Ptr=0x%08X]", GetCurrentProcessId(),
             static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(obj->GetUnknown())));
  CComPtr<IUnknown> found;
  ASSERT_HR(S_OK, ROTHelpers::GetObjectW(name, &found));
  EXPECT_TRUE(found.IsEqualObject(obj->GetUnknown()));
  // Drops the table's reference and nulls the pointer, so that its address can be passed again at
  // the end.
  found.Release();

  // Registering again replaces the entry: only one stays.
  ASSERT_HR(S_OK, obj->RegisterObject(true));
  CSimpleArray<CComBSTR> list;
  // Searches by the start of the name, without the process ID and pointer, so a leftover from the
  // first registration would be counted too.
  ROTHelpers::GetAllObjects(list, u"T1_Corvane_VxSender");
  EXPECT_EQ(list.GetSize(), 1);

  EXPECT_HR(S_OK, obj->RegisterObject(false));
  EXPECT_EQ(obj->RotCookie(), 0u);
  EXPECT_TRUE(FAILED(ROTHelpers::GetObjectW(name, &found)));
}

}  // namespace

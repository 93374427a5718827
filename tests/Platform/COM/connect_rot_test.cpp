// The Running Object Table with item monikers and bind contexts: registering, finding, listing and
// revoking objects by name, strong and weak registrations.
#include <string>
#include <vector>

#include "atlcom.h"
#include "support/Support.h"

namespace {

// Its one method returns a number the test chose, so a test can tell which of several objects a
// name led to.
struct IRotTestItem : IUnknown {
  STDMETHOD(GetId)(LONG* id) PURE;
};

}  // namespace

CORVANE_INTERFACE_ID(IRotTestItem, "8F3B4D40-6EA0-4B54-9D97-3A5C9EBF4B04");

namespace {

using corvane::test::U16Eq;

// Release returns the count left after the paired AddRef, which is the count before the call. It
// includes the caller's own pointer, so an object held by one CComPtr alone gives 1. The pointer
// must not be null.
ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

class ATL_NO_VTABLE CItem : public CComObjectRootEx<CComMultiThreadModel>, public IRotTestItem {
 public:
  BEGIN_COM_MAP(CItem)
  COM_INTERFACE_ENTRY(IRotTestItem)
  END_COM_MAP()
  ~CItem() { ++destroyed; }
  // An object registered weakly revokes its registration before it goes.
  void FinalRelease() {
    // Zero means that there is no weak registration to undo. The table holds no reference of its
    // own in that case, so the entry has to go here, while the object still exists.
    if (weakCookie) {
      CComPtr<IRunningObjectTable> rot;
      GetRunningObjectTable(0, &rot);
      EXPECT_HR(S_OK, rot->Revoke(weakCookie));
    }
  }
  STDMETHOD(GetId)(LONG* v) override {
    *v = id;
    return S_OK;
  }
  LONG id = 0;
  DWORD weakCookie = 0;
  // Counts over all tests and is not reset, so a test notes the value first and compares against
  // that.
  static inline int destroyed = 0;
};

// CreateInstance hands back an object whose reference count is still zero. The CComPtr made in the
// return statement takes the first reference, so the caller becomes the only owner, and a count of
// 1 is the starting point for the checks on RefCount.
CComPtr<CItem> MakeItem(LONG id) {
  CComObject<CItem>* item = nullptr;
  EXPECT_HR(S_OK, CComObject<CItem>::CreateInstance(&item));
  item->id = id;
  return CComPtr<CItem>(item);
}

// The delimiter is part of the display name: Item(u"Snap1") is listed as "!Snap1".
CComPtr<IMoniker> Item(const char16_t* name) {
  CComPtr<IMoniker> moniker;
  EXPECT_HR(S_OK, CreateItemMoniker(u"!", name, &moniker));
  return moniker;
}

// The moniker allocates the text and the caller has to free it, hence the copy into a string
// before CoTaskMemFree. A null text gives an empty string, and CoTaskMemFree accepts null.
std::u16string DisplayName(IMoniker* moniker, IBindCtx* context = nullptr) {
  LPOLESTR text = nullptr;
  EXPECT_HR(S_OK, moniker->GetDisplayName(context, nullptr, &text));
  std::u16string result(text ? text : u"");
  CoTaskMemFree(text);
  return result;
}

// Every registration a test makes is revoked by the end, so that the table is empty between tests.
class RunningObjectTable : public ::testing::Test {
 protected:
  // The fatal form matters: if the table can't be had, the test body is not run with a null rot_.
  void SetUp() override { ASSERT_HR(S_OK, GetRunningObjectTable(0, &rot_)); }
  void TearDown() override { EXPECT_TRUE(Names().empty()); }
  std::vector<std::u16string> Names() {
    CComPtr<IEnumMoniker> running;
    EXPECT_HR(S_OK, rot_->EnumRunning(&running));
    CComPtr<IBindCtx> context;
    EXPECT_HR(S_OK, CreateBindCtx(0, &context));
    std::vector<std::u16string> names;
    // Next passes a reference to the caller for each moniker, so the loop releases it once the
    // name is copied. The raw pointer is simply overwritten on the next turn.
    IMoniker* moniker = nullptr;
    // EXPECT_HR does not stop the function, so a failed EnumRunning has to be caught here before
    // the pointer is used.
    while (running && running->Next(1, &moniker, nullptr) == S_OK) {
      names.push_back(DisplayName(moniker, context));
      moniker->Release();
    }
    return names;
  }
  CComPtr<IRunningObjectTable> rot_;
};

TEST_F(RunningObjectTable, RegisterFindEnumerateAndRevoke) {
  auto sender = MakeItem(1);
  auto other = MakeItem(2);
  // The two names differ only in the Ptr part, so a lookup that compared less than the whole name
  // would find the wrong object.
  const char16_t* kSender = u"Corvane_VxSender [PID=0x00001234, Ptr=0x0BADF00D]";
  const char16_t* kOther = u"Corvane_VxSender [PID=0x00001234, Ptr=0x0000CAFE]";
  DWORD c1 = 0, c2 = 0;
  ASSERT_HR(S_OK, rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT, sender->GetUnknown(),
                                 Item(kSender), &c1));
  ASSERT_HR(S_OK, rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, other->GetUnknown(), Item(kOther), &c2));
  EXPECT_NE(0u, c1);
  EXPECT_NE(c1, c2);

  const std::vector<std::u16string> names = Names();  // in registration order
  ASSERT_EQ(2u, names.size());
  EXPECT_THAT(names[0], U16Eq(std::u16string(u"!") + kSender));
  EXPECT_THAT(names[1], U16Eq(std::u16string(u"!") + kOther));

  // Found by an equal name, also in other letter case, through the table or by binding the moniker.
  CComPtr<IUnknown> found;
  EXPECT_HR(S_OK, rot_->IsRunning(Item(kSender)));
  ASSERT_HR(S_OK, rot_->GetObject(Item(u"CORVANE_VXSENDER [PID=0X00001234, PTR=0X0BADF00D]"), &found));
  // GetUnknown gave the pointer that was registered, and the table must return that same pointer
  // for the comparison to hold.
  EXPECT_EQ(sender->GetUnknown(), found.p);
  // Drops the extra reference now, so that the later Revoke leaves the table with nothing of this
  // object outstanding.
  found.Release();
  CComPtr<IRotTestItem> bound;
  ASSERT_HR(S_OK, Item(kOther)->BindToObject(nullptr, nullptr, IID_IRotTestItem, reinterpret_cast<void**>(&bound)));
  LONG id = 0;
  bound->GetId(&id);
  // MakeItem(2) was registered under kOther, so 2 shows that binding picked the right one of the
  // two entries.
  EXPECT_EQ(2, id);
  bound.Release();

  EXPECT_HR(S_OK, rot_->Revoke(c1));
  // S_FALSE is a success code, so a caller using SUCCEEDED could not tell "not running" from
  // "running". The exact value has to be compared.
  EXPECT_HR(S_FALSE, rot_->IsRunning(Item(kSender)));
  // Starts as a non-null dummy so that the check below proves GetObject itself stores null when it
  // fails. It is never dereferenced.
  IUnknown* gone = reinterpret_cast<IUnknown*>(1);
  EXPECT_HR(MK_E_UNAVAILABLE, rot_->GetObject(Item(kSender), &gone));
  EXPECT_EQ(nullptr, gone);
  // A cookie is good for one Revoke; the second use is refused as an invalid argument.
  EXPECT_HR(E_INVALIDARG, rot_->Revoke(c1));
  EXPECT_HR(S_OK, rot_->Revoke(c2));
}

TEST_F(RunningObjectTable, StrongRegistrationKeepsTheObjectAliveWeakDoesNot) {
  struct Case {
    const char* what;
    DWORD flags;
    // References the table adds, 1 for a strong registration and 0 for a weak one. The test uses
    // it both in sums and as the switch between the two behaviours.
    ULONG heldByTable;
  } cases[] = {
      {"keep alive", ROTFLAGS_REGISTRATIONKEEPSALIVE, 1},
      {"keep alive, any client", ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT, 1},
      {"weak", 0, 0},
      {"weak, any client", ROTFLAGS_ALLOWANYCLIENT, 0},
  };
  for (const Case& c : cases) {
    const int destroyed = CItem::destroyed;
    auto item = MakeItem(7);
    DWORD cookie = 0;
    ASSERT_HR(S_OK, rot_->Register(c.flags, item->GetUnknown(), Item(u"Corvane_Held"), &cookie)) << c.what;
    // The test's own reference plus the table's: 1 + 1 = 2 for a strong registration, 1 + 0 = 1
    // for a weak one.
    EXPECT_EQ(1 + c.heldByTable, RefCount(item->GetUnknown())) << c.what;
    // Leaves the revoking to FinalRelease. The strong rows keep zero here because the test revokes
    // those itself further down.
    if (!c.heldByTable) item->weakCookie = cookie;

    // The client lets go: a strong registration keeps the object until it is revoked, a weak one
    // goes with the object.
    item.Release();
    EXPECT_EQ(destroyed + (c.heldByTable ? 0 : 1), CItem::destroyed) << c.what;
    EXPECT_HR(c.heldByTable ? S_OK : S_FALSE, rot_->IsRunning(Item(u"Corvane_Held"))) << c.what;
    if (c.heldByTable) {
      CComPtr<IRotTestItem> again;
      ASSERT_HR(
          S_OK,
          Item(u"Corvane_Held")->BindToObject(nullptr, nullptr, IID_IRotTestItem, reinterpret_cast<void**>(&again)));
      // Has to come before Revoke. Otherwise this pointer would hold the last reference, and the
      // destroyed count checked after the revoke would not have risen yet.
      again.Release();
      EXPECT_HR(S_OK, rot_->Revoke(cookie)) << c.what;
      EXPECT_EQ(destroyed + 1, CItem::destroyed) << c.what;
    }
  }
}

TEST_F(RunningObjectTable, SameNameTwiceGetsItsOwnCookie) {
  auto first = MakeItem(1);
  auto second = MakeItem(2);
  DWORD c1 = 0, c2 = 0;
  ASSERT_HR(S_OK, rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, first->GetUnknown(), Item(u"Twice"), &c1));
  // A success code: the second entry is made all the same, and the names count as equal although
  // they differ in case. The caller still owes a Revoke for c2.
  EXPECT_HR(MK_S_MONIKERALREADYREGISTERED,
            rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, second->GetUnknown(), Item(u"twice"), &c2));
  EXPECT_NE(0u, c2);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(2u, Names().size());

  CComPtr<IUnknown> found;
  ASSERT_HR(S_OK, rot_->GetObject(Item(u"Twice"), &found));  // the older registration first
  EXPECT_EQ(first->GetUnknown(), found.p);
  found.Release();
  EXPECT_HR(S_OK, rot_->Revoke(c1));
  // With the first entry gone the same name now leads to the second object, so revoking by cookie
  // removed one entry and not everything under the name.
  ASSERT_HR(S_OK, rot_->GetObject(Item(u"Twice"), &found));
  EXPECT_EQ(second->GetUnknown(), found.p);
  found.Release();
  EXPECT_HR(S_OK, rot_->Revoke(c2));
}

TEST_F(RunningObjectTable, TimeOfLastChange) {
  auto item = MakeItem(1);
  FILETIME before{}, after{}, got{};
  // The two clock readings bracket the registration. The comparisons below allow equality, since
  // the system clock moves in steps and both calls may see the same value.
  GetSystemTimeAsFileTime(&before);
  DWORD cookie = 0;
  ASSERT_HR(S_OK, rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, item->GetUnknown(), Item(u"Timed"), &cookie));
  GetSystemTimeAsFileTime(&after);
  // Joins the two 32-bit halves into one comparable number. The noted time below, low 0x12345678
  // and high 0x01D00000, becomes 0x01D0000012345678. The cast must come before the shift, or the
  // high half would be shifted as a 32-bit value.
  auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };

  ASSERT_HR(S_OK, rot_->GetTimeOfLastChange(Item(u"Timed"), &got));  // the registration's time
  EXPECT_LE(ticks(before), ticks(got));
  EXPECT_GE(ticks(after), ticks(got));
  FILETIME noted{0x12345678, 0x01D00000};
  EXPECT_HR(S_OK, rot_->NoteChangeTime(cookie, &noted));
  ASSERT_HR(S_OK, rot_->GetTimeOfLastChange(Item(u"Timed"), &got));
  EXPECT_EQ(ticks(noted), ticks(got));

  // A cookie that was not handed out in this test is refused.
  EXPECT_HR(E_INVALIDARG, rot_->NoteChangeTime(cookie + 1000, &noted));
  EXPECT_HR(S_OK, rot_->Revoke(cookie));
  EXPECT_HR(MK_E_UNAVAILABLE, rot_->GetTimeOfLastChange(Item(u"Timed"), &got));
}

TEST_F(RunningObjectTable, ArgumentFailures) {
  auto item = MakeItem(1);
  auto name = Item(u"Args");
  // Starts non-zero so that the zero stored by a failing Register can be seen.
  DWORD cookie = 5;
  // The rows borrow their pointers without a reference of their own; item and name outlive the
  // loop. Each row has one bad argument and is otherwise valid.
  struct Case {
    const char* what;
    DWORD flags;
    IUnknown* object;
    IMoniker* moniker;
    DWORD* cookie;
  } cases[] = {
      {"no object", ROTFLAGS_REGISTRATIONKEEPSALIVE, nullptr, name, &cookie},
      {"no name", ROTFLAGS_REGISTRATIONKEEPSALIVE, item->GetUnknown(), nullptr, &cookie},
      {"no cookie", ROTFLAGS_REGISTRATIONKEEPSALIVE, item->GetUnknown(), name, nullptr},
      {"unknown flag", 0x10, item->GetUnknown(), name, &cookie},
  };
  for (const Case& c : cases) {
    EXPECT_HR(E_INVALIDARG, rot_->Register(c.flags, c.object, c.moniker, c.cookie)) << c.what;
    if (c.cookie) {
      EXPECT_EQ(0u, cookie) << c.what;
    }
  }
  // None of the refused calls kept a reference, so only the test's own is left.
  EXPECT_EQ(1u, RefCount(item->GetUnknown()));
  // Zero is not a valid cookie, which is why CItem can use it to mean "none".
  EXPECT_HR(E_INVALIDARG, rot_->Revoke(0));
  EXPECT_HR(E_INVALIDARG, rot_->GetObject(name, nullptr));
  EXPECT_HR(E_INVALIDARG, rot_->IsRunning(nullptr));
  EXPECT_HR(E_INVALIDARG, rot_->EnumRunning(nullptr));
  EXPECT_HR(E_INVALIDARG, GetRunningObjectTable(0, nullptr));

  // One table for the whole process.
  CComPtr<IRunningObjectTable> again;
  ASSERT_HR(S_OK, GetRunningObjectTable(0, &again));
  EXPECT_EQ(rot_.p, again.p);
}

TEST_F(RunningObjectTable, EnumerationIsASnapshot) {
  auto item = MakeItem(1);
  DWORD c1 = 0, c2 = 0;
  ASSERT_HR(S_OK, rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, item->GetUnknown(), Item(u"Snap1"), &c1));
  // The enumerator is taken while Snap1 is the only entry. Adding Snap2 and revoking Snap1
  // afterwards must not change what it lists.
  CComPtr<IEnumMoniker> running;
  ASSERT_HR(S_OK, rot_->EnumRunning(&running));
  ASSERT_HR(S_OK, rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, item->GetUnknown(), Item(u"Snap2"), &c2));
  EXPECT_HR(S_OK, rot_->Revoke(c1));

  IMoniker* names[2] = {};
  ULONG fetched = 0;
  // Two names are asked for and one is there, so Next answers S_FALSE with a fetched count of 1.
  // That one slot carries a reference the test has to release.
  EXPECT_HR(S_FALSE, running->Next(2, names, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_THAT(DisplayName(names[0]), U16Eq(u"!Snap1"));  // still held by the enumerator
  names[0]->Release();
  EXPECT_HR(S_OK, rot_->Revoke(c2));
}

// ---- item monikers and bind contexts ----

TEST(ItemMoniker, DisplayNameEqualityAndHash) {
  // The display name is the delimiter followed by the item, and a null delimiter adds nothing:
  // null with "plain" gives "plain".
  struct Case {
    const char16_t* delimiter;
    const char16_t* item;
    const char16_t* display;
  } cases[] = {
      {u"!", u"Corvane_VxSender", u"!Corvane_VxSender"},
      {u"", u"plain", u"plain"},
      {nullptr, u"plain", u"plain"},
      {u"\\", u"", u"\\"},
  };
  for (const Case& c : cases) {
    CComPtr<IMoniker> moniker;
    ASSERT_HR(S_OK, CreateItemMoniker(c.delimiter, c.item, &moniker));
    EXPECT_THAT(DisplayName(moniker), U16Eq(c.display));
  }

  auto a = Item(u"Sender One");
  auto b = Item(u"SENDER one");
  auto c = Item(u"Sender Two");
  EXPECT_HR(S_OK, a->IsEqual(b));  // ASCII case ignored
  EXPECT_HR(S_FALSE, a->IsEqual(c));
  EXPECT_HR(E_INVALIDARG, a->IsEqual(nullptr));
  DWORD ha = 0, hb = 0;
  EXPECT_HR(S_OK, a->Hash(&ha));
  EXPECT_HR(S_OK, b->Hash(&hb));
  // Equal monikers must hash alike, so the hash has to ignore case just as IsEqual does. No check
  // is made on c, because different names may share a hash.
  EXPECT_EQ(ha, hb);

  // Shared by the failing calls below and checked once after them: none may leave a pointer in it.
  CComPtr<IMoniker> out;
  EXPECT_HR(E_INVALIDARG, CreateItemMoniker(u"!", nullptr, &out));
  EXPECT_HR(E_INVALIDARG, CreateItemMoniker(u"!", u"x", nullptr));
  EXPECT_HR(E_NOTIMPL, a->Reduce(nullptr, 0, nullptr, &out));
  EXPECT_HR(E_NOTIMPL, a->ComposeWith(c, FALSE, &out));
  EXPECT_EQ(nullptr, out.p);
  // No object is registered as "Sender One", so binding has nothing to find and the result stays
  // null.
  CComPtr<IRotTestItem> none;
  EXPECT_HR(MK_E_UNAVAILABLE, a->BindToObject(nullptr, nullptr, IID_IRotTestItem, reinterpret_cast<void**>(&none)));
  EXPECT_EQ(nullptr, none.p);
}

TEST(BindContext, HoldsBoundObjectsUntilReleasedAndKeepsOptions) {
  CComPtr<IBindCtx> context;
  ASSERT_HR(S_OK, CreateBindCtx(0, &context));
  auto item = MakeItem(3);
  CComPtr<IRunningObjectTable> rot;
  ASSERT_HR(S_OK, context->GetRunningObjectTable(&rot));
  CComPtr<IRunningObjectTable> global;
  GetRunningObjectTable(0, &global);
  EXPECT_EQ(global.p, rot.p);

  // Binding through the context leaves the object bound to it.
  DWORD cookie = 0;
  // Flag 0 makes the registration weak, so the table adds nothing to the counts below and they
  // show the bind context's references alone.
  ASSERT_HR(S_OK, rot->Register(0, item->GetUnknown(), Item(u"Bound"), &cookie));
  CComPtr<IRotTestItem> bound;
  ASSERT_HR(S_OK, Item(u"Bound")->BindToObject(context, nullptr, IID_IRotTestItem, reinterpret_cast<void**>(&bound)));
  bound.Release();
  // One reference is the test's and one is the context's, taken during the binding; bound has
  // already let go of its own.
  EXPECT_EQ(2u, RefCount(item->GetUnknown()));
  EXPECT_HR(S_OK, context->ReleaseBoundObjects());
  EXPECT_EQ(1u, RefCount(item->GetUnknown()));
  EXPECT_HR(S_OK, rot->Revoke(cookie));

  EXPECT_HR(S_OK, context->RegisterObjectBound(item->GetUnknown()));
  EXPECT_HR(S_OK, context->RevokeObjectBound(item->GetUnknown()));
  // One registration allows one revoke; the next finds nothing bound.
  EXPECT_HR(MK_E_NOTBOUND, context->RevokeObjectBound(item->GetUnknown()));
  EXPECT_HR(S_OK, context->RegisterObjectBound(item->GetUnknown()));
  context.Release();  // the context's end releases what is still bound
  EXPECT_EQ(1u, RefCount(item->GetUnknown()));

  ASSERT_HR(S_OK, CreateBindCtx(0, &context));
  // The 99s are there to be overwritten, so that the defaults checked below must come from the
  // context.
  BIND_OPTS options{sizeof(BIND_OPTS), 99, 99, 99};
  ASSERT_HR(S_OK, context->GetBindOptions(&options));
  EXPECT_EQ(sizeof(BIND_OPTS), options.cbStruct);
  EXPECT_EQ(0u, options.grfFlags);
  EXPECT_EQ(static_cast<DWORD>(STGM_READWRITE), options.grfMode);
  EXPECT_EQ(0u, options.dwTickCountDeadline);
  BIND_OPTS changed{sizeof(BIND_OPTS), BIND_MAYBOTHERUSER, STGM_READ, 5000};
  ASSERT_HR(S_OK, context->SetBindOptions(&changed));
  BIND_OPTS back{sizeof(BIND_OPTS), 0, 0, 0};
  ASSERT_HR(S_OK, context->GetBindOptions(&back));
  EXPECT_EQ(static_cast<DWORD>(BIND_MAYBOTHERUSER), back.grfFlags);
  EXPECT_EQ(static_cast<DWORD>(STGM_READ), back.grfMode);
  EXPECT_EQ(5000u, back.dwTickCountDeadline);
  // BIND_OPTS is four 32-bit fields, 16 bytes, so a stated size of 8 is too small for both setting
  // and getting.
  BIND_OPTS tooSmall{8, 0, 0, 0};
  EXPECT_HR(E_INVALIDARG, context->SetBindOptions(&tooSmall));
  EXPECT_HR(E_INVALIDARG, context->GetBindOptions(&tooSmall));
  IBindCtx* unused = nullptr;
  // The first argument is reserved and must be zero; on failure no context is handed out.
  EXPECT_HR(E_INVALIDARG, CreateBindCtx(1, &unused));
  EXPECT_EQ(nullptr, unused);
}

}  // namespace

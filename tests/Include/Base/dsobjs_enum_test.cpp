// The DirectShow enumerators: the pins of a filter, the media type of a pin, and the sticky
// out-of-sync state of the enumerator template.
#include <string>
#include <vector>

#include "dsobjs_testfilter.h"
#include "support/Support.h"

namespace {

using dsobjs::PinId;
using dsobjs::PinSlot;
using dsobjs::TestFilter;
using dsobjs::TestPin;

// Each test starts with a filter that has the single pin "In" and an enumerator at position 0. The
// enumerator asks the filter for a pin at the time of each call, so pins a test adds later through
// AddPin become visible to it. TearDown drops the enumerator's hold before the test's own
// reference to the filter.
class PinEnumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_filter = TestFilter::Make();
    ASSERT_HR(S_OK, m_filter->EnumPins(&m_enum));
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, and m_enum may then still be null.
    if (m_enum) m_enum->Release();
    m_filter->Release();
  }
  // The ids handed out by one Next of `count` pins (all released again); "-" for a null slot.
  std::vector<std::u16string> Next(ULONG count, HRESULT expected, IEnumPins* e = nullptr) {
    // The slots start with the bogus address 1 so that they differ from a null the enumerator
    // wrote. The spare slot keeps data() usable when `count` is 0.
    std::vector<IPin*> pins(count + 1, reinterpret_cast<IPin*>(1));
    pins[count] = nullptr;
    ULONG fetched = 99;
    EXPECT_HR(expected, (e ? e : m_enum)->Next(count, pins.data(), &fetched));
    std::vector<std::u16string> ids;
    // The second bound matters if Next left `fetched` at its initial 99: the loop then still stays
    // within the slots that were asked for.
    for (ULONG i = 0; i < fetched && i < count; ++i) {
      ids.push_back(pins[i] ? PinId(pins[i]) : u"-");
      if (pins[i]) pins[i]->Release();
    }
    return ids;
  }
  using Ids = std::vector<std::u16string>;

  CComObject<TestFilter>* m_filter = nullptr;
  IEnumPins* m_enum = nullptr;
};

TEST_F(PinEnumTest, NextForTwoOnAFilterWithOnePinGivesOneAndSFalse) {
  IPin* pins[2] = {reinterpret_cast<IPin*>(1), reinterpret_cast<IPin*>(1)};
  ULONG fetched = 99;
  // A partial result counts as S_FALSE. Only pins[0] carries a reference to release; the position
  // is now 1, the end, so the next call hands out nothing.
  EXPECT_HR(S_FALSE, m_enum->Next(2, pins, &fetched));
  EXPECT_EQ(1u, fetched);
  EXPECT_EQ(u"In", PinId(pins[0]));
  pins[0]->Release();
  EXPECT_EQ(Ids{}, Next(1, S_FALSE));
  EXPECT_HR(S_OK, m_enum->Reset());
  IPin* pin = nullptr;
  EXPECT_HR(S_OK, m_enum->Next(1, &pin, nullptr));  // one pin needs no count
  EXPECT_EQ(u"In", PinId(pin));
  pin->Release();
}

TEST_F(PinEnumTest, NullArgumentsAreRefusedWithoutMoving) {
  IPin* pins[2] = {};
  EXPECT_HR(E_POINTER, m_enum->Next(1, nullptr, nullptr));
  // Without a count the caller of a request for two could not tell how many slots were filled, so
  // only a request for one may leave it out.
  EXPECT_HR(E_INVALIDARG, m_enum->Next(2, pins, nullptr));
  EXPECT_EQ(nullptr, pins[0]);
  ULONG fetched = 99;
  EXPECT_HR(S_OK, m_enum->Next(0, pins, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_HR(E_POINTER, m_enum->Clone(nullptr));
  // Getting "In" here shows that the refused calls and the request for zero pins left the position
  // at 0.
  EXPECT_EQ(Ids{u"In"}, Next(1, S_OK));
}

TEST_F(PinEnumTest, SkipMovesEvenPastTheEnd) {
  m_filter->AddPin(u"A");
  m_filter->AddPin(u"B");
  EXPECT_HR(S_OK, m_enum->Skip(0));
  // The pins sit at In=0, A=1, B=2. Skipping two lands on B, and a request for two then finds one
  // pin and the end.
  EXPECT_HR(S_OK, m_enum->Skip(2));
  EXPECT_EQ(Ids{u"B"}, Next(2, S_FALSE));
  EXPECT_HR(S_OK, m_enum->Reset());
  EXPECT_HR(S_OK, m_enum->Skip(3));  // the last pin skipped exists
  EXPECT_EQ(Ids{}, Next(1, S_FALSE));
  EXPECT_HR(S_OK, m_enum->Reset());
  EXPECT_HR(S_FALSE, m_enum->Skip(4));
  m_filter->AddPin(u"C");
  EXPECT_EQ(Ids{}, Next(1, S_FALSE));  // position 4, past C
  // C sits at index 3. From position 4 a 32-bit sum with 0xFFFFFFFF would wrap to 3 and hand out
  // C, so the empty result after this call shows that the position did not wrap.
  EXPECT_HR(S_FALSE, m_enum->Skip(0xFFFFFFFFu));  // a count beyond any position
  EXPECT_EQ(Ids{}, Next(1, S_FALSE));
  EXPECT_HR(S_OK, m_enum->Reset());
  EXPECT_EQ((Ids{u"In", u"A", u"B", u"C"}), Next(4, S_OK));
}

TEST_F(PinEnumTest, ACloneContinuesIndependentlyFromTheSamePosition) {
  m_filter->AddPin(u"A");
  m_filter->AddPin(u"B");
  EXPECT_EQ(Ids{u"In"}, Next(1, S_OK));
  IEnumPins* clone = reinterpret_cast<IEnumPins*>(1);
  // The clone takes over position 1, just after "In". From there each enumerator moves alone:
  // reading the clone to its end still leaves A next for the original, and resetting the clone
  // still leaves B.
  ASSERT_HR(S_OK, m_enum->Clone(&clone));
  EXPECT_EQ((Ids{u"A", u"B"}), Next(3, S_FALSE, clone));
  EXPECT_EQ(Ids{u"A"}, Next(1, S_OK));
  EXPECT_HR(S_OK, clone->Reset());
  EXPECT_EQ(Ids{u"In"}, Next(1, S_OK, clone));
  EXPECT_EQ(Ids{u"B"}, Next(1, S_OK));
  clone->Release();
}

TEST_F(PinEnumTest, ChangesOfThePinSetShowFromTheCurrentPositionOn) {
  m_filter->AddPin(u"A");
  EXPECT_EQ((Ids{u"In", u"A"}), Next(2, S_OK));
  // The enumerator already stood at the end, position 2. The new pin takes exactly that index, so
  // it is found without a reset.
  m_filter->AddPin(u"Late");
  EXPECT_EQ(Ids{u"Late"}, Next(2, S_FALSE));

  // An empty slot fails the whole call: nothing stays handed out and the position is kept.
  m_filter->AddPin(u"");
  EXPECT_HR(S_OK, m_enum->Reset());
  // Get hands out a reference of its own, given back at the end of the test. It is already part of
  // `before`, so the comparison below sees only what Next keeps.
  auto* in = m_filter->m_pinIn.Get();
  const LONG before = in->Refs();
  // The empty slot is at position 3, so In, A and Late are fetched before the call fails. The
  // unchanged count of "In" shows that they are released again, and the following Next(3) starts
  // at "In" once more.
  EXPECT_EQ(Ids{}, Next(4, E_NOINTERFACE));
  EXPECT_EQ(before, in->Refs());
  EXPECT_EQ((Ids{u"In", u"A", u"Late"}), Next(3, S_OK));
  EXPECT_HR(E_NOINTERFACE, m_enum->Skip(1));
  EXPECT_EQ(Ids{}, Next(1, E_NOINTERFACE));  // not sticky: the slot is still empty
  // Position 0 is m_pinIn and the further pins follow, so position 3 is index 2 of m_further.
  m_filter->m_further[2].Set(TestPin::Make(u"Filled"));
  EXPECT_EQ(Ids{u"Filled"}, Next(1, S_OK));
  in->Release();
}

TEST_F(PinEnumTest, TheEnumeratorHoldsItsFilterUntilReleased) {
  // The fixture's own enumerator already exists, so its hold is part of both starting values.
  const LONG locks = ATL::AtlModule().GetLockCount();
  const LONG refs = m_filter->Refs();
  IEnumPins* second = nullptr;
  ASSERT_HR(S_OK, m_filter->EnumPins(&second));
  EXPECT_EQ(refs + 1, m_filter->Refs());
  EXPECT_EQ(locks + 1, ATL::AtlModule().GetLockCount());
  IEnumPins* clone = nullptr;
  ASSERT_HR(S_OK, second->Clone(&clone));
  EXPECT_EQ(refs + 2, m_filter->Refs());
  // The source goes first: the clone has its own reference to the filter and does not depend on
  // the enumerator it was made from.
  EXPECT_EQ(0u, second->Release());
  EXPECT_EQ(0u, clone->Release());
  EXPECT_EQ(refs, m_filter->Refs());
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());
}

// An owner whose accessor reports, at one position, that its set changed under the enumerator.
struct SyncOwner {
  // The count only records holds and deletes nothing at zero, because the owner is a plain member
  // of the fixture.
  ULONG AddRef() { return static_cast<ULONG>(++m_nRefs); }
  ULONG Release() { return static_cast<ULONG>(--m_nRefs); }
  std::vector<PinSlot> m_pins;
  // With -1 no position the tests reach matches, so the owner counts as in sync.
  INT m_nOutOfSyncAt = -1;
  LONG m_nRefs = 0;
};

// The enumerator template fetches its items one position at a time through ItemGet: S_OK with a
// referenced pin, S_FALSE past the end, or a failure. ItemFree gives back a pin that was fetched
// in a call that fails later.
class SyncAccessor : public CDSEnumOwner<SyncOwner> {
 public:
  using Item = IPin*;
  HRESULT ItemGet(INT position, IPin** pin) {
    *pin = nullptr;
    if (position == m_pOwner->m_nOutOfSyncAt) return VFW_E_ENUM_OUT_OF_SYNC;
    if (position < 0 || position >= static_cast<INT>(m_pOwner->m_pins.size())) return S_FALSE;
    return VxDSEnum::PinFromSlot(m_pOwner->m_pins[static_cast<size_t>(position)], pin);
  }
  static void ItemFree(IPin* pin) { pin->Release(); }
};
using SyncEnum = CComDSEnum<SyncAccessor, IEnumPins>;

// Adds a second enumerator over a SyncOwner with three pins, next to the one of the base fixture.
// The inherited Next helper reads it when m_sync is passed as its last argument.
class OutOfSyncTest : public PinEnumTest {
 protected:
  void SetUp() override {
    PinEnumTest::SetUp();
    // Make returns a pin without a reference; the slot it is put in takes the first one and so
    // owns it.
    for (const char16_t* id : {u"P0", u"P1", u"P2"}) m_owner.m_pins.emplace_back(TestPin::Make(id));
    ASSERT_HR(S_OK, SyncEnum::Create(&m_owner, 0, &m_sync));
    EXPECT_EQ(1, m_owner.m_nRefs);
  }
  void TearDown() override {
    if (m_sync) {
      EXPECT_EQ(0u, m_sync->Release());
    }
    // The enumerator took one reference to the owner when it was created. Zero here shows that
    // neither it nor any clone or refused creation in the test left one behind.
    EXPECT_EQ(0, m_owner.m_nRefs);
    PinEnumTest::TearDown();
  }
  // Every call but Reset answers VFW_E_ENUM_OUT_OF_SYNC, also once the owner is back in sync.
  void ExpectSticky() {
    // The owner is put back in sync first, so the failures below can only come from the state the
    // enumerator remembers.
    m_owner.m_nOutOfSyncAt = -1;
    EXPECT_EQ(Ids{}, Next(1, VFW_E_ENUM_OUT_OF_SYNC, m_sync));
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, m_sync->Skip(1));
    IEnumPins* clone = reinterpret_cast<IEnumPins*>(1);
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, m_sync->Clone(&clone));
    EXPECT_EQ(nullptr, clone);
    EXPECT_HR(S_OK, m_sync->Reset());
    EXPECT_EQ((Ids{u"P0", u"P1", u"P2"}), Next(3, S_OK, m_sync));
    // Leaves the enumerator at position 0, which a test needs if it goes on to provoke the state
    // again.
    EXPECT_HR(S_OK, m_sync->Reset());
  }

  SyncOwner m_owner;
  IEnumPins* m_sync = nullptr;
};

TEST_F(OutOfSyncTest, NextMarksTheEnumeratorAndHandsNothingOut) {
  auto* first = m_owner.m_pins[0].Get();
  const LONG before = first->Refs();
  m_owner.m_nOutOfSyncAt = 1;
  EXPECT_EQ(Ids{}, Next(3, VFW_E_ENUM_OUT_OF_SYNC, m_sync));
  EXPECT_EQ(before, first->Refs());  // P0 was handed out, then released again
  first->Release();
  ExpectSticky();
}

TEST_F(OutOfSyncTest, SkipAndCloneMarkTheEnumeratorToo) {
  m_owner.m_nOutOfSyncAt = 2;
  // Skipping three from position 0 makes position 2 the last pin skipped, and that is the one
  // reported as changed.
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, m_sync->Skip(3));
  ExpectSticky();
  m_owner.m_nOutOfSyncAt = 0;
  IEnumPins* clone = nullptr;
  // Clone looks at the current position. ExpectSticky ended with a reset, so that is 0, the
  // position marked above.
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, m_sync->Clone(&clone));
  ExpectSticky();
}

TEST_F(OutOfSyncTest, InitRefusesANullOwner) {
  IEnumPins* e = reinterpret_cast<IEnumPins*>(1);
  EXPECT_HR(E_INVALIDARG, SyncEnum::Create(nullptr, 0, &e));
  EXPECT_EQ(nullptr, e);
  EXPECT_HR(E_POINTER, SyncEnum::Create(&m_owner, 0, nullptr));
  auto* impl = static_cast<SyncEnum*>(static_cast<CComDSEnumImpl<SyncAccessor, IEnumPins>*>(m_sync));
  // The refusal comes before anything is stored: the live enumerator keeps its owner, and its
  // position stays 0 instead of becoming 5.
  EXPECT_HR(E_INVALIDARG, impl->Init(nullptr, 5));
  EXPECT_EQ(&m_owner, impl->OwnerGet());
  EXPECT_EQ(0, impl->m_State.m_nPosition);
}

// m_pin is the pin whose type is enumerated; m_unk only serves as a counted object for the pUnk of
// that type. Make gives no reference, so SetUp takes one for each.
class MediaTypeEnumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pin = TestPin::Make(u"In");
    m_pin->AddRef();
    m_unk = TestPin::Make(u"unk");
    m_unk->AddRef();
  }
  void TearDown() override {
    m_pin->Release();
    m_unk->Release();
  }
  // The caller owns the returned reference. The check is an EXPECT because a gtest ASSERT cannot
  // be used in a function that returns a value.
  IEnumMediaTypes* Enum() {
    IEnumMediaTypes* e = nullptr;
    EXPECT_HR(S_OK, m_pin->EnumMediaTypes(&e));
    return e;
  }

  CComObject<TestPin>* m_pin = nullptr;
  CComObject<TestPin>* m_unk = nullptr;
};

TEST_F(MediaTypeEnumTest, APinWithoutATypeHasNothingToHandOut) {
  IEnumMediaTypes* e = Enum();
  AM_MEDIA_TYPE* types[2] = {};
  ULONG fetched = 99;
  EXPECT_HR(S_FALSE, e->Next(2, types, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_EQ(nullptr, types[0]);
  EXPECT_HR(S_FALSE, e->Skip(1));
  e->Release();
}

TEST_F(MediaTypeEnumTest, TheOneTypeIsHandedOutAsACopyInTaskMemory) {
  const BYTE block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  MediaTypeInit(&m_pin->m_mt, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  ASSERT_HR(S_OK, MediaTypeFormatSet(&m_pin->m_mt, sizeof(block), block));
  m_pin->m_mt.pUnk = static_cast<IPin*>(m_unk);
  // pUnk stands for a reference held by the media type, so one is added for it. The starting count
  // is therefore 2: the fixture's and this one.
  m_unk->AddRef();
  const LONG unkRefs = m_unk->Refs();

  IEnumMediaTypes* e = Enum();
  AM_MEDIA_TYPE* types[2] = {};
  ULONG fetched = 0;
  ASSERT_HR(S_FALSE, e->Next(2, types, &fetched));
  ASSERT_EQ(1u, fetched);
  ASSERT_NE(nullptr, types[0]);
  EXPECT_TRUE(MediaTypeEqual(&m_pin->m_mt, types[0]));
  // A different address with equal bytes shows that the format block was copied, not shared. The
  // copy also holds its own reference to pUnk, which DeleteMediaType gives back.
  EXPECT_NE(m_pin->m_mt.pbFormat, types[0]->pbFormat);
  EXPECT_EQ(0, memcmp(block, types[0]->pbFormat, sizeof(block)));
  EXPECT_EQ(unkRefs + 1, m_unk->Refs());
  DeleteMediaType(types[0]);
  EXPECT_EQ(unkRefs, m_unk->Refs());

  EXPECT_HR(S_OK, e->Reset());
  EXPECT_HR(S_OK, e->Skip(1));
  EXPECT_HR(S_FALSE, e->Skip(1));
  // The two skips left the position at 2. Without this reset the clone would start past the one
  // type and hand out nothing.
  EXPECT_HR(S_OK, e->Reset());
  IEnumMediaTypes* clone = nullptr;
  ASSERT_HR(S_OK, e->Clone(&clone));
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_HR(S_OK, clone->Next(1, &type, nullptr));
  DeleteMediaType(type);
  clone->Release();
  EXPECT_EQ(unkRefs, m_unk->Refs());

  // A subtype alone is no type: the major type decides.
  MediaTypeInit(&m_pin->m_mt, GUID_NULL, MEDIASUBTYPE_RGB32);
  ASSERT_HR(S_OK, e->Reset());
  // `type` still holds the address freed above, so the null check shows that Next clears the slot
  // even when it has nothing to give. The enumerator is the old one, so the pin's type is read
  // anew on each call.
  EXPECT_HR(S_FALSE, e->Next(1, &type, nullptr));
  EXPECT_EQ(nullptr, type);
  e->Release();
}

// A skip past the one type still moves the position: nothing is handed out until a reset.
TEST_F(MediaTypeEnumTest, SkipPastTheTypeMovesThePositionAnyway) {
  MediaTypeInit(&m_pin->m_mt, MEDIATYPE_Audio, GUID_NULL);
  IEnumMediaTypes* e = Enum();
  // Three from position 0 leaves the position at 3, although only position 0 has a type.
  EXPECT_HR(S_FALSE, e->Skip(3));
  AM_MEDIA_TYPE* types[2] = {};
  ULONG fetched = 99;
  EXPECT_HR(S_FALSE, e->Next(2, types, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_HR(S_OK, e->Reset());
  EXPECT_HR(S_FALSE, e->Next(2, types, &fetched));
  EXPECT_EQ(1u, fetched);
  DeleteMediaType(types[0]);
  e->Release();
}

}  // namespace

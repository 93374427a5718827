// Side data of frames and of the frame factory: single reads and writes, copies by kind and by
// name, the creation stamp and the age it gives.
#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "FramesTest.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::frames;

TEST(FrameSideData, SingleItemsOnFramesAndOnTheFactory) {
  CComPtr<IQvFrame> frame = MakeFrame();
  ASSERT_TRUE(frame);
  StrSet(frame, u"v_colors", u"BT709");
  CComBSTR text;
  // The returned string belongs to the caller; Attach takes it over without a copy, and the
  // CComBSTR frees it.
  text.Attach(SideDataStrGet(frame, u"v_colors"));
  EXPECT_THAT(text.m_str, U16Eq(u"BT709"));
  EXPECT_EQ(nullptr, SideDataStrGet(frame, u"absent"));

  const BYTE bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_HR(S_OK, SideDataDataSet(frame, u"blk", Addr(bytes), 5));
  LONG size = 0;
  const BYTE* got = static_cast<const BYTE*>(SideDataDataGet(frame, u"blk", &size));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(0, std::memcmp(got, bytes, 5));
  ASSERT_HR(S_OK, SideDataDataSet(frame, u"val", 0x1234, 0));  // size 0 keeps the value itself
  // The number comes back in the pointer itself, so a caller must know which items were stored
  // with size 0 and must not dereference them.
  EXPECT_EQ(reinterpret_cast<void*>(0x1234), SideDataDataGet(frame, u"val"));
  size = 77;
  EXPECT_EQ(nullptr, SideDataDataGet(frame, u"absent", &size));
  EXPECT_EQ(size, 77);  // not written back for a missing item

  CComPtr<IQvFrame> value = MakeFrame();
  ASSERT_HR(S_OK, SideDataObjSet(frame, u"obj", value));
  EXPECT_EQ(ObjGet(frame, u"obj"), CComPtr<IUnknown>(value));

  // A null object is the frame factory.
  ASSERT_HR(S_OK, SideDataDataSet(nullptr, u"frames_test.value", 99, 0));
  EXPECT_EQ(reinterpret_cast<void*>(99), SideDataDataGet(nullptr, u"frames_test.value"));
  // Reading through Factory() shows that null addressed that very object. Nothing here removes the
  // item, so it stays on the factory after the test.
  EXPECT_TRUE(HasData(Factory(), u"frames_test.value"));

  // Objects without side data.
  CComPtr<IUnknown> plain = PlainObject::Make();
  EXPECT_HR(E_NOINTERFACE, SideDataObjSet(plain, u"obj", value));
  EXPECT_HR(E_NOINTERFACE, SideDataDataSet(plain, u"blk", 0, 0));
  EXPECT_EQ(nullptr, SideDataDataGet(plain, u"blk"));
  // Starts as S_OK so that a call that returns without throwing fails the check below. The string
  // read reports a missing interface by exception, where the data read above gives null.
  HRESULT thrown = S_OK;
  try {
    SideDataStrGet(plain, u"v_colors");
  } catch (HRESULT hr) {
    thrown = hr;
  }
  EXPECT_HR(E_INVALIDARG, thrown);
}

// A source with strings, data blocks and objects, a "_buffer_" object in the middle of them.
class SideDataCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = MakeFrame();
    ASSERT_TRUE(source_);
    StrSet(source_, u"s1", u"one");
    StrSet(source_, u"SRMT_START_TIME", u"source-start");
    StrSet(source_, u"s2", u"two");
    // Static, so the address handed over with "d1" stays valid after SetUp returns.
    static const BYTE bytes[3] = {7, 8, 9};
    Side(source_)->QvDataSet(CComBSTR(u"d1"), 3, Addr(bytes));
    Side(source_)->QvDataSet(CComBSTR(u"d2"), 0, 42);
    // The order matters: "o2" comes after "_buffer_", which lets the flag cases see a copy that
    // stops there. objects_ keeps the same order, so index 2 is "o2".
    for (const char16_t* name : {u"o1", u"_buffer_", u"o2", u"_buffer2_"}) {
      objects_.push_back(MakeFrame());
      Side(source_)->QvObjSet(CComBSTR(name), objects_.back());
    }
  }
  // A target with its own start time, to show that a copy does not overwrite it.
  CComPtr<IQvFrame> Target() {
    CComPtr<IQvFrame> target = MakeFrame();
    StrSet(target, u"SRMT_START_TIME", u"target-start");
    return target;
  }
  CComPtr<IQvFrame> source_;
  std::vector<CComPtr<IQvFrame>> objects_;
};

TEST_F(SideDataCopyTest, KindsByFlags) {
  struct Case {
    LONG flags;
    bool strings, data;
    // Only '-' against any other character is tested; the position in the text picks the name and
    // the entry of objects_.
    const char16_t* objects;  // letters of o1, _buffer_, o2, _buffer2_ expected on the target
  };
  // The flags are bits: 1 strings, 2 data, 4 objects, 8 buffer objects too. So 7 is 1+2+4 and
  // still stops at "_buffer_", while -1 sets every bit and copies all four objects.
  const Case cases[] = {
      {1, true, false, u"----"},   {2, false, true, u"----"},
      {4, false, false, u"a---"},   // stops at "_buffer_": o2 after it is not copied either
      {12, false, false, u"abcd"},  // with the buffers bit every object
      {7, true, true, u"a---"},    {-1, true, true, u"abcd"},
  };
  const char16_t* names[] = {u"o1", u"_buffer_", u"o2", u"_buffer2_"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // A new target for each case, or items copied by an earlier case would hide a missing or
    // unwanted copy.
    CComPtr<IQvFrame> target = Target();
    ASSERT_HR(S_OK, SideDataCopy(source_, target, c.flags));
    EXPECT_EQ(StrGet(target, u"s1"), c.strings ? u"one" : u"<none>");
    EXPECT_EQ(StrGet(target, u"s2"), c.strings ? u"two" : u"<none>");
    EXPECT_EQ(StrGet(target, u"SRMT_START_TIME"), u"target-start");  // the target keeps its own
    EXPECT_EQ(HasData(target, u"d1"), c.data);
    EXPECT_EQ(HasData(target, u"d2"), c.data);
    for (int i = 0; i < 4; ++i) {
      // The pointers are compared, so the target must share the source's object and not hold a
      // clone of it.
      CComPtr<IUnknown> got = ObjGet(target, names[i]);
      if (c.objects[i] == u'-')
        EXPECT_FALSE(got) << i;
      else
        EXPECT_EQ(got, CComPtr<IUnknown>(objects_[i])) << i;
    }
  }
  // A start time arrives where the target has none.
  CComPtr<IQvFrame> bare = MakeFrame();
  ASSERT_HR(S_OK, SideDataCopy(source_, bare, eSDC_Strings));
  EXPECT_EQ(StrGet(bare, u"SRMT_START_TIME"), u"source-start");
}

TEST_F(SideDataCopyTest, FlagsZeroCopiesStringsAndDataAsOneBlock) {
  // Made without a start time, unlike Target(), so the source's one is expected to arrive.
  CComPtr<IQvFrame> target = MakeFrame();
  ASSERT_HR(S_OK, SideDataCopy(source_, target, 0));
  EXPECT_EQ(StrGet(target, u"s1"), u"one");
  EXPECT_EQ(StrGet(target, u"SRMT_START_TIME"), u"source-start");
  LONG size = 0;
  const BYTE* d1 = static_cast<const BYTE*>(SideDataDataGet(target, u"d1", &size));
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(d1[2], 9);
  EXPECT_EQ(reinterpret_cast<void*>(42), SideDataDataGet(target, u"d2"));
  EXPECT_FALSE(ObjGet(target, u"o1"));  // the saved block carries no objects
}

TEST_F(SideDataCopyTest, NamedItemsAndMissingInterfaces) {
  CComPtr<IQvFrame> target = Target();
  // The null entry ends the list. "missing" is on no frame and must not make the copy fail, and
  // "o2" is reached by name although it comes after "_buffer_".
  const LPCWSTR names[] = {u"o2", u"s2", u"d1", u"SRMT_START_TIME", u"missing", nullptr};
  ASSERT_HR(S_OK, SideDataCopyNamed(source_, target, names));
  EXPECT_EQ(ObjGet(target, u"o2"), CComPtr<IUnknown>(objects_[2]));
  EXPECT_FALSE(ObjGet(target, u"o1"));
  EXPECT_EQ(StrGet(target, u"s2"), u"two");
  EXPECT_EQ(StrGet(target, u"s1"), u"<none>");
  EXPECT_TRUE(HasData(target, u"d1"));
  EXPECT_FALSE(HasData(target, u"d2"));
  EXPECT_EQ(StrGet(target, u"SRMT_START_TIME"), u"target-start");
  // A null list names nothing and counts as success.
  EXPECT_HR(S_OK, SideDataCopyNamed(source_, target, nullptr));

  CComPtr<IUnknown> plain = PlainObject::Make();
  EXPECT_HR(E_NOINTERFACE, SideDataCopy(source_, plain, -1));
  EXPECT_HR(E_NOINTERFACE, SideDataCopy(plain, target, 0));
  // A null source is refused here; it does not stand for the factory as it does in SideDataDataGet
  // and CrtmCopy.
  EXPECT_HR(E_NOINTERFACE, SideDataCopy(nullptr, target, 1));
  EXPECT_HR(E_NOINTERFACE, SideDataCopyNamed(plain, target, names));
}

TEST(FrameCreationStamp, CopyAndAge) {
  CComPtr<IQvFrame> source = MakeFrame(), target = MakeFrame();
  // Without a stamp the age is 0, the same answer as for an object without side data, so 0 does
  // not mean a new frame. CrtmCopy does report the missing stamp.
  EXPECT_EQ(0.0, FrameAgeMsec(source));
  EXPECT_HR(E_NOINTERFACE, CrtmCopy(source, target));

  // The clock counts in units of 100 ns: 20000000 of them are 2 s, or 2000 ms. Time only passes
  // after this line, so 2000 is the lower bound, and the wide upper bound leaves room for a slow
  // run.
  const LONGLONG stamp = FileTimeLocalNow() - 20000000;  // two seconds ago
  // Size 0 stores the stamp as the value itself, which is why it is later compared as a pointer.
  Side(source)->QvDataSet(CComBSTR(u"__crtm_"), 0, stamp);
  const double age = FrameAgeMsec(source);
  EXPECT_GE(age, 2000.0);
  EXPECT_LT(age, 60000.0);

  ASSERT_HR(S_OK, CrtmCopy(source, target));
  EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(stamp)), SideDataDataGet(target, u"__crtm_"));
  EXPECT_HR(S_OK, CrtmCopy(source, PlainObject::Make()));  // a target without side data: nothing done
  EXPECT_EQ(0.0, FrameAgeMsec(PlainObject::Make()));

  // The factory's stamp serves a null side.
  ASSERT_HR(S_OK, CrtmCopy(source, nullptr));
  EXPECT_GE(FrameAgeMsec(nullptr), 2000.0);
  CComPtr<IQvFrame> fromFactory = MakeFrame();
  ASSERT_HR(S_OK, CrtmCopy(nullptr, fromFactory));
  EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(stamp)), SideDataDataGet(fromFactory, u"__crtm_"));
  // A zero value makes the factory act as if it had no stamp: the age falls back to 0 and copying
  // from it fails. Without this the stamp would stay on the factory after the test.
  Side(Factory())->QvDataSet(CComBSTR(u"__crtm_"), 0, 0);
  EXPECT_EQ(0.0, FrameAgeMsec(nullptr));
  EXPECT_HR(E_NOINTERFACE, CrtmCopy(nullptr, target));
}

}  // namespace

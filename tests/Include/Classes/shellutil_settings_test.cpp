// On/off settings of objects and of the frame factory, side data on frames and on the factory,
// frame creation through the factory's private interface, and the converter's frame comparer.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Base/VxFrameComparer.h"
#include "Base/VxFrameFactory.h"
#include "Base/VxModule.h"
#include "Base/VxSettings.h"
#include "Base/VxSideData.h"
#include "Base/VxStrUtil.h"
#include "shellutil_objects.h"
#include "support/Support.h"

using corvane::test::U16Eq;
using shellutil_test::CFakeFrame;
using shellutil_test::CreateObject;

namespace {

// Blanks around the text and the case of words are ignored, and a number is returned as it is, so
// "7" gives 7 and "-2" gives -2. Text that cannot be read gives the default. Zero is special: "0"
// gives 0 even with a default of 5, but "00" gives its default of 2.
TEST(ShellBoolTextRule, Table) {
  struct Case {
    const char16_t* text;
    INT def;
    INT result;
  } cases[] = {
      {u" On\r\n", 0, 1}, {u"FALSE", 1, 0}, {u"7", 0, 7},  {u"abc", 3, 3},   {u"0", 5, 0},
      {u"\tno ", 1, 0},   {u"-2", 0, -2},   {u"", 4, 4},   {nullptr, 6, 6},  {u"00", 2, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToBoolDefault(c.text, c.def), c.result) << (c.text ? "text" : "null");
}

// The frame factory's settings and side data are process-wide; each test restores what it sets.
class ShellFactorySettings : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use factoryProps_
  // without checking it.
  void SetUp() override {
    ASSERT_NE(QvFactory_Get(), nullptr);
    QvFactory_Get()->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&factoryProps_));
    ASSERT_TRUE(factoryProps_);
  }
  // Runs even when an assertion has ended the test early. It clears one key; a test that sets
  // another, such as "flag", removes it itself.
  void TearDown() override { SetFactory(u"gpu_pipeline", nullptr); }
  // A null value removes the key, which differs from storing an empty text.
  void SetFactory(const char16_t* key, const char16_t* value) {
    CComBSTR k(key), v(value);
    if (value)
      factoryProps_->PropsSet(k, v);
    else
      factoryProps_->PropsRemove(k);
  }
  CComPtr<IQvProps> factoryProps_;
};

TEST_F(ShellFactorySettings, ObjectOrFactorySettings) {
  CComPtr<IUnknown> holder;
  // The raw pointer is for calling the object directly; holder keeps it alive.
  auto* object = CreateObject<shellutil_test::CShellVxProps>(holder);
  CComBSTR key(u"flag"), value(u" yes ");
  object->PropsSet(key, value);
  EXPECT_EQ(ObjectPropsBoolGet(holder, u"flag", 0), 1);
  EXPECT_EQ(ObjectPropsBoolGet(holder, u"missing", 9), 9);
  CComBSTR text;
  // The text getter returns the stored text with its blanks; trimming belongs to the on/off
  // reading above.
  EXPECT_THAT(ObjectPropStrGet(text, holder, u"flag"), U16Eq(u" yes "));

  // An object without a property interface gives the default, never the factory's setting.
  SetFactory(u"flag", u"1");
  CFakeFrame plain;
  EXPECT_EQ(ObjectPropsBoolGet(static_cast<IQvFrameExt*>(&plain), u"flag", 4), 4);
  EXPECT_EQ(ObjectPropStrGet(text, static_cast<IQvFrameExt*>(&plain), u"flag"), nullptr);
  // With no object at all the factory's setting is read, so its "1" wins over the default of 4.
  EXPECT_EQ(ObjectPropsBoolGet(nullptr, u"flag", 4), 1);
  SetFactory(u"flag", nullptr);

  EXPECT_FALSE(GpuPipelineIsOn());
  EXPECT_EQ(GpuPipelineEnabled(), 0);
  SetFactory(u"gpu_pipeline", u"2");
  EXPECT_TRUE(GpuPipelineIsOn());
  // The number itself comes through, so a caller can tell 2 from 1, while GpuPipelineIsOn reduces
  // it to on or off.
  EXPECT_EQ(GpuPipelineEnabled(), 2);
  SetFactory(u"gpu_pipeline", u"off");
  EXPECT_FALSE(GpuPipelineIsOn());
}

TEST_F(ShellFactorySettings, SideDataOnFramesAndOnTheFactory) {
  CFakeFrame frame;
  IUnknown* unknown = static_cast<IQvFrameExt*>(&frame);
  EXPECT_HR(S_OK, SideDataStrSet(unknown, u"__split_fields_", u"copy"));
  EXPECT_EQ(frame.strings[u"__split_fields_"], u"copy");
  EXPECT_HR(S_OK, SideDataStrSet(unknown, u"SRMT_START_TIME", u"5"));
  EXPECT_HR(S_OK, SideDataStartTimeClear(unknown));
  EXPECT_EQ(frame.strings.count(u"SRMT_START_TIME"), 0u);
  EXPECT_HR(S_OK, SideDataRemove(unknown, u"border_color"));
  // A single entry also shows that the string calls above did not go through the data setter.
  EXPECT_EQ(frame.dataSets, (std::vector<std::u16string>{u"border_color:9"}));  // size -1

  CComPtr<IUnknown> holder;
  CreateObject<shellutil_test::CShellVxProps>(holder);
  // This object offers properties but no side data, and the call reports that instead of falling
  // back to the factory as it does for a null object.
  EXPECT_HR(E_NOINTERFACE, SideDataStrSet(holder, u"x", u"y"));
  EXPECT_HR(E_NOINTERFACE, SideDataRemove(holder, u"x"));

  // No object: the factory's process-wide strings.
  EXPECT_HR(S_OK, SideDataStrSet(nullptr, u"shellutil.test", u"v1"));
  CComPtr<IQvSideData> side;
  QvFactory_Get()->QueryInterface(IID_IQvSideData, reinterpret_cast<void**>(&side));
  ASSERT_TRUE(side);
  CComBSTR name(u"shellutil.test"), got;
  EXPECT_HR(S_OK, side->QvStrGet(name, &got));
  EXPECT_THAT(got.m_str, U16Eq(u"v1"));
  // A null value clears the string. The factory outlives the test, so the name must not keep "v1"
  // for later tests.
  EXPECT_HR(S_OK, SideDataStrSet(nullptr, u"shellutil.test", nullptr));
  // QvStrGet writes a raw BSTR through the address, so the text from the first read is freed
  // beforehand or it would leak.
  got.Empty();
  side->QvStrGet(name, &got);
  EXPECT_EQ(got.Length(), 0u);
}

TEST(ShellFrameFactory, InternalInterfaceOnceAndSizedFrames) {
  std::vector<std::thread> threads;
  std::vector<IQvFactory_I*> seen(8, nullptr);
  // The threads may all ask at the same moment. Each writes its own element of a vector that is
  // already sized, so no lock is needed, and i is captured by value because the loop goes on
  // changing it.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = QvFactoryInternalGet(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  // The set drops equal pointers, so a size of 1 means that all eight threads got the same
  // interface.
  EXPECT_EQ(std::set<IQvFactory_I*>(seen.begin(), seen.end()).size(), 1u);

  CComPtr<IUnknown> frame;
  ASSERT_HR(S_OK, FrameCreateSized(4096, &frame));
  ASSERT_TRUE(frame);
  CComQIPtr<IQvFrame> qv(frame);
  ASSERT_TRUE(qv);
  LONG size = 0;
  LONGLONG bytes = 0;
  EXPECT_HR(S_OK, qv->QvVideoGetBytes(&size, &bytes));
  // The frame may be larger than asked, but not smaller.
  EXPECT_GE(size, 4096);
  CComPtr<IUnknown> empty;
  // A size of zero is valid and still yields a frame object.
  EXPECT_HR(S_OK, FrameCreateSized(0, &empty));
  EXPECT_TRUE(empty);
  EXPECT_HR(E_POINTER, FrameCreateSized(0, nullptr));
}

// Counts its references, and what the comparer's member held when the last one went.
class CountedFrame : public CRefCounted<CountedFrame, IUnknown> {
 public:
  // Starts at zero because nobody holds the frame yet; the comparer's smart pointer then brings
  // the count to exactly 1.
  CountedFrame() : CRefCounted(0) {}
  // Lives on the test's stack.
  void FinalRelease() override {
    // Reads the comparer's member while the last reference is going. Null means that the comparer
    // had emptied its member before releasing, so code run by the release cannot find a dying
    // frame there.
    if (owner) memberAtRelease = owner->m_pFrame.p;
  }
  VxFrameComparer* owner = nullptr;
  // Starts as a non-null marker, so the null expected later can only come from FinalRelease.
  IUnknown* memberAtRelease = reinterpret_cast<IUnknown*>(1);
};

TEST(ShellFrameComparer, ClearKeepsOnlyTheRotateText) {
  CountedFrame frame;
  {
    // Declared after the frame and in an inner scope, so the comparer goes first and its release
    // still finds a living frame.
    VxFrameComparer comparer;
    EXPECT_EQ(comparer.m_pFrame.p, nullptr);
    frame.owner = &comparer;
    comparer.m_pFrame = &frame;
    comparer.m_vidProps.nWidth = 1920;
    comparer.m_bsRotate = u"90";
    comparer.m_bsCrop = u"10,10";
    comparer.m_bsMirror = u"h";
    EXPECT_EQ(frame.Refs(), 1u);
    comparer.Clear();
    EXPECT_EQ(frame.Refs(), 0u);
    EXPECT_EQ(frame.memberAtRelease, nullptr);
    EXPECT_EQ(comparer.m_vidProps.nWidth, 0);
    EXPECT_EQ(comparer.m_bsCrop.m_str, nullptr);
    EXPECT_EQ(comparer.m_bsMirror.m_str, nullptr);
    EXPECT_THAT(comparer.m_bsRotate.m_str, U16Eq(u"90"));
    // The next release happens inside the comparer's destructor, so the frame must no longer look
    // into the comparer.
    frame.owner = nullptr;
    comparer.m_pFrame = &frame;
  }
  EXPECT_EQ(frame.Refs(), 0u);  // the destructor releases what is kept
}

}  // namespace

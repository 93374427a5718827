// The writer's property additions: "encoder" keys reach the active back-end object with its own
// results, other keys stay on the writer, an emptied "object::vfilter" drops the video filter, and
// the settings that bound the files the writer names itself stay as first set.
#include <atomic>
#include <string>
#include <thread>

#include "WriterTest.h"
#include "win/utf.h"

namespace {
using namespace writer_test;

class WriterPropsTest : public WriterTest {
 protected:
  void Make() {
    writer_ = MakeWriter();
    ASSERT_TRUE(writer_);
    backend_ = writer_->ActiveBackendGet();
    ASSERT_TRUE(backend_);
  }
  IVxProps* Props() { return static_cast<IVxProps*>(writer_); }
  std::u16string BackendCalls() { return Prop(backend_, u"_calls"); }

  CComPtr<CComObject<CCoVxWriter>> writer_;
  CComPtr<IVxObject_I> backend_;
};

TEST_F(WriterPropsTest, EncoderKeysReachTheBackEndWithItsResults) {
  Make();
  for (LPCWSTR key : {u"encoder::stat::frames", u"ENCODER::stat::frames", u"Encoder::stat::frames"})
    EXPECT_EQ(u"250", Prop(writer_->GetUnknown(), key)) << corvane::win::ToUtf8(key);
  LONG count = 0;
  ASSERT_HR(S_OK, Props()->PropsGetCount(CComBSTR(u"encoder"), &count));
  EXPECT_EQ(7, count) << "the back-end's root";
  EXPECT_NE(std::u16string::npos, BackendCalls().find(u"PropsGetCount()\n"));
  ASSERT_HR(S_OK, Props()->PropsSet(CComBSTR(u"encoder::video.buffers"), CComBSTR(u"4")));
  EXPECT_EQ(u"4", Prop(backend_, u"video.buffers"));
  BSTR info = nullptr;
  EXPECT_HR(static_cast<HRESULT>(0x80070490), Props()->PropsInfoGet(CComBSTR(u"encoder::b"), eVxIT_Help, &info))
      << "a failure of the back-end is not turned into S_FALSE";
  EXPECT_NE(std::u16string::npos, BackendCalls().find(u"PropsInfoGet(b)\n"));

  ASSERT_HR(S_OK, Props()->PropsSet(CComBSTR(u"encoderx"), CComBSTR(u"1")));
  EXPECT_EQ(u"1", Prop(writer_->GetUnknown(), u"encoderx"));
  EXPECT_EQ(u"", Prop(backend_, u"encoderx")) << "no \"::\" after the prefix: the writer's own key";
}

TEST_F(WriterPropsTest, WithoutTheBackEndsPropertiesTheKeyIsStoredWhole) {
  setenv("CORVANE_TEST_WRITERFFM", "noqv", 1);
  Make();
  ASSERT_HR(S_OK, Props()->PropsSet(CComBSTR(u"encoder::b"), CComBSTR(u"5M")));
  EXPECT_EQ(u"5M", Attr(writer_->PropsRoot().Peek(), u"encoder::b"));
  EXPECT_EQ(u"", Prop(backend_, u"b"));
}

TEST_F(WriterPropsTest, AnEmptiedObjectVFilterDropsTheFilterAndTheRootKey) {
  Make();
  auto filter = MakeWriter();  // any plug-in stands for the filter
  struct Case {
    LPCWSTR key, value;
    bool dropped;
  } cases[] = {
      {u"OBJECT::vfilter", u"", false},
      {u"object::vfilter", u"scale=640:360", false},
      {u"object::vfilter", u"", true},
  };
  for (const Case& c : cases) {
    writer_->m_pVFilter = CComQIPtr<IVxPlugin>(filter->GetUnknown());
    ASSERT_TRUE(writer_->m_pVFilter);
    ASSERT_HR(S_OK, Props()->PropsSet(CComBSTR(u"vfilter"), CComBSTR(u"yadif")));
    ASSERT_HR(S_OK, Props()->PropsSet(CComBSTR(c.key), CComBSTR(c.value)));
    const std::string label = corvane::win::ToUtf8(c.key) + "=" + corvane::win::ToUtf8(c.value);
    EXPECT_EQ(c.dropped, !writer_->m_pVFilter) << label;
    EXPECT_EQ(c.dropped ? u"" : u"yadif", Attr(writer_->PropsRoot().Peek(), u"vfilter")) << label;
  }
  writer_->m_pVFilter.Release();
}

// "writer.write_roots" and "writer.refuse_links" stay as first set: a set that would change them
// answers E_ACCESSDENIED and the value stays; the same value again is taken.
TEST_F(WriterPropsTest, TheBoundSettingsStayAsFirstSet) {
  Make();
  struct Step {
    LPCWSTR key, value;
    HRESULT answer;
    LPCWSTR held;
  };
  const Step steps[] = {
      {u"writer.write_roots", u"", S_OK, u""},
      {u"writer.write_roots", u"/a:/b", S_OK, u"/a:/b"},
      {u"writer.write_roots", u"/a:/b", S_OK, u"/a:/b"},
      {u"writer.write_roots", u"/a", E_ACCESSDENIED, u"/a:/b"},
      {u"writer.write_roots", u"", E_ACCESSDENIED, u"/a:/b"},
      {u"writer.refuse_links", u"false", S_OK, u"false"},
      {u"writer.refuse_links", u"1", S_OK, u"true"},
      {u"writer.refuse_links", u"true", S_OK, u"true"},
      {u"writer.refuse_links", u"false", E_ACCESSDENIED, u"true"},
  };
  for (const Step& s : steps) {
    const std::string label = corvane::win::ToUtf8(s.key) + "=" + corvane::win::ToUtf8(s.value);
    EXPECT_HR(s.answer, Props()->PropsSet(CComBSTR(s.key), CComBSTR(s.value))) << label;
    EXPECT_EQ(s.held, Prop(writer_->GetUnknown(), s.key)) << label;
  }
}

// A bound setting's hook runs after the set, outside the tree's lock, so a second set may have
// written the tree over by then: the hook takes the value its own set was given, and puts the value
// it holds back into the tree.
TEST_F(WriterPropsTest, TheHookOfABoundSettingTakesTheValueItIsGiven) {
  Make();
  ASSERT_HR(S_OK, writer_->OnSetMProps(CComBSTR(u"writer.refuse_links"), CComBSTR(u"true")));
  ASSERT_HR(S_OK, writer_->OnSetMProps(CComBSTR(u"writer.write_roots"), CComBSTR(u"/a")));
  EXPECT_EQ(u"true", Prop(writer_->GetUnknown(), u"writer.refuse_links"));
  EXPECT_EQ(u"/a", Prop(writer_->GetUnknown(), u"writer.write_roots"));
  EXPECT_HR(E_ACCESSDENIED, Props()->PropsSet(CComBSTR(u"writer.refuse_links"), CComBSTR(u"false")));
  EXPECT_HR(E_ACCESSDENIED, Props()->PropsSet(CComBSTR(u"writer.write_roots"), CComBSTR(u"/b")));
  EXPECT_EQ(u"true", Prop(writer_->GetUnknown(), u"writer.refuse_links"));
  EXPECT_EQ(u"/a", Prop(writer_->GetUnknown(), u"writer.write_roots"));
}

// Two clients set "writer.refuse_links" at once, one true and one false, on fresh writers: the true
// one holds every time, whichever set and hook come first.
TEST_F(WriterPropsTest, TwoSetsAtOnceOfRefuseLinksLeaveItTrue) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Make();
    std::atomic<int> ready{0};
    const auto set = [&](LPCWSTR value) {
      ++ready;
      while (ready.load() < 2) {
      }
      return Props()->PropsSet(CComBSTR(u"writer.refuse_links"), CComBSTR(value));
    };
    HRESULT denied = S_OK;
    std::thread other([&] { denied = set(u"false"); });
    const HRESULT taken = set(u"true");
    other.join();
    EXPECT_HR(S_OK, taken);
    EXPECT_TRUE(denied == S_OK || denied == E_ACCESSDENIED) << std::hex << denied;
    ASSERT_HR(E_ACCESSDENIED, Props()->PropsSet(CComBSTR(u"writer.refuse_links"), CComBSTR(u"false")));
    ASSERT_EQ(u"true", Prop(writer_->GetUnknown(), u"writer.refuse_links"));
  }
}

}  // namespace

// The writer's property additions: "encoder" keys reach the active back-end object with its own
// results, other keys stay on the writer, and an emptied "object::vfilter" drops the video filter.
#include <string>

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

}  // namespace

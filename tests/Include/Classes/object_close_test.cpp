// Closing an inner part of a media object through its internal object interface.
#include <gtest/gtest.h>

#include "../Base/LogCapture.h"
#include "Classes/VxObjectBase.h"
#include "TypeLib/Internal.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;

// Answers Close with the result chosen at construction and counts the calls, so a test can tell
// both what came back and how often the part was asked.
class InnerPart final : public CRefCounted<InnerPart, IVxObject_I> {
 public:
  explicit InnerPart(HRESULT closeResult) : closeResult_(closeResult) {}
  STDMETHOD(Init)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(Close)() override {
    ++closes;
    return closeResult_;
  }
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return E_NOTIMPL; }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  int closes = 0;

 private:
  HRESULT closeResult_;
};

// Offers IUnknown alone, so asking it for IVxObject_I ends in E_NOINTERFACE.
class Plain final : public CRefCounted<Plain, IUnknown> {};

TEST(ObjectClose, ResultsAndLogLines) {
  // S_FALSE is a success code: FAILED is false for it, so it expects the OK line with hr =
  // 00000001 and not the error line.
  const struct {
    HRESULT result;
    const char16_t* line;
  } cases[] = {
      {S_OK, u") OK hr = 00000000\n"},
      {S_FALSE, u") OK hr = 00000001\n"},
      {static_cast<HRESULT>(0x80040207), u"###Err### VxObjectI_Close(file) - qpVxObject()->Close() FAILED hr = 80040207\n"},
  };
  for (const auto& c : cases) {
    // A fresh capture in every pass keeps the count of one line per case.
    LogCapture log;
    CComPtr<InnerPart> part = InnerPart::Make(c.result);
    EXPECT_HR(c.result, VxObjectI_Close(part, u"file"));
    // Exactly one call, for the failing result too: a failed close is not repeated.
    EXPECT_EQ(1, part->closes);
    const auto lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::u16string::npos, lines[0].text.find(c.line)) << corvane::test::Narrow(lines[0].text);
    // Position 0 means the line starts with this text; what stands between "qpVxObject(" and ")
    // OK" is left unchecked.
    EXPECT_EQ(0u, lines[0].text.find(FAILED(c.result) ? u"###Err###" : u"VxObjectI_Close(file) - qpVxObject("));
  }
}

TEST(ObjectClose, NoObjectOrNoInterfaceLogsNothing) {
  LogCapture log;
  EXPECT_HR(E_POINTER, VxObjectI_Close(nullptr, u"file"));
  CComPtr<Plain> plain = Plain::Make();
  EXPECT_HR(E_NOINTERFACE, VxObjectI_Close(plain, u"file"));
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace

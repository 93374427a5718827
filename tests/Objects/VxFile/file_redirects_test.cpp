// Where the file object's property keys go when they are not its own: chain keys to the current
// decoding chain and "preview" keys to the preview object, shortened, with their letter case kept.
#include "VxFileRedirects.h"

#include "CoVxFile.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "FakeChain.h"
#include "com/refcounted.h"
#include "support/FakeProps.h"
#include "support/Support.h"

namespace {
using corvane::test::FakeQvProps;

// A property object answering IQvProps, and IVxProps unless `qvOnly`.
class FakeTarget : public CRefCounted<FakeTarget, FakeQvProps> {
 public:
  explicit FakeTarget(bool qvOnly = false) : qvOnly_(qvOnly) {}

 protected:
  // The interface is handed out only when the flag is off, so one class plays both a full target
  // and one that a request for IVxProps has to fail on.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (!qvOnly_ && IsEqualIID(riid, IID_IVxProps)) return Answer(static_cast<IVxProps*>(this), ppv);
    return E_NOINTERFACE;
  }

 private:
  bool qvOnly_;
};

// The target is a bare pointer without a reference, kept only to be compared. It stays meaningful
// because the tests hold their own pointers to the fakes while they check it. The key is the text
// as the call left it, so shortening shows up here.
struct Result {
  HRESULT hr;
  IUnknown* target;
  std::u16string key;
};

// The key is copied into a BSTR because the redirect rewrites it in place: "file::stat" goes in
// and "stat" comes back in the same variable. The target starts out null, so a call that sets none
// gives a null identity.
Result Redirect(IUnknown* chain, IUnknown* preview, REFIID iid, LPCWSTR key) {
  CComBSTR text(key);
  CComPtr<IVxProps> target;
  const HRESULT hr = VxFilePropsRedirect(chain, preview, iid, text, &target);
  CComPtr<IUnknown> identity;
  // COM compares objects by their IUnknown pointer. Two interface pointers of one object may
  // differ, so the returned one is reduced to its identity before the test compares it.
  if (target) target->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  return {hr, identity.p, text.m_str ? text.m_str : u""};
}

// The reference is dropped on return, so the caller must keep the object alive by other means for
// as long as the result is used.
IUnknown* Identity(IUnknown* object) {
  CComPtr<IUnknown> id;
  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
  return id.p;
}

// A null target in a row goes with S_FALSE and an unchanged key. The ffm keys lose both parts, so
// "File::FFM::threads" arrives as "threads", while "file::stat::frames" loses only "file::" and
// keeps the rest. "preview" needs a whole name, so "previewer" stays with the object.
TEST(FileRedirects, KeysGoToTheChainOrThePreviewShortened) {
  CComPtr<FakeTarget> chain = FakeTarget::Make(), preview = FakeTarget::Make();
  IUnknown* const c = Identity(static_cast<IQvProps*>(chain.p));
  IUnknown* const p = Identity(static_cast<IQvProps*>(preview.p));
  const struct {
    LPCWSTR key;
    HRESULT hr;
    IUnknown* target;
    LPCWSTR after;
  } cases[] = {
      {u"file::stat", S_OK, c, u"stat"},
      {u"file::stat::frames", S_OK, c, u"stat::frames"},
      {u"FILE::Splitter::Name", S_OK, c, u"Splitter::Name"},
      {u"file::adec::x", S_OK, c, u"adec::x"},
      {u"file::vdec::x", S_OK, c, u"vdec::x"},
      {u"file::statistics", S_OK, c, u"statistics"},  // a prefix match is enough
      {u"file::ffm::", S_OK, c, u""},
      {u"File::FFM::threads", S_OK, c, u"threads"},
      {u"preview", S_OK, p, u""},
      {u"PREVIEW::volume", S_OK, p, u"volume"},
      {u"previewer", S_FALSE, nullptr, u"previewer"},
      {u"file::path", S_FALSE, nullptr, u"file::path"},
      {u"stat", S_FALSE, nullptr, u"stat"},
      {u"", S_FALSE, nullptr, u""},
  };
  for (const auto& k : cases) {
    // Both interfaces must give the same route, since these fakes answer either one. The interface
    // asked for must not influence which keys match.
    for (REFIID iid : {IID_IQvProps, IID_IVxProps}) {
      const Result r = Redirect(static_cast<IQvProps*>(chain.p), static_cast<IQvProps*>(preview.p), iid, k.key);
      EXPECT_HR(k.hr, r.hr) << corvane::test::Narrow(k.key);
      EXPECT_EQ(k.target, r.target) << corvane::test::Narrow(k.key);
      EXPECT_EQ(std::u16string(k.after), r.key) << corvane::test::Narrow(k.key);
    }
  }
}

TEST(FileRedirects, MissingTargetsLeaveTheKeyWithTheObject) {
  CComPtr<FakeTarget> qvOnly = FakeTarget::Make(true), preview = FakeTarget::Make();
  // No file open: chain keys stay; the preview still answers its keys.
  Result r = Redirect(nullptr, static_cast<IQvProps*>(preview.p), IID_IVxProps, u"file::stat");
  EXPECT_HR(S_FALSE, r.hr);
  EXPECT_EQ(u"file::stat", r.key);
  EXPECT_HR(S_OK, Redirect(nullptr, static_cast<IQvProps*>(preview.p), IID_IVxProps, u"preview").hr);
  // No preview object.
  r = Redirect(nullptr, nullptr, IID_IVxProps, u"preview");
  EXPECT_HR(S_FALSE, r.hr);
  EXPECT_EQ(nullptr, r.target);
  // A chain with IQvProps only: the frame-level hook forwards, the object-level one is refused.
  EXPECT_HR(S_OK, Redirect(static_cast<IQvProps*>(qvOnly.p), nullptr, IID_IQvProps, u"file::stat").hr);
  r = Redirect(static_cast<IQvProps*>(qvOnly.p), nullptr, IID_IVxProps, u"file::stat");
  // A target that lacks the interface is an error and not S_FALSE, and the key must come back
  // whole, not already cut to "stat".
  EXPECT_HR(E_NOINTERFACE, r.hr);
  EXPECT_EQ(nullptr, r.target);
  EXPECT_EQ(u"file::stat", r.key);
}

// The result of the read is dropped, so a failed read and an empty value both come back as an
// empty string.
std::u16string Get(IVxProps* props, LPCWSTR key) {
  CComBSTR value;
  props->PropsGet(CComBSTR(key), &value);
  return value.m_str ? value.m_str : u"";
}

TEST(FileRedirects, TheObjectsPropertyCallsReachTheCurrentChain) {
  CComObject<CCoVxFile>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
  // CreateInstance returns the object without a reference. This pointer takes the first one and
  // keeps "made" valid through the test.
  CComPtr<IVxProps> props(made);
  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"file::stat::frames"), CComBSTR(u"7")));
  EXPECT_EQ(u"7", Get(props, u"file::stat::frames"));  // no chain: the object's own tree

  CComPtr<corvane::test::FakeChain> first = corvane::test::FakeChain::Make(), second = corvane::test::FakeChain::Make();
  made->ChainSet(0, first);
  made->ChainSet(1, second);
  EXPECT_EQ(u"<stat::frames>", Get(props, u"file::stat::frames"));
  EXPECT_EQ(u"<Splitter::Name>", Get(props, u"FILE::Splitter::Name"));
  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"file::ffm::threads"), CComBSTR(u"4")));
  // The key arrives without "file::ffm::", and only the chain in slot 0 gets it; slot 1 must
  // record nothing.
  EXPECT_EQ(u"threads=4", first->set_);
  EXPECT_EQ(u"", second->set_);
  // Keys of the object itself stay with it.
  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(u"file::in"), CComBSTR(u"2.0")));
  EXPECT_EQ(u"2.0", Get(props, u"file::in"));

  made->ChainSet(0, nullptr);
  // The 7 stored before a chain was set is still there. The chain's answers only stood in front of
  // it and never replaced it in the object's tree.
  EXPECT_EQ(u"7", Get(props, u"file::stat::frames"));
  made->ChainSet(1, nullptr);
}

}  // namespace

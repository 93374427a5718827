// The reference of the engine's operations is complete in its table, and what the engine does with a
// NUL character inside a text, which the reference's protocol chapter states.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "TarvoService.h"
#include "remoting/Reference.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::test::InProcessEngine;

namespace {

const corvane::remoting::FamilyDoc* FamilyOf(const corvane::remoting::ServiceDefinition& service,
                                             const std::string& name) {
  const corvane::remoting::FamilyDoc* best = nullptr;
  for (const auto& f : service.Families())
    if (name.rfind(f.prefix, 0) == 0 && (!best || f.prefix.size() > best->prefix.size())) best = &f;
  return best;
}

bool Described(const std::vector<corvane::remoting::ParameterDoc>& docs, const std::string& name) {
  for (const auto& d : docs)
    if (d.name == name && !d.text.empty()) return true;
  return false;
}

}  // namespace

// A new operation registered without its summary, or a parameter without a text of its own or of
// its family, would leave a hole in docs/operations.md.
TEST(EngineOperationsReference, EveryOperationHasAFamilyASummaryAndTextsForItsParameters) {
  const auto service = corvane::engine::MakeTarvoService();
  ASSERT_GT(service->OperationCount(), 200u);
  for (const auto& op : service->Operations()) {
    const auto* family = FamilyOf(*service, op.info.name);
    ASSERT_NE(nullptr, family) << op.info.name;
    EXPECT_FALSE(op.doc.summary.empty()) << op.info.name;
    for (const auto& p : op.info.parameters)
      EXPECT_TRUE(Described(op.doc.parameters, p.name) || Described(family->parameters, p.name))
          << op.info.name << " " << p.name;
    // A text of a name the operation does not take is a slip of the registration.
    for (const auto& d : op.doc.parameters) {
      bool taken = false;
      for (const auto& p : op.info.parameters) taken = taken || p.name == d.name;
      EXPECT_TRUE(taken) << op.info.name << " documents " << d.name;
    }
  }
  EXPECT_FALSE(corvane::remoting::OperationsReference(*service).empty());
}

// The protocol carries a NUL inside a text; the engine hands texts to its objects as C strings, so
// an object sees the text up to its first NUL.
TEST(EngineOperationsReference, ObjectsSeeATextUpToItsFirstNul) {
  InProcessEngine engine;
  ASSERT_TRUE(engine.Call("FileCreate", {{"Ident", std::u16string()}}).ok);
  const NamedValue id{"ID", int32_t(0)};
  ASSERT_TRUE(engine.Call("FilePropSet", {id, {"Key", std::u16string(u"k")}, {"Value", std::u16string(u"ab\0cd", 5)}})
                  .ok);
  const CallResult whole = engine.Call("FilePropGet", {id, {"Key", std::u16string(u"k")}});
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_EQ(u"ab", std::get<std::u16string>(whole.value));
  const CallResult cut = engine.Call("FilePropGet", {id, {"Key", std::u16string(u"k\0zz", 4)}});
  ASSERT_TRUE(cut.ok) << cut.error;
  EXPECT_EQ(u"ab", std::get<std::u16string>(cut.value));
}

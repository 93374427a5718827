// The program's entry: the floating-point environment and the order of its teardown.
#include <cfenv>

#include "EngineTestSupport.h"
#include "support/Support.h"

using namespace corvane::engine;

TEST(EngineEntry, FloatingPointTrapsAreMasked) {
  feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
  MaskFloatingPointExceptions();
  EXPECT_EQ(0, fegetexcept());
  volatile double zero = 0.0;
  const double inf = 1.0 / zero;
  EXPECT_TRUE(std::isinf(inf));
  EXPECT_TRUE(std::isnan(zero / zero));
  feclearexcept(FE_ALL_EXCEPT);
}

TEST(EngineEntry, RunMasksTrapsLeftByTheCaller) {
  feenableexcept(FE_DIVBYZERO);
  TEntrySetup setup;
  setup.engine.console = [](const std::string&) {};
  EXPECT_EQ(0, RunTarvoEngine({u"-version"}, std::move(setup)));
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
  feclearexcept(FE_ALL_EXCEPT);
}

TEST(EngineEntry, ARefusedStartFreesTheEngineBeforeTheDataModule) {
  struct Case {
    std::vector<std::u16string> args;
    int code;
  } cases[] = {{{u"-p", u"abc"}, 1}, {{u"-?"}, 0}, {{u"-p", u"70000", u"-logdir", u"/dev/null/logs"}, 2}};
  for (const auto& c : cases) {
    std::vector<std::string> trace;
    std::string console;
    TEntrySetup setup;
    setup.engine.console = [&](const std::string& text) { console += text; };
    setup.trace = [&](std::string_view what) {
      trace.emplace_back(what);
      // The engine is gone from its variable before it is freed.
      if (what == "TTEC freed") {
        EXPECT_FALSE(EngineControl());
      }
    };
    EXPECT_EQ(c.code, RunTarvoEngine(c.args, std::move(setup)));
    EXPECT_EQ((std::vector<std::string>{"TTEC freed", "TServerDataModule freed"}), trace);
  }
}

// Error codes and their texts, and the enum reflection: names and values from one declaration,
// lookups, texts of unnamed values, and the texts after the reflector is gone at process exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "nvkit/base/Enums.h"
#include "nvkit/base/NvError.h"
#include "support/ChildProcess.h"

namespace nvkit::testing {

// Value expressions with parentheses, negative and implicit values, and an alias.
NVENUM(Sample, int32_t, A = (1 | 2), B, C = -(4), D = A | C, E = B);

// A text is the category's name, a colon, the decimal value and the message in parentheses.
// Component codes are signed 32-bit numbers with eight hex digits as their message: 0x80004005 is
// 2147500037 unsigned, less 4294967296 gives -2147467259. A value of zero reads no_error, in the
// system category too.
TEST(ErrorTextTest, Table) {
  struct Case {
    std::error_code code;
    const char* text;
  } cases[] = {
      {make_error_code(NvError::InvalidCast), "nvkit_error:-986(InvalidCast)"},
      {make_error_code(NvError::Ok), "nvkit_error:0(no_error)"},
      {std::error_code(), "system:0(no_error)"},
      {make_com_error_code(static_cast<int32_t>(0x80004005u)), "com_error:-2147467259(0x80004005)"},
      {make_com_error_code(0x1F), "com_error:31(0x0000001F)"},
      {make_error_code(NvError::Repeat), "nvkit_error:1(Repeat)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ErrorText(c.code));
}

// The table mixes declared codes with numbers that have no name. Those fall back to the type name
// and the number, as -901 does although its neighbour -902 is declared, so a gap in the numbering
// may not shift the names around it.
TEST(ErrorTextTest, MessagesOfTheRunsEdges) {
  const auto& category = NvErrorCategoryGet();
  EXPECT_STREQ("nvkit_error", category.name());
  EXPECT_STREQ("com_error", ComErrorCategoryGet().name());
  struct Case {
    int value;
    const char* message;
  } cases[] = {
      {-1000, "InvalidArgument"}, {-902, "UnsupportedSampleFormat"}, {-901, "nvkit::NvError(-901)"},
      {-893, "WrongState"},       {-866, "PathIsEmpty"},             {-865, "nvkit::NvError(-865)"},
      {-988, "NotFound"},         {-889, "OutOfMemory"},             {-879, "JsonParseFailed"},
      {-1, "GeneralFailure"},     {2, "Pending"},                    {5, "nvkit::NvError(5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, category.message(c.value)) << c.value;
  // Changes with each code added to or removed from the enum, so this number has to be kept in
  // step with the declaration.
  EXPECT_EQ(131u, NvEnumReflector::Get<NvError>().EntriesCount());
}

TEST(ErrorTextTest, CodesTestAsTheirValueSays) {
  EXPECT_FALSE(make_error_code(NvError::Ok));
  // std::error_code tests true for any value but zero, so the positive codes Repeat (1) and
  // Pending (2) count as errors in a plain condition. Code that wants to treat them differently
  // has to compare the value.
  EXPECT_TRUE(make_error_code(NvError::Repeat));
  EXPECT_TRUE(make_error_code(NvError::Pending));
  std::error_code implicit = NvError::Timeout;  // the enum converts as an error-code enum
  // Error categories are compared by address, so the conversion must refer to the very object that
  // NvErrorCategoryGet returns for the equality below to hold.
  EXPECT_EQ(&NvErrorCategoryGet(), &implicit.category());
  EXPECT_EQ(make_error_code(NvError::Timeout), implicit);
}

TEST(EnumReflectionTest, ParsesNamesAndTakesTheLanguagesValues) {
  const auto& entries = NvEnumReflector::Get<Sample>().Entries();
  // This has to stop the test on a mismatch, since the loop indexes the five expected pairs by the
  // number of entries.
  ASSERT_EQ(5u, entries.size());
  // A is 1 | 2 = 3, and B without an expression follows with 4. C is -4, and D is 3 | -4, which
  // sets all bits and gives -1. E repeats B's 4 and still has an entry of its own.
  const std::pair<const char*, int32_t> expected[] = {{"A", 3}, {"B", 4}, {"C", -4}, {"D", -1}, {"E", 4}};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(expected[i].first, entries[i].name);
    EXPECT_EQ(expected[i].second, entries[i].value);
  }
  EXPECT_EQ("Sample", NvEnumReflector::Get<Sample>().ShortName());
  EXPECT_EQ("B", NvEnumReflector::ToText(Sample::E));  // the first declared name of a value wins
}

TEST(EnumReflectionTest, ToTextTable) {
  using R = NvEnumReflector;
  // Rows that cast a number pin the value behind a name, while rows with an enumerator pin only
  // its text. A number without a name gives the qualified type and the number, or the second
  // argument where one is passed. Flags are not taken apart: 0x30A reads FrameAV because that
  // combination is itself declared, whereas 9 has no entry. HandlerCategoryName and StateName2
  // have fixed texts of their own for wrong values.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {R::ToText(static_cast<NvObjectType>(0x6)), "Packet"},
      {R::ToText(static_cast<NvObjectType>(0x300)), "AV"},
      {R::ToText(static_cast<NvObjectType>(0x30A)), "FrameAV"},
      {R::ToText(static_cast<NvObjectType>(0x3)), "nvkit::NvObjectType(3)"},
      {R::ToText(NvObjectType::FrameVideo), "FrameVideo"},
      {R::ToText(static_cast<SideDataType>(-1)), "EMPTY"},
      {R::ToText(SideDataType::LAST_ENUM_VALUE), "LAST_ENUM_VALUE"},
      {R::ToText(static_cast<FrameSideDataType>(28), "x"), "x"},
      {R::ToText(static_cast<eNvFieldsOrder>(0)), "nvkit::eNvFieldsOrder(0)"},
      {R::ToText(static_cast<eNvFieldsOrder>(0), "none"), "none"},
      {R::ToText(static_cast<ColorSpace>(8)), "YCGCO"},
      {R::ToText(static_cast<ColorPrimaries>(10)), "SMPTE428"},
      {R::ToText(static_cast<ColorPrimaries>(22)), "EBU3213"},
      {R::ToText(static_cast<ColorTransferCharacteristic>(16)), "SMPTE2084"},
      {R::ToText(static_cast<ColorTransferCharacteristic>(17)), "SMPTE428"},
      {R::ToText(static_cast<PacketFlags>(0x1A)), "TrustedDisposableCorrupt"},
      {R::ToText(static_cast<PacketFlags>(9)), "nvkit::PacketFlags(9)"},  // Key | Trusted has no name
      {R::ToText(RateControl::kLiveWithOwnClock), "kLiveWithOwnClock"},
      {R::ToText(PictureType::TypeBI), "TypeBI"},
      {R::ToText(NvMediaFlags::kNonKeyFrame), "kNonKeyFrame"},
      {R::ToText(ChromaLocation::BOTTOM), "BOTTOM"},
      {R::ToText(ColorRange::JPEG), "JPEG"},
      {HandlerCategoryName(static_cast<HandlerCategory>(8)), "kContainer"},
      {HandlerCategoryName(static_cast<HandlerCategory>(11)), "###HandlerCategory::WrongEnumValue###"},
      {std::string(StateName2(State::Blank)), "Blank"},
      {std::string(StateName2(State::Running)), "Running"},
      {std::string(StateName2(static_cast<State>(-1))), "###State::WrongValue###"},
      {std::string(StateName2(static_cast<State>(7))), "###State::WrongValue###"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got);
}

// The counts notice an added or dropped enumerator, and the numbers below notice a changed value
// that leaves the count as it was. Named combinations are entries like the single flags.
TEST(EnumReflectionTest, EntryCountsAndValuesOfTheFlagEnums) {
  EXPECT_EQ(35u, NvEnumReflector::Get<NvObjectType>().EntriesCount());
  EXPECT_EQ(38u, NvEnumReflector::Get<SideDataType>().EntriesCount());
  EXPECT_EQ(29u, NvEnumReflector::Get<FrameSideDataType>().EntriesCount());
  EXPECT_EQ(17u, NvEnumReflector::Get<PacketFlags>().EntriesCount());
  EXPECT_EQ(21u, NvEnumReflector::Get<ColorTransferCharacteristic>().EntriesCount());
  EXPECT_EQ(0xA, static_cast<int>(NvObjectType::Frame));
  // Types share bits: 0x806 is Packet's 0x6 with 0x800 added, and the 0x700 of AVS contains the
  // 0x300 of AV.
  EXPECT_EQ(0x806, static_cast<int>(NvObjectType::PacketData));
  EXPECT_EQ(0x700, static_cast<int>(NvObjectType::AVS));
  EXPECT_EQ(35, static_cast<int>(SideDataType::AMBIENT_VIEWING_ENVIRONMENT));
  EXPECT_EQ(27, static_cast<int>(FrameSideDataType::VIDEO_HINT));
  EXPECT_EQ(0xE, static_cast<int>(PacketFlags::TrustedDiscardCorrupt));
}

TEST(EnumReflectionTest, FromTextIsExact) {
  using R = NvEnumReflector;
  // The second argument comes back when no entry matches. A difference in case, a number as text
  // or a trailing space is enough for that.
  EXPECT_EQ(ColorSpace::RGB, R::FromText("ycgco", ColorSpace::RGB));
  // A second name for the value 8, whose text is YCGCO. It can be read but is not what ToText
  // writes, so text to value and back may change the name.
  EXPECT_EQ(8, static_cast<int>(R::FromText("YCOCG", ColorSpace::RGB)));
  EXPECT_EQ(NvObjectType::None, R::FromText("6", NvObjectType::None));
  EXPECT_EQ(NvObjectType::None, R::FromText("Packet ", NvObjectType::None));
  EXPECT_EQ(NvObjectType::PacketAV, R::FromText("PacketAV", NvObjectType::None));
  EXPECT_EQ(NvError::Canceled, R::FromText("Canceled", NvError::Ok));
}

// Reads texts from a static destroyed after the reflectors (it was made before them).
struct LateReader {
  // Runs during process exit, when the entries no longer exist. It covers a named value, an
  // unnamed one, a lookup by text and the message of an error code, and prints the results as one
  // line for the parent process.
  ~LateReader() {
    const std::string line = NvEnumReflector::ToText(PacketFlags::Key) + "|" +
                             NvEnumReflector::ToText(static_cast<PacketFlags>(9)) + "|" +
                             std::to_string(static_cast<int>(NvEnumReflector::FromText("Key", PacketFlags::Trusted))) +
                             "|" + make_error_code(NvError::Timeout).message();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
};

CORVANE_CHILD_MAIN(lateEnumTexts) {
  // Statics are destroyed in reverse order of construction. The reader is constructed before the
  // next line uses the reflectors, so its destructor runs after theirs; with the two lines swapped
  // it could still find live texts.
  static LateReader reader;
  // Uses both PacketFlags and NvError, so that both reflectors exist and have something to destroy
  // at exit. This line is also the proof that the texts were right before that.
  corvane::test::ChildSend(NvEnumReflector::ToText(PacketFlags::Key) + " " + ErrorText(NvError::Timeout));
  return 0;
}

TEST(EnumReflectionTest, TextsAfterTheReflectorIsDestroyedAtExit) {
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("lateEnumTexts"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("Key nvkit_error:-929(Timeout)", line);
  ASSERT_TRUE(child.ReadLine(&line));
  // Both texts of PacketFlags become the same marker, since named and unnamed values can no longer
  // be told apart. The 8 is PacketFlags::Trusted, the default passed to FromText, which no longer
  // finds "Key".
  EXPECT_EQ(
      "###Err### NVENUM:nvkit::PacketFlags Destroyed|###Err### NVENUM:nvkit::PacketFlags Destroyed|8|"
      "###Err### NVENUM:nvkit::NvError Destroyed",
      line);
  // The late line alone does not show a clean end: a crash after printing it would only show in
  // the exit code.
  EXPECT_EQ(0, child.Wait());
}

}  // namespace nvkit::testing

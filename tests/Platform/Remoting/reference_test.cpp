// The Markdown reference written from a service's registration table.
#include <gtest/gtest.h>

#include "remoting/Reference.h"
#include "remoting/Service.h"

namespace rem = corvane::remoting;

namespace {

// The methods are registered but not called here: their signatures supply the types in the
// reference, such as double for the second argument of DoorOpen.
struct Doors {
  int32_t DoorOpen(int32_t, double) { return 0; }
  void DoorClose(int32_t) {}
  std::u16string DoorLabel() { return {}; }
  void Chime() {}
};

std::shared_ptr<rem::ServiceDefinition> DoorService() {
  auto service = std::make_shared<rem::ServiceDefinition>(rem::TarvoServiceIdentity());
  // One "<" stands in plain text and one inside a code span, since the two must come out
  // differently.
  service->SetDoc({.intro = "Doors of a <house>.", .errors = {"`Busy <n>`"}});
  service->AddFamily({.prefix = "Door",
                      .title = "Doors",
                      .intro = "Every door.",
                      .parameters = {{"ID", "door ID, 0-based"}, {"Speed", "unused default"}},
                      .errors = {"`No door with ID <ID>`"}});
  // Chime is registered between two Door operations on purpose: in plain registration order it
  // would come before DoorClose, so the order checks below prove the grouping. The bare "ID" takes
  // the family's text, while "Speed" brings its own, with a "|" that would otherwise split the
  // table cell.
  rem::ServiceClass<Doors>(*service)
      .Operation("DoorOpen", &Doors::DoorOpen, {"ID", {"Speed", "metres | second"}},
                 {.summary = "Opens a door.", .result = "1 when it moved.", .errors = {"`Stuck`"}})
      .Operation("Chime", &Doors::Chime, {}, {.summary = "Rings."})
      .Operation("DoorClose", &Doors::DoorClose, {"ID"})
      .Operation("DoorLabel", &Doors::DoorLabel, {});
  return service;
}

}  // namespace

TEST(OperationsReference, GroupsByFamilyAndFillsParameterTextsFromTheFamily) {
  const std::string md = rem::OperationsReference(*DoorService());
  // Families in the order of their first operation, those of no family last.
  const size_t doors = md.find("## Doors"), open = md.find("### DoorOpen"), close = md.find("### DoorClose"),
               label = md.find("### DoorLabel"), other = md.find("## Other operations"), chime = md.find("### Chime");
  // Checking the last heading is enough: npos is the largest size_t, so a missing earlier heading
  // fails its "less than the next" check. Only a missing last one could slip through.
  ASSERT_NE(std::string::npos, chime);
  EXPECT_LT(doors, open);
  EXPECT_LT(open, close);
  EXPECT_LT(close, label);
  EXPECT_LT(label, other);
  EXPECT_LT(other, chime);
  // An operation's own text wins over the family's; a bare name takes the family's.
  EXPECT_NE(std::string::npos, md.find("| Speed | double | metres \\| second |"));
  // The family's text for Speed must appear nowhere, as the one operation with that parameter
  // overrides it.
  EXPECT_EQ(std::string::npos, md.find("unused default"));
  EXPECT_NE(std::string::npos, md.find("| ID | int32 | door ID, 0-based |"));
  EXPECT_NE(std::string::npos, md.find("Answer: int32. 1 when it moved.\n"));
  EXPECT_NE(std::string::npos, md.find("Answer: nothing (tag 0)\n"));
  EXPECT_NE(std::string::npos, md.find("Errors:\n- `Stuck`\n"));
  EXPECT_NE(std::string::npos, md.find("- `No door with ID <ID>`\n"));
  // "<" outside code spans would open an HTML tag.
  EXPECT_NE(std::string::npos, md.find("Doors of a \\<house>."));
  EXPECT_NE(std::string::npos, md.find("- `Busy <n>`\n"));
  EXPECT_NE(std::string::npos, md.find("Families: [Doors](#doors)\n"));
  // One line end closes the text.
  EXPECT_EQ("\n", md.substr(md.size() - 1));
  // Together with the line above, this allows exactly one line end: the text ends in "\n", but its
  // last two characters are not both "\n".
  EXPECT_NE("\n\n", md.substr(md.size() - 2));
}

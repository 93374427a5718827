/*
 * Turns handler categories and states into text, with a marked fallback string for a value outside
 * the enum.
 */
#include "nvkit/base/Enums.h"

#include <array>

namespace nvkit {

std::string HandlerCategoryName(HandlerCategory category) {
  return NvEnumReflector::ToText(category, "###HandlerCategory::WrongEnumValue###");
}

std::string_view StateName2(State state) {
  // Indexed by the enumerator's value, so the order must follow State: 4 gives "WaitForData".
  static constexpr std::array<std::string_view, 7> kNames = {"Error", "Blank", "Closed", "Closing",
                                                             "WaitForData", "Ready", "Running"};
  const auto i = static_cast<int32_t>(state);
  return i >= 0 && i < static_cast<int32_t>(kNames.size()) ? kNames[i] : "###State::WrongValue###";
}

}  // namespace nvkit

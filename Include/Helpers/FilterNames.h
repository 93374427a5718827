// The filter names a libavfilter description instantiates, and the filters that descriptions coming
// from settings may not hold. Filter descriptions are settings that remote clients can write; the
// filters that open files, devices or the network or load code are refused. The filter plug-in and
// the framework's filter graphs both check with these.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace corvane {

inline constexpr const char* kRefusedFilters[] = {"movie", "amovie", "sendcmd", "asendcmd", "zmq",
                                                  "azmq",  "frei0r", "ladspa",  "lv2"};

// A filter that a description instantiates: its name without the "@id" part, and its arguments
// as the filter is given them (the description's quoting and escapes undone).
struct FilterCall {
  std::string name;
  std::string arguments;
};
// The filters a description instantiates, read with libavfilter's own grammar (link labels,
// "name@id=arguments" with its quoting and escapes, "," and ";" between filters, a leading
// "sws_flags=...;"), up to what the grammar refuses.
std::vector<FilterCall> FilterCallsOf(const std::string& description);
// The names of FilterCallsOf.
std::vector<std::string> FilterNamesOf(const std::string& description);
// The first filter of the description that is refused (compared without case); none when all pass.
std::optional<std::string> RefusedFilterOf(const std::string& description);

}  // namespace corvane

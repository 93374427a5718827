// The files that an FFmpeg filter description makes its filters write: the options of the filters
// that write a file (a log, statistics, a dump) read as libavfilter reads them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace corvane::engine {

// The file of each filter in `description` (a filter graph as libavfilter parses it, labels and
// "sws_flags=" included) that writes one: its option given by name, by position or, when not
// given, its default. Empty for a description whose filters write nothing; what the parser would
// refuse after the first filters is left out, as the graph is then never made.
std::vector<std::u16string> FilterWrittenFiles(std::u16string_view description);

}  // namespace corvane::engine

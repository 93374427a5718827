// The output handler under test: made by the process-wide factory with an events receiver, fed
// with the units of the input handler (decoded or not), and its files read back with ffprobe.
#pragma once
#include "SourceTestKit.h"

#include <string>
#include <vector>

#include "src/handlers/av/dest.h"
#include "support/Support.h"

namespace nvkit::testing {

using impl::handlers::MediaDestAV;

struct MadeDest {
  std::shared_ptr<MediaDestAV> dest;
  std::shared_ptr<EventsReceiver> events;
};

inline MadeDest MakeDest(const char* type = "av_multiplexer") {
  MadeDest made;
  made.events = std::make_shared<EventsReceiver>();
  auto handler = HandlersFactoryGet()->CreateByType(type, "dest", CreateNotificationData(made.events), nullptr);
  if (handler) made.dest = std::dynamic_pointer_cast<MediaDestAV>(handler.Value());
  return made;
}

inline std::string TempPath(const std::string& name) { return (corvane::test::ProgramTempDir() / name).string(); }

inline const char* kDecodeAll = R"({"video":{"av_decode":true},"audio":{"av_decode":true}})";

// An opened input handler over the clip (decoding by the settings) and its output streams.
struct Input {
  Made made;
  StreamUnits streams;
};

inline Input OpenInput(const std::string& clip, const std::string& settings) {
  Input input;
  input.made = MakeSource();
  if (!input.made.source) return input;
  auto opened = input.made.source->Init(clip, Json(settings), {});
  EXPECT_FALSE(opened.Error()) << opened.Error().message();
  input.streams = input.made.source->OutputStreamsGet({});
  return input;
}

// What a run wrote: the Init answer, the last answer of MediaPut (EndOfFile at the end) and the
// number of units put.
struct Written {
  std::error_code init;
  StreamUnits refused;
  std::error_code put;
  size_t units = 0;
};

// Every unit of the input (end units included) into the output, until an error other than a
// stream's end; Close unless `keepOpen`.
inline Written Feed(IMediaHandler& source, MediaDestAV& dest, const std::string& url, const std::string& settings,
                    const StreamUnits& streams, bool keepOpen = false) {
  Written written;
  auto opened = dest.Open(OpenTarget(url), Json(settings), streams);
  written.init = opened.Error();
  if (opened.HasValue()) written.refused = opened.Value();
  if (written.init) return written;
  for (;;) {
    auto unit = source.MediaGet(std::nullopt, nullptr);
    if (!unit.HasValue() || !unit.Value()) break;
    ++written.units;
    written.put = dest.MediaPut(unit.Value(), nullptr);
    // A stream that ends while others go on answers StreamFinished.
    if (written.put && written.put != make_error_code(NvError::StreamFinished)) break;
  }
  if (!keepOpen) dest.Close();
  return written;
}

// The clip through the output: the input decoded by `sourceSettings`, the output at `url` made by
// `destSettings`.
inline Written Transfer(const std::string& clip, const std::string& sourceSettings, const std::string& url,
                        const std::string& destSettings, const char* type = "av_multiplexer") {
  Input input = OpenInput(clip, sourceSettings);
  MadeDest made = MakeDest(type);
  if (!input.made.source || !made.dest) {
    Written failed;
    failed.init = make_error_code(NvError::Unexpected);
    return failed;
  }
  return Feed(*input.made.source, *made.dest, url, destSettings, input.streams);
}

// ffprobe's values of the entries ("stream=a,b" or "format=a,b"), joined by "," per stream (or one
// line for the format), in ffprobe's order; values ffprobe leaves out are empty.
inline std::vector<std::string> Probe(const std::string& path, const std::string& entries,
                                      const std::string& extra = {}) {
  const size_t equals = entries.find('=');
  const bool format = entries.rfind("format", 0) == 0;
  // The index tells the streams apart.
  const std::string asked = format ? entries : "stream=index," + entries.substr(equals + 1);
  std::string text;
  corvane::test::RunCommand("ffprobe -v error " + extra + " -show_entries " + asked + " -of json '" + path + "'",
                            &text);
  std::vector<std::string> keys;
  std::stringstream list(entries.substr(equals + 1));
  for (std::string key; std::getline(list, key, ',');) keys.push_back(key);
  std::vector<std::string> lines;
  const auto parsed = NodeFromJson(text);
  if (parsed.status != 0 || !parsed.node) return lines;
  auto line = [&](const std::string& prefix) {
    std::string joined;
    for (size_t i = 0; i < keys.size(); ++i)
      joined += (i ? "," : "") + ValueAtPath(parsed.node, prefix + keys[i]).ToString("");
    return joined;
  };
  if (format) return {line("format::")};
  for (size_t i = 0; ValueAtPath(parsed.node, "streams[" + std::to_string(i) + "]::index").HasValue(); ++i)
    lines.push_back(line("streams[" + std::to_string(i) + "]::"));
  return lines;
}

// "size,checksum" of every packet of `ffmpeg -i path -c copy -f framecrc`, in order.
inline std::vector<std::string> CopyCrcLines(const std::string& path) {
  std::string text;
  corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0 -c copy -f framecrc -", &text);
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');) {
      field.erase(0, field.find_first_not_of(' '));
      fields.push_back(field);
    }
    if (fields.size() >= 6) lines.push_back(fields[0] + "," + fields[4] + "," + fields[5]);
  }
  return lines;
}

inline NvValue StatAt(const MediaDestAV& dest, const std::string& path) { return ValueAtPath(dest.StatGet({}), path); }

}  // namespace nvkit::testing

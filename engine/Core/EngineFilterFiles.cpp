#include "EngineFilterFiles.h"

#include <cstring>

#include "Helpers/FilterNames.h"
#include "win/utf.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace corvane::engine {
namespace {

// The filters of this libavfilter that write a file, and the option that names it.
struct TWritingOption {
  const char* filter;
  const char* option;
};
constexpr TWritingOption kWritingOptions[] = {
    {"metadata", "file"},         {"ametadata", "file"},        {"psnr", "stats_file"},
    {"ssim", "stats_file"},       {"vmafmotion", "stats_file"}, {"signature", "filename"},
    {"deshake", "filename"},      {"vidstabdetect", "result"},  {"curves", "plot"},
    {"paletteuse", "debug_kdtree"}, {"firequalizer", "dumpfile"}, {"asr", "logfn"},
};

// The option of a filter's class by any of its names; null when it has none.
const AVOption* OptionOf(const AVClass* const* options, const char* name) {
  for (const AVOption* o = av_opt_next(options, nullptr); o; o = av_opt_next(options, o))
    if (o->type != AV_OPT_TYPE_CONST && std::strcmp(o->name, name) == 0) return o;
  return nullptr;
}

// The value of option `written` in `args`, named (by any of its names) or in its place among the
// unnamed ones, as the filter's options are read; its default when not given.
std::string WrittenValue(const AVFilter* filter, const char* written, const std::string& args) {
  const AVClass* const options = filter->priv_class;
  const AVOption* target = options ? OptionOf(&options, written) : nullptr;
  if (!target) return {};
  std::string value = target->default_val.str ? target->default_val.str : "";
  const char* at = args.c_str();
  const AVOption* o = nullptr;
  int offset = -1;
  while (*at) {
    const char* shorthand = nullptr;
    if ((o = av_opt_next(&options, o))) {
      if (o->type == AV_OPT_TYPE_CONST || o->offset == offset) continue;
      offset = o->offset;
      shorthand = o->name;
    }
    char* key = nullptr;
    char* text = nullptr;
    if (av_opt_get_key_value(&at, "=", ":", shorthand ? AV_OPT_FLAG_IMPLICIT_KEY : 0, &key, &text) < 0) break;
    if (*at) ++at;
    const char* name = key ? key : shorthand;
    if (key)
      while ((o = av_opt_next(&options, o))) {
      }  // once a key is named, no value is taken by its place
    const AVOption* given = name ? OptionOf(&options, name) : nullptr;
    if (given && given->offset == target->offset) value = text ? text : "";
    av_free(key);
    av_free(text);
  }
  return value;
}

}  // namespace

std::vector<std::u16string> FilterWrittenFiles(std::u16string_view description) {
  std::vector<std::u16string> files;
  for (const FilterCall& call : FilterCallsOf(win::ToUtf8(description))) {
    const AVFilter* filter = avfilter_get_by_name(call.name.c_str());
    if (!filter) continue;
    for (const TWritingOption& writing : kWritingOptions) {
      if (call.name != writing.filter) continue;
      const std::string file = WrittenValue(filter, writing.option, call.arguments);
      if (!file.empty()) files.push_back(win::ToUtf16(file));
    }
  }
  return files;
}

}  // namespace corvane::engine

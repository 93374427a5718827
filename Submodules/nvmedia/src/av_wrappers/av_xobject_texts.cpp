/*
 * Turns FFmpeg dictionaries, frame times and rationals into short strings, with null input giving
 * an empty string or, for a frame, a fixed marker.
 */
#include <cstdio>

#include "nvkit/media/MediaTime.h"
#include "src/av_wrappers/av_xobject_media.h"

namespace nvkit::av_lib {

std::string DictionaryText(const AVDictionary* dictionary, const char* keyValue, const char* items) {
  std::string text;
  if (!dictionary) return text;
  const AVDictionaryEntry* entry = nullptr;
  // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
  // back moves the walk on by one. With "=" and "," as separators, a→1 and b→2 give
  // "a"="1","b"="2".
  while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    if (!text.empty()) text += items;
    text += '"';
    text += entry->key;
    text += '"';
    text += keyValue;
    text += '"';
    text += entry->value;
    text += '"';
  }
  return text;
}

std::string DictionaryTextOpt(AVDictionary* const* dictionary, const char* keyValue, const char* items) {
  return dictionary ? DictionaryText(*dictionary, keyValue, items) : std::string();
}

std::string FramePtsText(const AVFrame* frame, AVRational timeBase) {
  if (!frame) return "avframe:nullptr";
  const std::optional<int64_t> time = RefTimeFromRate(frame->pts, nvutils::Rational{timeBase.num, timeBase.den});
  // The smallest positive normal double stands for "no time" (printed as 0.000).
  double ms = 2.2250738585072014e-308;
  // The time is in 100 ns units, so 400000 prints as 40.000 ms.
  if (time && *time != INT64_MIN) ms = static_cast<double>(*time) / 10000;
  char text[128];
  std::snprintf(text, sizeof(text), "pts:%lld(%.3f ms %d:%d)", static_cast<long long>(frame->pts), ms, timeBase.num,
                timeBase.den);
  return text;
}

std::string RationalText(const AVRational* rational, bool onlyComplete) {
  // With onlyComplete, 0/1 gives an empty string; without it, "0/1".
  if (!rational || (onlyComplete && (rational->num == 0 || rational->den == 0))) return {};
  return std::to_string(rational->num) + "/" + std::to_string(rational->den);
}

}  // namespace nvkit::av_lib

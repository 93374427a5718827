// Formats and property nodes of the filter-graph tests.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/media/Format.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/Value.h"

namespace nvkit::av_lib::test {

// Small inline factories that let a test state its formats and option nodes in one expression:
// values from Text go into the pairs of Props, while Video and Audio fill only the fields they are
// given and leave the rest of the format at its defaults.
inline NvValue Text(const std::string& text) { return NvValue::FromString(text); }

// A property node of ("a::b" path, value) pairs.
inline std::shared_ptr<const INode> Props(std::vector<std::pair<std::string, NvValue>> pairs) {
  NodePathValues values;
  // Binds by reference to the by-value parameter, so each value is moved out of this function's
  // own copy.
  for (auto& [path, value] : pairs) values.emplace_back(NvKeyPath::FromText(path), std::move(value));
  return NodeFromPathValues(values);
}

// A call without the last argument means Progressive; pass std::nullopt for a format with no field
// order.
inline NvVideoFormat Video(const std::string& pixelFormat, int width, int height, std::optional<nvutils::Rational> rate,
                           std::optional<eNvFieldsOrder> fields = eNvFieldsOrder::Progressive) {
  NvVideoFormat format;
  format.pixel_format = pixelFormat;
  format.width = width;
  format.height = height;
  format.frame_rate = rate;
  format.field_order = fields;
  return format;
}

inline NvAudioFormat Audio(const std::string& sampleFormat, int channels, int rate,
                           std::optional<std::string> layout = std::nullopt) {
  NvAudioFormat format;
  format.sample_format = sampleFormat;
  format.channels = channels;
  format.sample_rate = rate;
  format.channel_layout = std::move(layout);
  return format;
}

inline const nvutils::Rational k25{25, 1};
inline const nvutils::Rational k50{50, 1};

}  // namespace nvkit::av_lib::test

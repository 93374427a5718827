/*
 * Turns format differences into FFmpeg filter text, and inspects descriptions and built graphs.
 * The four conversion builders follow one path: pick a filter name, give up with an empty result
 * when the formats or the filter are unusable, copy the configured options, add what the format
 * change needs, and let Finish write the text. Options written with OptionSet override the
 * configuration, while OptionAdd only fills gaps. The remaining functions parse a description for
 * its open pads, search a graph for a filter, and write a multi-source layout. Nothing is kept
 * between calls.
 */
#include "src/av_filters/av_filtergraph_functions.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/Node.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/av_wrappers/av_options.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace nvkit::av_lib::filtergraph {

namespace {

constexpr char kSource[] = "av_filters/av_filtergraph_functions";
// Same value as FFmpeg's AV_HWDEVICE_TYPE_CUDA, because it is compared with the device type read
// from the format.
constexpr int32_t kHwDeviceCuda = 2;

// Where a builder finds its filter's name and options.
struct BuilderKeys {
  const char* name_key;
  const char* default_name;
  const char* hw_default;  // null: none
  const char* options_key;
};

constexpr BuilderKeys kDeinterlace{"av_deinterlace_name", "yadif", "yadif_cuda", "av_deinterlace_options"};
constexpr BuilderKeys kFrameRate{"av_frame_rate_name", "fps", nullptr, "av_frame_rate_options"};
constexpr BuilderKeys kScaler{"av_scaler_name", "scale", "scale_cuda", "av_scaler_options"};
constexpr BuilderKeys kInterlace{"av_interlace_name", "tinterlace", nullptr, "av_interlace_options"};

// A missing rate becomes 0.0, so the builders can test for "unknown" with a plain comparison.
double RateOf(const NvVideoFormat& format) { return NvRational::ToDouble(format.frame_rate, 0.0, false); }

// An unset field order gives false, so "not progressive" covers both interlaced and unknown;
// callers that must tell them apart test field_order first.
bool IsProgressive(const NvVideoFormat& format) {
  return format.field_order && *format.field_order == eNvFieldsOrder::Progressive;
}

std::string LowerText(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative char values
  // other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The configured name, else the default (the hardware one for CUDA input when FFmpeg has it).
std::string FilterName(const std::shared_ptr<const INode>& props, const BuilderKeys& keys, const NvVideoFormat& input) {
  std::string fallback = keys.default_name;
  const std::optional<int32_t> device = NvVideoFormat::HwDeviceType(&input);
  if (keys.hw_default && device && *device == kHwDeviceCuda && avfilter_get_by_name(keys.hw_default))
    fallback = keys.hw_default;
  if (!props) return fallback;
  NvKeyPath path = NvKeyPath::FromText(keys.name_key);
  return NodeValueGetAtPathConst(props, path).value.ToString(fallback);
}

// The output only has to be non-empty, because a target may state just the properties that should
// change; the input must be fully valid since the builders compare against it.
bool FormatsUsable(const NvVideoFormat& input, const NvVideoFormat& output, const std::string& name) {
  return NvVideoFormat::IsValid(&input) && !NvVideoFormat::IsEmpty(&output) && !name.empty();
}

// A copy of the configured options map, or a new empty map.
std::shared_ptr<INode> OptionsNode(const std::shared_ptr<const INode>& props, const BuilderKeys& keys) {
  std::shared_ptr<const INode> configured;
  if (props) {
    NvKeyPath path = NvKeyPath::FromText(keys.options_key);
    configured = NodeAtPath(props, path);
  }
  // Builders write into this node, so they work on a clone and the caller's property node stays as
  // configured for the next chain.
  return NodeCloneIfKind(configured, true, 1);
}

// "set" replaces a configured value; "add" leaves it.
void OptionSet(const std::shared_ptr<INode>& options, const char* key, const NvValue& value) {
  options->ValueSet(NvKey(std::string_view(key)), value);
}
void OptionAdd(const std::shared_ptr<INode>& options, const char* key, const NvValue& value) {
  options->ValueInsert(NvKey(std::string_view(key)), value);
}
NvValue Text(std::string_view text) { return NvValue::FromString(text); }

// name=text with the options that the filter has; the scaler leaves out "=" without options.
FilterDesc Finish(const AVFilter* filter, const std::string& name, const std::shared_ptr<INode>& options,
                  bool hwFrames, bool bareWhenEmpty) {
  // priv_class is the filter's AVClass pointer, and its address serves as the object whose options
  // are listed, so no filter instance is needed. Keys the chosen filter lacks are dropped here,
  // which is why builders may add options without checking the filter first. The filter must not
  // be null.
  const std::string text = FilterArgsFromNode(options, OptionNames(&filter->priv_class), true);
  if (bareWhenEmpty && text.empty()) return {name, hwFrames};
  return {name + "=" + text, hwFrames};
}

}  // namespace

FilterDesc DeinterlaceDesc(const NvVideoFormat& input, const NvVideoFormat& output,
                           const std::shared_ptr<const INode>& props) {
  const std::string name = FilterName(props, kDeinterlace, input);
  if (!FormatsUsable(input, output, name)) return {};
  const AVFilter* filter = avfilter_get_by_name(name.c_str());
  if (!filter) return {};
  // Deinterlacing needs an input known to be interlaced and an output known to be progressive. An
  // unset order on either side yields no filter.
  if (!input.field_order || IsProgressive(input) || !IsProgressive(output)) return {};
  std::shared_ptr<INode> options = OptionsNode(props, kDeinterlace);
  const double in = RateOf(input);
  const double out = RateOf(output);
  // send_field makes one frame per field and so doubles the rate, send_frame makes one per frame.
  // Input 25 and output 50 gives send_field; 25 to 25 gives send_frame, and so does an unknown
  // input rate, which reads as 0. A configured mode wins.
  OptionAdd(options, "mode", Text(in > 0 && in < 35.0 && out > 45.0 ? "send_field" : "send_frame"));
  return Finish(filter, name, options, name == "yadif_cuda", false);
}

FilterDesc FrameRateDesc(const NvVideoFormat& input, const NvVideoFormat& output, bool interlaceFollows,
                         const std::shared_ptr<const INode>& props) {
  const std::string name = FilterName(props, kFrameRate, input);
  if (!FormatsUsable(input, output, name)) return {};
  const AVFilter* filter = avfilter_get_by_name(name.c_str());
  if (!filter) return {};
  std::shared_ptr<INode> options = OptionsNode(props, kFrameRate);
  std::optional<nvutils::Rational> target = output.frame_rate;
  // The interlacer merges two frames into one, so it must be fed at twice the final rate. For 50p
  // to 25i the target 25/1 becomes 50/1, which equals the input, and no rate change is requested.
  // Only the local copy is doubled.
  if (interlaceFollows && target) target->num *= 2;
  const double to = NvRational::ToDouble(target, 0.0, false);
  const double from = RateOf(input);
  // The tolerance ignores rounding between equal rates written differently, yet still separates 60
  // from 60000/1001, which differ by about 0.06. The rate is passed as a fraction so that such
  // rates stay exact. A positive `to` also proves that target holds a value.
  if (to > 0 && from > 0 && std::fabs(to - from) > 0.005)
    OptionSet(options, "fps", Text(std::to_string(target->num) + "/" + std::to_string(target->den)));
  // This test must come before eof_action is set, or the options would never be empty and the
  // filter would be added for unchanged rates. Configured options alone are enough to keep the
  // filter.
  if (options->ValuesEmpty()) return {};
  OptionSet(options, "eof_action", Text("pass"));
  // Marked as taking hardware frames because a rate change drops or repeats whole frames without
  // reading their pixels.
  return Finish(filter, name, options, true, false);
}

FilterDesc ScalerDesc(const NvVideoFormat& input, const NvVideoFormat& output,
                      const std::shared_ptr<const INode>& props) {
  std::string name = FilterName(props, kScaler, input);
  // "sws_direct" is not looked up as a filter; in a graph it stands for the ordinary scale filter.
  if (name == "sws_direct") name = "scale";
  if (!FormatsUsable(input, output, name)) return {};
  const AVFilter* filter = avfilter_get_by_name(name.c_str());
  if (!filter) return {};
  std::shared_ptr<INode> options = OptionsNode(props, kScaler);
  const std::string& pixelFormat = output.pixel_format.empty() ? input.pixel_format : output.pixel_format;
  // A format FFmpeg does not describe has no subsampling to round to.
  auto [dw, dh] = ChromaDivisors(av_get_pix_fmt(pixelFormat.c_str()));
  // Divisors below 1 would break the rounding divisions that follow.
  dw = std::max(dw, 1);
  dh = std::max(dh, 1);
  // Rounds up to a whole number of chroma samples: width 1921 with a divisor of 2 gives 2 * ((1921
  // + 1) / 2) = 1922. A size of 0 means not requested. A requested size is set even when it equals
  // the input's, so it is enough to keep the scaler in the chain.
  if (output.width != 0) OptionSet(options, "w", NvValue(dw * ((output.width + dw - 1) / dw)));
  if (output.height != 0) OptionSet(options, "h", NvValue(dh * ((output.height + dh - 1) / dh)));
  // Colour properties are set only when the output states one that differs from the input. An
  // unset input value compares as different, so the conversion is then requested explicitly.
  if (output.color_range && *output.color_range != ColorRange::UNSPECIFIED && input.color_range != output.color_range)
    OptionSet(options, "out_range", Text(LowerText(NvEnumReflector::ToText(*output.color_range))));
  if (output.color_space && *output.color_space != ColorSpace::UNSPECIFIED && input.color_space != output.color_space) {
    auto [matrix, known] = ScaleColorMatrixName(*output.color_space);
    // A matrix the scale filter has no name for is left out rather than passed on, since an
    // unknown option value would make the graph fail.
    if (known) OptionSet(options, "out_color_matrix", Text(matrix));
  }
  if (output.chroma_location && *output.chroma_location != ChromaLocation::UNSPECIFIED &&
      input.chroma_location != output.chroma_location)
    OptionSet(options, "out_chroma_loc", Text(LowerText(NvEnumReflector::ToText(*output.chroma_location))));
  // Nothing was requested or configured, so no scaler is needed. The defaults below must stay
  // after this test because they would always fill the options.
  if (options->ValuesEmpty()) return {};
  // Negative sizes ask the scale filter to keep the aspect ratio and make the size divisible by
  // that number. These fill only a dimension not set above: 1920x1080 with output width 1280 and
  // height 0 gives w=1280, h=-2, hence 1280x720.
  OptionAdd(options, "w", NvValue(-4));
  OptionAdd(options, "h", NvValue(-2));
  const bool sameSize = input.width == output.width && input.height == output.height;
  // Value 0 turns interlaced scaling off, which suffices when lines are not resampled to another
  // size; -1 lets the filter follow each frame's interlaced flag. A scaler without this option
  // loses it in Finish.
  OptionAdd(options, "interl", NvValue(sameSize ? 0 : -1));
  return Finish(filter, name, options, name == "scale_cuda", true);
}

FilterDesc InterlaceDesc(const NvVideoFormat& input, const NvVideoFormat& output,
                         const std::shared_ptr<const INode>& props) {
  std::string name = FilterName(props, kInterlace, input);
  if (!FormatsUsable(input, output, name)) return {};
  const AVFilter* filter = avfilter_get_by_name(name.c_str());
  if (!filter && (filter = avfilter_get_by_name("reitnerlace"))) name = "reitnerlace";
  if (!filter) {
    LoggerLibrary::Instance().Trace(2, __LINE__, kSource, "nvkit::av_lib::filtergraph::InterlaceDesc",
                                    "Interlace filter NOT FOUND:%s", name.c_str());
    return {};
  }
  // Unlike deinterlacing, an input of unknown field order is accepted here and treated as
  // progressive. The output must state an interlaced order.
  if ((input.field_order && !IsProgressive(input)) || !output.field_order || IsProgressive(output)) return {};
  // Two input frames make one output frame, so the filter fits only a high input rate and a low
  // output rate: 50 to 25 passes, 25 to 25 does not. An unknown input rate reads as 0 and is
  // refused, an unknown output rate passes.
  if (RateOf(input) < 45.0 || RateOf(output) > 35.0) return {};
  std::shared_ptr<INode> options = OptionsNode(props, kInterlace);
  // The display order decides for the mixed case: coded top first but displayed bottom first
  // counts as bottom.
  const bool bottom = *output.field_order == eNvFieldsOrder::BottomFirst ||
                      *output.field_order == eNvFieldsOrder::TopCoded_BottomDisplay;
  // Both modes keep the frame height and halve the frame rate, which is what the doubled target in
  // FrameRateDesc prepares for.
  OptionAdd(options, "mode", Text(bottom ? "interleave_bottom" : "interleave_top"));
  OptionAdd(options, "flags", Text("+complex_filter"));
  return Finish(filter, name, options, false, false);
}

std::string FilterArgsFromNode(const std::shared_ptr<const INode>& node, const std::set<std::string_view>& optionNames,
                               bool knownOnly) {
  if (!node || node->NodeKind() != 1) return {};
  // The map sorts the keys, so equal options give equal text whatever order the node holds them
  // in: mode=send_frame and deint=all become "deint=all:mode=send_frame".
  std::map<std::string, std::string> pairs;  // in key order
  node->ValuesForEachConst([&](const NvKey& key, const INode::Timed& timed) {
    const std::optional<std::string_view> name = key.Name();
    if (name && FilterOptionKeyKept(optionNames, knownOnly, *name, timed.value))
      pairs.emplace(std::string(*name), timed.value.ToString(std::string()));
    return false;  // go on
  });
  std::string text;
  for (const auto& [key, value] : pairs) text += (text.empty() ? "" : ":") + key + "=" + value;
  return text;
}

// The flag, not the text, tells whether the name may be used: for RGB or ICTCP the text is just
// the lower-case enum name with false. Both BT2020 variants share one name.
std::pair<std::string, bool> ScaleColorMatrixName(ColorSpace space) {
  switch (space) {
    case ColorSpace::BT709: return {"bt709", true};
    case ColorSpace::UNSPECIFIED:
    case ColorSpace::RESERVED: return {"auto", true};
    case ColorSpace::FCC: return {"fcc", true};
    case ColorSpace::BT470BG: return {"bt470", true};
    case ColorSpace::SMPTE170M: return {"smpte170m", true};
    case ColorSpace::SMPTE240M: return {"smpte240m", true};
    case ColorSpace::BT2020_NCL:
    case ColorSpace::BT2020_CL: return {"bt2020", true};
    case ColorSpace::RGB:
    case ColorSpace::YCGCO:
    case ColorSpace::SMPTE2085:
    case ColorSpace::CHROMA_DERIVED_NCL:
    case ColorSpace::ICTCP: return {LowerText(NvEnumReflector::ToText(space)), false};
    default: return {std::string(), false};
  }
}

namespace {

// The pads of one open-pad list, logged as "INPUT" or "OUTPUT".
std::vector<PadSpec> PadsOf(const AVFilterInOut* list, bool inputs) {
  std::vector<PadSpec> pads;
  const LoggerLibrary& log = LoggerLibrary::Instance();
  for (const AVFilterInOut* entry = list; entry; entry = entry->next) {
    // An open input is an input pad of the filter that awaits it, an open output an output pad of
    // the filter that produces it, so the pad array depends on which list is walked.
    const AVFilterPad* pad = inputs ? entry->filter_ctx->input_pads : entry->filter_ctx->output_pads;
    const AVMediaType type = avfilter_pad_get_type(pad, entry->pad_idx);
    // The label is copied because the list is freed once InOutSpecs returns; a null label becomes
    // empty.
    PadSpec spec{static_cast<NvObjectType>(MediaTypeToObjectType(type, 0)), entry->name ? entry->name : ""};
    if (log.IsFit(6))
      log.Trace(6, __LINE__, kSource, "nvkit::av_lib::filtergraph::InOutSpecs", inputs ? "INPUT(%s, #%u, %s):%s" : "OUTPUT(%s, #%u, %s):%s",
                spec.name.c_str(), static_cast<unsigned>(entry->pad_idx), avfilter_pad_get_name(pad, entry->pad_idx),
                NvEnumReflector::ToText(spec.media_type).c_str());
    pads.push_back(std::move(spec));
  }
  return pads;
}

}  // namespace

// Parsing creates and initialises the filters in a temporary graph, which is never configured and
// is freed on return. A parse failure is logged and looks the same to the caller as a description
// without open pads.
GraphPadSpecs InOutSpecs(const std::string& description) {
  AvBaseEnsure();
  AVFilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return {};
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  const int result = avfilter_graph_parse_ptr(graph.get(), description.c_str(), &inputs, &outputs, nullptr);
  // Ownership is taken before the result is tested, so the lists are released on the failure path
  // too. They are declared after the graph and therefore go first, while the filters they point to
  // still exist.
  AVFilterInOutPtr heldInputs(inputs);
  AVFilterInOutPtr heldOutputs(outputs);
  const LoggerLibrary& log = LoggerLibrary::Instance();
  constexpr char kFunction[] = "nvkit::av_lib::filtergraph::InOutSpecs";
  if (result < 0) {
    log.Trace(2, __LINE__, kSource, kFunction, "avfilter_graph_parse(%s) FAILED res=%d (%s)", description.c_str(),
              result, avlog_last_line(30000).c_str());
    return {};
  }
  log.Trace(6, __LINE__, kSource, kFunction, "avfilter_graph_parse(%s) OK", description.c_str());
  return {PadsOf(inputs, true), PadsOf(outputs, false)};
}

// Matches are counted in the graph's filter order. With two scale filters, name "scale" and index
// 1 gives the second one; without `exact`, a scale_cuda instance counts as a match as well. The
// returned pointer belongs to the graph.
AVFilterContext* FilterFind(const AVFilterGraph* graph, std::string_view name, unsigned index, bool exact) {
  if (!graph) return nullptr;
  unsigned matches = 0;
  for (unsigned i = 0; i < graph->nb_filters; ++i) {
    AVFilterContext* filter = graph->filters[i];
    const std::string_view instance = filter->name ? filter->name : "";
    const std::string_view type = filter->filter && filter->filter->name ? filter->filter->name : "";
    const bool match = exact ? (instance == name || type == name)
                             : (nvutils::str_find(type, name, false, 0) >= 0 ||
                                nvutils::str_find(instance, name, false, 0) >= 0);
    // The counter advances only on a match, because && skips the increment otherwise.
    if (match && matches++ == index) return filter;
  }
  return nullptr;
}

namespace {

// libavfilter refuses a description that ends in ";": the last statement's is dropped.
std::string WithoutLastSeparator(std::string text) {
  const size_t last = text.find_last_not_of(" \r\n");
  // Only the semicolon goes and any line break after it stays. Text that is empty or all blanks
  // gives npos and is returned unchanged.
  if (last != std::string::npos && text[last] == ';') text.erase(last, 1);
  return text;
}

}  // namespace

// Each part ends its statements with ";" so that video and audio parts can be joined in any
// combination, and the last one is removed at the end. Input i is addressed as both [i:v] and
// [i:a]. Without inputs the result is empty.
std::string LayoutGraphDesc(size_t audioInputs, size_t videoInputs, std::pair<int32_t, int32_t> size,
                            std::pair<int32_t, int32_t> frameRate, const std::string& colour, const std::string& scaler,
                            const std::string& combiner) {
  using nvutils::str_format;
  const auto [width, height] = size;
  const auto [rateNum, rateDen] = frameRate;
  std::string text;
  // A single picture fills the whole output, so it needs neither a grid nor a combiner.
  if (videoInputs == 1) {
    text += str_format("[0:v] fps=%d/%d, %s=%dx%d [%s];\r\n", rateNum, rateDen, scaler, width, height, "video_out");
  } else if (videoInputs > 1) {
    // The grid is as square as possible: 5 inputs give ceil(2.24) = 3 columns and ceil(5/3) = 2
    // rows, so 1920x1080 has cells of 640x540. Cells fill row by row, which puts input 4 at x=640,
    // y=540. The division truncates, so a remainder stays as background at the right or bottom
    // edge.
    const auto columns = static_cast<size_t>(std::ceil(std::sqrt(static_cast<float>(videoInputs))));
    const auto rows = static_cast<size_t>(std::ceil(static_cast<float>(videoInputs) / static_cast<float>(columns)));
    const auto cellWidth = static_cast<int32_t>(static_cast<uint32_t>(width) / columns);
    const auto cellHeight = static_cast<int32_t>(static_cast<uint32_t>(height) / rows);
    auto x = [&](size_t i) { return static_cast<int32_t>(i % columns) * cellWidth; };
    auto y = [&](size_t i) { return static_cast<int32_t>(i / columns) * cellHeight; };
    // The combiner's name selects the form: one filter taking all inputs at once for a stack,
    // otherwise a chain of two-input overlays on a coloured canvas.
    const bool stack = combiner.find("stack") != std::string::npos;
    if (!stack)
      text += str_format("color=c=%s:rate=%d/%d:size=%dx%d [overlay_0];\r\n", colour, rateNum, rateDen, width, height);
    // Subtracting the first timestamp makes every source start at zero, so sources that began at
    // different times line up. The common rate and cell size are applied before combining.
    for (size_t i = 0; i < videoInputs; ++i)
      text += str_format("[%zd:v] setpts=PTS-STARTPTS, fps=%d/%d, %s=%dx%d [v%zd];\r\n", i, rateNum, rateDen, scaler,
                         cellWidth, cellHeight, i);
    if (!stack) {
      for (size_t j = 0; j < videoInputs; ++j) {
        // Each overlay's output is the next one's background, and the last is named video_out.
        // Three inputs run overlay_0 to overlay_1 to overlay_2 to video_out.
        const std::string target = j + 1 == videoInputs ? std::string("video_out") : str_format("overlay_%zd", j + 1);
        text += str_format("[overlay_%zd][v%zd] %s=shortest=0:x=%d:y=%d [%s];\r\n", j, j, combiner, x(j), y(j), target);
      }
    } else {
      for (size_t i = 0; i < videoInputs; ++i) text += str_format("[v%zd]", i);
      text += str_format("%s=inputs=%zd:fill=%s:layout=", combiner, videoInputs, colour);
      // Positions are x_y pairs separated by "|". Four inputs at 1920x1080 have cells of 960x540
      // and give "00_00|0960_00|00_0540|0960_0540".
      for (size_t i = 0; i < videoInputs; ++i) text += str_format(i ? "|0%d_0%d" : "0%d_0%d", x(i), y(i));
      text += "[video_out];\r\n ";
    }
  }
  if (audioInputs > 0) {
    // Audio gets the same shift to zero as video, which keeps the two in step after mixing.
    for (size_t i = 0; i < audioInputs; ++i) text += str_format("[%zd:a] asetpts=PTS-STARTPTS [a%zd];\r\n", i, i);
    for (size_t i = 0; i < audioInputs; ++i) text += str_format("[a%zd]", i);
    text += str_format(" amix=inputs=%zd [%s];", audioInputs, "audio_out");
  }
  return WithoutLastSeparator(std::move(text));
}

}  // namespace nvkit::av_lib::filtergraph

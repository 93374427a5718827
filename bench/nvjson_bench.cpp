// The property tree's JSON form against the libraries a caller would pick instead: a generated
// document (objects, arrays, numbers, texts) parsed and written compact by NodeFromJson/NodeToJson,
// by nlohmann::json parse/dump, and by simdjson's DOM parser with simdjson::to_string (the floor),
// on the same text in the same run. Prints MB/s of each (best of R runs) and our time ratios.
//   build/bin/nvjson_bench [--mb N] [--runs R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "nvkit/node/NodeJson.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records of a playlist-like state until the text reaches `bytes`.
std::string Document(size_t bytes) {
  std::mt19937_64 random(7);
  std::string text = "{\"items\":[";
  for (size_t i = 0; text.size() < bytes; ++i) {
    if (i) text += ',';
    text += "{\"id\":" + std::to_string(random() >> 20) + ",\"name\":\"clip " + std::to_string(i) +
            " \\u00e9t\\u00e9\",\"in\":" + std::to_string(static_cast<double>(random() % 100000) / 25.0) +
            ",\"out\":" + std::to_string(-static_cast<int64_t>(random() % 1000000)) +
            ",\"flags\":[true,false,null," + std::to_string(i % 7) + "],\"props\":{\"gain\":0.5,\"path\":\"D:/media/" +
            std::to_string(random() % 1000) + ".mxf\",\"loop\":false}}";
  }
  return text + "]}";
}

// Seconds of the fastest of `runs` calls.
template <class Fn>
double Best(int runs, Fn fn) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

struct Figures {
  double parse = 0;
  double write = 0;
};

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 16;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb")) mb = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string text = Document(mb << 20);
  const double megabytes = static_cast<double>(text.size()) / (1 << 20);
  size_t sink = 0;

  Figures ours, nlohmann, simd;
  std::shared_ptr<nvkit::INode> tree;
  ours.parse = Best(runs, [&] {
    auto read = nvkit::NodeFromJson(text);
    if (read.status != 0) std::abort();
    tree = std::move(read.node);
  });
  ours.write = Best(runs, [&] { sink += nvkit::NodeToJson(tree).size(); });
  tree.reset();

  nlohmann::json json;
  nlohmann.parse = Best(runs, [&] { json = nlohmann::json::parse(text); });
  nlohmann.write = Best(runs, [&] { sink += json.dump().size(); });

  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::dom::element root;
  simd.parse = Best(runs, [&] {
    if (parser.parse(padded).get(root)) std::abort();
  });
  simd.write = Best(runs, [&] { sink += simdjson::to_string(root).size(); });

  auto rate = [&](double seconds) { return megabytes / seconds; };
  std::printf("document: %.1f MB, best of %d runs (%zu)\n", megabytes, runs, sink ? size_t{1} : size_t{0});
  std::printf("%-22s %12s %12s\n", "", "parse MB/s", "write MB/s");
  std::printf("%-22s %12.1f %12.1f\n", "NodeFromJson/ToJson", rate(ours.parse), rate(ours.write));
  std::printf("%-22s %12.1f %12.1f\n", "nlohmann::json", rate(nlohmann.parse), rate(nlohmann.write));
  std::printf("%-22s %12.1f %12.1f\n", "simdjson (floor)", rate(simd.parse), rate(simd.write));
  std::printf("time ratio ours/nlohmann: parse %.2f, write %.2f (goal: at most 2)\n", ours.parse / nlohmann.parse,
              ours.write / nlohmann.write);
  std::printf("time ratio ours/simdjson: parse %.2f, write %.2f\n", ours.parse / simd.parse, ours.write / simd.write);
  return 0;
}

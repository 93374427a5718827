// The JSON form of property trees: objects are map nodes, arrays array nodes, non-negative
// integers uint64, negative integers int64, other numbers doubles; time stamps and node names are
// not part of it. Reading never faults on any input: a parse error answers the byte offset where
// the reader stopped with the tree built up to there.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nvkit/node/Node.h"

namespace nvkit {

struct NodeJsonRes {
  std::shared_ptr<INode> node;  // the root object or array; empty for a scalar document
  // 0 parsed; > 0 the offset of a parse error; -1 an empty text or an error at offset 0.
  int64_t status = -1;
};

// Nesting deeper than this stops the parse at the bracket that goes too deep.
inline constexpr int kNodeJsonMaxDepth = 512;

// `text` must be followed by a zero byte; the root node takes the name and uid (0: a new one).
NodeJsonRes NodeFromJson(std::string_view text, std::string_view name = {}, uint64_t uid = 0);

enum class JsonMode : int { kCompact = 1, kIndentedOneLineArrays = 2, kIndented = 3 };
// Mode 1 compact; otherwise indented by `count` times `indent`, arrays on one line with mode 2.
std::string NodeToJson(const std::shared_ptr<const INode>& node, JsonMode mode = JsonMode::kCompact,
                       unsigned count = 4, char indent = ' ');

}  // namespace nvkit

/*
 * Helpers for media handlers that write errors and state changes into a statistics node tree and
 * keep a map of node callback subscriptions behind a shared mutex. ErrorToStat and
 * StateChangeRecord work alike: get or create a child node, set its texts, add one to its counter,
 * then trace at level 6 if the logger takes it. FindOrInsertLocked and SubscriptionsCancel share
 * the map and lock their caller passes in.
 */
#include <mutex>

#include "nvkit/media/Dumps.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/av_wrappers/av_base.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::impl::handlers {

namespace {

constexpr char kSource[] = "Submodules/nvmedia/src/handlers/base/handler_base";
// The line numbers these two traces carry, fixed so that log filters keyed on them keep matching
// whatever this file's layout.
constexpr int kStateChangeLine = 300;
constexpr int kErrorToStatLine = 327;
constexpr int64_t kLogLineAge = 30000;  // 3 ms in 100-ns units: the FFmpeg line of this very failure

NvValue Text(std::string_view text) { return NvValue::FromString(text); }

}  // namespace

std::shared_ptr<INode> NodeBelow(const std::shared_ptr<INode>& root, NvKeyPath path) {
  return path.empty() ? root : NodeAtPathCreate(root, path, std::nullopt, false);
}

std::pair<uint64_t, bool> FindOrInsertLocked(std::shared_mutex& lock, SubscriptionsMap& map,
                                             const std::shared_ptr<INode>& key, const std::function<uint64_t()>& make) {
  {
    std::shared_lock shared(lock);
    if (const auto it = map.find(key); it != map.end()) return {it->second, false};
  }
  // With an empty make this is a plain lookup, and a missing key gives {0, false}.
  if (!make) return {0, false};
  std::unique_lock alone(lock);
  // Looked up again because another thread may have inserted the key between the two locks.
  // Without this, make would run twice and its second id would be lost, as emplace keeps the
  // first. Since make runs under the exclusive lock, it must not take that lock itself.
  if (const auto it = map.find(key); it != map.end()) return {it->second, false};
  const uint64_t value = make();
  map.emplace(key, value);
  return {value, true};
}

std::shared_ptr<INode> ErrorToStat(const std::shared_ptr<INode>& stat, NvKeyPath path, const std::error_code& error) {
  if (!stat) return nullptr;
  // A path of a/b becomes error/a/b; an empty one puts the counter on the error node itself.
  path.push_front(NvKey("error"));
  const auto node = NodeAtPathCreate(stat, path, 1, false);
  if (!node) return nullptr;
  node->ValueAdd(NvKey("counter"), NvValue(int64_t{1}));
  node->ValueSet(NvKey("description"), Text(ErrorText(error)));
  if (av_lib::IsAVError(error)) node->ValueSet(NvKey("log"), Text(av_lib::avlog_last_line(kLogLineAge)));
  auto& log = LoggerLibrary::Instance();
  if (log.IsFit(6))
    log.Trace(6, kErrorToStatLine, kSource, "nvkit::impl::handlers::ErrorToStat", "(%s,%s)", stat->NameGet(),
              NodeDump(node, UINT64_MAX));
  return node;
}

std::shared_ptr<INode> StateChangeRecord(const std::shared_ptr<INode>& stat, const std::string& function, State from,
                                         State to, std::string_view details) {
  const auto node = NodeChildGetOrCreate(stat, NvKey("state"), 1, false);
  if (node) {
    node->ValueSet(NvKey("current"), Text(StateName2(to)));
    node->ValueSet(NvKey("previous"), Text(StateName2(from)));
    // Removed rather than left, so that details of an earlier change do not stand beside the new
    // state.
    if (details.empty())
      node->ValueRemove(NvKey("details"));
    else
      node->ValueSet(NvKey("details"), Text(details));
    node->ValueAdd(NvKey("counter"), NvValue(int64_t{1}));
  }
  auto& log = LoggerLibrary::Instance();
  if (log.IsFit(6))
    log.Trace(6, kStateChangeLine, kSource, function.c_str(), "(%s) %s->%s (%s)", stat->NameGet(), StateName2(from),
              StateName2(to), details);
  return node;
}

void SubscriptionsCancel(std::shared_mutex& lock, const SubscriptionsMap& map) {
  // CallbackRemove runs with the lock held, and the map keeps its entries afterwards.
  std::unique_lock alone(lock);
  for (const auto& [node, id] : map) node->CallbackRemove(id);
}

}  // namespace nvkit::impl::handlers

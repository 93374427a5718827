// Making an item's handler inside its wrapper chain, the wrapper list of sub-containers, the
// notification entries that wire the chain, and the handler made from JSON text.
#include <gtest/gtest.h>

#include <mutex>

#include "FactoryTestKit.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::testing {
namespace {

using impl::HandlersFactoryImpl;

// Counts the events it gets and keeps the last source by shared pointer, so a test can compare it
// with the handler that raised the event, which stays alive for as long as it is kept here.
class Receiver final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent, const std::shared_ptr<INode>&) override {
    ++calls;
    lastSource = source;
  }
  int calls = 0;
  std::shared_ptr<IMediaHandler> lastSource;
};

// The wrapper entries as an array node: each a map named after the type, or {"wrapper_type": t}
// under another name when the text holds "=" ("name=type").
std::shared_ptr<INode> Entries(const std::vector<std::string>& specs) {
  // Kind 2 is an array node and kind 1 a map. "pace=rate_control" splits at index 4 into a map
  // named "pace" whose wrapper_type is "rate_control"; "rate_control" alone gives a map of that
  // name without any value.
  auto list = NodeFactoryCreate(2, "wrappers");
  for (const auto& spec : specs) {
    const size_t eq = spec.find('=');
    auto entry = NodeFactoryCreate(1, eq == std::string::npos ? spec : spec.substr(0, eq));
    if (eq != std::string::npos) entry->ValueSet(NvKey("wrapper_type"), NvValue::FromString(spec.substr(eq + 1)));
    std::vector<NvValue> appended{NvValue::FromObject(entry)};
    // The empty key appends, so the entries stand in the order of the specs, which the chain tests
    // depend on.
    list->ArrayInsert(NvKey(), appended);
  }
  return list;
}

// Reads the type of an entry from wrapper_type and falls back to the entry's name, so both forms
// built by Entries come out as plain type names.
std::vector<std::string> EntryTypes(const std::shared_ptr<INode>& list) {
  std::vector<std::string> types;
  NvKeyPath here;
  for (const auto& entry : NodeChildNodesAtPath(list, here, false)) {
    types.push_back(entry->ValueGetConst(NvKey("wrapper_type")).value.ToString(entry->NameGet()));
  }
  return types;
}

std::vector<std::string> Kinds(const MadeLog& log) {
  std::vector<std::string> kinds;
  for (const auto& call : log.calls) kinds.push_back(call.kind);
  return kinds;
}

class WrappedCreation : public ::testing::Test {
 protected:
  // Without wrappers the list stays null instead of becoming an empty array node, so the "no
  // entries" case covers an item that has no list at all.
  IContainerScheme::ItemDesc DecoderItem(const std::vector<std::string>& wrappers) {
    IContainerScheme::ItemDesc desc;
    desc.handler = std::string("av_decoder");
    desc.name = "dec";
    if (!wrappers.empty()) desc.wrappers = Entries(wrappers);
    return desc;
  }
  // The handler here is a scheme pointer instead of a type name, which is what makes the item a
  // sub-container.
  IContainerScheme::ItemDesc SubcontainerItem(const std::vector<std::string>& wrappers) {
    IContainerScheme::ItemDesc desc;
    desc.handler = CreateContainerScheme(nvconfig::DataFlowMode::kDefault, "inner").Value();
    if (!wrappers.empty()) desc.wrappers = Entries(wrappers);
    return desc;
  }

  std::shared_ptr<MadeLog> log_ = std::make_shared<MadeLog>();
  HandlersFactoryImpl factory_{NodeFactoryCreate(1), StandInCreators(log_)};
};

TEST_F(WrappedCreation, ChainsFollowTheEntries) {
  struct Case {
    const char* what;
    bool subcontainer;
    std::vector<std::string> entries;
    // A wrapped item shows only the calls for its wrappers: the first wrapper is handed the item
    // itself, so "av_decoder" appears only when there are no entries. For the sub-container,
    // active_handler is listed first but made last, which puts it outermost.
    std::vector<std::string> made;  // creator calls in order
    bool empty;                     // a value holding an empty pointer
  };
  const std::vector<Case> cases = {
      {"rate control and an unknown type", false, {"rate_control", "no_such_wrapper"}, {"rate_control"}, false},
      {"entry named by wrapper_type", false, {"pace=rate_control"}, {"rate_control"}, false},
      {"no entries", false, {}, {"av_decoder"}, false},
      {"sub-container with entries", true, {"active_handler", "rate_control"}, {"rate_control", "active_handler"}, false},
      {"sub-container without entries", true, {}, {"free_container"}, false},
      {"only unknown types", false, {"no_such_wrapper"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture and so one log; without this the calls of earlier cases would be
    // counted again.
    log_->calls.clear();
    const auto desc = c.subcontainer ? SubcontainerItem(c.entries) : DecoderItem(c.entries);
    auto made = factory_.Create(desc, {}, nullptr, nullptr);
    // The kind alone does not prove that a handler was made: with only unknown wrapper types the
    // result is still a value, but its pointer is empty. The check on c.empty below tells the two
    // apart.
    ASSERT_EQ(made.KindGet(), HandlerResult::Kind::kValue);
    EXPECT_EQ(Kinds(*log_), c.made);
    EXPECT_EQ(made.Value() == nullptr, c.empty);
    // The item's own wrapper list is left as it was.
    std::vector<std::string> types;
    // For a spec without "=", find gives npos, and npos + 1 wraps to 0, so the whole spec is kept.
    // For "pace=rate_control" it gives 4, and the text from 5 on is "rate_control".
    for (const auto& entry : c.entries) types.push_back(entry.substr(entry.find('=') + 1));
    if (!c.entries.empty()) {
      EXPECT_EQ(EntryTypes(desc.wrappers), types);
    }
  }
}

// The first entry becomes the innermost wrapper and the last one the outermost, so the test walks
// from the returned handler inwards. The second entry is named times_corrector but typed
// active_handler, which shows that wrapper_type wins over the name.
TEST_F(WrappedCreation, FirstWrapperGetsTheBareItemAndLaterOnesTheWrapper) {
  const auto desc = SubcontainerItem({"rate_control", "times_corrector=active_handler"});
  auto made = factory_.Create(desc, {}, nullptr, nullptr);
  ASSERT_TRUE(made);
  const auto outer = std::static_pointer_cast<MadeWrapper>(made.Value());
  EXPECT_EQ(outer->type, "active_handler");
  const auto inner = std::static_pointer_cast<MadeWrapper>(outer->Wrapped());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->type, "rate_control");
  const auto* item = std::get_if<IContainerScheme::ItemDesc>(&inner->target);
  ASSERT_NE(item, nullptr);
  // The item passed on has no wrapper list any more; otherwise making it through the factory again
  // would start the same chain over. Its handler is still the sub-container's scheme.
  EXPECT_EQ(item->wrappers, nullptr);
  EXPECT_TRUE(std::holds_alternative<IContainerScheme::SPtr>(item->handler));
  // The entry is the configuration when the type has none registered.
  EXPECT_EQ(inner->config->NameGet(), "rate_control");
}

// The chain is built as multistream (a) inside av_converter (b) inside recreation (c). An event
// raised by a has to reach b, c and then the caller's receiver, if there is one.
TEST_F(WrappedCreation, EventsTravelOutwardAlongTheChain) {
  const auto desc = DecoderItem({"multistream", "av_converter", "recreation"});
  for (const bool withReceiver : {true, false}) {
    SCOPED_TRACE(withReceiver ? "caller's receiver" : "no events data");
    auto receiver = std::make_shared<Receiver>();
    // The second pass gives no store at all: the wrappers must still be wired to each other, even
    // with nobody listening outside.
    std::shared_ptr<IData> events = withReceiver ? CreateNotificationData(receiver) : nullptr;
    auto made = factory_.Create(desc, {}, events, nullptr);
    ASSERT_TRUE(made);
    const auto c = std::static_pointer_cast<MadeWrapper>(made.Value());
    const auto b = std::static_pointer_cast<MadeWrapper>(c->Wrapped());
    const auto a = std::static_pointer_cast<MadeWrapper>(b->Wrapped());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->type, "multistream");
    // Each wrapper has a store of its own.
    EXPECT_NE(a->events, events);
    // Separate stores let every wrapper have its own next target; with a shared one, setting the
    // target for one would redirect the other.
    EXPECT_NE(a->events, b->events);
    a->Raise(MediaEvent::kEOFReached);
    EXPECT_EQ(b->received, 1);
    EXPECT_EQ(c->received, 1);
    EXPECT_EQ(receiver->calls, withReceiver ? 1 : 0);
    if (withReceiver) {
      // Relaying keeps the original source: the receiver sees the innermost wrapper that raised
      // the event, not the outermost one that passed it on.
      EXPECT_EQ(receiver->lastSource, std::static_pointer_cast<IMediaHandler>(a));
    }
    // The caller's store is not changed.
    if (events) {
      EXPECT_EQ(events->Count(InterfaceId<IMediaNotification>), 1u);
    }
  }
}

TEST_F(WrappedCreation, CreateAndInit) {
  // Creation succeeds here and only Init fails, so the errors checked below come from the Init
  // step and not from making the handler.
  const auto failing = [](const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>&, std::string_view name,
                          std::shared_ptr<const IData>, std::shared_ptr<INode>) -> HandlerResult {
    auto handler = std::make_shared<MadeHandler>(specs, std::string(name));
    handler->initError = make_error_code(NvError::OpenFailed);
    return std::shared_ptr<IMediaHandler>(handler);
  };
  ASSERT_EQ(factory_.HandlerRegister({HandlerCategory::kDecoder, "failing", "", 0, 0, "", failing, {}, {}}),
            make_error_code(NvError::Ok));
  IContainerScheme::ItemDesc failingItem;
  failingItem.handler = std::string("failing");

  struct Line {
    uint32_t level;
    std::string text;
  };
  // Static, so that the trace lambda can reach it without a capture. It outlives the test body,
  // hence the clear before use.
  static std::vector<Line> lines;
  lines.clear();
  auto& logger = LoggerLibrary::Instance();
  const std::pair<LoggerLibrary::IsFitEntry, LoggerLibrary::TraceEntry> saved{logger.isFit, logger.trace};
  logger.isFit = [](uint32_t) { return true; };
  logger.trace = [](uint32_t level, const char16_t* text, int, const char*, const char*) {
    std::string narrow;
    // Each UTF-16 unit is cut down to one char, which keeps ASCII text such as the expected
    // message intact.
    for (const char16_t* ch = text; *ch; ++ch) narrow.push_back(static_cast<char>(*ch));
    lines.push_back({level, narrow});
  };

  auto inited = factory_.CreateAndInit(DecoderItem({}), {}, nullptr, nullptr);
  ASSERT_TRUE(inited);
  EXPECT_EQ(std::static_pointer_cast<MadeHandler>(inited.Value())->inits, 1);
  // Create answers this item with a value holding an empty pointer; CreateAndInit turns that into
  // an error, as there is nothing to initialize.
  EXPECT_EQ(factory_.CreateAndInit(DecoderItem({"no_such_wrapper"}), {}, nullptr, nullptr).Error(),
            make_error_code(NvError::Unexpected));
  EXPECT_EQ(factory_.CreateAndInit(failingItem, {}, nullptr, nullptr).Error(), make_error_code(NvError::OpenFailed));
  // CreateAndInit hands the Init error back without logging it, so the single line expected at the
  // end can come only from the base form.
  EXPECT_TRUE(lines.empty());
  // The base form puts no wrappers around the handler and logs a failed Init.
  auto base = factory_.CreateAndInitBase_(DecoderItem({"rate_control"}), {}, nullptr, nullptr);
  ASSERT_TRUE(base);
  EXPECT_TRUE(std::dynamic_pointer_cast<MadeHandler>(base.Value()));
  EXPECT_EQ(factory_.CreateAndInitBase_(failingItem, {}, nullptr, nullptr).Error(), make_error_code(NvError::OpenFailed));
  // The entry points go back before the checks on the lines, since a failing ASSERT leaves the
  // test at once.
  logger.isFit = saved.first;
  logger.trace = saved.second;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2u);
  EXPECT_EQ(lines[0].text, "create_res->Init() Failed:" + ErrorText(make_error_code(NvError::OpenFailed)));
}

TEST(EnsureWrappers, RequiredEntriesEndTheList) {
  auto map = NodeFactoryCreate(1, "wrappers");
  // A map cannot hold the ordered list, so a new array node of the same name is returned, with the
  // required entry in it.
  auto fromMap = EnsureWrappers(map, {{"active_handler", nullptr}});
  EXPECT_NE(fromMap, map);
  EXPECT_EQ(fromMap->NodeKind(), 2);
  EXPECT_EQ(fromMap->NameGet(), "wrappers");
  EXPECT_EQ(EntryTypes(fromMap), std::vector<std::string>{"active_handler"});

  // Two of the three entries are of the required type, one by its name and one by wrapper_type.
  // Both are removed and one is added at the end, leaving rate_control at 0 and active_handler at
  // 1.
  auto list = Entries({"active_handler", "rate_control", "spare=active_handler"});
  auto config = NodeFactoryCreate(1);
  config->ValueSet(NvKey("threads"), NvValue(2));
  auto ensured = EnsureWrappers(list, {{"active_handler", config}});
  // An array node is changed in place and returned, so a caller that needs its old list must pass
  // a copy.
  EXPECT_EQ(ensured, list);
  EXPECT_EQ(EntryTypes(ensured), (std::vector<std::string>{"rate_control", "active_handler"}));
  // The configuration's values are found directly under the added entry, at index 1.
  NvKeyPath last = NvKeyPath::FromText("[1]::threads");
  EXPECT_EQ(NodeValueGetAtPath(ensured, last).value.ToInt64(0), 2);
}

TEST(NotificationTargets, EntryFunctions) {
  auto receiver = std::make_shared<Receiver>();
  auto fallback = std::make_shared<Receiver>();
  auto events = std::shared_ptr<IData>(DataCreate());
  EXPECT_EQ(NotificationTargetGet(events.get(), 0, fallback), fallback);
  EXPECT_EQ(NotificationTargetSet(events.get(), 0, receiver), 0u);
  EXPECT_EQ(NotificationTargetGet(events.get(), 0, fallback), receiver);
  // Set replaces the entry at the index, appends past the end.
  auto other = std::make_shared<Receiver>();
  EXPECT_EQ(NotificationTargetSet(events.get(), 0, other), 0u);
  EXPECT_EQ(events->Count(InterfaceId<IMediaNotification>), 1u);
  // The store has one entry, so index 5 is past the end: the target is appended, and the returned
  // index is the real one, 1.
  EXPECT_EQ(NotificationTargetSet(events.get(), 5, receiver), 1u);
  // A shared entry counts as well as a weak one.
  events->Set(InterfaceId<IMediaNotification>, std::shared_ptr<IMediaNotification>(receiver), {}, 0);
  EXPECT_EQ(NotificationTargetGet(events.get(), 0, fallback), receiver);
  // An expired entry, no store, or another type give the fallback.
  other.reset();
  // The temporary is the only owner of this receiver. The store keeps it weakly, so it is gone
  // once the statement ends and the entry has expired by the next read.
  NotificationTargetSet(events.get(), 0, std::make_shared<Receiver>());
  EXPECT_EQ(NotificationTargetGet(events.get(), 0, fallback), fallback);
  EXPECT_EQ(NotificationTargetGet(nullptr, 0, fallback), fallback);
  events->Set(InterfaceId<IMediaNotification>, 7, {}, 0);
  EXPECT_EQ(NotificationTargetGet(events.get(), 0, fallback), fallback);
  // With no store there is no index to return, and SIZE_MAX stands for that.
  EXPECT_EQ(NotificationTargetSet(nullptr, 0, receiver), SIZE_MAX);

  // A new store: the source's entries copied, the target set, the source left alone.
  events->Set(InterfaceId<Receiver>, 1, {}, IData::kAppend);
  // Entry 0 of the source is the number 7 at this point. Only the copy gets the receiver there, so
  // reading the source still finds no target and gives the default null fallback.
  auto with = DataWithNotificationTarget(events.get(), 0, receiver);
  EXPECT_NE(with, events);
  EXPECT_EQ(NotificationTargetGet(with.get(), 0), receiver);
  EXPECT_EQ(with->Count(InterfaceId<Receiver>), 1u);
  EXPECT_EQ(NotificationTargetGet(events.get(), 0), nullptr);
  EXPECT_EQ(NotificationTargetGet(DataWithNotificationTarget(nullptr, 0, receiver).get(), 0), receiver);
}

// Text that cannot be parsed gives JsonParseFailed, while a scheme gives a container handler whose
// items come from container_items.
TEST(HandlerFromJson, TextAndSchemes) {
  EXPECT_EQ(HandlerCreateFromJson("not json {", nullptr).Error(), make_error_code(NvError::JsonParseFailed));

  // A scheme makes the container of its type (a free one without a type), named and filled from it.
  auto made = HandlerCreateFromJson(R"({"name":"show","container_items":[{"handler_type":"av_decoder","name":"dec"}]})", nullptr);
  ASSERT_TRUE(made);
  const auto container = QueryPtr<IActiveContainer>(made.Value());
  ASSERT_TRUE(container);
  EXPECT_EQ(container->NameGet(), "show");
  EXPECT_EQ(container->FlowModeGet(), nvconfig::DataFlowMode::kFree);
  ASSERT_EQ(container->ItemsGet().size(), 1u);
  EXPECT_EQ(container->ItemsGet()[0]->name, "dec");
}

}  // namespace
}  // namespace nvkit::testing

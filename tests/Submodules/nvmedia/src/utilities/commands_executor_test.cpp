// The commands executor: tables, target lookup by prefix, the container's targets and the answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "NvHandlerStub.h"
#include "src/utilities/commands_executor.h"

namespace nvkit::testing {
namespace {

using Command = ICommandsExecutor::Command;
using CommandRes = ICommandsExecutor::CommandRes;

// Both overloads reduce to the plain number, so an NvError constant and a returned std::error_code
// can stand on the two sides of EXPECT_EQ. The category is not compared here; the tests that care
// about it read it from the answer's node or text.
int Code(const std::error_code& e) { return e.value(); }
int Code(NvError e) { return static_cast<int>(e); }

// The last two members of the description stay empty; the tests here look at the name and the
// description only.
ICommandsExecutor::CommandDesc Desc(std::string name, std::string description = {}) {
  return {std::move(name), std::move(description), {}, {}};
}

// The null in the middle leaves the command without a body, so what a test sees depends on name
// and path alone. "::" in the text separates the keys of the path, and "" gives the empty path.
Command Cmd(std::string name, const char* path) { return {std::move(name), nullptr, NvKeyPath::FromText(path)}; }

// A resolver that answers its own tag and the working path it was given.
ICommandsExecutor::Resolver Tagged(std::string tag) {
  // The path is read when the resolver runs, and by then the executor has taken the target's own
  // prefix off it: for a target at "main::dec" and the command path "main::dec::x" the result is
  // "main::dec|x". The tag tells which target was picked, the part after "|" what was left over.
  return [tag](Command& command) -> nvbase::NvResult<std::any> {
    return std::any(tag + "|" + command.path.ToString());
  };
}

// A body that answers the target text.
CommandRes Echo(const std::any& target, const Command&) {
  // The cast is by value and throws std::bad_any_cast when the target is not a std::string, so
  // this body belongs with resolvers such as Tagged() that answer a string.
  return CommandResSuccess({{NvKeyPath::FromText("target"), NvValue::FromString(std::any_cast<std::string>(target))}});
}

// Folds both outcomes into one string, so that a table of cases can hold successes and failures
// alike: the target's text when there is a node, the error's text in angle brackets when there is
// none.
std::string Answer(const CommandRes& res) {
  return res.node ? std::string(res.node->ValueGetConst(NvKey("target")).value.StringView()) : "<" + ErrorText(res.error) + ">";
}

// The group id that ties a command to the targets it may run on. RegistrationTables expects the
// groups in ascending order with this one after 3 and 9, so a smaller value here would break its
// lists.
constexpr uint64_t kIid = 77;

// The target is the registered path just before the first one that sorts after the command's
// path, when it is a prefix of it: "main::enc" sorts after "main::dec", which is no prefix of it, so
// "main" further back is not tried.
TEST(CommandsExecutor, TargetsByTheOneCandidateBeforeThePath) {
  auto executor = CommandsExecutorCreate(false);
  ASSERT_TRUE(executor->CommandRegister(false, Desc("echo"), kIid, &Echo));
  // Each target is tagged with its own path, so the answer shows which of the two was chosen.
  for (const char* path : {"main", "main::dec"})
    ASSERT_TRUE(executor->TargetRegister(false, kIid, Tagged(path), NvKeyPath::FromText(path)));
  struct Case {
    const char* path;
    std::string expected;
  };
  // "main::a" sorts before "main::dec", so its candidate is "main" and "a" is left over. "other"
  // sorts after both; its candidate is "main::dec", no prefix of it. The empty path sorts before
  // both and has no candidate at all. An exact match, as with "main::dec", leaves an empty rest.
  for (const Case& c : {Case{"main::dec::x", "main::dec|x"}, Case{"main::dec", "main::dec|"}, Case{"main::a", "main|a"},
                        Case{"main::enc", "<nvkit_error:-946(CommandTargetNotFound)>"}, Case{"main", "main|"},
                        Case{"other", "<nvkit_error:-946(CommandTargetNotFound)>"},
                        Case{"", "<nvkit_error:-946(CommandTargetNotFound)>"}}) {
    EXPECT_EQ(c.expected, Answer(executor->CommandExecute(Cmd("echo", c.path)))) << c.path;
  }
  // "main" is a registered target, so the failure can come from the name alone. Such an answer
  // carries an error code but no node.
  const auto missing = executor->CommandExecute(Cmd("nothing", "main"));
  EXPECT_EQ(Code(NvError::CommandNotFound), Code(missing.error));
  EXPECT_EQ(nullptr, missing.node);

  // The only target under the empty path serves every path.
  auto single = CommandsExecutorCreate(false);
  ASSERT_TRUE(single->CommandRegister(false, Desc("echo"), kIid, &Echo));
  // The empty path sorts first and is a prefix of any path, so nothing is taken off: the resolver
  // sees "a::b" whole.
  ASSERT_TRUE(single->TargetRegister(false, kIid, Tagged("root"), {}));
  EXPECT_EQ("root|a::b", Answer(single->CommandExecute(Cmd("echo", "a::b"))));
  EXPECT_EQ("root|", Answer(single->CommandExecute(Cmd("echo", ""))));
}

TEST(CommandsExecutor, RegistrationTables) {
  auto executor = CommandsExecutorCreate(false);
  ASSERT_TRUE(executor->CommandRegister(false, Desc("b", "first"), kIid, &Echo));
  auto other = [](const std::any&, const Command&) { return CommandResSuccess(); };
  // Without the replace flag a taken name is refused and the entry stays as it was: the
  // replacement below still gets kIid back as the former group, not 5.
  EXPECT_EQ(Code(NvError::AlreadyExists), Code(executor->CommandRegister(false, Desc("b", "second"), 5, other).Error()));
  // An empty name and an empty body are refused with codes of their own, and neither leaves an
  // entry behind, as the count of two further down shows.
  EXPECT_EQ(Code(NvError::CommandNameMissed), Code(executor->CommandRegister(false, Desc(""), 5, other).Error()));
  EXPECT_EQ(Code(NvError::InvalidArgument), Code(executor->CommandRegister(false, Desc("x"), 5, {}).Error()));
  ASSERT_TRUE(executor->CommandRegister(false, Desc("a", "other group"), 9, other));
  // Replacing answers the former group id and the former body, and the command moves to the new
  // group: from here on "b" belongs to 5.
  auto replaced = executor->CommandRegister(true, Desc("b", "second"), 5, other);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(kIid, replaced.Value().first);
  ASSERT_TRUE(replaced.Value().second);
  // The list comes ordered by name, not by registration: "a" was registered after "b" and still
  // stands first.
  const auto descs = executor->CommandsGet();
  ASSERT_EQ(2u, descs.size());
  EXPECT_EQ("a", descs[0].name);
  EXPECT_EQ("second", descs[1].description);
  // With a group id only that group's commands are listed; here that is "a".
  EXPECT_EQ(1u, executor->CommandsGet(9).size());
  // Groups come with new names only: kIid from the first registration, 9, not 5.
  EXPECT_EQ((std::vector<uint64_t>{9, kIid}), executor->TargetTypesGet());

  // With the replace flag an empty resolver means removal, and there is nothing at "p" to remove.
  // The failed call still leaves group 3 in the table, which the next check relies on.
  EXPECT_EQ(Code(NvError::NotFound), Code(executor->TargetRegister(true, 3, {}, NvKeyPath::FromText("p")).Error()));
  EXPECT_EQ((std::vector<uint64_t>{3, 9, kIid}), executor->TargetTypesGet());
  ASSERT_TRUE(executor->TargetRegister(false, 5, Tagged("one"), NvKeyPath::FromText("p")));
  EXPECT_EQ(Code(NvError::AlreadyExists), Code(executor->TargetRegister(false, 5, Tagged("two"), NvKeyPath::FromText("p")).Error()));
  // The value answered is the resolver that was replaced, so it is not empty.
  auto swapped = executor->TargetRegister(true, 5, Tagged("two"), NvKeyPath::FromText("p"));
  ASSERT_TRUE(swapped && swapped.Value());
  ASSERT_TRUE(executor->TargetRegister(false, 5, Tagged("q"), NvKeyPath::FromText("p::q")));
  // The id is that of the command's group, the list that group's targets: "p" and "p::q" for "b".
  // An unknown name gives 0.
  EXPECT_EQ(5u, executor->CommandTargetsGet("b").first);
  EXPECT_EQ(2u, executor->CommandTargetsGet("b").second.size());
  EXPECT_EQ(0u, executor->CommandTargetsGet("none").first);
  // The same form of call as the one that failed for group 3, but now "p" exists: the removed
  // resolver is answered and "p::q" stays.
  auto removed = executor->TargetRegister(true, 5, {}, NvKeyPath::FromText("p"));
  ASSERT_TRUE(removed && removed.Value());
  EXPECT_EQ(1u, executor->CommandTargetsGet("b").second.size());

  // A command whose group has no target yet.
  auto fresh = CommandsExecutorCreate(false);
  // Registering the command also creates its group, though without targets, so the lookup gets as
  // far as searching the group and answers CommandTargetNotFound. Clearing the targets drops the
  // group itself, and the same command then answers CommandNoExecutors.
  ASSERT_TRUE(fresh->CommandRegister(false, Desc("c"), 4, other));
  EXPECT_EQ(Code(NvError::CommandTargetNotFound), Code(fresh->CommandExecute(Cmd("c", "")).error));
  fresh->ExecutorClear(false, true);
  EXPECT_EQ(Code(NvError::CommandNoExecutors), Code(fresh->CommandExecute(Cmd("c", "")).error));
}

TEST(CommandsExecutor, ClearAndClone) {
  auto executor = CommandsExecutorCreate(false);
  ASSERT_TRUE(executor->CommandRegister(false, Desc("echo"), kIid, &Echo));
  ASSERT_TRUE(executor->TargetRegister(false, kIid, Tagged("t"), {}));
  // The flags choose commands and targets, in that order, as they do for ExecutorClear(). Both
  // copies must be made before the clears below, since they are there to show that a clone has
  // tables of its own.
  auto clone = executor->ExecutorClone(true, true);
  auto commandsOnly = executor->ExecutorClone(true, false);
  // The pair counts what was removed, commands first. One command goes and the target side stays,
  // which is why the second clear answers 0 and 1.
  EXPECT_EQ((std::pair<uint64_t, uint64_t>{1, 0}), executor->ExecutorClear(true, false));
  EXPECT_EQ(Code(NvError::CommandNotFound), Code(executor->CommandExecute(Cmd("echo", "")).error));
  EXPECT_EQ(1u, executor->TargetTypesGet().size());
  EXPECT_EQ("t|", Answer(clone->CommandExecute(Cmd("echo", ""))));
  // A clone without targets has no groups either, although registering the same command afresh
  // would have created one.
  EXPECT_TRUE(commandsOnly->TargetTypesGet().empty());
  EXPECT_EQ((std::pair<uint64_t, uint64_t>{0, 1}), executor->ExecutorClear(true, true));
  EXPECT_EQ("t|", Answer(clone->CommandExecute(Cmd("echo", ""))));
}

// A target that, when let go, asks the executor that held it for its commands.
struct CallsBackWhenGone {
  // Weak, because the executor's entries own this object: a strong pointer would close a cycle and
  // neither would ever be freed.
  std::weak_ptr<ICommandsExecutor> executor;
  std::shared_ptr<std::atomic<size_t>> seen;
  ~CallsBackWhenGone() {
    // The call needs the executor's lock, so it can return only if the thread that is destroying
    // this object does not hold that lock.
    if (auto held = executor.lock()) seen->store(held->CommandsGet().size() + 1);
  }
};

// Clearing destroys the bodies and resolvers outside the executor's lock, so that one whose
// destructor calls back into the executor neither deadlocks nor fails.
TEST(CommandsExecutor, ClearedEntriesMayCallBackWhenTheyGo) {
  // The two rounds differ in which kind of entry lets the target go last. Clearing the targets
  // first leaves the command's body as the last owner; clearing the commands first leaves the
  // resolver.
  for (const auto& [commands, targets] : {std::pair{false, true}, std::pair{true, false}}) {
    SCOPED_TRACE(commands ? "commands" : "targets");
    auto executor = CommandsExecutorCreate(false);
    auto seen = std::make_shared<std::atomic<size_t>>(0);
    auto holder = std::make_shared<CallsBackWhenGone>(CallsBackWhenGone{executor, seen});
    ASSERT_TRUE(executor->CommandRegister(false, Desc("echo"), kIid,
                                          [holder](const std::any& target, const Command& c) { return Echo(target, c); }));
    ASSERT_TRUE(executor->TargetRegister(false, kIid, [holder](Command& c) { return Tagged("t")(c); }, {}));
    // From here on only the body and the resolver own the target. Kept any longer, this pointer
    // would delay the destructor past the clears.
    holder.reset();
    auto cleared = std::make_shared<std::promise<void>>();
    auto done = cleared->get_future();
    // The thread is detached because joining it would hang the whole test on a deadlock. It may
    // therefore outlive this scope, so it captures shared pointers and copies, never references.
    // The flags are copied by name since they are structured bindings, which a lambda could not
    // capture directly before C++20.
    std::thread([executor, cleared, commands = commands, targets = targets] {
      executor->ExecutorClear(commands, targets);
      executor->ExecutorClear(true, true);
      cleared->set_value();
    }).detach();
    // The 20 seconds are an upper bound for the failing case; the wait ends as soon as the promise
    // is set.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the clear deadlocked";
    // The last entry holding the target went with the second clear; the commands were gone then.
    EXPECT_EQ(seen->load(), 1u);
  }
}

TEST(CommandsExecutor, ResolverFailures) {
  auto executor = CommandsExecutorCreate(false);
  ASSERT_TRUE(executor->CommandRegister(false, Desc("echo"), kIid, &Echo));
  // A resolver may succeed and still hand over nothing. An empty std::any and a result returned as
  // {} both become Unexpected, so the body is not run on a missing target.
  ASSERT_TRUE(executor->TargetRegister(false, kIid, [](Command&) -> nvbase::NvResult<std::any> { return std::any(); },
                                       NvKeyPath::FromText("empty")));
  ASSERT_TRUE(executor->TargetRegister(false, kIid, [](Command&) -> nvbase::NvResult<std::any> { return {}; },
                                       NvKeyPath::FromText("nothing")));
  // An error that the resolver reports itself is passed on unchanged.
  ASSERT_TRUE(executor->TargetRegister(false, kIid, [](Command&) -> nvbase::NvResult<std::any> {
    return make_error_code(NvError::Busy);
  }, NvKeyPath::FromText("busy")));
  for (const auto& [path, code] : {std::pair{"empty", NvError::Unexpected}, std::pair{"nothing", NvError::Unexpected},
                                   std::pair{"busy", NvError::Busy}}) {
    const auto res = executor->CommandExecute(Cmd("echo", path));
    EXPECT_EQ(Code(code), Code(res.error)) << path;
    // The failure comes before the body, and it is answered without a node. A typed body that
    // refuses its target does give an error node.
    EXPECT_EQ(nullptr, res.node) << path;
  }
}

TEST(CommandsExecutor, AnswerNodes) {
  // The extra values land beside the error's own entries in one node. The empty reason is left
  // out, so the JSON below has no "reason" key.
  const auto error = CommandResError(make_error_code(NvError::InvalidCast), "", {{NvKeyPath::FromText("k"), NvValue(1)}});
  EXPECT_EQ(Code(NvError::InvalidCast), Code(error.error));
  EXPECT_EQ("error", error.node->NameGet());
  EXPECT_EQ(R"j({"error_category":"nvkit_error","error_code":-986,"error_name":"nvkit_error:-986(InvalidCast)","k":1})j",
            NodeToJson(error.node));
  const auto reasoned = CommandResMake(make_error_code(NvError::Busy), "Open()");
  EXPECT_EQ("Open()", reasoned.node->ValueGetConst(NvKey("reason")).value.StringView());
  // CommandResMake() chooses by the code: with an error it builds the "error" node and keeps the
  // reason, without one it builds the "success" node and drops the reason. The key "[0]" is an
  // index, so the node prints as the array [3].
  const auto success = CommandResMake({}, "ignored", {{NvKeyPath::FromText("[0]"), NvValue(3)}});
  EXPECT_FALSE(success.error);
  EXPECT_EQ("success", success.node->NameGet());
  EXPECT_EQ("[3]", NodeToJson(success.node));
  EXPECT_EQ("{}", NodeToJson(SuccessNodeMake()));
}

// A handler that answers the handler interface, optionally the output interface.
class Handler : public nvkit::testing::HandlerStub, public std::enable_shared_from_this<Handler> {
 public:
  explicit Handler(bool output) : output_(output) {}
  uint64_t UidGet() const override { return 1; }
  std::any Query(uint64_t iid) override {
    // The std::any must hold exactly a shared_ptr to the interface, since std::any_cast does not
    // convert from derived to base; hence the explicit conversion. shared_from_this() requires
    // that a shared_ptr already owns the handler, so these objects are made with std::make_shared.
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(shared_from_this());
    // The output is a member and must not be deleted on its own, so the deleter does nothing. The
    // copy of the owner captured in it keeps the handler alive for as long as someone holds the
    // output.
    if (iid == InterfaceId<IActiveOutput> && output_) return std::shared_ptr<IActiveOutput>(&output, [self = shared_from_this()](IActiveOutput*) {});
    // An empty std::any says that the interface is not offered, which is also the answer for the
    // output interface when output_ is false.
    return {};
  }
  nvkit::testing::ActiveOutputStub output;

 private:
  bool output_;
};

// A container over a scheme whose handlers are looked up by the item's name.
class Container final : public nvkit::testing::HandlerStubOf<nvkit::testing::ActiveOutputStubOf<IActiveContainer>>, public std::enable_shared_from_this<Container> {
 public:
  Container() : scheme_(CreateContainerScheme(nvconfig::DataFlowMode::kFree, "main").Value()) {}
  uint64_t UidGet() const override { return 2; }
  std::any Query(uint64_t iid) override {
    // IActiveOutput is not answered although the class derives from its stub, so the "output"
    // command on the container itself ends in InvalidCast.
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(shared_from_this());
    return {};
  }
  std::shared_ptr<IMediaHandler> HandlerGet(const NvKeyPath& path) override {
    // The empty path means the container itself. This is how "handler" on "main" reaches uid 2
    // once the prefix has been taken off.
    if (path.empty()) return shared_from_this();
    // The whole path is looked up as one text, with no descent into subcontainers. An unknown one
    // gives null, which the commands report as NotFound.
    const auto it = handlers.find(path.ToString());
    return it == handlers.end() ? nullptr : it->second;
  }
  std::shared_ptr<const IMediaHandler> HandlerGet(const NvKeyPath& path) const override {
    // The cast only lets both overloads share one lookup, which changes nothing in the container.
    return const_cast<Container*>(this)->HandlerGet(path);
  }
  std::error_code SchemeLoad(const IContainerScheme::SPtr&) override { return {}; }
  std::vector<std::string> ItemNamesGet() const override { return {}; }
  IActiveInput* ActiveInputGet() override { return nullptr; }
  Aliases AliasesGet() const override { return scheme_->AliasesGet(); }
  std::error_code AliasAdd(const std::string& n, const NvKeyPath& p, const std::string& d) override { return scheme_->AliasAdd(n, p, d); }
  nvbase::NvResult<AliasDesc> AliasRemove(const std::string& n) override { return scheme_->AliasRemove(n); }
  nvbase::NvResult<AliasDesc> AliasGet(const std::string& n) const override { return scheme_->AliasGet(n); }
  nvconfig::DataFlowMode FlowModeGet() const override { return scheme_->FlowModeGet(); }
  const std::string& NameGet() const override { return scheme_->NameGet(); }
  nvbase::NvResult<ItemRes> ItemInsert(const ItemDesc& d, std::optional<nvconfig::DataFlowMode> m, LinkNodes l,
                                       const NvKey& p) override {
    return scheme_->ItemInsert(d, m, std::move(l), p);
  }
  nvbase::NvResult<ItemRes> ItemUpdate(const NvKey& k, const ItemDesc& d) override { return scheme_->ItemUpdate(k, d); }
  std::vector<ItemPropsPtr> ItemsGet() const override { return scheme_->ItemsGet(); }
  ItemWithPos ItemGet(NvKeyPath p) const override { return scheme_->ItemGet(std::move(p)); }
  std::shared_ptr<ItemProps> ItemRemove(NvKeyPath p) override { return scheme_->ItemRemove(std::move(p)); }
  std::vector<std::shared_ptr<ItemProps>> ItemsClear() override { return scheme_->ItemsClear(); }
  IContainerScheme::SPtr SubcontainerGet(NvKeyPath p) override {
    // The container answers itself for the empty path rather than the inner scheme, so that
    // callers keep going through this object.
    if (p.empty()) return shared_from_this();
    return scheme_->SubcontainerGet(std::move(p));
  }
  std::shared_ptr<ILinksScheme> LinksSchemeGet(NvKeyPath p) override { return scheme_->LinksSchemeGet(std::move(p)); }
  std::shared_ptr<const ILinksScheme> LinksSchemeGet(NvKeyPath p) const override {
    // In a const method scheme_ still points to a non-const scheme, so std::as_const is what
    // selects the const overload.
    return std::as_const(*scheme_).LinksSchemeGet(std::move(p));
  }
  // Filled by the fixture, and independent of the scheme's items: "plain" and "out" have handlers
  // but no item, while "a" has an item but no handler.
  std::map<std::string, std::shared_ptr<IMediaHandler>> handlers;

 private:
  IContainerScheme::SPtr scheme_;
};

// Typed bodies that answer what they reached.
class ContainerTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds the tree a > b > c, each level inserted through the subcontainer of the one before.
    // One description is reused, so handler and name must be set anew before each insertion.
    auto dec = IContainerScheme::ItemDesc{};
    dec.handler = std::string("serial_container");
    dec.name = "a";
    ASSERT_TRUE(container_->ItemInsert(dec, {}, {}, {}));
    auto b = container_->SubcontainerGet(NvKeyPath{NvKey("a")});
    dec.handler = std::string("free_container");
    dec.name = "b";
    ASSERT_TRUE(b->ItemInsert(dec, {}, {}, {}));
    dec.handler = std::string("av_decoder");
    dec.name = "c";
    // The one link given to "c" is what the "links" command counts on "main::a::b::c".
    ASSERT_TRUE(b->SubcontainerGet(NvKeyPath{NvKey("b")})->ItemInsert(dec, {}, {LinkNodeMake("container_source", {})}, {}));
    container_->handlers["plain"] = std::make_shared<Handler>(false);
    container_->handlers["out"] = std::make_shared<Handler>(true);

    // One call registers four targets under "main", one for each interface that the commands below
    // work on.
    ASSERT_EQ(4u, ContainerTargetsRegister(executor_, container_, NvKeyPath::FromText("main")).Value());
    // No group id is passed: the interface the body is typed for decides which targets the command
    // can reach.
    ASSERT_TRUE(TypedCommandRegister(executor_, false, Desc("links"), TypedBody<ILinksScheme>([](ILinksScheme* links, const Command&) {
      return CommandResSuccess({{NvKeyPath::FromText("count"), NvValue(links->LinksCount())}});
    })));
    ASSERT_TRUE(TypedCommandRegister(executor_, false, Desc("scheme"), TypedBody<IContainerScheme>([](IContainerScheme* s, const Command& c) {
      return CommandResSuccess({{NvKeyPath::FromText("name"), NvValue::FromString(s->NameGet())},
                                {NvKeyPath::FromText("path"), NvValue::FromString(c.path.ToString())}});
    })));
    ASSERT_TRUE(TypedCommandRegister(executor_, false, Desc("handler"), TypedBody<IMediaHandler>([](IMediaHandler* h, const Command&) {
      return CommandResSuccess({{NvKeyPath::FromText("uid"), NvValue(h->UidGet())}});
    })));
    ASSERT_TRUE(TypedCommandRegister(executor_, false, Desc("output"), TypedBody<IActiveOutput>([](IActiveOutput*, const Command&) {
      return CommandResSuccess();
    })));
  }
  std::shared_ptr<Container> container_ = std::make_shared<Container>();
  ICommandsExecutor::SPtr executor_ = CommandsExecutorCreate(false);
};

TEST_F(ContainerTargets, EachInterface) {
  struct Case {
    const char* command;
    const char* path;
    NvError error;
    std::string node;  // the answer's JSON, empty for none
  };
  // A links target needs a rest of the path, so "main" alone is refused, and an unknown step at
  // any depth is CommandPathNotFound. The scheme target accepts any rest and hands it to the body,
  // so "any::path" need not exist. For handlers a failed lookup is NotFound, while one that exists
  // but lacks the output interface is InvalidCast.
  const Case cases[] = {
      {"links", "main", NvError::CommandPathRequired, ""},
      {"links", "main::a::b::c", NvError::Ok, R"({"count":1})"},
      {"links", "main::a::x::c", NvError::CommandPathNotFound, ""},
      {"links", "main::a::b::nobody", NvError::CommandPathNotFound, ""},
      {"links", "main::container_sink", NvError::Ok, R"({"count":0})"},
      {"scheme", "main::any::path", NvError::Ok, R"({"name":"main","path":"any::path"})"},
      {"handler", "main", NvError::Ok, R"({"uid":2})"},
      {"handler", "main::plain", NvError::Ok, R"({"uid":1})"},
      {"handler", "main::nobody", NvError::NotFound, ""},
      {"output", "main::out", NvError::Ok, "{}"},
      {"output", "main::plain", NvError::InvalidCast, ""},
      {"output", "main", NvError::InvalidCast, ""},
      {"output", "main::nobody", NvError::NotFound, ""},
  };
  for (const Case& c : cases) {
    const auto res = executor_->CommandExecute(Cmd(c.command, c.path));
    EXPECT_EQ(Code(c.error), Code(res.error)) << c.command << " " << c.path;
    EXPECT_EQ(c.node, res.node ? NodeToJson(res.node) : "") << c.command << " " << c.path;
  }
  // The targets of SetUp() are still registered, so a second registration under the same path is
  // refused rather than replacing them.
  EXPECT_EQ(Code(NvError::AlreadyExists), Code(ContainerTargetsRegister(executor_, container_, NvKeyPath::FromText("main")).Error()));
  EXPECT_EQ(Code(NvError::NullPointer), Code(ContainerTargetsRegister(nullptr, container_, {}).Error()));
  EXPECT_EQ(Code(NvError::NullPointer), Code(ContainerTargetsRegister(executor_, nullptr, {}).Error()));
  EXPECT_EQ(Code(NvError::NullPointer), Code(HandlerTargetRegister(executor_, nullptr, {}).Error()));
  EXPECT_EQ(Code(NvError::NullPointer), Code(ContainerSchemeTargetRegister(nullptr, container_, {}).Error()));
  executor_->ExecutorClear(false, true);  // the resolvers let the container go
}

TEST_F(ContainerTargets, TypedBodyThroughAnExpiredWeakPointer) {
  auto handler = std::make_shared<Handler>(false);
  std::weak_ptr<IMediaHandler> weak = handler;
  // The resolver hands over the weak pointer itself, and the typed body has to lock it. The same
  // command thus succeeds while the handler lives and fails after the reset, with no change to the
  // tables.
  ASSERT_TRUE(executor_->TargetRegister(false, InterfaceId<IMediaHandler>,
                                        [weak](Command&) -> nvbase::NvResult<std::any> { return std::any(weak); },
                                        NvKeyPath::FromText("weak")));
  EXPECT_EQ(Code(NvError::Ok), Code(executor_->CommandExecute(Cmd("handler", "weak")).error));
  handler.reset();
  const auto res = executor_->CommandExecute(Cmd("handler", "weak"));
  // The resolver succeeded, so it is the body that refuses the target, and the answer has an error
  // node. No reason was given, so that key is absent.
  EXPECT_EQ(Code(NvError::InvalidCast), Code(res.error));
  ASSERT_NE(nullptr, res.node);
  EXPECT_EQ("error", res.node->NameGet());
  EXPECT_EQ("nvkit_error:-986(InvalidCast)", res.node->ValueGetConst(NvKey("error_name")).value.StringView());
  EXPECT_FALSE(res.node->ValueGetConst(NvKey("reason")).value.HasValue());
  // A target of another type is refused the same way.
  ASSERT_TRUE(executor_->TargetRegister(false, InterfaceId<IMediaHandler>,
                                        [](Command&) -> nvbase::NvResult<std::any> { return std::any(5); },
                                        NvKeyPath::FromText("int")));
  EXPECT_EQ(Code(NvError::InvalidCast), Code(executor_->CommandExecute(Cmd("handler", "int")).error));
  // Wrapping an empty function must yield an empty body again; otherwise the registration would
  // accept a command that cannot run.
  EXPECT_EQ(Code(NvError::InvalidArgument),
            Code(TypedCommandRegister(executor_, false, Desc("empty"), TypedBody<IMediaHandler>()).Error()));
  executor_->ExecutorClear(true, true);
}

TEST(CommandsExecutor, CommandsWhileTablesChange) {
  auto executor = CommandsExecutorCreate(false);
  ASSERT_TRUE(executor->CommandRegister(false, Desc("echo"), kIid, &Echo));
  ASSERT_TRUE(executor->TargetRegister(false, kIid, Tagged("t"), {}));
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> runners;
  for (int t = 0; t < 2; ++t)
    runners.emplace_back([&] {
      while (!done.load()) {
        // A command may fall between a clear and the next registration and fail, so errors are
        // tolerated and only successes are counted.
        const auto res = executor->CommandExecute(Cmd("echo", "a"));
        if (!res.error) ++answered;
      }
    });
  for (int i = 0; i < 2000; ++i) {
    // With the replace flag these calls work whether the entry exists or not, which the loop
    // needs: every tenth round, starting with round 0, empties both tables.
    executor->CommandRegister(true, Desc("echo"), kIid, &Echo);
    executor->TargetRegister(true, kIid, Tagged("t"), {});
    if (i % 10 == 0) executor->ExecutorClear(true, true);
  }
  // Both entries must be in place before the wait below, which ends only when some runner gets an
  // answer. The wait in turn comes before done is set, since a runner that starts late would
  // otherwise leave without having run a single command.
  executor->CommandRegister(true, Desc("echo"), kIid, &Echo);
  executor->TargetRegister(true, kIid, Tagged("t"), {});
  while (answered.load() == 0) std::this_thread::yield();
  done = true;
  for (auto& r : runners) r.join();
  // After all the replacing and clearing the tables still give the plain answer: the target under
  // the empty path, with "a" as the rest.
  EXPECT_EQ("t|a", Answer(executor->CommandExecute(Cmd("echo", "a"))));
}

}  // namespace
}  // namespace nvkit::testing

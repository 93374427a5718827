/*
 * Runs named commands on objects found through key paths. A command is stored with an interface id
 * and a body, and for each id there is a group of targets that maps path prefixes to resolvers.
 * Execution looks up the command, its group and the matching target under a shared lock, then
 * calls the resolver and the body on copies after the lock is released. The typed helpers wrap a
 * body so that it receives a ready interface pointer, and the target helpers register resolvers
 * for containers, schemes and handlers. The remaining functions build the result nodes that bodies
 * return.
 */
#include "src/utilities/commands_executor.h"

#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "nvkit/base/NvError.h"
#include "src/utilities/default_commands.h"

namespace nvkit {
namespace impl {
namespace {

using Command = ICommandsExecutor::Command;
using CommandRes = ICommandsExecutor::CommandRes;
using Resolver = ICommandsExecutor::Resolver;
using Registration = ICommandsExecutor::Registration;

// The interface id links a command to its targets: it selects the group whose resolver produces
// the object passed to the body.
struct CommandEntry {
  uint64_t iid = 0;
  ICommandsExecutor::Body body;
  ICommandsExecutor::CommandDesc desc;
};
using Commands = std::map<std::string, CommandEntry>;
using Group = std::map<NvKeyPath, Resolver>;
using Targets = std::map<uint64_t, Group>;

// The one candidate for the path: the registered path just before the first one that sorts after
// it, taken when it is a prefix of the path (an equal path included). A shorter prefix further
// back is not tried.
Group::const_iterator TargetFind(const Group& group, const NvKeyPath& path) {
  auto after = group.upper_bound(path);
  // Every registered path sorts after the wanted one, or there is none, and stepping back from the
  // beginning would be undefined.
  if (after == group.begin()) return group.end();
  const auto candidate = std::prev(after);
  return candidate->first.size() <= path.size() && candidate->first.IsPrefixOf(path) ? candidate : group.end();
}

// Lookup failures carry a null node, unlike CommandResError, which attaches one. Code that reads a
// result must allow for both.
CommandRes Failure(NvError error) { return {make_error_code(error), nullptr}; }

}  // namespace

// One lock guards both maps, and queries return copies, so that callers never hold references into
// them. Resolvers and bodies must not be called under this lock: it is not recursive, and they may
// use the executor themselves.
class CommandsExecutor final : public ICommandsExecutor {
 public:
  CommandsExecutor() = default;
  CommandsExecutor(Commands commands, Targets targets) : commands_(std::move(commands)), targets_(std::move(targets)) {}

  std::vector<uint64_t> TargetTypesGet() const override {
    std::shared_lock lock(lock_);
    std::vector<uint64_t> ids;
    // Groups without any path are listed too, such as the one that registering a new command
    // creates.
    for (const auto& [iid, group] : targets_) ids.push_back(iid);
    return ids;
  }

  std::vector<CommandDesc> CommandsGet(std::optional<uint64_t> iid) const override {
    std::shared_lock lock(lock_);
    std::vector<CommandDesc> descs;
    for (const auto& [name, entry] : commands_)
      if (!iid || entry.iid == *iid) descs.push_back(entry.desc);
    return descs;
  }

  std::pair<uint64_t, std::vector<NvKeyPath>> CommandTargetsGet(const std::string& name) const override {
    std::shared_lock lock(lock_);
    const auto command = commands_.find(name);
    // An unknown name gives id 0 and no paths, while a known command without targets gives its
    // real id and no paths.
    if (command == commands_.end()) return {0, {}};
    std::vector<NvKeyPath> paths;
    if (const auto group = targets_.find(command->second.iid); group != targets_.end())
      for (const auto& [path, resolver] : group->second) paths.push_back(path);
    return {command->second.iid, std::move(paths)};
  }

  CommandRes CommandExecute(const Command& command) override {
    // The resolver gets this copy by mutable reference and the body sees it afterwards, so changes
    // made by the resolver reach the body but not the caller's command.
    Command working{command.name, command.body, {}};
    Body body;
    Resolver resolver;
    {
      std::shared_lock lock(lock_);
      const auto entry = commands_.find(command.name);
      if (entry == commands_.end()) return Failure(NvError::CommandNotFound);
      const auto group = targets_.find(entry->second.iid);
      // A missing group differs from a group without a match. A clone made with commands but no
      // targets fails here, while a freshly registered command without targets fails at the path
      // lookup below.
      if (group == targets_.end()) return Failure(NvError::CommandNoExecutors);
      const auto target = TargetFind(group->second, command.path);
      if (target == group->second.end()) return Failure(NvError::CommandTargetNotFound);
      // The matched prefix is cut off, so resolvers see paths relative to their target. With a
      // target at main, the path main/audio/0 becomes audio/0, and main itself becomes empty.
      working.path = command.path.SubPath(target->first.size());
      // Body and resolver are copied while the lock is held, because another thread may replace or
      // clear the entries once it is released.
      body = entry->second.body;
      resolver = target->second;
    }
    auto resolved = resolver(working);
    // An empty value counts as a failure even when the resolver reports no error; it then becomes
    // Unexpected.
    if (!resolved || !resolved.Value().has_value())
      return {resolved.Error() ? resolved.Error() : make_error_code(NvError::Unexpected), nullptr};
    return body(resolved.Value(), working);
  }

  // Entries are copied, so later registrations in one executor do not show in the other. Objects
  // captured by the resolvers through shared pointers remain shared between both.
  SPtr ExecutorClone(bool commands, bool targets) const override {
    std::shared_lock lock(lock_);
    return std::make_shared<CommandsExecutor>(commands ? commands_ : Commands{}, targets ? targets_ : Targets{});
  }

  nvbase::NvResult<Registration> CommandRegister(bool replace, const CommandDesc& desc, uint64_t iid, Body body) override {
    if (desc.name.empty()) return make_error_code(NvError::CommandNameMissed);
    // A command without a body could only fail when it runs: refused here.
    if (!body) return make_error_code(NvError::InvalidArgument);
    std::unique_lock lock(lock_);
    // Inserts an empty entry or finds the existing one in a single lookup. An existing entry is
    // left untouched, so refusing a replacement below changes nothing.
    auto [it, added] = commands_.try_emplace(desc.name);
    if (added) {
      // Makes sure the group for this id exists, without disturbing targets that were registered
      // before the command.
      targets_.try_emplace(iid);
      it->second = CommandEntry{iid, std::move(body), desc};
      // Id 0 with an empty body tells the caller that nothing was replaced.
      return Registration{0, {}};
    }
    if (!replace) return make_error_code(NvError::AlreadyExists);
    // The old body has to be moved out before the entry is overwritten, so that the caller gets it
    // back and can register it again.
    Registration previous{it->second.iid, std::move(it->second.body)};
    it->second = CommandEntry{iid, std::move(body), desc};
    return previous;
  }

  // Adds, replaces or removes a target, depending on the resolver and on what is at the path. An
  // empty resolver with replace set removes the target, and without a target there it gives
  // NotFound. Success returns the former resolver, which is empty for a new path.
  nvbase::NvResult<Resolver> TargetRegister(bool replace, uint64_t iid, Resolver resolver, const NvKeyPath& path) override {
    std::unique_lock lock(lock_);
    Group& group = targets_[iid];
    const auto it = group.find(path);
    if (it == group.end()) {
      if (!resolver) return make_error_code(NvError::NotFound);
      group.emplace(path, std::move(resolver));
      return Resolver();
    }
    if (!replace) return make_error_code(NvError::AlreadyExists);
    Resolver previous = std::move(it->second);
    if (resolver)
      it->second = std::move(resolver);
    else
      group.erase(it);
    return previous;
  }

  // The entries are destroyed after the lock is let go: a body or resolver may hold an object whose
  // destructor calls back into this executor.
  std::pair<uint64_t, uint64_t> ExecutorClear(bool commands, bool targets) override {
    Commands removedCommands;
    Targets removedTargets;
    {
      std::unique_lock lock(lock_);
      if (commands) removedCommands.swap(commands_);
      if (targets) removedTargets.swap(targets_);
    }
    // The second number counts interface ids, not paths: four groups with three paths each give 4.
    // Parts that were not asked for give 0.
    return {removedCommands.size(), removedTargets.size()};
  }

 private:
  mutable std::shared_mutex lock_;
  Commands commands_;
  Targets targets_;
};

namespace {

template <class I>
nvbase::NvResult<Registration> TypedRegister(const ICommandsExecutor::SPtr& executor, bool replace,
                                             const ICommandsExecutor::CommandDesc& desc, TypedBody<I> body) {
  if (!executor) return make_error_code(NvError::NullPointer);
  // This check cannot be left to CommandRegister: the wrapper below is always callable, so an
  // empty body inside it would go unnoticed there.
  if (!body) return make_error_code(NvError::InvalidArgument);
  auto wrapped = [body = std::move(body)](const std::any& target, const Command& command) -> CommandRes {
    // Held until the body returns, since the body gets just a raw pointer and the resolver may
    // have supplied a weak one.
    std::shared_ptr<I> object;
    if (const auto* strong = std::any_cast<std::shared_ptr<I>>(&target)) object = *strong;
    if (const auto* weak = std::any_cast<std::weak_ptr<I>>(&target)) object = weak->lock();
    if (!object) return CommandResError(make_error_code(NvError::InvalidCast));
    return body(object.get(), command);
  };
  auto res = executor->CommandRegister(replace, desc, InterfaceId<I>, std::move(wrapped));
  if (!res && !res.Error()) return make_error_code(NvError::Unexpected);
  return res;
}

// The object at the path of the working command, queried for I.
template <class I>
Resolver HandlerResolver(std::shared_ptr<IActiveContainer> container) {
  // The container is captured by a strong pointer and so lives at least as long as the registered
  // target or a copy of it.
  return [container = std::move(container)](Command& command) -> nvbase::NvResult<std::any> {
    std::shared_ptr<IMediaHandler> handler =
        command.path.empty() ? std::shared_ptr<IMediaHandler>(container) : container->HandlerGet(command.path);
    if (!handler) return make_error_code(NvError::NotFound);
    auto object = QueryPtr<I>(handler);
    if (!object) return make_error_code(NvError::InvalidCast);
    return std::any(std::move(object));
  };
}

// The links of the item named by the last key, in the sub-container at the keys before it.
Resolver LinksResolver(IContainerScheme::SPtr scheme) {
  return [scheme = std::move(scheme)](Command& command) -> nvbase::NvResult<std::any> {
    if (command.path.empty()) return make_error_code(NvError::CommandPathRequired);
    IContainerScheme::SPtr holder = scheme;
    // With the three keys a/b/c the sub-container is looked up at a/b; with a single key the
    // holder stays the scheme itself.
    if (command.path.size() > 1) holder = scheme->SubcontainerGet(command.path.TakeFrontN(command.path.size() - 1));
    if (!holder) return make_error_code(NvError::CommandPathNotFound);
    auto links = holder->LinksSchemeGet(command.path);
    if (!links) return make_error_code(NvError::CommandPathNotFound);
    return std::any(std::move(links));
  };
}

// Ignores the path, so keys beyond the registered prefix do not change the object; they stay in
// the working command for the body to read.
template <class P>
Resolver Fixed(std::shared_ptr<P> object) {
  return [object = std::move(object)](Command&) -> nvbase::NvResult<std::any> { return std::any(object); };
}

}  // namespace
}  // namespace impl

// Without defaults the executor starts with no commands and no targets. A command can run only
// after a target has been registered for its interface id.
ICommandsExecutor::SPtr CommandsExecutorCreate(bool withDefaults) {
  ICommandsExecutor::SPtr executor = std::make_shared<impl::CommandsExecutor>();
  if (!withDefaults) return executor;
  ContainerSchemeCommandsRegister(executor);
  LinksSchemeCommandsRegister(executor);
  MediaHandlerCommandsRegister(executor);
  ActiveOutputCommandsRegister(executor);
  PlaylistCommandsRegister(executor);
  PlaybackCommandsRegister(executor);
  ConversionCommandsRegister(executor);
  return executor;
}

// This overload and the three after it differ just in the interface of the body, from which the
// template deduces the id to register under. The template is local to this source file, so other
// code reaches it through them.
nvbase::NvResult<ICommandsExecutor::Registration> TypedCommandRegister(const ICommandsExecutor::SPtr& executor, bool replace,
                                                                      const ICommandsExecutor::CommandDesc& desc,
                                                                      TypedBody<ILinksScheme> body) {
  return impl::TypedRegister(executor, replace, desc, std::move(body));
}
nvbase::NvResult<ICommandsExecutor::Registration> TypedCommandRegister(const ICommandsExecutor::SPtr& executor, bool replace,
                                                                      const ICommandsExecutor::CommandDesc& desc,
                                                                      TypedBody<IContainerScheme> body) {
  return impl::TypedRegister(executor, replace, desc, std::move(body));
}
nvbase::NvResult<ICommandsExecutor::Registration> TypedCommandRegister(const ICommandsExecutor::SPtr& executor, bool replace,
                                                                      const ICommandsExecutor::CommandDesc& desc,
                                                                      TypedBody<IMediaHandler> body) {
  return impl::TypedRegister(executor, replace, desc, std::move(body));
}
nvbase::NvResult<ICommandsExecutor::Registration> TypedCommandRegister(const ICommandsExecutor::SPtr& executor, bool replace,
                                                                      const ICommandsExecutor::CommandDesc& desc,
                                                                      TypedBody<IActiveOutput> body) {
  return impl::TypedRegister(executor, replace, desc, std::move(body));
}

nvbase::NvResult<uint64_t> ContainerTargetsRegister(const ICommandsExecutor::SPtr& executor,
                                                    const std::shared_ptr<IActiveContainer>& container,
                                                    const NvKeyPath& prefix) {
  if (!executor || !container) return make_error_code(NvError::NullPointer);
  // Converted before it is stored, because Fixed keeps the pointer type it is given and the typed
  // wrapper looks for exactly a pointer to IContainerScheme.
  const IContainerScheme::SPtr scheme = container;
  const std::pair<uint64_t, ICommandsExecutor::Resolver> targets[] = {
      {InterfaceId<ILinksScheme>, impl::LinksResolver(scheme)},
      {InterfaceId<IContainerScheme>, impl::Fixed(scheme)},
      {InterfaceId<IMediaHandler>, impl::HandlerResolver<IMediaHandler>(container)},
      {InterfaceId<IActiveOutput>, impl::HandlerResolver<IActiveOutput>(container)},
  };
  uint64_t registered = 0;
  for (const auto& [iid, resolver] : targets) {
    // Replacing is off, so a prefix already taken for one of the ids ends the loop with
    // AlreadyExists. Targets registered earlier in the loop stay in place.
    auto res = executor->TargetRegister(false, iid, resolver, prefix);
    if (!res) return res.Error() ? res.ErrorPass<uint64_t>() : make_error_code(NvError::Unexpected);
    ++registered;
  }
  return registered;
}

nvbase::NvResult<ICommandsExecutor::Resolver> ContainerSchemeTargetRegister(const ICommandsExecutor::SPtr& executor,
                                                                            const IContainerScheme::SPtr& scheme,
                                                                            const NvKeyPath& prefix) {
  if (!executor || !scheme) return make_error_code(NvError::NullPointer);
  // As replacing is off, the resolver in a successful result is empty; success has to be read from
  // the result itself.
  return executor->TargetRegister(false, InterfaceId<IContainerScheme>, impl::Fixed(scheme), prefix);
}

// Binds the prefix to this one handler, without the lookup of nested handlers by path that
// container targets perform.
nvbase::NvResult<ICommandsExecutor::Resolver> HandlerTargetRegister(const ICommandsExecutor::SPtr& executor,
                                                                    const std::shared_ptr<IMediaHandler>& handler,
                                                                    const NvKeyPath& prefix) {
  if (!executor || !handler) return make_error_code(NvError::NullPointer);
  return executor->TargetRegister(false, InterfaceId<IMediaHandler>, impl::Fixed(handler), prefix);
}

std::shared_ptr<INode> SuccessNodeMake(CommandValues values) { return NodeFromPathValues(values, "success"); }

// The category is stored next to the number because an error value is unique only within its
// category. The reason is added only if it is not empty.
std::shared_ptr<INode> ErrorNode(const std::error_code& error, const std::string& reason, CommandValues values) {
  auto node = NodeFromPathValues(values, "error");
  node->ValueSet(NvKey("error_name"), NvValue::FromString(ErrorText(error)));
  node->ValueSet(NvKey("error_code"), NvValue(static_cast<int64_t>(error.value())));
  node->ValueSet(NvKey("error_category"), NvValue::FromCString(error.category().name()));
  if (!reason.empty()) node->ValueSet(NvKey("reason"), NvValue::FromString(reason));
  return node;
}

ICommandsExecutor::CommandRes CommandResSuccess(CommandValues values) { return {{}, SuccessNodeMake(std::move(values))}; }

ICommandsExecutor::CommandRes CommandResError(const std::error_code& error, const std::string& reason,
                                              CommandValues values) {
  return {error, ErrorNode(error, reason, std::move(values))};
}

// Chooses by the error code: a default one has the value 0, tests as false and gives the success
// node, and a nonzero value gives the error node. The reason is dropped on success.
ICommandsExecutor::CommandRes CommandResMake(const std::error_code& error, const std::string& reason,
                                             CommandValues values) {
  return error ? CommandResError(error, reason, std::move(values)) : CommandResSuccess(std::move(values));
}

}  // namespace nvkit

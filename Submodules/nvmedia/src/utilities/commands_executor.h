// The commands executor: named commands run on the parts of a live pipeline. A command names its
// body; the body works on one interface; the target resolver registered for that interface under
// the path just before the first registered path that sorts after the command's path produces the
// target when that path is a prefix of the command's, and the body answers with an error code and a
// result node ("success" or "error"). The command table is also the help.
// Other pieces' names: CommandsHelpGet is CommandsGet, Execute is CommandExecute, Clone is
// ExecutorClone, ExecutorRegister is TargetRegister, Clear is ExecutorClear, CommandHelp is
// CommandDesc, ParamHelp is ArgDesc, ErrorDetailsNode and ErrorResultNode are ErrorNode,
// CommandResFromError is CommandResMake.
#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/node/NodePath.h"
#include "src/utilities/media_handler.h"

namespace nvkit {

class ICommandsExecutor {
 public:
  using SPtr = std::shared_ptr<ICommandsExecutor>;

  struct Command {
    std::string name;
    std::shared_ptr<INode> body;
    NvKeyPath path;
  };
  struct CommandRes {
    std::error_code error;
    std::shared_ptr<INode> node;
  };
  struct ArgDesc {
    std::string key;
    NvValue default_value;
    std::string help;
  };
  struct CommandDesc {
    std::string name;
    std::string description;
    std::vector<ArgDesc> args;
    std::vector<ArgDesc> extra_args;
  };
  using Body = std::function<CommandRes(const std::any& target, const Command& command)>;
  using Resolver = std::function<nvbase::NvResult<std::any>(Command& command)>;
  using Registration = std::pair<uint64_t, Body>;

  virtual ~ICommandsExecutor() = default;
  virtual std::vector<uint64_t> TargetTypesGet() const = 0;
  virtual std::vector<CommandDesc> CommandsGet(std::optional<uint64_t> iid = {}) const = 0;
  virtual std::pair<uint64_t, std::vector<NvKeyPath>> CommandTargetsGet(const std::string& name) const = 0;
  virtual CommandRes CommandExecute(const Command& command) = 0;
  virtual SPtr ExecutorClone(bool commands, bool targets) const = 0;
  // The previous registration of the name, or (0, empty body).
  virtual nvbase::NvResult<Registration> CommandRegister(bool replace, const CommandDesc& desc, uint64_t iid, Body body) = 0;
  // The replaced or removed resolver (an empty resolver removes), or an empty one.
  virtual nvbase::NvResult<Resolver> TargetRegister(bool replace, uint64_t iid, Resolver resolver, const NvKeyPath& path) = 0;
  // (commands removed, target groups removed).
  virtual std::pair<uint64_t, uint64_t> ExecutorClear(bool commands, bool targets) = 0;

  CommandRes Execute(const Command& command) { return CommandExecute(command); }
};

using CommandValues = NodePathValues;

// With the default command set (default_commands.h) registered when asked.
ICommandsExecutor::SPtr CommandsExecutorCreate(bool withDefaults);

// A body over interface I (ILinksScheme, IContainerScheme, IMediaHandler, IActiveOutput): the target
// must hold a live shared or weak pointer of exactly I, else the answer is InvalidCast.
template <class I>
using TypedBody = std::function<ICommandsExecutor::CommandRes(I* target, const ICommandsExecutor::Command& command)>;
nvbase::NvResult<ICommandsExecutor::Registration> TypedCommandRegister(const ICommandsExecutor::SPtr& executor, bool replace,
                                                                      const ICommandsExecutor::CommandDesc& desc,
                                                                      TypedBody<ILinksScheme> body);
nvbase::NvResult<ICommandsExecutor::Registration> TypedCommandRegister(const ICommandsExecutor::SPtr& executor, bool replace,
                                                                      const ICommandsExecutor::CommandDesc& desc,
                                                                      TypedBody<IContainerScheme> body);
nvbase::NvResult<ICommandsExecutor::Registration> TypedCommandRegister(const ICommandsExecutor::SPtr& executor, bool replace,
                                                                      const ICommandsExecutor::CommandDesc& desc,
                                                                      TypedBody<IMediaHandler> body);
nvbase::NvResult<ICommandsExecutor::Registration> TypedCommandRegister(const ICommandsExecutor::SPtr& executor, bool replace,
                                                                      const ICommandsExecutor::CommandDesc& desc,
                                                                      TypedBody<IActiveOutput> body);

// The links, scheme, handler and output targets of the container under the prefix; 4 on success.
nvbase::NvResult<uint64_t> ContainerTargetsRegister(const ICommandsExecutor::SPtr& executor,
                                                    const std::shared_ptr<IActiveContainer>& container,
                                                    const NvKeyPath& prefix);
nvbase::NvResult<ICommandsExecutor::Resolver> ContainerSchemeTargetRegister(const ICommandsExecutor::SPtr& executor,
                                                                            const IContainerScheme::SPtr& scheme,
                                                                            const NvKeyPath& prefix);
nvbase::NvResult<ICommandsExecutor::Resolver> HandlerTargetRegister(const ICommandsExecutor::SPtr& executor,
                                                                    const std::shared_ptr<IMediaHandler>& handler,
                                                                    const NvKeyPath& prefix);

// A node named "success" holding the values (an array when the first path starts with an index).
std::shared_ptr<INode> SuccessNodeMake(CommandValues values = {});
// A node named "error" holding the values, then "error_name", "error_code", "error_category" and,
// for a non-empty reason, "reason".
std::shared_ptr<INode> ErrorNode(const std::error_code& error, const std::string& reason = {}, CommandValues values = {});
ICommandsExecutor::CommandRes CommandResSuccess(CommandValues values = {});
ICommandsExecutor::CommandRes CommandResError(const std::error_code& error, const std::string& reason = {},
                                              CommandValues values = {});
// CommandResError for a non-zero error, else CommandResSuccess.
ICommandsExecutor::CommandRes CommandResMake(const std::error_code& error, const std::string& reason = {},
                                             CommandValues values = {});

}  // namespace nvkit

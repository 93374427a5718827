// The default command set: its tables, and the container, link, handler and output commands on
// containers made from JSON schemes of the containers' test handler types.
#include <gtest/gtest.h>

#include <cfloat>
#include <sstream>

#include "../containers/ContainerHandlers.h"
#include "DefaultCommandsTestKit.h"
#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "src/utilities/commands_executor.h"
#include "src/utilities/default_commands.h"

namespace nvkit::testing {
namespace {

using Command = ICommandsExecutor::Command;
using CommandRes = ICommandsExecutor::CommandRes;
using CommandDesc = ICommandsExecutor::CommandDesc;

// "key(default)=help" of each argument, joined by "; ".
std::string ArgsText(const std::vector<ICommandsExecutor::ArgDesc>& args) {
  static const char* const kKinds[] = {"empty", "null", "bool", "int", "uint", "double", "text", "cobj", "obj"};
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty()) text += "; ";
    std::string value = arg.default_value.ToString("");
    text += arg.key + "(" + kKinds[static_cast<int>(arg.default_value.KindGet())] + (value.empty() ? "" : " " + value) +
            ")=" + arg.help;
  }
  return text;
}

std::string DescText(const CommandDesc& desc) {
  return desc.name + " | " + desc.description + " | " + ArgsText(desc.args) + " | " + ArgsText(desc.extra_args);
}

std::vector<std::string> Names(const std::vector<CommandDesc>& descs) {
  std::vector<std::string> names;
  for (const auto& desc : descs) names.push_back(desc.name);
  return names;
}

TEST(DefaultCommands, TablesInNameOrder) {
  const auto executor = CommandsExecutorCreate(true);
  std::ostringstream listed;
  for (const auto& desc : executor->CommandsGet()) listed << DescText(desc) << "\n";
  EXPECT_EQ(
      "background_get | Get background item |  | \n"
      "background_set | Set the background for playlist and return previous background if it was set | "
      "playlist_item(text)=Background media item for set | \n"
      "close | Close media handler |  | \n"
      "conversion_get | Get conversion format of playlist player |  | \n"
      "conversion_set | Set conversion format for playlist player | audio_format(text)=Audio conversion format; "
      "video_format(text)=Video conversion format; conversion_props(text)=Additional conversion props | \n"
      "init | Init media handler |  | open_url(text)=Open URL for media handler; "
      "init_props(null)=Handler init properties node\n"
      "item_get | Get container item specified via 'target_path' |  | \n"
      "item_insert | Insert container item | handler_category(text)=Media handler category; "
      "handler_type(text)=Media handler type | init_props(null)=Handler init properties node; "
      "insert_at(text)=Insert position index; links(null)=Item links node; "
      "target_container_mode(text)=New container mode\n"
      "item_remove | Remove container item specified via 'target_path' |  | \n"
      "items_clear | Remove all items from container or subcontainer specified via 'target_path' |  | \n"
      "items_get | Get all items of container or subcontainer specified via 'target_path' |  | \n"
      "jump_to_item | Jump to item of playlist | uid(text)=Jump to playlist item by UID | \n"
      "jump_to_time | Jump to time of playlist | pos_in_sec(double 0.000000)=Jump to playlist position in seconds | \n"
      "link_add | Add link | link_source(text)=Link source handler name | "
      "update_existed(bool false)=Update existed link; link_details(null)=Link details node\n"
      "link_remove | Remove link | link_source(text)=Link source handler name | \n"
      "links_count | Get links count |  | \n"
      "output_hints_set | Set hints for next MediaGet call (hints specified in command body) |  | \n"
      "output_start | Start media output |  | \n"
      "output_stop | Stop media output |  | flush_data(bool false)=Flush output links data; "
      "wait_for_finish(bool false)=Wait till data processing finished\n"
      "playback_continue | Continue playback of playlist |  | \n"
      "playback_pause | Pause playback of playlist | continue_at_time(double 0.000000)=Time for continue of playback "
      "in seconds by playlist clock (optional) | \n"
      "playback_start | Start playback of playlist | pos_in_sec(double 0.000000)=Start playback from playlist "
      "position in seconds (optional); start_time(double 0.000000)=Start time for playback in seconds by playlist "
      "clock (optional); loop_enabled(bool false)=Enable playlist loop; loop_duration_sec(double 0.000000)=Playlist "
      "loop dutation in seconds (optional, used in case than loop enabled); play_params(empty)=Extra playback "
      "parameters e.g. for transition (optional) | \n"
      "playback_stop | Stop playback of playlist | continue_at_time(double 0.000000)=Time for continue of playback "
      "in seconds by playlist clock (optional) | \n"
      "playlist_item_add | Insert playlist item | playlist_item(text)=Playlist item for insertion; "
      "pos_in_sec(double 0.000000)=Insert position time in seconds(optional) | \n"
      "playlist_item_get | Get playlist item specified via 'uid' | uid(text)=Playlist item UID | \n"
      "playlist_item_remove | Remove playlist item specified via 'uid' | uid(text)=Playlist item UID | \n"
      "playlist_items_get | Get all items of playlist |  | \n"
      "playlist_load | Load playlist | playlist(text)=Playlist to load | \n",
      listed.str());
  EXPECT_EQ(28u, executor->CommandsGet().size());

  EXPECT_EQ((std::vector<std::string>{"link_add", "link_remove", "links_count"}),
            Names(executor->CommandsGet(InterfaceId<ILinksScheme>)));
  EXPECT_EQ((std::vector<std::string>{"item_get", "item_insert", "item_remove", "items_clear", "items_get"}),
            Names(executor->CommandsGet(InterfaceId<IContainerScheme>)));
  EXPECT_EQ((std::vector<std::string>{"output_hints_set", "output_start", "output_stop"}),
            Names(executor->CommandsGet(InterfaceId<IActiveOutput>)));
  EXPECT_EQ(17u, executor->CommandsGet(InterfaceId<IMediaHandler>).size());
  EXPECT_TRUE(CommandsExecutorCreate(false)->CommandsGet().empty());
}

TEST(DefaultCommands, GroupsNeverReplace) {
  const auto executor = CommandsExecutorCreate(false);
  const ICommandsExecutor::Body mine = [](const std::any&, const Command&) {
    return CommandResSuccess({{NvKeyPath::FromText("mine"), NvValue(true)}});
  };
  ASSERT_TRUE(executor->CommandRegister(false, {"close", "my close", {}, {}}, 5, mine));
  const auto group = MediaHandlerCommandsRegister(executor);
  // The group answers its interface's commands: "init" only, "close" staying under interface 5.
  EXPECT_EQ((std::vector<std::string>{"init"}), Names(group));
  EXPECT_EQ("my close", executor->CommandsGet(5).at(0).description);
  EXPECT_EQ(7u, PlaybackCommandsRegister(executor).size());  // "init" and the six playback commands
  EXPECT_TRUE(PlaylistCommandsRegister(nullptr).empty());
}

TEST(DefaultCommands, SecondsToTicks) {
  EXPECT_EQ(std::nullopt, SecondsToTicks(std::nullopt));
  EXPECT_EQ(15000000, SecondsToTicks(1.5));
  EXPECT_EQ(-15000000, SecondsToTicks(-1.5));
  EXPECT_EQ(1, SecondsToTicks(1.99e-7));  // truncated toward zero
  EXPECT_EQ(-1, SecondsToTicks(-1.99e-7));
  EXPECT_EQ(0, SecondsToTicks(0.0));
  EXPECT_EQ(kNoTime, SecondsToTicks(DBL_MIN));
  EXPECT_EQ(kNoTime, SecondsToTicks(1e300));  // beyond the range: no time rather than a wrapped one
}

TEST(DefaultCommands, NodeKeysCopy) {
  const auto source = NodeFromJson(R"({"a":1,"b":{"c":"x"},"n":null})").node;
  const auto copied = NodeKeysCopy(source, {NvKeyPath::FromText("a"), NvKeyPath::FromText("b::c"),
                                            NvKeyPath::FromText("n"), NvKeyPath::FromText("missing")});
  EXPECT_EQ(R"({"a":1,"b":{"c":"x"},"n":null})", NodeToJson(copied));
  const auto target = NodeFromJson(R"({"a":0,"keep":2})").node;
  EXPECT_EQ(target, NodeKeysCopy(source, {NvKeyPath::FromText("a")}, target));
  EXPECT_EQ(R"({"a":1,"keep":2})", NodeToJson(target));
}

// ---- commands on containers ----

struct Step {
  const char* command;
  const char* path;
  const char* body;  // JSON; null for no body
  std::string answer;  // the answer node's JSON
};

class DefaultCommandsOnContainer : public ContainerFixture {
 protected:
  ~DefaultCommandsOnContainer() override { executor_->ExecutorClear(true, true); }

  // A container of the scheme bound to the executor under "main".
  std::shared_ptr<IActiveContainer> Bind(const std::string& json, bool init) {
    auto container = Make(json);
    if (!container) return nullptr;
    if (init) {
      EXPECT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
    }
    executor_->ExecutorClear(false, true);
    EXPECT_TRUE(ContainerTargetsRegister(executor_, container, NvKeyPath::FromText("main")));
    return container;
  }

  CommandRes Run(const char* name, const std::string& path, const char* body) {
    Command command{name, nullptr, NvKeyPath::FromText(path.empty() ? "main" : "main::" + path)};
    if (body) {
      command.body = NodeFromJson(body).node;
      EXPECT_NE(nullptr, command.body) << body;
    }
    return executor_->CommandExecute(command);
  }

  // Runs the steps in order; each answer's code is the one its node reports.
  void RunSteps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      const std::string what = std::string(step.command) + " '" + step.path + "' " + (step.body ? step.body : "(none)");
      const CommandRes res = Run(step.command, step.path, step.body);
      ASSERT_NE(nullptr, res.node) << what << " " << ErrorText(res.error);
      EXPECT_EQ(step.answer, NodeToJson(res.node)) << what;
      const bool failed = res.node->NameGet() == "error";
      EXPECT_EQ(failed ? res.node->ValueGetConst(NvKey("error_code")).value.ToInt64(1) : 0, res.error.value()) << what;
    }
  }

  static std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
  }
  static std::string Running(const IActiveContainer& container) { return Joined(container.ItemNamesGet()); }
  static std::string SchemeItems(const IContainerScheme& scheme) {
    std::vector<std::string> names;
    for (const auto& props : scheme.ItemsGet()) names.push_back(props->name);
    return Joined(names);
  }

  ICommandsExecutor::SPtr executor_ = CommandsExecutorCreate(true);
};

TEST_F(DefaultCommandsOnContainer, ItemInsert) {
  const auto container = Bind(SchemeJson("free_container", Item("src", kCountType) + "," +
                                                               Item("dec", kPassType, LinksFrom({"src"}))),
                              true);
  ASSERT_TRUE(container);
  RunSteps({
      {"output_start", "", nullptr, "{}"},
      {"item_insert", "", R"({"handler_type":"av_decoder","insert_at":1})", R"({"item_idx":1,"item_name":"av_decoder"})"},
      {"item_insert", "", R"({"handler_type":"test_container_pass","name":"ser","target_container_mode":"kSerial"})",
       R"({"item_idx":0,"item_name":"ser"})"},
      {"item_insert", "", R"({"handler_type":"test_container_pass","name":"plain1","target_container_mode":"serial"})",
       R"({"item_idx":4,"item_name":"plain1"})"},
      {"item_insert", "", R"({"handler_type":"test_container_pass","name":"plain2","target_container_mode":"Serial"})",
       R"({"item_idx":5,"item_name":"plain2"})"},
      {"item_insert", "", R"({"handler_type":"test_container_pass","name":"before","insert_at":"dec"})",
       R"({"item_idx":2,"item_name":"before"})"},
      {"item_insert", "", R"({"handler_type":"test_container_pass","name":"nolinks","links":{"link_source":"src"}})",
       R"({"item_idx":7,"item_name":"nolinks"})"},
      {"item_insert", "", nullptr, ErrorJson(-943, "CommandBodyMissed")},
      {"item_insert", "nobody", R"({"handler_type":"test_container_pass"})",
       ErrorJson(-988, "NotFound", "IContainerScheme::SubcontainerGet")},
      {"item_insert", "", R"({"name":"untyped"})", ErrorJson(-999, "WrongFormat", "nvconfig::LoadItemDesc")},
      {"item_insert", "", R"({"handler_type":"test_container_pass","name":"dec"})",
       ErrorJson(-971, "DuplicatedName", "IContainerScheme::ItemInsert")},
      {"items_get", "serial_container", nullptr,
       R"({"container_items":[{"handler_type":"test_container_pass","links":[{"link_details":{},"link_source":"container_source"}],"name":"ser"}],"count":1})"},
      {"item_get", "nolinks", nullptr, R"({"item_desc":{"handler_type":"test_container_pass","links":[],"name":"nolinks"},"item_idx":7})"},
  });
  EXPECT_EQ("src,av_decoder,before,dec,serial_container,plain1,plain2,nolinks", SchemeItems(*container));
  // The sub-container the insert with a mode appended runs, and the item in it.
  EXPECT_EQ(Running(*container), SchemeItems(*container));
  const auto ser = container->HandlerGet(NvKeyPath::FromText("serial_container::ser"));
  ASSERT_TRUE(ser);
  EXPECT_EQ(ser->HandlerStateGet(), State::Running);

  const auto empty = Bind(SchemeJson("free_container", ""), true);
  ASSERT_TRUE(empty);
  RunSteps({{"item_insert", "", R"({"handler_type":"av_decoder","insert_at":1})", R"({"item_idx":0,"item_name":"av_decoder"})"}});
}


// A free container of a free group, a counting source and a pass-through fed by the source.
std::string RunningScheme() {
  return SchemeJson("free_container", R"({"name":"grp","handler_type":"free_container","container_items":[)" +
                                          Item("g1", kPassType, LinksFrom({"container_source"})) + "]}," +
                                          Item("src", kCountType) + "," + Item("dec", kPassType, LinksFrom({"src"})));
}

TEST_F(DefaultCommandsOnContainer, SchemeItemsAndLinks) {
  const auto container = Bind(RunningScheme(), true);
  ASSERT_TRUE(container);
  const std::string dec = R"({"handler_type":"test_container_pass","links":[{"link_details":{},"link_source":"src"}],"name":"dec"})";
  const std::string g1 = R"({"handler_type":"test_container_pass","links":[{"link_details":{},"link_source":"container_source"}],"name":"g1"})";
  RunSteps({
      {"output_start", "", nullptr, "{}"},
      {"item_remove", "", nullptr, ErrorJson(-942, "CommandPathRequired")},
      {"item_get", "", nullptr, ErrorJson(-942, "CommandPathRequired")},
      {"item_get", "dec", nullptr, R"({"item_desc":)" + dec + R"(,"item_idx":2})"},
      {"item_get", "grp::g1", nullptr, R"({"item_desc":)" + g1 + R"(,"item_idx":0})"},
      {"item_get", "nobody", nullptr, ErrorJson(-988, "NotFound", "IContainerScheme::ItemGet")},
      {"items_get", "grp", nullptr, R"({"container_items":[)" + g1 + R"(],"count":1})"},
      {"items_get", "dec", nullptr, ErrorJson(-994, "NullPointer", "nvconfig::StoreHandlers")},
      {"items_get", "nobody", nullptr, ErrorJson(-994, "NullPointer", "nvconfig::StoreHandlers")},
      {"item_remove", "grp::g1", nullptr, R"({"item_desc":)" + g1.substr(0, g1.find(R"(,"links")")) + R"(,"name":"g1"},"item_name":"g1"})"},
      {"item_remove", "grp::g1", nullptr, ErrorJson(-988, "NotFound", "IContainerScheme::ItemRemove")},
      {"items_clear", "nobody", nullptr, ErrorJson(-988, "NotFound", "IContainerScheme::SubcontainerGet")},

      {"link_add", "dec", nullptr, ErrorJson(-943, "CommandBodyMissed")},
      {"link_add", "dec", R"({"link_source":"grp","link_details":{"mark":1}})", "{}"},
      {"link_add", "dec", R"({"link_source":"grp","link_details":{"mark":2},"update_existed":true})",
       R"({"replaced":{"mark":1}})"},
      {"link_add", "dec", R"({"link_source":"grp"})", ErrorJson(-969, "AlreadyExists", "links_scheme->LinkAdd")},
      {"links_count", "dec", nullptr, R"({"count":2})"},
      {"links_count", "dec", R"({"link_source":"src"})", R"({"count":1})"},
      {"links_count", "dec", R"({"link_source":"nobody"})", R"({"count":0})"},
      {"links_count", "dec", R"({"link_source":5})", R"({"count":2})"},  // no text: all of them
      {"link_remove", "dec", nullptr, ErrorJson(-943, "CommandBodyMissed")},
      {"link_remove", "dec", R"({"link_source":"grp"})", R"({"removed":{"mark":2}})"},
      {"link_remove", "dec", R"({"link_source":"grp"})", ErrorJson(-988, "NotFound", "links_scheme->LinkRemove")},
      {"links_count", "dec", nullptr, R"({"count":1})"},
  });
  const std::string all = R"({"container_items":[{"container_items":[],"handler_type":"free_container","name":"grp"},)"
                          R"({"handler_type":"test_container_count","name":"src"},)" + dec + R"(],"count":3})";
  RunSteps({{"items_get", "", nullptr, all}, {"items_clear", "", nullptr, R"({"count":3})"},
            {"items_get", "", nullptr, R"({"container_items":[],"count":0})"}});
  // The running items went with their scheme entries.
  EXPECT_EQ("", Running(*container));
}

TEST_F(DefaultCommandsOnContainer, HandlersAndOutputs) {
  const auto idle = Bind(RunningScheme(), false);
  ASSERT_TRUE(idle);
  // A container never initialised closes, and has no output to start.
  RunSteps({{"output_start", "", nullptr, ErrorJson(-997, "NotInitialized", "active_output->OutputStart")},
            {"close", "", nullptr, "{}"}});

  const auto container = Bind(RunningScheme(), true);
  ASSERT_TRUE(container);
  RunSteps({
      {"output_start", "", nullptr, "{}"},
      {"init", "dec", R"({"open_url":"test://x","init_props":{"mark":3}})", "{}"},
      {"output_hints_set", "dec", R"({"mark":1})", R"({"replaced":{"mark":1}})"},
      {"output_hints_set", "dec", R"({"other":2})", R"({"replaced":{"mark":1,"other":2}})"},
      {"output_hints_set", "dec", nullptr, R"({"replaced":{"mark":1,"other":2}})"},
      {"output_stop", "dec", R"({"flush_data":true,"wait_for_finish":true})", "{}"},
      {"output_stop", "dec", nullptr, "{}"},
      {"output_start", "dec", nullptr, "{}"},
      {"output_start", "dec", nullptr, ErrorJson(-973, "AlreadyStarted", "active_output->OutputStart")},
  });
  const auto dec = container->HandlerGet(NvKeyPath::FromText("dec"));
  ASSERT_TRUE(dec);
  EXPECT_EQ(3u, dec->PropsGet({})->ValueGetConst(NvKey("mark")).value.ToUint64(0, 0));

  // A handler of its own whose Init fails.
  auto failing = HandlersFactoryGet()->CreateByType(kFailInitType, "solo", events_, nullptr);
  ASSERT_TRUE(failing && failing.Value());
  ASSERT_TRUE(HandlerTargetRegister(executor_, failing.Value(), NvKeyPath::FromText("solo")));
  const auto res = executor_->CommandExecute({"init", nullptr, NvKeyPath::FromText("solo")});
  EXPECT_EQ(ErrorJson(-996, "InitializationFailed", "media_handler->Init"), NodeToJson(res.node));
  EXPECT_EQ(make_error_code(NvError::InitializationFailed), res.error);
}

TEST_F(DefaultCommandsOnContainer, PlaylistCommandsOnAPlainHandler) {
  ASSERT_TRUE(Bind(RunningScheme(), true));
  // The part is asked for first, so no body is needed to see it missing.
  const std::pair<const char*, const char*> reasons[] = {
      {"playlist_load", "IPlaylist::PlaylistLoad"},
      {"playlist_item_add", "IPlaylist::PlaylistItemAdd"},
      {"background_set", "IPlaylist::BackgroundSet"},
      {"background_get", "IPlaylist::BackgroundGet"},
      {"playlist_items_get", "IPlaylist::PlaylistLoad"},
      {"playlist_item_get", "IPlaylist::PlaylistLoad"},
      {"playlist_item_remove", "IPlaylist::PlaylistLoad"},
      {"playback_start", "IPlaylistPlayer::PlaybackStart"},
      {"playback_stop", "IPlaylistPlayer::PlaybackStop"},
      {"playback_pause", "IPlaylistPlayer::PlaybackPause"},
      {"playback_continue", "IPlaylistPlayer::PlaybackContinue"},
      {"jump_to_time", "IPlaylistPlayer::JumpToTime"},
      {"jump_to_item", "IPlaylistPlayer::JumpToItem"},
      {"conversion_get", "IFormatConversion::ConversionGet"},
      {"conversion_set", "IFormatConversion::ConversionSet"},
  };
  std::vector<Step> steps;
  for (const auto& [command, reason] : reasons) steps.push_back({command, "dec", nullptr, ErrorJson(-986, "InvalidCast", reason)});
  RunSteps(steps);
}

}  // namespace
}  // namespace nvkit::testing

// The handler factory over stand-in creators: the built-in table, the registration refusals, the
// category and suitability searches with their tie-breaks, and creation by type and of sub-containers.
#include <gtest/gtest.h>

#include "FactoryTestKit.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit::testing {
namespace {

using impl::HandlersFactoryImpl;

// GoogleTest builds a new fixture for each test, so records that one test registers in factory_
// never reach the next. The exception is the process-wide factory, which one test below also
// touches.
class Factory : public ::testing::Test {
 protected:
  // Must stay declared before factory_: members are initialised in declaration order, and
  // StandInCreators copies this shared pointer into the creators while factory_ is being
  // constructed.
  std::shared_ptr<MadeLog> log_ = std::make_shared<MadeLog>();
  // The constructor itself registers the built-in rows, so the tests find a full table without any
  // registration call. The configuration tree is bare, so no record gets a section of its own.
  HandlersFactoryImpl factory_{NodeFactoryCreate(1), StandInCreators(log_)};
};

// An empty url leaves desc.source as it was default-made instead of storing an empty string, so
// the "no url" cases search with an item that has no source set at all.
IContainerScheme::ItemDesc CategoryItem(HandlerCategory category, std::string url = {}) {
  IContainerScheme::ItemDesc desc;
  desc.handler = category;
  if (!url.empty()) desc.source = url;
  return desc;
}

// The item holds a scheme instead of a category or a type name, which makes it a sub-container
// item. schemeName is the scheme's own name and is separate from desc.name, which stays unset
// here.
IContainerScheme::ItemDesc SchemeItem(nvconfig::DataFlowMode mode, std::optional<std::string> schemeName = {}) {
  IContainerScheme::ItemDesc desc;
  desc.handler = CreateContainerScheme(mode, std::move(schemeName)).Value();
  return desc;
}

// Rows are compared by position because the order is part of the behaviour: the searches answer
// indexes and break ties by them. The tests below also use fixed positions (2, 3, 9, 11, 17), so a
// row inserted in the middle shifts them all.
TEST_F(Factory, BuiltInTablesInRegistrationOrder) {
  struct Row {
    const char* type;
    HandlerCategory category;
    uint32_t in, out;
    const char* protocol;
    const char* description;
  };
  const std::vector<Row> rows = {
      {"av_input_device", HandlerCategory::kInputDevice, 0, 0xF0A, "", "AV Input Device"},
      {"av_demultiplexer", HandlerCategory::kDemultiplexer, 0, 0xF0E, "", "AV Demultiplexer"},
      {"av_decoder", HandlerCategory::kDecoder, 0xF06, 0xF0A, "", "AV Decoder"},
      {"av_encoder", HandlerCategory::kEncoder, 0xF06, 0xF0A, "", "AV Encoder"},
      {"av_multiplexer", HandlerCategory::kMultiplexer, 0xF0E, 0, "", "AV Multiplexer"},
      {"av_output_device", HandlerCategory::kOutputDevice, 0xF0A, 0, "", "AV Output Device"},
      {"av_processor", HandlerCategory::kProcessor, 0xF0A, 0xF0A, "", "AV Processor"},
      {"av_converter", HandlerCategory::kProcessor, 0x30A, 0x30A, "", "AV Converter"},
      {"free_container", HandlerCategory::kContainer, 0xF0E, 0xF0E, "", "free_container handler"},
      {"serial_container", HandlerCategory::kContainer, 0xF0E, 0xF0E, "", "serial_container handler"},
      {"parallel_container", HandlerCategory::kContainer, 0xF0E, 0xF0E, "", "parallel_container handler"},
      {"selector_container", HandlerCategory::kContainer, 0xF0E, 0xF0E, "", "selector_container handler"},
      {"sdl_renderer", HandlerCategory::kOutputDevice, 0x10A, 0, "", "SDL Audio Renderer"},
      {"zudo_source", HandlerCategory::kInputDevice, 0, 0x70A, "ts", "ZUDO Source"},
      {"zudo_renderer", HandlerCategory::kOutputDevice, 0x70A, 0, "ts", "ZUDO Renderer"},
      {"media_player", HandlerCategory::kComplexSource, 0, 0x70A, "", "Media Player"},
      {"playlist_player", HandlerCategory::kComplexSource, 0, 0x70A, "", "Playlist Player"},
      {"media_mixer", HandlerCategory::kComplexDest, 0x70A, 0x70A, "", "Media Mixer Handler"},
  };
  const auto handlers = factory_.HandlersGet();
  // Stops the test on a size mismatch, since the loop subscripts handlers up to the size of rows
  // and would read past the end of a shorter list.
  ASSERT_EQ(handlers.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].type);
    EXPECT_EQ(handlers[i].type_name, rows[i].type);
    EXPECT_EQ(handlers[i].category, rows[i].category);
    EXPECT_EQ(handlers[i].input_types, rows[i].in);
    EXPECT_EQ(handlers[i].output_types, rows[i].out);
    EXPECT_EQ(handlers[i].protocol, rows[i].protocol);
    EXPECT_EQ(handlers[i].description, rows[i].description);
    // No built-in row brings an accept callback, so searches among them are settled by category,
    // protocol and position alone. AcceptingRecordWinsOverFallbacks adds a record that has one.
    EXPECT_FALSE(handlers[i].accept);
    EXPECT_EQ(handlers[i].config, nullptr);
  }
  // The name av_converter stands in this table and in the handler table. Both registrations
  // succeed, so a name has to be unique only among its own kind.
  const std::vector<std::pair<std::string, std::string>> wrapperRows = {
      {"active_handler", "Active Handler Wrapper"},
      {"multistream", "Multistream Wrapper"},
      {"av_converter", "AV Converter Wrapper"},
      {"rate_control", "Rate Control Wrapper"},
      {"recreation", "Recreation Wrapper"},
      {"fixed_segment", "Fixed segment Wrapper"},
      {"stream_buffers_out", "Stream buffering support Wrapper"},
      {"times_corrector", "Times (include segments concatenation) correction wrapper"},
  };
  const auto wrappers = factory_.WrappersGet();
  ASSERT_EQ(wrappers.size(), wrapperRows.size());
  for (size_t i = 0; i < wrapperRows.size(); ++i) {
    EXPECT_EQ(wrappers[i].name, wrapperRows[i].first);
    EXPECT_EQ(wrappers[i].description, wrapperRows[i].second);
    EXPECT_EQ(wrappers[i].config, nullptr);
  }
  // A second run adds nothing.
  EXPECT_EQ(impl::RegisterBuiltInHandlers(factory_, nullptr, StandInCreators(log_)), rows.size());
  // Both registration functions answer the full row count again although the names are already
  // taken, so the result is not the number of records newly added.
  EXPECT_EQ(impl::WrapperRegistration(factory_, nullptr, StandInCreators(log_)), wrapperRows.size());
}

// Handler records take their section from below "container" and wrapper records from below
// "wrappers", in both cases by the child that bears the type name.
TEST_F(Factory, ConfigSectionsGiveEachRecordItsChild) {
  auto config = NodeFactoryCreate(1);
  NvKeyPath dec = NvKeyPath::FromText("container::av_decoder");
  NodeAtPathCreate(config, dec, 1, false);
  NvKeyPath rate = NvKeyPath::FromText("wrappers::rate_control");
  NodeAtPathCreate(config, rate, 1, false);
  // Both sections are in the tree before this line, because the constructor is what registers the
  // rows that refer to them.
  HandlersFactoryImpl configured(config, StandInCreators(log_));
  const auto handlers = configured.HandlersGet();
  EXPECT_EQ(handlers[2].config->NameGet(), "av_decoder");
  // Position 3 is av_encoder, which has no section here. A missing section gives null, not an
  // empty node and not the parent "container" node.
  EXPECT_EQ(handlers[3].config, nullptr);
  EXPECT_EQ(configured.WrappersGet()[3].config->NameGet(), "rate_control");
}

TEST_F(Factory, RegistrationRefusals) {
  const auto creator = StandInHandlerCreator(log_, "x");
  struct Case {
    const char* what;
    IMediaHandler::Specs specs;
    NvError expected;
  };
  // Each row breaks a single rule. The first has a valid category and creator but a taken name;
  // the other three avoid taken names, so their refusal can only come from the category, the empty
  // name or the empty creator.
  const std::vector<Case> cases = {
      {"second av_decoder", {HandlerCategory::kDecoder, "av_decoder", "", 0, 0, "other", creator, {}, {}}, NvError::DuplicatedName},
      {"kUnknown", {HandlerCategory::kUnknown, "x", "", 0, 0, "", creator, {}, {}}, NvError::InvalidArgument},
      {"empty name", {HandlerCategory::kDecoder, "", "", 0, 0, "", creator, {}, {}}, NvError::InvalidArgument},
      {"no creator", {HandlerCategory::kDecoder, "x", "", 0, 0, "", {}, {}, {}}, NvError::InvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(factory_.HandlerRegister(c.specs), make_error_code(c.expected));
  }
  const auto handlers = factory_.HandlersGet();
  EXPECT_EQ(handlers.size(), 18u);
  // The refused duplicate carried the description "other". Finding the first text still at
  // position 2 shows that a duplicate neither replaces the old record nor, by the count above, is
  // appended.
  EXPECT_EQ(handlers[2].description, "AV Decoder");

  const auto wrapperCreator = StandInWrapperCreator(log_, "w");
  EXPECT_EQ(factory_.WrapperRegister({"rate_control", wrapperCreator, {}, "other"}), make_error_code(NvError::DuplicatedName));
  EXPECT_EQ(factory_.WrapperRegister({"", wrapperCreator, {}, ""}), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(factory_.WrapperRegister({"w", {}, {}, ""}), make_error_code(NvError::InvalidArgument));
  // The same name was refused one line earlier for want of a creator. That it is accepted now
  // shows that a refusal does not reserve the name.
  EXPECT_EQ(factory_.WrapperRegister({"w", wrapperCreator, {}, ""}), make_error_code(NvError::Ok));
  EXPECT_EQ(factory_.WrappersGet()[3].description, "Rate Control Wrapper");
}

TEST_F(Factory, RowsWithoutTheirClassAreRefused) {
  // Empty creators leave both tables empty: a row that has no creator is left out at registration
  // instead of being listed and failing when a handler is made.
  HandlersFactoryImpl bare(NodeFactoryCreate(1), {});
  EXPECT_TRUE(bare.HandlersGet().empty());
  EXPECT_TRUE(bare.WrappersGet().empty());
  // The registration as it stands: of the handler rows the FFmpeg input, decoder, encoder, output,
  // processor and converter rows, the four containers, the SDL output, the two frame-level bridge
  // rows, the two player rows and the mixer row have their class.
  HandlersFactoryImpl own(NodeFactoryCreate(1));
  std::vector<std::string> names;
  for (const auto& specs : own.HandlersGet()) names.push_back(specs.type_name);
  EXPECT_EQ(names, (std::vector<std::string>{"av_input_device", "av_demultiplexer", "av_decoder", "av_encoder",
                                             "av_multiplexer", "av_output_device", "av_processor", "av_converter",
                                             "free_container", "serial_container",
                                             "parallel_container", "selector_container", "sdl_renderer",
                                             "zudo_source", "zudo_renderer", "media_player", "playlist_player",
                                             "media_mixer"}));
  // The accessor and the first half of the instance pair must be the same object. The second half
  // is the root of the configuration tree, which the end of this test searches.
  EXPECT_EQ(HandlersFactoryGet(), HandlersFactoryInstance().first);
  // The process-wide factory has every wrapper class already.
  EXPECT_EQ(HandlersFactoryGet()->WrappersGet().size(), 8u);
  // The configuration node is made on the way, once.
  const auto node = HandlersFactoryConfigAt(NvKeyPath::FromText("container::probe_section"));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->NameGet(), "probe_section");
  // Pointer equality: the second call finds the existing node instead of adding another of the
  // same name.
  EXPECT_EQ(HandlersFactoryConfigAt(NvKeyPath::FromText("container::probe_section")), node);
  NvKeyPath path = NvKeyPath::FromText("container::probe_section");
  // The node hangs in the process-wide tree and, unlike anything put in factory_, is still there
  // when later tests of the same process run.
  EXPECT_EQ(NodeAtPath(HandlersFactoryInstance().second, path), node);
}

TEST_F(Factory, CategorySearchTieBreaks) {
  struct Case {
    HandlerCategory category;
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {HandlerCategory::kContainer, "", "selector_container"},
      {HandlerCategory::kProcessor, "", "av_converter"},
      {HandlerCategory::kComplexSource, "", "playlist_player"},
      {HandlerCategory::kOutputDevice, "ts://studio", "zudo_renderer"},
      {HandlerCategory::kOutputDevice, "", "sdl_renderer"},
      {HandlerCategory::kOutputDevice, "rtmp://host/app", "sdl_renderer"},
      {HandlerCategory::kInputDevice, "ts://studio", "zudo_source"},
      // A source serving another protocol cannot open these, so the protocol-free one is chosen.
      {HandlerCategory::kInputDevice, "rtmp://host/app", "av_input_device"},
      {HandlerCategory::kInputDevice, "/media/clip.mp4", "av_input_device"},
      {HandlerCategory::kInputDevice, "", "av_input_device"},
      {HandlerCategory::kComplexDest, "", "media_mixer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " -> " + c.expected);
    const auto desc = CategoryItem(c.category, c.url);
    const size_t index = factory_.FindByDesc_(&desc, {}, HandlersFactoryImpl::kLargestStart);
    // The search answers an index, or kNone when nothing fits, so kNone has to be ruled out before
    // the value is used as a subscript below.
    ASSERT_NE(index, HandlersFactoryImpl::kNone);
    EXPECT_EQ(factory_.HandlersGet()[index].type_name, c.expected);
  }
  // Records above the start are not looked at; nothing matches kUnknown or a missing item.
  const auto containers = CategoryItem(HandlerCategory::kContainer);
  // The start is inclusive and the search runs downwards. The containers stand at 8 to 11, so
  // starting at 9 answers 9 itself, while starting at 7 leaves no container to find.
  EXPECT_EQ(factory_.FindByDesc_(&containers, {}, 9), 9u);
  EXPECT_EQ(factory_.FindByDesc_(&containers, {}, 7), HandlersFactoryImpl::kNone);
  const auto unknown = CategoryItem(HandlerCategory::kUnknown);
  EXPECT_EQ(factory_.FindByDesc_(&unknown, {}, HandlersFactoryImpl::kLargestStart), HandlersFactoryImpl::kNone);
  EXPECT_EQ(factory_.FindByDesc_(nullptr, {}, HandlersFactoryImpl::kLargestStart), HandlersFactoryImpl::kNone);
  // The search by category alone follows the same start rule: 11 is the last container from the
  // top, and 9 is found when starting at 9. In the kUnknown check, 17 is the position of the last
  // of the 18 rows.
  EXPECT_EQ(factory_.CategoryIndex_(HandlerCategory::kContainer, HandlersFactoryImpl::kLargestStart), 11u);
  EXPECT_EQ(factory_.CategoryIndex_(HandlerCategory::kContainer, 9), 9u);
  EXPECT_EQ(factory_.CategoryIndex_(HandlerCategory::kUnknown, 17), HandlersFactoryImpl::kNone);
}

TEST_F(Factory, AcceptingRecordWinsOverFallbacks) {
  // The accept callback holds this local by reference, and factory_ keeps the callback until the
  // fixture is destroyed. Searches that may ask it must therefore stay inside this test body.
  int asked = 0;
  IMediaHandler::Specs picky{HandlerCategory::kInputDevice, "picky_source", "", 0, 0x70A, "", StandInHandlerCreator(log_, "picky_source"),
                             [&](const IContainerScheme::Source& source, const std::shared_ptr<INode>&, const StreamUnits&) {
                               ++asked;
                               // get_if answers null when the source holds something other than a
                               // string, so the callback then declines instead of throwing.
                               const auto* url = std::get_if<std::string>(&source);
                               return url && url->ends_with(".picky");
                             },
                             {}};
  ASSERT_EQ(factory_.HandlerRegister(picky), make_error_code(NvError::Ok));
  auto desc = CategoryItem(HandlerCategory::kInputDevice, "/a.picky");
  EXPECT_EQ(factory_.HandlersGet()[factory_.FindByDesc_(&desc, {}, HandlersFactoryImpl::kLargestStart)].type_name, "picky_source");
  desc.source = std::string("/a.mp4");
  // The picky record is the last one registered and names no protocol, so position alone would
  // favour it. Its callback declines .mp4, which takes it out of the running, and the search falls
  // back to av_input_device.
  EXPECT_EQ(factory_.HandlersGet()[factory_.FindByDesc_(&desc, {}, HandlersFactoryImpl::kLargestStart)].type_name, "av_input_device");
  // An accepted record is listed alone.
  desc.source = std::string("/a.picky");
  const auto listed = factory_.FindSuitable(&desc);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].type_name, "picky_source");
  // Shows that the choice went through the callback. The exact number of calls is left open, as
  // one search may ask more than once.
  EXPECT_GT(asked, 0);
}

// Keeps the order of the list, so comparing the names also checks the order in which the factory
// answers.
std::vector<std::string> TypeNames(const std::vector<HandlerInfo>& infos) {
  std::vector<std::string> names;
  for (const auto& info : infos) names.push_back(info.type_name);
  return names;
}

TEST_F(Factory, FindSuitableLists) {
  using Names = std::vector<std::string>;
  const auto named = [](std::string type) {
    IContainerScheme::ItemDesc desc;
    desc.handler = std::move(type);
    return desc;
  };
  IContainerScheme::ItemDesc emptyScheme;
  // The item holds the scheme alternative, but with a null pointer. FindSuitable answers an empty
  // list for it, whereas CreateBase_ reports NullPointer.
  emptyScheme.handler = IContainerScheme::SPtr();
  struct Case {
    const char* what;
    IContainerScheme::ItemDesc desc;
    Names expected;
  };
  // The list is wider than the single choice of FindByDesc_: an rtmp url also lists zudo_source,
  // although that row serves ts and is not the one chosen. Without a url scheme, rows with a
  // protocol drop out. A kDefault scheme lists nothing, yet CreateBase_ makes a free_container
  // from it.
  const std::vector<Case> cases = {
      {"ts url", CategoryItem(HandlerCategory::kInputDevice, "ts://studio"), {"av_input_device", "zudo_source"}},
      {"rtmp url", CategoryItem(HandlerCategory::kInputDevice, "rtmp://host/app"), {"av_input_device", "zudo_source"}},
      {"file path", CategoryItem(HandlerCategory::kInputDevice, "/media/clip.mp4"), {"av_input_device"}},
      {"no url", CategoryItem(HandlerCategory::kInputDevice), {"av_input_device"}},
      {"serial scheme", SchemeItem(nvconfig::DataFlowMode::kSerial), {"serial_container"}},
      {"default scheme", SchemeItem(nvconfig::DataFlowMode::kDefault), {}},
      {"empty scheme pointer", emptyScheme, {}},
      {"registered type", named("av_decoder"), {"av_decoder"}},
      {"unknown type", named("no_such_type"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TypeNames(factory_.FindSuitable(&c.desc)), c.expected);
  }
  EXPECT_TRUE(factory_.FindSuitable(nullptr).empty());
  // Depends on the ts url staying the first case and on zudo_source being second in its list.
  const auto info = factory_.FindSuitable(&cases[0].desc)[1];
  EXPECT_EQ(info.protocol, "ts");
  EXPECT_EQ(info.output_types, 0x70Au);
  EXPECT_EQ(info.description, "ZUDO Source");
}

TEST_F(Factory, CreateByTypePassesTheName) {
  auto made = factory_.CreateByType("av_decoder", std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(std::static_pointer_cast<MadeHandler>(made.Value())->name, "av_decoder");
  EXPECT_EQ(made.Value()->SpecsGet().description, "AV Decoder");
  made = factory_.CreateByType("av_decoder", "dec1", nullptr, nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(std::static_pointer_cast<MadeHandler>(made.Value())->name, "dec1");
  ASSERT_EQ(log_->calls.size(), 2u);

  EXPECT_EQ(factory_.CreateByType("no_such_type", "x", nullptr, nullptr).Error(), make_error_code(NvError::NotFound));
  // The count stays at 2: an unknown type is refused before any creator runs.
  EXPECT_EQ(log_->calls.size(), 2u);
}

TEST_F(Factory, CreateBaseByItem) {
  struct Case {
    const char* what;
    IContainerScheme::ItemDesc desc;
    std::string type;  // empty: the error below
    std::string name;
    NvError error;
  };
  auto namedItem = CategoryItem(HandlerCategory::kProcessor);
  namedItem.name = "conv";
  IContainerScheme::ItemDesc typeItem;
  typeItem.handler = std::string("av_encoder");
  IContainerScheme::ItemDesc unknownType;
  unknownType.handler = std::string("no_such_type");
  IContainerScheme::ItemDesc emptyScheme;
  emptyScheme.handler = IContainerScheme::SPtr();
  auto itemNamedScheme = SchemeItem(nvconfig::DataFlowMode::kDefault, "inner");
  itemNamedScheme.name = "outer";
  // The handler's name is the item's name if set, else the scheme's, else the type name. With
  // "outer" on the item and "inner" on the scheme the result is "outer"; with only the scheme
  // named it is "inner"; with neither, as in the selector case, it is "selector_container".
  const std::vector<Case> cases = {
      {"category", CategoryItem(HandlerCategory::kProcessor), "av_converter", "av_converter", NvError::Ok},
      {"category with a name", namedItem, "av_converter", "conv", NvError::Ok},
      {"type name", typeItem, "av_encoder", "av_encoder", NvError::Ok},
      {"unknown type", unknownType, "", "", NvError::NotFound},
      {"unknown category", CategoryItem(HandlerCategory::kUnknown), "", "", NvError::NotFound},
      {"empty sub-container pointer", emptyScheme, "", "", NvError::NullPointer},
      {"default scheme, scheme's name", SchemeItem(nvconfig::DataFlowMode::kDefault, "inner"), "free_container", "inner", NvError::Ok},
      {"default scheme, item's name", itemNamedScheme, "free_container", "outer", NvError::Ok},
      {"selector scheme", SchemeItem(nvconfig::DataFlowMode::kSelector), "selector_container", "selector_container", NvError::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one factory and one log, so the log is emptied to make calls[0] belong to
    // the current case.
    log_->calls.clear();
    auto made = factory_.CreateBase_(c.desc, {}, nullptr, nullptr, HandlersFactoryImpl::kLargestStart);
    if (c.type.empty()) {
      EXPECT_EQ(made.Error(), make_error_code(c.error));
      // A failed creation must not have run a creator at all, whichever error it answers.
      EXPECT_TRUE(log_->calls.empty());
      continue;
    }
    ASSERT_TRUE(made);
    ASSERT_EQ(log_->calls.size(), 1u);
    EXPECT_EQ(log_->calls[0].kind, c.type);
    EXPECT_EQ(log_->calls[0].name, c.name);
  }
}

TEST_F(Factory, SubcontainerHandlerHoldsACopyOfTheScheme) {
  auto desc = SchemeItem(nvconfig::DataFlowMode::kDefault, "inner");
  // A reference into the variant inside desc, so the insert below changes the very scheme that the
  // factory is given.
  auto& scheme = std::get<IContainerScheme::SPtr>(desc.handler);
  IContainerScheme::ItemDesc item;
  item.handler = std::string("av_decoder");
  item.name = "dec";
  // The item has to be in the scheme before CreateBase_ runs, because the factory copies the
  // contents while it makes the handler.
  ASSERT_TRUE(scheme->ItemInsert(item, std::nullopt, {}, NvKey()));
  auto made = factory_.CreateBase_(desc, {}, nullptr, nullptr, HandlersFactoryImpl::kLargestStart);
  ASSERT_TRUE(made);
  const auto container = std::dynamic_pointer_cast<MadeContainer>(made.Value());
  ASSERT_TRUE(container);
  // The container keeps the scheme that its own constructor made. The factory fills that one with
  // the items instead of handing over the pointer from desc.
  EXPECT_NE(container->scheme, scheme);
  ASSERT_EQ(container->scheme->ItemsGet().size(), 1u);
  EXPECT_EQ(container->scheme->ItemsGet()[0]->name, "dec");
}

}  // namespace
}  // namespace nvkit::testing

/*
 * Keeps two tables, handler records and wrapper records, and turns a scheme item into a running
 * object from them. The constructor fills both from the built-in rows; after that, an item leads
 * either to a named type, to a container made for its sub-scheme, or to a search by category and
 * URL protocol. When the item has wrapper entries, Create builds a chain from the inside out, and
 * the first wrapper receives the item instead of a finished handler. Neighbours in the chain are
 * linked through entry 0 of each wrapper's own copy of the events data. The free functions at the
 * end put one shared factory, JSON and node input, and the notification entry on top of this.
 */
#include "src/factory/handlers_factory_impl.h"

#include <array>
#include <mutex>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Utils.h"
#include "src/complex/mixer/media_mixer_handler.h"
#include "src/complex/player/media_player_handler.h"
#include "src/complex/playlist/playlist_player_handler.h"
#include "src/containers/active_container.h"
#include "src/containers/active_handler.h"
#include "src/functions/config_functions.h"
#include "src/handlers/av/converter/media_converter_av.h"
#include "src/handlers/av/decoder/media_decoder_av.h"
#include "src/handlers/av/dest.h"
#include "src/handlers/av/encoder/media_encoder_av.h"
#include "src/handlers/av/processor/media_processor_av.h"
#include "src/handlers/av/source.h"
#include "src/handlers/qv_bridge.win/zudo_dest.h"
#include "src/handlers/qv_bridge.win/zudo_source.h"
#include "src/handlers/sdl/sdl_dest.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit {
namespace {

constexpr const char* kSource = "factory/handlers_factory_impl";

// The level is tested before Trace is called, so a message that is filtered out costs no
// formatting. The line and function are parameters because the helper is shared and has to report
// its caller's place.
template <class... Args>
void FactoryLog(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(level)) log.Trace(level, line, kSource, function, format, args...);
}

// Gives one spelling for both return types used here: the code converts to a HandlerResult as well
// as being returned as a plain std::error_code, NvError::Ok included.
std::error_code Err(NvError error) { return make_error_code(error); }

// The error of a result that gave no handler; Unexpected when it carries no code.
HandlerResult FailureOf(HandlerResult& result) {
  // Two cases arrive here: a result that holds an error, and a successful one whose pointer is
  // empty. The second has no code to pass on, so it becomes Unexpected and a caller never mistakes
  // it for success.
  const std::error_code error = result.Error();
  return error ? result.ErrorPass<std::shared_ptr<IMediaHandler>>() : HandlerResult(Err(NvError::Unexpected));
}

// The child of `section` named after the type, or none.
std::shared_ptr<const INode> SectionChild(const std::shared_ptr<const INode>& section, std::string_view name) {
  // A missing section is normal, for instance when the configuration has no "container" node; the
  // record is then registered with an empty config.
  if (!section) return {};
  NvKeyPath path = NvKeyPath::FromText(std::string(name));
  return NodeAtPath(section, path);
}

std::shared_ptr<const INode> ConfigSection(const std::shared_ptr<const INode>& config, std::string_view name) {
  return SectionChild(config, name);
}

// The protocol of the item's open URL, logged under the caller's function name.
std::optional<std::string> ItemProtocol(const IContainerScheme::ItemDesc& desc, const char* function) {
  const auto* url = std::get_if<std::string>(&desc.source);
  std::string protocol;
  // A source that is not a text URL, or a URL in which no protocol is recognised, gives nullopt.
  // Both searches treat that as "no protocol asked for", which differs from a protocol that no
  // record serves.
  if (!url || !nvutils::is_protocol(*url, &protocol)) return std::nullopt;
  FactoryLog(6, __LINE__, function, "Looking for protocol:%s", protocol.c_str());
  return protocol;
}

// Precondition: specs.accept is set. Both searches test it first, since calling an empty callable
// would throw.
bool Accepts(const IMediaHandler::Specs& specs, const IContainerScheme::ItemDesc& desc, const StreamUnits& streams) {
  return specs.accept(desc.source, desc.init_props, streams);
}

// Plain pointers and numbers keep the row usable in a constexpr table; RegisterBuiltInHandlers
// turns each row into a full record with its creator and configuration.
struct HandlerRow {
  const char* type_name;
  HandlerCategory category;
  uint32_t input_types;
  uint32_t output_types;
  const char* protocol;
  const char* description;  // null: the type name and " handler"
};

// The order decides the tie-breaks of the category search: the last registered record of a
// category wins among equals.
constexpr std::array<HandlerRow, 18> kHandlerRows{{
    {"av_input_device", HandlerCategory::kInputDevice, 0, 0xF0A, "", "AV Input Device"},
    {"av_demultiplexer", HandlerCategory::kDemultiplexer, 0, 0xF0E, "", "AV Demultiplexer"},
    {"av_decoder", HandlerCategory::kDecoder, 0xF06, 0xF0A, "", "AV Decoder"},
    // The encoder's record carries the decoder's masks; nothing chooses by them.
    {"av_encoder", HandlerCategory::kEncoder, 0xF06, 0xF0A, "", "AV Encoder"},
    {"av_multiplexer", HandlerCategory::kMultiplexer, 0xF0E, 0, "", "AV Multiplexer"},
    {"av_output_device", HandlerCategory::kOutputDevice, 0xF0A, 0, "", "AV Output Device"},
    {"av_processor", HandlerCategory::kProcessor, 0xF0A, 0xF0A, "", "AV Processor"},
    {"av_converter", HandlerCategory::kProcessor, 0x30A, 0x30A, "", "AV Converter"},
    {"free_container", HandlerCategory::kContainer, 0xF0E, 0xF0E, "", nullptr},
    {"serial_container", HandlerCategory::kContainer, 0xF0E, 0xF0E, "", nullptr},
    {"parallel_container", HandlerCategory::kContainer, 0xF0E, 0xF0E, "", nullptr},
    {"selector_container", HandlerCategory::kContainer, 0xF0E, 0xF0E, "", nullptr},
    {"sdl_renderer", HandlerCategory::kOutputDevice, 0x10A, 0, "", "SDL Audio Renderer"},
    {"zudo_source", HandlerCategory::kInputDevice, 0, 0x70A, "ts", "ZUDO Source"},
    {"zudo_renderer", HandlerCategory::kOutputDevice, 0x70A, 0, "ts", "ZUDO Renderer"},
    {"media_player", HandlerCategory::kComplexSource, 0, 0x70A, "", "Media Player"},
    {"playlist_player", HandlerCategory::kComplexSource, 0, 0x70A, "", "Playlist Player"},
    {"media_mixer", HandlerCategory::kComplexDest, 0x70A, 0x70A, "", "Media Mixer Handler"},
}};

// The name serves three times: as the registered type, as the key of the wrapper's configuration
// section and as the argument for the wrapper creator lookup.
struct WrapperRow {
  const char* name;
  const char* description;
};

// The names are separate from the handler types, because the two tables are searched separately:
// "av_converter" is both a handler row and a wrapper row without being a duplicate.
constexpr std::array<WrapperRow, 8> kWrapperRows{{
    {"active_handler", "Active Handler Wrapper"},
    {"multistream", "Multistream Wrapper"},
    {"av_converter", "AV Converter Wrapper"},
    {"rate_control", "Rate Control Wrapper"},
    {"recreation", "Recreation Wrapper"},
    {"fixed_segment", "Fixed segment Wrapper"},
    {"stream_buffers_out", "Stream buffering support Wrapper"},
    {"times_corrector", "Times (include segments concatenation) correction wrapper"},
}};

// The entry's wrapper type: its "wrapper_type" as text, else the entry's own name.
std::string EntryWrapperType(const std::shared_ptr<const INode>& entry) {
  // An entry named "rate_control" with no "wrapper_type" gives "rate_control"; with "wrapper_type"
  // set to "multistream" it gives "multistream" whatever its name. The entry must not be null.
  return entry->ValueGetConst(NvKey("wrapper_type")).value.ToString(entry->NameGet());
}

// The registered configuration with the entry's keys over it, or whichever of the two exists.
std::shared_ptr<const INode> EntryConfig(const std::shared_ptr<const INode>& registered,
                                         const std::shared_ptr<const INode>& entry) {
  // With only one node present, or the same node twice, there is nothing to merge and that node is
  // shared without a copy.
  if (!registered || !entry || registered == entry) return registered ? registered : entry;
  // The merge goes into a copy because the registered configuration is shared by every chain that
  // uses this wrapper type. Registered keys a=1, b=2 and an entry with b=3 give a=1, b=3 for this
  // wrapper, while the record still says b=2.
  std::shared_ptr<INode> merged = NodeCopy(NvValue::FromConstObject(registered), true, {});
  NodeMergeInto(entry, merged, true);
  return merged;
}

// Each wrapper needs events data of its own: entry 0 is rewritten per wrapper, and writing it into
// shared data would redirect the caller's notifications and those of the other wrappers.
std::shared_ptr<IData> EventsClone(const std::shared_ptr<const IData>& events) {
  return events ? std::shared_ptr<IData>(events->Copy({}, IData::KeysMode::kAllBut)) : std::shared_ptr<IData>(DataCreate());
}

// The wrapper entries of a list, read only: entries loaded from a scheme are held as constant nodes.
std::vector<std::shared_ptr<const INode>> ChildNodes(const std::shared_ptr<const INode>& node) {
  // A null list reads as an empty one, which Create takes as an item without wrappers.
  if (!node) return {};
  NvKeyPath here;
  return NodeChildNodesAtPathConst(node, here, false);
}

}  // namespace

HandlerInfo HandlerInfoOf(const IMediaHandler::Specs& specs) {
  return {specs.category, specs.type_name, specs.protocol, specs.input_types, specs.output_types, specs.description};
}

namespace impl {

// Pairs a lookup for handler creators with one for wrapper creators. A lookup answers by type
// name, and an empty creator means the type has no class; HandlerRegister and WrapperRegister
// refuse such a record, so it never enters the tables.
BuiltInCreators DefaultBuiltInCreators() {
  // The container rows, the FFmpeg handlers, "sdl_renderer", the frame-level bridge handlers and the
  // two player handlers have their class here; every other row comes with its class.
  return {[](std::string_view type) {
            if (type == "av_decoder") return HandlerCreator(handlers::CreateMediaDecoderAV);
            if (type == "av_encoder") return HandlerCreator(handlers::CreateMediaEncoderAV);
            if (type == "av_processor") return HandlerCreator(handlers::CreateMediaProcessorAV);
            if (type == "media_mixer") return HandlerCreator(handlers::CreateMediaMixerHandler);
            // One creator serves two types here, and again for the multiplexer and the output
            // device. The record is passed to the creator as its first argument, so the type asked
            // for is still known there.
            if (type == "av_input_device" || type == "av_demultiplexer")
              return HandlerCreator(handlers::CreateMediaSourceAV);
            if (type == "av_converter") return HandlerCreator(handlers::CreateMediaConverterAV);
            if (type == "av_multiplexer" || type == "av_output_device")
              return HandlerCreator(handlers::CreateMediaDestAV);
            if (type == "sdl_renderer") return HandlerCreator(handlers::CreateMediaDestSDL);
            if (type == "zudo_source") return HandlerCreator(handlers::CreateMediaSourceZudo);
            if (type == "zudo_renderer") return HandlerCreator(handlers::CreateMediaDestZudo);
            if (type == "media_player") return HandlerCreator(handlers::CreateMediaPlayerHandler);
            if (type == "playlist_player") return HandlerCreator(handlers::CreatePlaylistPlayerHandler);
            // The container rows are recognised by having a flow mode, not by a list of names, so
            // this test must stay last, after the named types. A name without a flow mode gives
            // the empty creator.
            return nvconfig::ContainerTypeToFlowMode(type) ? HandlerCreator(handlers::CreateActiveContainer)
                                                           : HandlerCreator{};
          },
          [](std::string_view type) {
            return type == "active_handler" ? wrappers::ActiveHandlerWrapperCreator() : wrappers::WrapperCreatorFor(type);
          }};
}

// Registers the rows in table order, which the searches depend on. The result of each registration
// is not looked at: a row without a creator, or with a name already taken, is simply left out and
// the next row follows.
size_t RegisterBuiltInHandlers(IMediaHandlersFactory& factory, const std::shared_ptr<const INode>& container,
                               const BuiltInCreators& creators) {
  for (const HandlerRow& row : kHandlerRows) {
    IMediaHandler::Specs specs;
    specs.category = row.category;
    specs.type_name = row.type_name;
    specs.protocol = row.protocol;
    specs.input_types = row.input_types;
    specs.output_types = row.output_types;
    // A null description is derived from the type: "free_container" becomes "free_container
    // handler".
    specs.description = row.description ? row.description : specs.type_name + " handler";
    // Without a handler lookup the creator stays empty and the registration below refuses the row.
    if (creators.handler) specs.creator = creators.handler(row.type_name);
    specs.config = SectionChild(container, row.type_name);
    factory.HandlerRegister(std::move(specs));
  }
  // The size of the whole table, so records registered before this call are counted too.
  return factory.HandlersGet().size();
}

// Works like the handler registration: rows without a creator or with a known name are left out,
// and the total number of wrappers is returned.
size_t WrapperRegistration(IMediaHandlersFactory& factory, const std::shared_ptr<const INode>& wrappers,
                           const BuiltInCreators& creators) {
  for (const WrapperRow& row : kWrapperRows) {
    WrapperSpecs specs{row.name, creators.wrapper ? creators.wrapper(row.name) : WrapperCreator{},
                       SectionChild(wrappers, row.name), row.description};
    factory.WrapperRegister(std::move(specs));
  }
  return factory.WrappersGet().size();
}

// Handing out *this is possible here because the members are already constructed and a virtual
// call during construction reaches this class's own overrides. A null config gives records without
// configuration.
HandlersFactoryImpl::HandlersFactoryImpl(const std::shared_ptr<const INode>& config, const BuiltInCreators& creators) {
  RegisterBuiltInHandlers(*this, ConfigSection(config, "container"), creators);
  WrapperRegistration(*this, ConfigSection(config, "wrappers"), creators);
}

// The arguments are checked before the lock is taken, as they need no table. Requiring a creator
// here is what lets Create_ call it without a test.
std::error_code HandlersFactoryImpl::HandlerRegister(IMediaHandler::Specs specs) {
  if (specs.category == HandlerCategory::kUnknown || specs.type_name.empty() || !specs.creator) {
    return Err(NvError::InvalidArgument);
  }
  // The exclusive lock covers both the name search and the insertion; between two separate locks
  // another thread could add the same name.
  std::unique_lock guard(lock_);
  if (HandlerIndex_(specs.type_name) != kNone) return Err(NvError::DuplicatedName);
  handlers_.push_back(std::move(specs));
  return Err(NvError::Ok);
}

std::vector<IMediaHandler::Specs> HandlersFactoryImpl::HandlersGet() const {
  // The table is copied under the shared lock, so the caller can walk the result while other
  // records are being registered.
  std::shared_lock guard(lock_);
  return handlers_;
}

// Follows the same rules as HandlerRegister, with the name in place of the type; a category is not
// part of a wrapper's record.
std::error_code HandlersFactoryImpl::WrapperRegister(WrapperSpecs specs) {
  if (specs.name.empty() || !specs.creator) return Err(NvError::InvalidArgument);
  std::unique_lock guard(lock_);
  if (WrapperIndex_(specs.name) != kNone) return Err(NvError::DuplicatedName);
  wrappers_.push_back(std::move(specs));
  return Err(NvError::Ok);
}

std::vector<WrapperSpecs> HandlersFactoryImpl::WrappersGet() const {
  std::shared_lock guard(lock_);
  return wrappers_;
}

// Takes no lock itself: HandlerRegister and CreateByType call it while holding lock_, and a
// std::shared_mutex must not be locked again by the thread that owns it.
size_t HandlersFactoryImpl::HandlerIndex_(std::string_view typeName) const {
  for (size_t i = 0; i < handlers_.size(); ++i) {
    if (handlers_[i].type_name == typeName) return i;
  }
  return kNone;
}

// Takes no lock, because WrapperRegister calls it while holding lock_ exclusively. Names are
// unique, so the first match is the only one.
size_t HandlersFactoryImpl::WrapperIndex_(std::string_view name) const {
  for (size_t i = 0; i < wrappers_.size(); ++i) {
    if (wrappers_[i].name == name) return i;
  }
  return kNone;
}

// Finds the last record of the category at or below start, or kNone.
size_t HandlersFactoryImpl::CategoryIndex_(HandlerCategory category, size_t start) const {
  if (handlers_.empty()) return kNone;
  // A start beyond the end is clamped to the last record before 1 is added, so the largest size_t
  // cannot overflow. With 18 records, start 5 visits 5 down to 0 and start 100 visits 17 down to
  // 0; the test before the decrement ends the loop without wrapping below 0.
  for (size_t i = std::min(handlers_.size() - 1, start) + 1; i-- > 0;) {
    if (handlers_[i].category == category) return i;
  }
  return kNone;
}

// The single place where a handler creator is called; the record's own configuration goes along
// with it. The record must come from the table, which guarantees a creator.
HandlerResult HandlersFactoryImpl::Create_(const IMediaHandler::Specs& specs, std::string_view name,
                                           std::shared_ptr<const IData> events, std::shared_ptr<INode> props) {
  return specs.creator(specs, specs.config, name, std::move(events), std::move(props));
}

HandlerResult HandlersFactoryImpl::CreateByType(std::string_view typeName, std::optional<std::string_view> name,
                                                std::shared_ptr<const IData> events, std::shared_ptr<INode> props) {
  size_t index = kNone;
  {
    // The record is found under the lock; the creator runs after it, so that a creator that
    // creates again takes no second shared lock on this thread. The table is fixed by now.
    std::shared_lock guard(lock_);
    index = HandlerIndex_(typeName);
  }
  // The name must match a registered type exactly; there is no search by category as a second try.
  if (index == kNone) return Err(NvError::NotFound);
  const IMediaHandler::Specs& specs = handlers_[index];
  return Create_(specs, name.value_or(specs.type_name), std::move(events), std::move(props));
}

// Searches by category only; an item that names a type or holds a scheme gives kNone. Records are
// asked from start downwards, so later registrations win. With the 18 built-in rows, no accept on
// them and no protocol, kOutputDevice gives "sdl_renderer" (12) rather than "av_output_device"
// (5), and "zudo_renderer" (14) is passed over because it is bound to "ts".
size_t HandlersFactoryImpl::FindByDesc_(const IContainerScheme::ItemDesc* desc, const StreamUnits& streams,
                                        size_t start) const {
  if (handlers_.empty() || !desc) return kNone;
  const auto* category = std::get_if<HandlerCategory>(&desc->handler);
  if (!category) return kNone;
  const std::optional<std::string> protocol = ItemProtocol(*desc, "nvkit::impl::HandlersFactoryImpl::FindByDesc_");
  const size_t top = std::min(handlers_.size() - 1, start);
  // Shared by both passes: a fallback found among the records of the URL's protocol is kept, and
  // the second pass cannot replace it.
  size_t fallback = kNone;
  // From the top down: a record whose accept says yes ends the search; the first record without
  // accept that `fallsBack` takes is remembered.
  const auto pass = [&](auto&& asked, auto&& fallsBack) -> size_t {
    for (size_t i = top + 1; i-- > 0;) {
      const IMediaHandler::Specs& specs = handlers_[i];
      if (specs.category != *category || !asked(specs)) continue;
      if (specs.accept) {
        // A record whose accept says no is out for this pass; it does not become the fallback.
        if (Accepts(specs, *desc, streams)) return i;
      } else if (fallback == kNone && fallsBack(specs)) {
        fallback = i;
      }
    }
    return kNone;
  };
  const auto ofProtocol = [&](const IMediaHandler::Specs& specs) { return protocol && specs.protocol == *protocol; };
  const auto any = [](const IMediaHandler::Specs&) { return true; };
  // Records of the URL's own protocol come first, so one that accepts wins over a later general
  // record. Without a protocol this pass is skipped.
  if (protocol) {
    if (const size_t index = pass(ofProtocol, any); index != kNone) return index;
  }
  // A record that serves another protocol cannot open this URL: it is asked, but never the fallback.
  const auto canServe = [&](const IMediaHandler::Specs& specs) { return specs.protocol.empty() || ofProtocol(specs); };
  // An accepting record of any protocol still beats the remembered fallback. Records of the URL's
  // protocol are asked a second time here, so accept can run twice in one search.
  if (const size_t index = pass(any, canServe); index != kNone) return index;
  return fallback;
}

// Lists candidates where FindByDesc_ picks one. The pointers lead into handlers_ and hold only
// until a registration makes the vector grow; FindSuitable therefore copies them into HandlerInfo.
std::vector<const IMediaHandler::Specs*> HandlersFactoryImpl::FindSuitable_(const IContainerScheme::ItemDesc* desc,
                                                                          const StreamUnits& streams) const {
  std::vector<const IMediaHandler::Specs*> found;
  if (!desc) return found;
  const auto byName = [&](std::string_view name) {
    const size_t index = HandlerIndex_(name);
    if (index != kNone) found.push_back(&handlers_[index]);
    return found;
  };
  // A type name can match one record at most, and its accept is not asked.
  if (const auto* name = std::get_if<std::string>(&desc->handler)) return byName(*name);
  if (const auto* scheme = std::get_if<IContainerScheme::SPtr>(&desc->handler)) {
    if (!*scheme) return found;
    // A sub-scheme is listed as the container type that matches its flow mode; a flow mode without
    // such a type gives an empty list.
    const auto type = nvconfig::FlowModeToContainerType((*scheme)->FlowModeGet());
    return type ? byName(*type) : found;
  }
  const HandlerCategory category = std::get<HandlerCategory>(desc->handler);
  const std::optional<std::string> protocol = ItemProtocol(*desc, "nvkit::impl::HandlersFactoryImpl::FindSuitable_");
  std::vector<const IMediaHandler::Specs*> accepted;
  for (const IMediaHandler::Specs& specs : handlers_) {
    // Without a protocol, records bound to one are left out. With a protocol, the whole category
    // stays, including records bound to a different protocol.
    if (specs.category != category || (!protocol && !specs.protocol.empty())) continue;
    found.push_back(&specs);
    if (specs.accept && Accepts(specs, *desc, streams)) accepted.push_back(&specs);
  }
  // One accepting record is enough to narrow the list to the accepting ones; if none accepts, the
  // full list is returned, including records that said no.
  return accepted.empty() ? found : accepted;
}

std::vector<HandlerInfo> HandlersFactoryImpl::FindSuitable(const IContainerScheme::ItemDesc* desc) const {
  std::vector<HandlerInfo> infos;
  // The search runs with empty stream units, so an accept function judges by source and init props
  // alone.
  for (const IMediaHandler::Specs* specs : FindSuitable_(desc, {})) infos.push_back(HandlerInfoOf(*specs));
  return infos;
}

// Makes an empty container of the scheme's type and then fills it with the scheme. The name is the
// item's, else the scheme's if it is not empty, else the container's type name, which CreateByType
// supplies.
HandlerResult HandlersFactoryImpl::CreateSubcontainer_(const IContainerScheme::SPtr& scheme,
                                                       const std::optional<std::string>& name,
                                                       const std::shared_ptr<const IData>& events,
                                                       const std::shared_ptr<INode>& props) {
  if (!scheme) return Err(NvError::NullPointer);
  // A flow mode without a container type of its own falls back to "free_container", whereas
  // FindSuitable_ lists nothing for it.
  const std::string_view type = nvconfig::FlowModeToContainerType(scheme->FlowModeGet()).value_or("free_container");
  std::optional<std::string_view> bearing;
  if (name) {
    bearing = *name;
  } else if (!scheme->NameGet().empty()) {
    bearing = scheme->NameGet();
  }
  HandlerResult made = CreateByType(type, bearing, events, props);
  if (!made || !made.Value()) return FailureOf(made);
  // The scheme is copied only once the container is known to exist, and the copy goes through the
  // container's IContainerScheme interface.
  CopyScheme(scheme, QueryPtr<IContainerScheme>(made.Value()));
  return made;
}

// Makes the item's bare handler and ignores its wrappers. A scheme or a type name decides
// directly; only a category leads to the search, where start limits how high in the table it
// begins.
HandlerResult HandlersFactoryImpl::CreateBase_(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                                               const std::shared_ptr<const IData>& events,
                                               const std::shared_ptr<INode>& props, size_t start) {
  if (const auto* scheme = std::get_if<IContainerScheme::SPtr>(&desc.handler)) {
    // An item that names a sub-container without one is refused here, not thrown at.
    if (!*scheme) return Err(NvError::NullPointer);
    return CreateSubcontainer_(*scheme, desc.name, events, props);
  }
  if (const auto* type = std::get_if<std::string>(&desc.handler)) {
    return CreateByType(*type, desc.name ? std::optional<std::string_view>(*desc.name) : std::nullopt, events, props);
  }
  const size_t index = FindByDesc_(&desc, streams, start);
  if (index == kNone) return Err(NvError::NotFound);
  const IMediaHandler::Specs& specs = handlers_[index];
  // An unnamed item bears the type name of the record that the search chose.
  return Create_(specs, desc.name ? std::string_view(*desc.name) : std::string_view(specs.type_name), events, props);
}

// The state of a chain of wrappers while Create builds it.
struct HandlersFactoryImpl::ChainStep {
  std::shared_ptr<IMediaHandler> handler;  // made so far
  std::shared_ptr<IData> innerEvents;      // the events data of the wrapper made last
};

// Adds one layer to the chain. For entries A, B, C the first call lets A make the item's handler,
// the second puts B around A and the third puts C around B. Each call also completes the events
// data of the layer below, which could not name its outer neighbour earlier.
void HandlersFactoryImpl::WrapEntry_(const std::shared_ptr<const INode>& entry, const IContainerScheme::ItemDesc& desc,
                                     const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props,
                                     ChainStep& chain) const {
  const size_t index = WrapperIndex_(EntryWrapperType(entry));
  // An entry of an unregistered type is skipped and leaves the chain as it was, so the next entry
  // that is known takes its place.
  if (index == kNone) return;
  const WrapperSpecs& specs = wrappers_[index];
  const std::shared_ptr<const INode> config = EntryConfig(specs.config, entry);
  std::shared_ptr<IData> own = EventsClone(events);
  WrapperTarget target;
  if (chain.handler) {
    target = std::move(chain.handler);
  } else {
    // The first wrapper makes the item's handler itself, without the item's wrappers.
    IContainerScheme::ItemDesc bare = desc;
    // If the wrappers stayed on the copy, a wrapper that hands its item back to Create would start
    // the same chain again without end.
    bare.wrappers.reset();
    target = std::move(bare);
  }
  chain.handler = specs.creator(std::move(target), config, own, props);
  // The layer below now reports to the wrapper just made. The pointer is stored weakly, so the
  // inner wrapper does not keep the outer one alive. The first wrapper has no layer below and
  // skips this step.
  if (chain.innerEvents) NotificationTargetSet(chain.innerEvents.get(), 0, QueryPtr<IMediaNotification>(chain.handler));
  chain.innerEvents = std::move(own);
}

HandlerResult HandlersFactoryImpl::Create(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                                          const std::shared_ptr<const IData>& events,
                                          const std::shared_ptr<INode>& props) {
  std::vector<std::shared_ptr<const INode>> entries = ChildNodes(desc.wrappers);
  if (entries.empty()) {
    HandlerResult made = CreateBase_(desc, streams, events, props, kLargestStart);
    // An empty pointer counts as a failure for an unwrapped item, unlike the wrapped path at the
    // end of this method.
    return made && made.Value() ? std::move(made) : FailureOf(made);
  }
  if (std::holds_alternative<IContainerScheme::SPtr>(desc.handler)) {
    // A sub-container runs as an active item: exactly one "active_handler", outermost.
    const auto copy = NodeCopy(NvValue::FromObject(desc.wrappers), true, {});
    // The edit is made on a copy because the list belongs to the item, which may be created again.
    // The required entry goes to the end, and the last entry is the outermost: "active_handler",
    // "rate_control" becomes "rate_control", "active_handler".
    entries = ChildNodes(EnsureWrappers(copy, {{"active_handler", nullptr}}));
  }
  ChainStep chain;
  // The list order is the nesting order from the inside out, so reordering the entries changes
  // which wrapper sees the data first.
  for (const auto& entry : entries) WrapEntry_(entry, desc, events, props, chain);
  if (chain.innerEvents) {
    // Closes the chain at the top: the outermost wrapper reports to the caller's own target, if
    // the caller gave one that is still alive.
    if (auto outer = NotificationTargetGet(events.get(), 0)) NotificationTargetSet(chain.innerEvents.get(), 0, outer);
  }
  // Still empty if no entry was known; CreateAndInit then reports Unexpected through FailureOf.
  return std::move(chain.handler);
}

namespace {

// Initialises what either creation path made and returns the same result on success. The handler
// is released with the result when Init fails, unless someone else holds it.
HandlerResult InitMade(HandlerResult made, const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                       bool logFailure) {
  if (!made || !made.Value()) return FailureOf(made);
  // For a wrapped item this is the outermost wrapper's Init, which receives the item's source,
  // init props and stream units.
  auto init = made.Value()->Init(desc.source, desc.init_props, streams);
  const std::error_code error = init.Error();
  // Only the kind kError is a failure; any other kind of result from Init lets the handler
  // through.
  if (init.KindGet() != decltype(init)::Kind::kError) return made;
  if (logFailure) {
    if (!error) return made;  // a code of 0 counts as success here
    FactoryLog(2, __LINE__, "nvkit::impl::HandlersFactoryImpl::CreateAndInitBase_", "create_res->Init() Failed:%s",
               ErrorText(error).c_str());
  }
  // Without logging, an error that carries code 0 ends here and is returned as Unexpected.
  return error ? init.ErrorPass<std::shared_ptr<IMediaHandler>>() : HandlerResult(Err(NvError::Unexpected));
}

}  // namespace

// Initialises the complete chain, wrappers included, and leaves the reporting of a failed Init to
// the caller.
HandlerResult HandlersFactoryImpl::CreateAndInit(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                                                 const std::shared_ptr<const IData>& events,
                                                 const std::shared_ptr<INode>& props) {
  return InitMade(Create(desc, streams, events, props), desc, streams, false);
}

// The counterpart of CreateAndInit for the bare handler: the item's wrappers are ignored and a
// failed Init is logged.
HandlerResult HandlersFactoryImpl::CreateAndInitBase_(const IContainerScheme::ItemDesc& desc,
                                                      const StreamUnits& streams,
                                                      const std::shared_ptr<const IData>& events,
                                                      const std::shared_ptr<INode>& props) {
  return InitMade(CreateBase_(desc, streams, events, props, kLargestStart), desc, streams, true);
}

}  // namespace impl

// Function-local statics are initialised once, even when several threads make the first call. The
// node is declared first because the factory's constructor reads it, and it is therefore also
// destroyed after the factory.
std::pair<IMediaHandlersFactory*, std::shared_ptr<INode>> HandlersFactoryInstance() {
  static const std::shared_ptr<INode> config = NodeFactoryCreate(1);
  static impl::HandlersFactoryImpl factory(config);
  return {&factory, config};
}

IMediaHandlersFactory* HandlersFactoryGet() { return HandlersFactoryInstance().first; }

// Works on the shared configuration node itself, so nodes made on the way remain for later
// callers. Calling it first also creates the factory.
std::shared_ptr<INode> HandlersFactoryConfigAt(NvKeyPath path, NodeKindOpt kind) {
  return NodeAtPathCreate(HandlersFactoryInstance().second, path, kind, false);
}

// The required wrappers are appended in the given order, so the last one ends up outermost. A type
// listed twice is left with its later entry only.
std::shared_ptr<INode> EnsureWrappers(const std::shared_ptr<INode>& wrappers, const std::vector<RequiredWrapper>& required) {
  std::shared_ptr<INode> list = NodeEnsureKind(wrappers, 2, "wrappers");
  for (const auto& [type, config] : required) {
    std::shared_ptr<INode> entry = NodeFactoryCreate(1, type);
    // The type is stored as a key besides being the entry's name, so EntryWrapperType finds it
    // directly.
    entry->ValueSet(NvKey("wrapper_type"), NvValue::FromString(type));
    if (config) NodeMergeInto(config, entry, true);
    // Walking from the end keeps the indices valid: with three entries, removing 1 moves the old 2
    // down to 1, which has been visited already, and 0 is still to come.
    for (uint64_t i = list->ValuesCount(); i-- > 0;) {
      const auto child = list->ValueGet(NvKey(i)).value.ToConstNode();
      // Either match is enough. An entry named "active_handler" is removed even if its
      // "wrapper_type" says something else, so neither the name nor the type occurs twice.
      if (child && (child->NameGet() == type || EntryWrapperType(child) == type)) list->ValueRemove(NvKey(i));
    }
    std::vector<NvValue> appended{NvValue::FromObject(entry)};
    list->ArrayInsert(NvKey(), appended);
  }
  return list;
}

// The item is loaded into a new description first, and creation uses only that one, so the
// caller's item is left as it is.
HandlerResult HandlerCreateFromDesc(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                                    const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props) {
  const auto [loaded, replaced] = nvconfig::UpdateSchemeFromJson(desc);
  HandlerResult made = HandlersFactoryGet()->Create(loaded, streams, events, props);
  if (!made) return made;
  // The made object is asked for its IMediaHandler interface, and a query without an answer is
  // reported as InvalidCast instead of being returned as an empty success.
  auto handler = QueryPtr<IMediaHandler>(made.Value());
  if (!handler) return Err(NvError::InvalidCast);
  return handler;
}

HandlerResult HandlerCreateFromNode(const std::shared_ptr<const INode>& node, const std::shared_ptr<const IData>& events) {
  // A node that does not load as a scheme is no error yet; it is tried as an item next. The scheme
  // has to come first, so that a whole scheme becomes a container.
  if (auto scheme = nvconfig::LoadScheme(node)) {
    IContainerScheme::ItemDesc desc;
    desc.handler = std::move(scheme).Value();
    return HandlerCreateFromDesc(desc, {}, events, nullptr);
  }
  auto item = nvconfig::LoadItemDesc(node);
  if (!item) {
    // The loader's own error is passed on; a failure without a code becomes InvalidArgument.
    return item.Error() ? item.ErrorPass<std::shared_ptr<IMediaHandler>>() : HandlerResult(Err(NvError::InvalidArgument));
  }
  return HandlerCreateFromDesc(item.Value(), {}, events, nullptr);
}

HandlerResult HandlerCreateFromJson(std::string_view json, const std::shared_ptr<const IData>& events) {
  auto parsed = NodeFromJson(json);
  // Both a nonzero status and a missing node count as bad JSON, and the parser's status is not
  // passed on.
  if (parsed.status != 0 || !parsed.node) return Err(NvError::JsonParseFailed);
  return HandlerCreateFromNode(parsed.node, events);
}

std::shared_ptr<IMediaNotification> NotificationTargetGet(const IData* events, size_t index,
                                                          std::shared_ptr<IMediaNotification> fallback) {
  // The number of entries under the id is checked first, so an index past the end gives the
  // fallback: with two entries, index 2 is out of range.
  if (!events || events->Count(InterfaceId<IMediaNotification>) <= index) return fallback;
  const std::any value = events->Get(InterfaceId<IMediaNotification>, index).first;
  // std::any_cast needs the exact stored type. A shared pointer to a derived class would match
  // neither cast, and the fallback would be returned.
  if (const auto* shared = std::any_cast<std::shared_ptr<IMediaNotification>>(&value)) {
    return *shared ? *shared : fallback;
  }
  if (const auto* weak = std::any_cast<std::weak_ptr<IMediaNotification>>(&value)) {
    // lock() tests and takes ownership in one step, so a receiver that is returned cannot vanish
    // while the caller uses it.
    if (auto alive = weak->lock()) return alive;
  }
  return fallback;
}

// The target is wrapped as exactly the weak pointer type that NotificationTargetGet casts to. The
// caller must keep the target alive elsewhere; a null or expired target makes the getter return
// its fallback.
size_t NotificationTargetSet(IData* events, size_t index, const std::shared_ptr<IMediaNotification>& target) {
  if (!events) return SIZE_MAX;
  return events->Set(InterfaceId<IMediaNotification>, std::weak_ptr<IMediaNotification>(target), std::any{}, index);
}

// The given events data is not changed, and because the copy holds the target only weakly, it does
// not extend the target's life.
std::shared_ptr<IData> DataWithNotificationTarget(const IData* events, size_t index,
                                                  const std::shared_ptr<IMediaNotification>& target) {
  std::shared_ptr<IData> data = events ? std::shared_ptr<IData>(events->Copy({}, IData::KeysMode::kAllBut))
                                       : std::shared_ptr<IData>(DataCreate());
  NotificationTargetSet(data.get(), index, target);
  return data;
}

}  // namespace nvkit

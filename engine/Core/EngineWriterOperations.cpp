// The Writer family: writers record or stream a source to their target, started on a playlist, a
// live source, a mixer or a running sender found by name; their configuration (the output format,
// the codecs and their parameters) goes through the writer's choice lists.
#include <mutex>
#include <set>
#include <stdexcept>

#include "Base/VxWriteTargets.h"
#include "EnginePaths.h"
#include "EngineText.h"
#include "EngineWriterTargets.h"
#include "TarvoService.h"
#include "win/text.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;

// A BSTR may be null, which stands for an empty string, and building a std::u16string from a null
// pointer is undefined. The test turns null into an empty text, so the getters below can leave
// their out-parameter untouched and still yield a usable value.
std::u16string Str(const CComBSTR& text) { return text.m_str ? std::u16string(text.m_str) : std::u16string(); }

// An empty result is how the start operations recognise a writer without a target, so a name that
// cannot be read counts as no target.
std::u16string TargetOf(IVxWriter* writer) {
  CComBSTR name;
  writer->WriterNameGet(&name);
  return Str(name);
}

// The configuration is another interface of the writer object itself, so a change made through it
// acts on that writer. The returned pointer holds its own reference, so callers may pass a
// temporary writer pointer, as in ConfigOf(LoggedWriter(...)), and keep only the result.
CComPtr<IVzAdivod> ConfigOf(IUnknown* writer) { return TEngineServer::Face<IVzAdivod>(writer, "IVzAdivod"); }

// The result of ObjectStateGet is not tested: the variable starts as eVxS_Closed, so a state that
// is not delivered reads as closed. Callers compare by order (<= eVxS_Closed, >= eVxS_Stopped),
// which makes the order of the enum's values matter here.
eVxState StateOf(IUnknown* writer) {
  eVxState state = eVxS_Closed;
  TEngineServer::Face<IVxObject>(writer, "IVxObject")->ObjectStateGet(&state);
  return state;
}

// The writer's settings that bound the files it names itself (the parts of a split recording, a
// new name while recording, the next name in "writer.sync_switch.name"): the symbolic links are
// refused, and every file lies inside the write roots; once set they stay.
constexpr std::u16string_view kRefuseLinks = u"writer.refuse_links";
constexpr std::u16string_view kWriteRoots = u"writer.write_roots";

// The roots in the form of CORVANE_ENGINE_WRITE_ROOTS.
std::u16string RootsText(const std::vector<std::u16string>& roots) {
  // The separator goes before every root but the first: "/a" and "/b" give "/a:/b", a single root
  // gives itself, and an empty list gives an empty text.
  std::u16string text;
  for (const std::u16string& root : roots) text += (text.empty() ? u"" : u":") + root;
  return text;
}

// With the write roots given, every local file of a target lies inside them and is no symbolic
// link, and the writer holds the parts that it makes in the folder of its file to the same bound.
void WriterRootsCheck(IUnknown* writer, std::u16string_view target) {
  // Only a missing value skips the checks; a list that is given but empty is still passed on to
  // them. TargetRootsCheck comes before the two settings, so a target that it refuses by throwing
  // leaves the writer's settings untouched.
  const std::optional<std::vector<std::u16string>> roots = TTEC::GivenWriteRoots();
  if (!roots) return;
  TargetRootsCheck(target, *roots);
  TEngineServer::PropSet(writer, kRefuseLinks, u"true");
  TEngineServer::PropSet(writer, kWriteRoots, RootsText(*roots));
}

// Turns a failed HRESULT into the exception that becomes the error reply, for example "The writer
// refused ObjectStart: 80004005". It does not return, so callers can use it as the last step of a
// branch without a value or a return after it.
[[noreturn]] void Refused(std::u16string_view method, HRESULT hr) {
  throw std::runtime_error("The writer refused " + win::ToUtf8(method) + ": " + win::ToUtf8(HrText(hr)));
}

// The files of the writer starts under way: a start holds its file while it runs, so that two
// starts at once on one file do not both find it free.
class StartingFile {
 public:
  // Enters the file in the shared set, or throws when another start has it. An empty path (a
  // target without a local file) reserves nothing, so any number of stream starts may run side by
  // side. The mutex is held only for the insertion, not for the start itself.
  explicit StartingFile(fs::path file) : m_file(std::move(file)) {
    if (m_file.empty()) return;
    std::lock_guard lock(Lock());
    // The insertion is test and reservation in one step under the lock: `second` is false when the
    // path was there already, so of two simultaneous starts exactly one gets it. Paths compare as
    // they are written, so both must come in the same form, which is why callers pass the result
    // of WriterFileOf.
    if (Files().insert(m_file).second) return;
    const std::string text = "Another writer starts on " + m_file.string();
    m_file.clear();
    // A constructor that throws runs no destructor, so the entry in the set stays with the start
    // that made it and is not erased by the one turned away.
    throw std::runtime_error(text);
  }
  // Gives the file back on every way out of the scope, exceptions included. Without this a failed
  // start would block its file for later starts until the process ends.
  ~StartingFile() {
    if (m_file.empty()) return;
    std::lock_guard lock(Lock());
    Files().erase(m_file);
  }
  // A copy would erase the same entry a second time, and the first of the two destructors would
  // free the file while the other owner still relies on it.
  StartingFile(const StartingFile&) = delete;
  StartingFile& operator=(const StartingFile&) = delete;

 private:
  // The mutex and the set are function-local statics: one of each for the process, created at
  // first use in a thread-safe way, so no order of initialisation between source files matters.
  // Touch Files() only while holding Lock().
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::set<fs::path>& Files() {
    static std::set<fs::path> files;
    return files;
  }
  fs::path m_file;
};

// Builds one line of Key=Value pairs separated by single spaces. The two format texts are
// URL-encoded because a space or "=" inside them would break the pairs apart: "a b=c" becomes
// "a+b%3Dc". The remaining values go in as the writer gives them. The key names and their order
// are what clients read, as documented for WriterStatsGet.
std::u16string StatsText(IUnknown* writer) {
  const auto get = [&](const char16_t* key) { return TEngineServer::PropGet(writer, key); };
  return u"VideoFormat=" + UrlEncode(get(u"stat::video")) + u" Duration=" + get(u"stat::total::video_len") +
         u" Elapsed=" + get(u"stat::elapsed") + u" FPSDesired=" + get(u"stat::fps_desired") + u" FPSAverage=" +
         get(u"stat::fps_avg") + u" Skipped=" + get(u"stat::skipped") + u" Breaks=" + get(u"stat::breaks") +
         u" Buffer=" + get(u"stat::buffered") + u" Colors=" + get(u"stat::v_colors") + u" HDR=" +
         get(u"stat::v_hdr") + u" AudioFormat=" + UrlEncode(get(u"stat::audio"));
}

// ---- configuration lists and parameter sets ----

// The chosen name of a type and its parameter set (null when nothing is chosen).
std::u16string ChoiceRead(IVzAdivod* config, std::u16string_view type, CComPtr<IVxAttributes>& set) {
  // The view is copied into a string first because c_str() needs a terminating null that a view
  // does not promise: the view "format" cut from "format::video" would otherwise run on into
  // "::video". `set` should come in empty, since the call writes a new reference into it. The
  // HRESULT is not tested; an empty name and a null set are the signs of no choice.
  CComBSTR kind(std::u16string(type).c_str()), name;
  config->ConfigGet(kind, &name, &set);
  return Str(name);
}

// A type below another ("format::video") follows the recorded choice of the one above it, which a
// read of that choice records (its first entry when none was made): read first, the parameters and
// lists of a new writer's codecs are those of the format that it records.
void ParentsRead(IVzAdivod* config, std::u16string_view type) {
  // Visits the ancestors from the top down, which matters since each level depends on the one
  // above. For "format::video" the first "::" is at 6, so "format" is read, and the search from 8
  // finds no more. For "a::b::c" it reads "a", then "a::b". A type without "::" reads nothing, and
  // the type itself is left to the caller.
  for (size_t at = type.find(u"::"); at != std::u16string_view::npos; at = type.find(u"::", at + 2)) {
    CComPtr<IVxAttributes> set;
    ChoiceRead(config, type.substr(0, at), set);
  }
}

// Lists the entries in the writer's own index order, so a position in the result is the index that
// Choose takes. The list of a codec type depends on the chosen format, hence the parents are read
// first; the same call may give another list after WriterFormatSet.
remoting::TextList ChoiceNames(IVzAdivod* config, std::u16string_view type) {
  ParentsRead(config, type);
  CComBSTR kind(std::u16string(type).c_str());
  LONG count = 0;
  config->ConfigGetCount(kind, &count);
  remoting::TextList names;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    config->ConfigGetByIndex(kind, i, &name);
    // An entry whose name cannot be read is kept as an empty text. Dropping it would shift all
    // later positions away from the writer's indexes.
    names.push_back(Str(name));
  }
  return names;
}

// The chosen name of a type.
std::u16string Chosen(IVzAdivod* config, std::u16string_view type) {
  // Even this query can change a new writer, since reading the parent records its first entry as
  // the choice. For a top-level type such as "format" the call does nothing.
  ParentsRead(config, type);
  CComPtr<IVxAttributes> set;
  return ChoiceRead(config, type, set);
}

// The parameter set of a type's choice; null when nothing is chosen.
CComPtr<IVxAttributes> SetOf(IVzAdivod* config, std::u16string_view type) {
  ParentsRead(config, type);
  CComPtr<IVxAttributes> set;
  ChoiceRead(config, type, set);
  return set;
}

// Finds the position by comparing names exactly, letter case included, as both texts come from the
// same writer. With the names "a", "b", "c" and the choice "b" it gives 1; of two equal names the
// first one wins.
int32_t ChoiceIndex(IVzAdivod* config, std::u16string_view type) {
  const std::u16string current = Chosen(config, type);
  const remoting::TextList names = ChoiceNames(config, type);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == current) return static_cast<int32_t>(i);
  // No match gives 0, the same answer as for the first entry, so a caller cannot tell "nothing
  // chosen" from "first entry chosen" by the index alone.
  return 0;
}

// Turns a list position into a name and selects by that name, since ConfigSet takes names, not
// indexes. The parents are read first so that the index is looked up in the list of the recorded
// format, the one that ChoiceNames showed the client.
void Choose(IVzAdivod* config, std::u16string_view type, int32_t index) {
  ParentsRead(config, type);
  CComBSTR kind(std::u16string(type).c_str()), name;
  // A negative index or one past the end is left for the writer to refuse; the earlier choice then
  // stays and the caller gets no error, as the operation's text says.
  if (FAILED(config->ConfigGetByIndex(kind, index, &name))) return;
  CComPtr<IVxAttributes> set;
  config->ConfigSet(kind, name, &set);
}

// Reads the current value of one parameter. `have` is needed by the call but not looked at, so a
// parameter that is missing and one set to an empty text both give an empty result. `params` must
// not be null; callers test it or get it from RequiredSet.
std::u16string ValueOf(IVxAttributes* params, std::u16string_view name) {
  CComBSTR key(std::u16string(name).c_str()), value;
  LONG have = 0;
  params->AttributesHave(key, &have, &value);
  return Str(value);
}

// Reads one part of a parameter's description (its type, default, allowed values or help text, by
// `type`), not its current value, for which there is ValueOf. A part that is not delivered gives
// an empty text.
std::u16string InfoOf(IVxAttributes* params, const std::u16string& name, eVxInfoType type) {
  CComBSTR key(name.c_str()), info;
  params->AttributesInfoGet(key, type, &info);
  return Str(info);
}

// The names of the described parameters, in index order.
std::vector<std::u16string> Described(IVxAttributes* params) {
  // The names are copied out before anyone acts on them, so a caller may remove parameters while
  // walking the result. A failed count leaves 0 and gives an empty list.
  LONG count = 0;
  params->AttributesInfoGetCount(&count);
  std::vector<std::u16string> names;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    params->AttributesInfoGetByIndex(i, &name);
    names.push_back(Str(name));
  }
  return names;
}

// The parameter set of a choice that must exist (bitrates, extensions).
CComPtr<IVxAttributes> RequiredSet(IVzAdivod* config, std::u16string_view type) {
  // The getters and setters of single parameters treat a null set as "nothing to do"; here it is
  // an error, because an empty extension list or bit rate would look like a real answer. The node
  // is named in the message: "Nothing chosen for format::video".
  CComPtr<IVxAttributes> params = SetOf(config, type);
  if (!params) throw std::runtime_error("Nothing chosen for " + win::ToUtf8(type));
  return params;
}

// The node names as the writer's configuration knows them. The "::" is significant: ParentsRead
// derives from it that both codec nodes hang below "format", so it has to stay in step with these
// texts.
constexpr std::u16string_view kFormat = u"format";
constexpr std::u16string_view kVideo = u"format::video";
constexpr std::u16string_view kAudio = u"format::audio";

// Throws unless the choice of `type` is the entry `wanted` names (by its id or its name, letter
// case ignored): the writer keeps its earlier choice for a name it does not have.
void ChoiceCheck(IVzAdivod* config, std::u16string_view type, const std::u16string& wanted, const std::string& what) {
  // A line that does not name this entry asks for nothing, so whatever is chosen passes.
  if (wanted.empty()) return;
  ParentsRead(config, type);
  CComPtr<IVxAttributes> set;
  // Reads the choice back instead of relying on a result code, since an unknown name leaves the
  // old choice in place. With "x" chosen and "y" wanted, the set still has the id of "x", neither
  // comparison matches, and the call throws.
  const std::u16string chosen = ChoiceRead(config, type, set);
  const auto same = [&](std::u16string_view name) { return win::AsciiCaseCompare(name, wanted) == 0; };
  // Either the id or the listed name is enough, so "MP4" matches an entry with the id "mp4". With
  // no set there is no choice, and any wanted name is refused.
  if (set && (same(ValueOf(set, u"id")) || same(chosen))) return;
  std::string text = "The writer offers no " + what + " " + win::ToUtf8(wanted);
  // A codec may exist and still be missing from the list of the current format, so the message
  // names the format as well. For the format itself that addition would say nothing.
  if (type != kFormat) text += " with the format " + win::ToUtf8(Chosen(config, kFormat));
  throw std::invalid_argument(text);
}

// Applies a configuration line (as WriterConfigGetString gives it) and checks that the format and
// codecs it names are the ones chosen now.
void ConfigApply(IVzAdivod* config, const std::u16string& line) {
  // Passing no configuration means keeping the present one: a blank line returns before the writer
  // is touched.
  if (TrimBlanks(line).empty()) return;
  CComBSTR text(line.c_str());
  config->ConfigSetAll(text);
  // The format is checked before the codecs because their lists follow from it. With a wrong
  // format the error then names the format, not a codec that is only missing because the format
  // was not taken.
  ChoiceCheck(config, kFormat, ConfigLineValue(line, u"format"), "format");
  ChoiceCheck(config, kVideo, ConfigLineValue(line, u"video::codec"), "video codec");
  ChoiceCheck(config, kAudio, ConfigLineValue(line, u"audio::codec"), "audio codec");
}

// The bit rate of a codec's parameter set, checked against the rates the encoders take.
void BitrateCheck(IVxAttributes* params, std::u16string_view bitrate, std::string_view stream) {
  // The codec's own default rate from its description goes into the check together with the wanted
  // rate. `stream` is "video" or "audio" and is passed on to the check as the stream's label.
  WriterBitrateCheck(bitrate, InfoOf(params, u"b", eVxIT_Default), stream);
}

// The bit rates the chosen codecs record with.
void BitratesCheck(IVzAdivod* config) {
  // Walks video, then audio, and throws at the first rate refused. A type with nothing chosen has
  // a null set and is skipped, so a writer with only one of the two streams passes on that one.
  for (const auto& [type, stream] : {std::pair{kVideo, "video"}, std::pair{kAudio, "audio"}})
    if (CComPtr<IVxAttributes> params = SetOf(config, type)) BitrateCheck(params, ValueOf(params, u"b"), stream);
}

// The configuration as it was when made; put back when its owner is dropped before Keep().
class ConfigUndo {
 public:
  // Takes the snapshot at once, so the object has to be made before the first change. It keeps its
  // own reference to the configuration, so that the destructor can still use it during an unwind.
  explicit ConfigUndo(IVzAdivod* config) : m_config(config) { config->ConfigGetAll(TRUE, &m_line); }
  ~ConfigUndo() {
    if (!m_config) return;
    // Each option of the choice goes back to its first values, then to those of the line.
    CComBSTR line((Str(m_line) + u" reset_options=true").c_str());
    // The stored line alone would not do: an option set by the refused configuration but absent
    // from the line would keep its new value. The added reset clears such options first. The
    // result is not tested, since a destructor in an unwind has nowhere to report it.
    m_config->ConfigSetAll(line);
  }
  ConfigUndo(const ConfigUndo&) = delete;
  ConfigUndo& operator=(const ConfigUndo&) = delete;
  // Dropping the reference is the mark of success: the destructor finds a null pointer and
  // restores nothing. Call it as the last step, after everything that can still throw.
  void Keep() { m_config.Release(); }

 private:
  CComPtr<IVzAdivod> m_config;
  CComBSTR m_line;
};

}  // namespace

int32_t TTarvoService::WriterCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::Writer, u"WriterCreate", std::move(Ident));
}

// Logs before looking the writer up, so a call with an unknown ID leaves its line in the log too
// and then ends in the error reply from Writer(id).
CComPtr<IVxWriter> TTarvoService::LoggedWriter(int32_t id, std::u16string_view line) {
  LogCall(line, WriterTag(id));
  return Writer(id);
}

void TTarvoService::WriterClose(int32_t ID, bool Fast) {
  LogCall(u"WriterClose ", WriterTag(ID));
  // A null slot means that the ID has no place in the table. A slot can also exist and be empty,
  // after an earlier fast close, so both cases are handled below.
  TSlot<CComPtr<IVxWriter>>* slot = Server().Writers().oTsWriter.At(ID);
  if (Fast) {
    // Its last reference going away ends the writer.
    const CComPtr<IVxWriter> released = slot ? slot->Take() : nullptr;
    if (!released) Writer(ID);  // released before, or never made: the error reply
    return;
  }
  // The slower way leaves the slot filled: the writer is closed, yet its ID stays valid and it can
  // be given a new start.
  CloseAndSettle(TEngineServer::Face<IVxObject>(Writer(ID), "IVxObject"));
}

// Runs the steps and, when they throw, adds an error line to the writer's log before the reply
// goes out. `throw;` passes on the same exception object, so its type and text reach the caller
// unchanged. Errors raised before the call, such as an unknown writer or source ID, do not get
// this line.
template <class Steps>
void TTarvoService::WriterGuarded(int32_t id, std::u16string_view operation, Steps steps) {
  try {
    steps();
  } catch (const std::exception& e) {
    LogCall(u"###Err### " + std::u16string(operation) + u" " + win::ToUtf16(e.what()), WriterTag(id));
    throw;
  }
}

void TTarvoService::WriterFileFree(int32_t id, const fs::path& file) {
  // Goes through the whole table and throws for the first other writer that has the same file and
  // a state of at least eVxS_Stopped. The writer's own ID is skipped, so it may be named or
  // started again on its own file. `writer` holds a reference during the tests, so a fast close
  // meanwhile cannot pull the object away.
  const auto& writers = Server().Writers().oTsWriter;
  for (int32_t other = 0; other < writers.Length(); ++other) {
    const CComPtr<IVxWriter> writer = other == id ? nullptr : writers.Get(other);
    // A target without a local file has an empty path and cannot equal `file`, since callers come
    // here only with one that is not empty. Both sides go through WriterFileOf, so the same
    // conversion applies to each.
    if (writer && StateOf(writer) >= eVxS_Stopped && WriterFileOf(TargetOf(writer)) == file)
      throw std::runtime_error("Writer " + std::to_string(other) + " records " + file.string());
  }
}

// The configuration goes to the writer first, so that it reads back what the writer records.
void TTarvoService::WriterNameSet(int32_t ID, std::u16string Name, std::u16string Config) {
  CComPtr<IVxWriter> writer = LoggedWriter(ID, u"WriterNameSet " + Name + u" " + Config);
  // Every check and change runs inside the guard, so each refusal also gets its log line. The
  // tests of the target come before the configuration is touched; a bad path therefore needs
  // nothing undone.
  WriterGuarded(ID, u"WriterNameSet", [&] {
    // The bound to the write roots is tested before WriterFolderCheck, so a folder outside them is
    // refused before that check deals with it.
    WriterRootsCheck(writer, Name);
    if (const fs::path file = WriterFileOf(Name); !file.empty()) {
      WriterFolderCheck(file);
      WriterFileFree(ID, file);
    }
    const CComPtr<IVzAdivod> config = ConfigOf(writer);
    // From here on any exception puts the old configuration back, whether it comes from the names,
    // the bit rates or the writer's own refusal of the target.
    ConfigUndo undo(config);
    ConfigApply(config, Config);
    // Checks the rates now in force and not just those named in the line, so a rate set earlier
    // through WriterConfigSet is tested here as well, even when Config is blank.
    BitratesCheck(config);
    CComBSTR name(Name.c_str()), line(Config.c_str());
    // The line goes to the writer a second time along with the name, because WriterNameSet takes
    // both. Any success code counts as done; only a failed HRESULT ends in the error reply and the
    // undo.
    if (const HRESULT hr = writer->WriterNameSet(name, line); FAILED(hr)) Refused(u"WriterNameSet", hr);
    undo.Keep();
  });
}

void TTarvoService::WriterStartPlaylist(int32_t ID, int32_t TargetID) {
  CComPtr<IVxWriter> writer = LoggedWriter(ID, u"WriterStartPlaylist " + Text(int64_t{TargetID}));
  // Without a target the call is logged and ends without an error, and the playlist ID is not even
  // looked up. With one, Playlist(TargetID) is evaluated before WriterStartOn begins, so an
  // unknown ID is reported outside the guard. The live and mixer starts work the same way.
  if (!TargetOf(writer).empty()) WriterStartOn(ID, writer, Playlist(TargetID), u"WriterStartPlaylist");
}

void TTarvoService::WriterStartLive(int32_t ID, int32_t TargetID) {
  CComPtr<IVxWriter> writer = LoggedWriter(ID, u"WriterStartLive " + Text(int64_t{TargetID}));
  if (!TargetOf(writer).empty()) WriterStartOn(ID, writer, Live(TargetID), u"WriterStartLive");
}

void TTarvoService::WriterStartMixer(int32_t ID, int32_t TargetID) {
  CComPtr<IVxWriter> writer = LoggedWriter(ID, u"WriterStartMixer " + Text(int64_t{TargetID}));
  if (!TargetOf(writer).empty()) WriterStartOn(ID, writer, Mixer(TargetID), u"WriterStartMixer");
}

// The common end of all starts; `source` may be any object that the writer can record. The target
// is read again and tested again although WriterNameSet did so, because folders, links and other
// writers may have changed between naming and starting.
void TTarvoService::WriterStartOn(int32_t id, IVxWriter* writer, IUnknown* source, std::u16string_view operation) {
  WriterGuarded(id, operation, [&] {
    const std::u16string target = TargetOf(writer);
    WriterRootsCheck(writer, target);
    const fs::path file = WriterFileOf(target);
    // Must come before WriterFileFree. If the table were searched first, two starts could both
    // find the file free before either is in the table as recording. Being a local, the
    // reservation lasts through ObjectStart and the clean-up after a refusal; from then on the
    // writer's own state shows that the file is taken.
    const StartingFile starting(file);
    if (!file.empty()) {
      WriterFileFree(id, file);
      WriterFolderCheck(file);
    }
    const CComPtr<IVxObject> shell = TEngineServer::Face<IVxObject>(writer, "IVxObject");
    // Has to be read before ObjectStart, which changes the state even when it refuses. Only a
    // writer that was closed before is closed again; one that was already started is left as it
    // is, so a refused second start does not end a recording under way.
    const bool idle = StateOf(shell) <= eVxS_Closed;
    const HRESULT hr = shell->ObjectStart(source);
    if (SUCCEEDED(hr)) return;
    if (idle) shell->ObjectClose();  // a refused start leaves it started on the source, not recording
    Refused(u"ObjectStart", hr);
  });
}

void TTarvoService::WriterStartLink(int32_t ID, std::u16string TargetLink) {
  // Unlike the other starts this one does not use LoggedWriter: the log line carries the writer's
  // configuration, which can only be read once the writer is found. An unknown ID or a writer
  // without a target therefore leaves no line.
  CComPtr<IVxWriter> writer = Writer(ID);
  if (TargetOf(writer).empty()) return;
  CComBSTR line;
  ConfigOf(writer)->ConfigGetAll(TRUE, &line);
  LogCall(u"WriterStartLink " + TargetLink + u" " + Str(line), WriterTag(ID));
  // The writer's sender list knows the plain name, without "ts://".
  CComPtr<IUnknown> sender;
  CComBSTR name(TargetLink.c_str());
  // Both tests are needed, as a call can succeed and still deliver no object. An unknown name ends
  // the operation without an error; only a sender that was found goes on to the checks and errors
  // of WriterStartOn.
  if (SUCCEEDED(TEngineServer::Face<IVxSenders>(writer, "IVxSenders")->SendersGet(name, &sender)) && sender)
    WriterStartOn(ID, writer, sender, u"WriterStartLink");
}

std::u16string TTarvoService::WriterStatsGet(int32_t ID) {
  TEngineServer& server = Server();
  // An ID without a place in the table answers with an empty text instead of an error. An ID whose
  // slot exists goes on to Writer(ID), so an emptied slot is still reported as an error.
  if (!server.Writers().oTsWriter.At(ID)) return {};
  CComPtr<IVxWriter> writer = Writer(ID);
  // The state alone is not enough: a writer can be running before it has a video format to report,
  // and the line would then consist mostly of empty values.
  if (StateOf(writer) != eVxS_Running || TEngineServer::PropGet(writer, u"stat::video").empty()) return {};
  return StatsText(writer);
}

// ---- configuration ----

remoting::TextList TTarvoService::WriterFormatGetList(int32_t ID) {
  return ChoiceNames(ConfigOf(LoggedWriter(ID, u"WriterFormatGetList ")), kFormat);
}
int32_t TTarvoService::WriterFormatGet(int32_t ID) {
  return ChoiceIndex(ConfigOf(LoggedWriter(ID, u"WriterFormatGet ")), kFormat);
}
void TTarvoService::WriterFormatSet(int32_t ID, int32_t TargetID) {
  // The codec nodes follow the format, so after this call the codec lists, choices and parameters
  // read from the writer are those of the new format. Clients should set the format first and the
  // codecs after it.
  Choose(ConfigOf(LoggedWriter(ID, u"WriterFormatSet " + Text(int64_t{TargetID}))), kFormat, TargetID);
}
std::u16string TTarvoService::WriterFormatNameGet(int32_t ID) {
  return Chosen(ConfigOf(LoggedWriter(ID, u"WriterFormatNameGet ")), kFormat);
}
std::u16string TTarvoService::WriterExtensionsGet(int32_t ID) {
  return ValueOf(RequiredSet(ConfigOf(LoggedWriter(ID, u"WriterExtensionsGet ")), kFormat), u"extensions");
}

remoting::TextList TTarvoService::WriterVideoCodecGetList(int32_t ID) {
  return ChoiceNames(ConfigOf(LoggedWriter(ID, u"WriterVideoCodecGetList ")), kVideo);
}
remoting::TextList TTarvoService::WriterAudioCodecGetList(int32_t ID) {
  return ChoiceNames(ConfigOf(LoggedWriter(ID, u"WriterAudioCodecGetList ")), kAudio);
}
int32_t TTarvoService::WriterVideoCodecGet(int32_t ID) {
  return ChoiceIndex(ConfigOf(LoggedWriter(ID, u"WriterVideoCodecGet ")), kVideo);
}
int32_t TTarvoService::WriterAudioCodecGet(int32_t ID) {
  return ChoiceIndex(ConfigOf(LoggedWriter(ID, u"WriterAudioCodecGet ")), kAudio);
}
void TTarvoService::WriterVideoCodecSet(int32_t ID, int32_t TargetID) {
  Choose(ConfigOf(LoggedWriter(ID, u"WriterVideoCodecSet " + Text(int64_t{TargetID}))), kVideo, TargetID);
}
void TTarvoService::WriterAudioCodecSet(int32_t ID, int32_t TargetID) {
  Choose(ConfigOf(LoggedWriter(ID, u"WriterAudioCodecSet " + Text(int64_t{TargetID}))), kAudio, TargetID);
}
std::u16string TTarvoService::WriterVideoBitrateGet(int32_t ID) {
  return ValueOf(RequiredSet(ConfigOf(LoggedWriter(ID, u"WriterVideoBitrateGet ")), kVideo), u"b");
}
std::u16string TTarvoService::WriterAudioBitrateGet(int32_t ID) {
  return ValueOf(RequiredSet(ConfigOf(LoggedWriter(ID, u"WriterAudioBitrateGet ")), kAudio), u"b");
}
// Shared by the video and audio operations; `video` picks the logged name, the node and the word
// used in errors. A missing codec choice throws from RequiredSet, before the guard, and so without
// an error line in the log.
void TTarvoService::WriterBitrateSet(int32_t id, bool video, const std::u16string& bitrate) {
  const std::u16string operation = video ? u"WriterVideoBitrateSet" : u"WriterAudioBitrateSet";
  CComPtr<IVxAttributes> params =
      RequiredSet(ConfigOf(LoggedWriter(id, operation + u" " + bitrate)), video ? kVideo : kAudio);
  // Only the check is guarded. When it throws, the lines below are not reached and the earlier
  // rate stays, so no undo object is needed for this single value.
  WriterGuarded(id, operation, [&] { BitrateCheck(params, bitrate, video ? "video" : "audio"); });
  CComBSTR key(u"b"), value(bitrate.c_str());
  params->AttributesStringSet(key, value);
}
void TTarvoService::WriterVideoBitrateSet(int32_t ID, std::u16string Bitrate) { WriterBitrateSet(ID, true, Bitrate); }
void TTarvoService::WriterAudioBitrateSet(int32_t ID, std::u16string Bitrate) { WriterBitrateSet(ID, false, Bitrate); }

std::u16string TTarvoService::WriterConfigGetString(int32_t ID) {
  CComBSTR line;
  ConfigOf(LoggedWriter(ID, u"WriterConfigGetString "))->ConfigGetAll(TRUE, &line);
  return Str(line);
}
void TTarvoService::WriterConfigSetString(int32_t ID, std::u16string Config) {
  const CComPtr<IVzAdivod> config = ConfigOf(LoggedWriter(ID, u"WriterConfigSetString " + Config));
  WriterGuarded(ID, u"WriterConfigSetString", [&] {
    // The snapshot is needed because the check can only follow the change: ConfigApply sets the
    // whole line and then compares the result. For a line with a good format and an unknown codec,
    // the format has already changed when the codec is refused, and the undo brings the old one
    // back.
    ConfigUndo undo(config);
    ConfigApply(config, Config);
    undo.Keep();
  });
}

remoting::TextList TTarvoService::WriterConfigGetList(int32_t ID, std::u16string Node) {
  // Node comes from the client and goes on as it is; the writer decides whether it exists. A node
  // without a choice gives a null set and an empty list, not an error.
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigGetList " + Node)), Node);
  remoting::TextList entries;
  if (!params) return entries;
  // Goes by the described parameters, so one that has no value yet is listed too, with an empty
  // Value. Names and values are URL-encoded because help texts and option lists may hold spaces
  // and "=", which separate the pairs: "a b" is sent as "a+b".
  for (const std::u16string& name : Described(params))
    entries.push_back(u"Param=" + UrlEncode(name) + u" Value=" + UrlEncode(ValueOf(params, name)) + u" ParamType=" +
                      UrlEncode(InfoOf(params, name, eVxIT_Type)) + u" Default=" +
                      UrlEncode(InfoOf(params, name, eVxIT_Default)) + u" Options=" +
                      UrlEncode(InfoOf(params, name, eVxIT_Values)) + u" Help=" +
                      UrlEncode(InfoOf(params, name, eVxIT_Help)));
  return entries;
}

std::u16string TTarvoService::WriterConfigGet(int32_t ID, std::u16string Node, std::u16string Param) {
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigGet " + Node + u" " + Param)), Node);
  // An unset parameter, an unknown one and a node without a choice all give the same empty text.
  return params ? ValueOf(params, Param) : std::u16string();
}

void TTarvoService::WriterConfigSet(int32_t ID, std::u16string Node, std::u16string Param, std::u16string Value) {
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigSet " + Node + u" " + Param + u"=" + Value)), Node);
  CComBSTR key(Param.c_str()), value(Value.c_str());
  // The value goes to the set without the check that WriterBitrateSet makes, and the result of the
  // call is not reported back.
  if (params) params->AttributesStringSet(key, value);
}

void TTarvoService::WriterConfigRemove(int32_t ID, std::u16string Node, std::u16string Param) {
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigRemove " + Node + u" " + Param)), Node);
  CComBSTR key(Param.c_str());
  if (params) params->AttributesRemove(key);
}

void TTarvoService::WriterConfigRemoveAll(int32_t ID, std::u16string Node) {
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigRemoveAll " + Node)), Node);
  if (!params) return;
  // Described returns a finished copy of the names. Removing by index inside the loop could skip
  // entries, as the later ones may move up; removing by name from the copy cannot. Parameters
  // without a description are not in the list and stay.
  for (const std::u16string& name : Described(params)) {
    CComBSTR key(name.c_str());
    params->AttributesRemove(key);
  }
}

// Binds each remote operation name to its method, along with the texts of the service's
// documentation. The parameters of an operation follow the order of the method's arguments, as
// "ID" then "Fast" for WriterClose. Bare names such as "ID" or "Node" have their description in
// the family's list; a pair gives one for that operation. The error texts repeat the messages
// thrown above, so change both together.
void RegisterWriterOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  service.AddFamily(
      {.prefix = "Writer",
       .title = "Writer",
       .intro = "A writer: records or streams a playlist, live source, mixer or link sender to its target (a file "
                "name or a stream address set by WriterNameSet), with a container format and codecs chosen from its "
                "lists and their parameters. A writer starts only once it has a target. WriterCreate makes the writer "
                "of Corvane.Writer.x64. What the writer cannot record with is an error reply, never a success that "
                "records nothing: a target in a folder that does not exist or takes no file, a format or codec it "
                "does not have, a bit rate it does not take, a file another writer records, or a start the writer "
                "refuses; each also writes a line \"###Err### <operation> <error>\" to the writer's log. A "
                "recording that fails only once it runs (a stream whose server refuses the connection, a full disk) "
                "ends with the writer's error event, logged as \"###Err### OnEvent Writer: <event> <value>\"; the "
                "writer's other events are logged as \"OnEvent Writer: <event> <value>\". A codec's settings and "
                "lists are those of the format chosen, or of the first format before any choice.",
       .parameters = {{"ID", "writer ID from WriterCreate"},
                      {"Key", "setting name"},
                      {"Value", "value as text"},
                      {"Params", "settings as Key=Value pairs separated by single spaces"},
                      {"Node", "configuration node: \"format\", \"format::video\" or \"format::audio\"; for "
                               "WriterPropSetMultiple the node the keys are under"},
                      {"Param", "parameter name within the node"},
                      {"sColorSpace", "pixel format; \"auto\" the default; any other text keeps the entry's"}},
       .errors = {"`No writer with ID <ID>` when the ID names no writer, except where the operation says it "
                  "ignores such an ID"}});
  constexpr const char* kRootsError =
      "`File is outside the folders the engine may write: <file>` when CORVANE_ENGINE_WRITE_ROOTS is set and a "
      "local file of the target (a path, a file: URL, a \"|\"-separated file part) lies outside those folders";
  constexpr const char* kLinkError =
      "`File is a symbolic link: <file>` when CORVANE_ENGINE_WRITE_ROOTS is set and such a file's last part is a "
      "symbolic link, dangling or not";
  // The errors shared by the four starts, kept in one place since all of them end in
  // WriterStartOn. WriterStartLink uses the list as it is, because an unknown sender is no error
  // there.
  const std::vector<std::string> kStartErrors = {
      kRootsError, kLinkError,
      "`Writer <n> records <file>` when another writer records the target's file (whatever its spelling)",
      "`Another writer starts on <file>` while another writer's start on that file runs",
      "`Folder does not exist: <folder>` and `No file can be made in the folder <folder>: <reason>`",
      "`The writer refused ObjectStart: <HRESULT, 8 hex digits>`; a writer that was not started before is "
      "closed again"};
  // Puts the error of the missing source first, then the shared ones, and returns a new list for
  // each operation, so kStartErrors itself stays unchanged.
  const auto startErrors = [&](const char* sourceError) {
    std::vector<std::string> errors = {sourceError};
    errors.insert(errors.end(), kStartErrors.begin(), kStartErrors.end());
    return errors;
  };
  constexpr const char* kChosen = "The 0-based position of the current choice in its list; 0 when none.";
  // Used for the format and both codec setters, as all three go through Choose and so ignore a
  // position without an entry in the same way.
  const remoting::Param formatAt = {"TargetID", "position in the list, 0-based; a position without an entry changes "
                                                "nothing"};
  remoting::ServiceClass<S>(service)
      .Operation("WriterCreate", &S::WriterCreate, {{"Ident", "name of the object; empty: \"engine-writer-<ID>\""}},
                 {.summary = "Creates a writer.",
                  .result = "The new writer ID.",
                  .errors = {"`Cannot create the writer object: <HRESULT, 8 hex digits>`"}})
      .Operation("WriterClose", &S::WriterClose,
                 {"ID", {"Fast", "true: release at once (slot emptied); false: close and wait 0.5 to 4.5 s (the closed "
                                 "writer stays)"}},
                 {.summary = "Closes the writer. A close after a fast one (the slot emptied) is an error reply."})
      .Operation("WriterNameSet", &S::WriterNameSet,
                 {"ID", {"Name", "target: a file path or a stream address (credentials masked in the log)"},
                  {"Config", "configuration text, as WriterConfigGetString gives it; may be empty"}},
                 {.summary = "Sets the writer's target and configuration. The configuration is applied first, as "
                             "WriterConfigSetString applies it, so that the configuration operations read back what "
                             "the writer records; a refused call leaves the configuration as it was.",
                  .errors = {kRootsError, kLinkError,
                             "`Folder does not exist: <folder>` and `No file can be made in the folder <folder>: "
                             "<reason>` for a file target",
                             "`Writer <n> records <file>` when another writer records that file",
                             "`The writer offers no format <name>`, `The writer offers no video codec <name> with the "
                             "format <format>` and the same for an audio codec, for a name (id or name, any letter "
                             "case) that the writer's lists do not have",
                             kWriterBitrateErrorDoc, "`The writer refused WriterNameSet: <HRESULT, 8 hex digits>`"}})
      .Operation("WriterStartPlaylist", &S::WriterStartPlaylist, {"ID", {"TargetID", "playlist ID"}},
                 {.summary = "Starts writing a playlist; nothing while the writer has no target.",
                  .errors = startErrors("`No playlist with ID <TargetID>`")})
      .Operation("WriterStartLive", &S::WriterStartLive, {"ID", {"TargetID", "live ID"}},
                 {.summary = "Starts writing a live source; nothing while the writer has no target.",
                  .errors = startErrors("`No live with ID <TargetID>`")})
      .Operation("WriterStartMixer", &S::WriterStartMixer, {"ID", {"TargetID", "mixer ID"}},
                 {.summary = "Starts writing a mixer; nothing while the writer has no target.",
                  .errors = startErrors("`No mixer with ID <TargetID>`")})
      .Operation("WriterStartLink", &S::WriterStartLink, {"ID", {"TargetLink", "plain name of a running link sender"}},
                 {.summary = "Starts writing a link sender found by name; nothing while the writer has no target or "
                             "when no sender has that name.",
                  .errors = kStartErrors})
      .Operation("WriterStatsGet", &S::WriterStatsGet, {"ID"},
                 {.summary = "Statistics of a running writer that reports a video format. Not logged; an ID past the "
                             "table answers empty.",
                  .result = "\"VideoFormat=<URL-encoded> Duration=.. Elapsed=.. FPSDesired=.. FPSAverage=.. "
                            "Skipped=.. Breaks=.. Buffer=.. Colors=.. HDR=.. AudioFormat=<URL-encoded>\"; empty "
                            "otherwise."})
      .Operation("WriterFormatGetList", &S::WriterFormatGetList, {"ID"},
                 {.summary = "The container formats.", .result = "Their names, in list order."})
      .Operation("WriterFormatGet", &S::WriterFormatGet, {"ID"}, {.summary = "The chosen container format.", .result = kChosen})
      .Operation("WriterFormatSet", &S::WriterFormatSet, {"ID", formatAt}, {.summary = "Chooses the container format."})
      .Operation("WriterFormatNameGet", &S::WriterFormatNameGet, {"ID"},
                 {.summary = "The chosen container format's name.", .result = "Its name; empty when none."})
      .Operation("WriterExtensionsGet", &S::WriterExtensionsGet, {"ID"},
                 {.summary = "The file extensions of the chosen format.", .result = "Its \"extensions\" parameter.",
                  .errors = {"`Nothing chosen for format`"}})
      .Operation("WriterVideoCodecGetList", &S::WriterVideoCodecGetList, {"ID"},
                 {.summary = "The video codecs.", .result = "Their names, in list order."})
      .Operation("WriterAudioCodecGetList", &S::WriterAudioCodecGetList, {"ID"},
                 {.summary = "The audio codecs.", .result = "Their names, in list order."})
      .Operation("WriterVideoCodecGet", &S::WriterVideoCodecGet, {"ID"}, {.summary = "The chosen video codec.", .result = kChosen})
      .Operation("WriterAudioCodecGet", &S::WriterAudioCodecGet, {"ID"}, {.summary = "The chosen audio codec.", .result = kChosen})
      .Operation("WriterVideoCodecSet", &S::WriterVideoCodecSet, {"ID", formatAt}, {.summary = "Chooses the video codec."})
      .Operation("WriterAudioCodecSet", &S::WriterAudioCodecSet, {"ID", formatAt}, {.summary = "Chooses the audio codec."})
      .Operation("WriterVideoBitrateGet", &S::WriterVideoBitrateGet, {"ID"},
                 {.summary = "The video codec's \"b\" parameter.", .result = "Its text as set.",
                  .errors = {"`Nothing chosen for format::video`"}})
      .Operation("WriterAudioBitrateGet", &S::WriterAudioBitrateGet, {"ID"},
                 {.summary = "The audio codec's \"b\" parameter.", .result = "Its text as set.",
                  .errors = {"`Nothing chosen for format::audio`"}})
      .Operation("WriterVideoBitrateSet", &S::WriterVideoBitrateSet,
                 {"ID", {"Bitrate", "the codec's bit-rate text"}},
                 {.summary = "Sets the video codec's \"b\".",
                  .errors = {"`Nothing chosen for format::video`", kWriterBitrateErrorDoc}})
      .Operation("WriterAudioBitrateSet", &S::WriterAudioBitrateSet,
                 {"ID", {"Bitrate", "the codec's bit-rate text"}},
                 {.summary = "Sets the audio codec's \"b\".",
                  .errors = {"`Nothing chosen for format::audio`", kWriterBitrateErrorDoc}})
      .Operation("WriterConfigGetString", &S::WriterConfigGetString, {"ID"},
                 {.summary = "The whole configuration as one text.", .result = "The text WriterConfigSetString takes."})
      .Operation("WriterConfigSetString", &S::WriterConfigSetString,
                 {"ID", {"Config", "the configuration as WriterConfigGetString gives it"}},
                 {.summary = "Sets the whole configuration; a refused one leaves it as it was.",
                  .errors = {"`The writer offers no format <name>` and the codec errors of WriterNameSet"}})
      .Operation("WriterConfigGetList", &S::WriterConfigGetList, {"ID", "Node"},
                 {.summary = "The described parameters of a node's choice.",
                  .result = "One item per parameter: \"Param=.. Value=.. ParamType=.. Default=.. Options=.. Help=..\", "
                            "each value URL-encoded; no items when nothing is chosen."})
      .Operation("WriterConfigGet", &S::WriterConfigGet, {"ID", "Node", "Param"},
                 {.summary = "A parameter of a node's choice.", .result = "Its value; empty when none."})
      .Operation("WriterConfigSet", &S::WriterConfigSet, {"ID", "Node", "Param", "Value"},
                 {.summary = "Sets a parameter of a node's choice (nothing when nothing is chosen)."})
      .Operation("WriterConfigRemove", &S::WriterConfigRemove, {"ID", "Node", "Param"},
                 {.summary = "Removes a parameter of a node's choice."})
      .Operation("WriterConfigRemoveAll", &S::WriterConfigRemoveAll, {"ID", "Node"},
                 {.summary = "Removes every described parameter of a node's choice."});
}

}  // namespace corvane::engine

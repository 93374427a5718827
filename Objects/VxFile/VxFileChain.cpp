/*
 * Builds the DirectShow graph that decodes a file and leaves its open ends in m_cpVideoPin and
 * m_audioPins, which CreateChain_Int then connects to a sink filter. The table road goes first: it
 * reads filter lists from the chain's settings node and the decode table, and its steps pass one
 * Build record along. Their order matters, since the splitters yield the pins, the tracks are read
 * against those pins, and video is settled before audio. If that road fails, the graph is closed
 * and the common chain lets DirectShow render the file, then strips the renderers. Windows Media
 * files have a road of their own.
 */
#include "VxFileChain.h"

#include <algorithm>

#include "CoVxSink.h"
#include "Base/CpuTickProbe.h"
#include "Base/VxFourCC.h"
#include "Base/VxUrlMask.h"
#include "DSTL/DSMediaTypeList.h"
#include "DSTL/DShowX/DSCodecs.h"
#include "dshow/filters.h"
#include "win/utf.h"

namespace {

constexpr const char* kSource = "Objects\\VxFile\\VxFileChain";
// Upper limit of the loop in GraphCreateRetrying; with a Sleep(1) after each failed try, a graph
// that never comes costs 64 such waits before the error is returned.
constexpr int kGraphAttempts = 64;
// A list in the form that ListEntries splits: the second entry is tried only when the first cannot
// be created, inserted or connected.
constexpr LPCWSTR kDefaultDvSplitters = u"{4EB31670-9FC6-11CF-AF6E-00AA00B67A42},Corvane DV Splitter";

using Text = std::u16string;

// The private settings interfaces of outside decoders and splitters. None of this system's filters
// offers them; their methods are known only by slot, so a filter that offers one keeps its own
// settings.
CORVANE_GUID(IID_OutsideSplitterSettings, "FBB3B8AE-EB10-423B-A3DC-710335B54874");
CORVANE_GUID(IID_OutsideVideoTimes, "3A52A30E-1F86-49C3-AC76-2819CDD33786");
CORVANE_GUID(IID_OutsideAudioTimes, "CDE122FC-EFCD-482E-8C2E-CEFABCBA5B39");
CORVANE_GUID(IID_OutsideAudioDecoder, "A8056AA1-BA43-4592-9C42-9BCDB11A2CCA");
// The bytes of its first 32 bits, 8D2D71CB, are not all printable, so VideoKey cannot turn it into
// a stream code and has to compare the whole GUID.
CORVANE_GUID(MEDIASUBTYPE_H264_Alt, "8D2D71CB-243F-45E3-B2D8-5FD7967EC09B");

#define CHAIN_LOG(level, function, ...) VX_TRACE_AT(kSource, level, function, __VA_ARGS__)

// Folds ASCII letters only and ignores the locale, so keys and pin names compare the same on each
// machine; other letters must match exactly.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

Text LowerText(Text text) {
  for (char16_t& c : text) c = Lower(c);
  return text;
}

// An empty `part` never matches, whereas a plain find would report it at position 0.
// TransportPinsChoose relies on this when no program is known.
bool ContainsNoCase(const Text& text, const Text& part) {
  return !part.empty() && LowerText(text).find(LowerText(part)) != Text::npos;
}

// A missing node, a missing key and an empty value all come back as empty text, which is what lets
// callers chain fallbacks with a simple empty() test.
Text Str(const XMLNodePtr& node, LPCWSTR key) {
  if (node.IsEmpty()) return {};
  LPCWSTR value = XMLParse::PropsStrGetBuf(node, key, u"");
  return value ? value : u"";
}

// `def` counts only when the node exists; an empty node gives false whatever the default is.
bool Bool(const XMLNodePtr& node, LPCWSTR key, bool def) {
  return !node.IsEmpty() && XMLParse::PropsBoolGet(node, key, def ? 1 : 0) != 0;
}

// With an empty parent the result is an empty node even when `create` is set, so callers can pass
// on a table that was never loaded.
XMLNodePtr Child(const XMLNodePtr& node, LPCWSTR name, bool create) {
  XMLNodePtr child;
  if (CoXMLNode* parent = node.Peek()) parent->NodeGetByPath(child, name, create);
  return child;
}

// "a" + "," + "b", leaving out an empty side.
Text ListJoin(const Text& first, const Text& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + u"," + second;
}

// The entries of a decoder list, trimmed of blanks, line ends and tabs; empty ones skipped.
std::vector<Text> ListEntries(const Text& list) {
  std::vector<Text> entries;
  size_t pos = 0;
  // The test is <= so that the text after a last comma is looked at too. The loop ends because pos
  // becomes size + 1 after the last entry. " a ,, b" gives "a" and "b"; an empty list makes one
  // pass and gives nothing.
  while (pos <= list.size()) {
    size_t end = list.find(u',', pos);
    if (end == Text::npos) end = list.size();
    Text entry = list.substr(pos, end - pos);
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; };
    while (!entry.empty() && blank(entry.front())) entry.erase(entry.begin());
    while (!entry.empty() && blank(entry.back())) entry.pop_back();
    if (!entry.empty()) entries.push_back(std::move(entry));
    pos = end + 1;
  }
  return entries;
}

Text PinName(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo hands out a counted reference to the owning filter; without this Release each
  // name lookup would keep the filter alive.
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

CComPtr<IFilterGraph> GraphOf(IBaseFilter* filter) {
  CComPtr<IFilterGraph> graph;
  CFilterHelp::FilterGraphGet(filter, &graph);
  return graph;
}

// Does nothing for a filter that is in no graph. The local pointer holds the graph through both
// calls, and the pins are disconnected before the filter leaves.
void FilterRemove(IBaseFilter* filter) {
  if (CComPtr<IFilterGraph> graph = GraphOf(filter)) {
    CFilterHelp::DisconnectPins(filter);
    graph->RemoveFilter(filter);
  }
}

// Free output pins of a major type.
PinArray FreeOutputs(IBaseFilter* filter, REFGUID major) {
  // A null filter gives no pins, so SplitterInsert can ask for all three stream types even when no
  // splitter was made.
  if (!filter) return {};
  CPinSelOutFreeWithType select(major);
  select.SelectPins(filter);
  return select.Pins();
}

// As in FreeOutputs, a null filter gives an empty array; connected and free pins are both
// included.
PinArray PinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  CPinSelDir select(direction);
  if (filter) select.SelectPins(filter);
  return select.Pins();
}

// The stream code: the first 32 bits of the subtype.
Text FourCCText(DWORD code) {
  // The lowest byte is the first character: 0x34363248 gives 0x48, 0x32, 0x36, 0x34, which reads
  // "H264".
  Text text(4, u' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char16_t>((code >> (8 * i)) & 0xFF);
  return text;
}

// Tells a subtype made from a four-character code from one with an arbitrary GUID: each of the
// four bytes must lie in 0x20 to 0x7E.
bool Printable(DWORD code) {
  for (int i = 0; i < 4; ++i) {
    const DWORD c = (code >> (8 * i)) & 0xFF;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The key of a compressed video type's decoder list (lower case), or empty.
Text VideoKey(const AM_MEDIA_TYPE& type) {
  // Any printable code is its own key, so a new codec needs only a list entry and no change here.
  // The GUID comparisons serve the MPEG and H.264 subtypes that have no printable code. A type
  // that fits neither gives an empty key, and the callers then skip the lookup.
  const DWORD code = type.subtype.Data1;
  Text key;
  if (Printable(code))
    key = FourCCText(code);
  else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_MPEG2_VIDEO) || IsEqualGUID(type.subtype, MEDIASUBTYPE_MPEG1Payload))
    key = u"MPG2";
  else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_H264) || IsEqualGUID(type.subtype, MEDIASUBTYPE_H264_Alt))
    key = u"H264";
  return LowerText(key);
}

const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type) {
  // A WAVEFORMATEX is 18 bytes; a block of 16, which ends before cbSize, is accepted as well.
  // Callers must therefore not read cbSize through the returned pointer, which also lives only as
  // long as the media type.
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || !type.pbFormat || type.cbFormat < sizeof(WAVEFORMATEX) - 2)
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

bool RawAudio(const AM_MEDIA_TYPE& type) {
  const WAVEFORMATEX* wave = WaveFormat(type);
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio) || !wave) return false;
  // Only the PCM tag (1) and the extensible tag (0xFFFE) can be raw. The subtype has the last
  // word: with tag 1 and a Data1 of 0x0092 the stream still counts as compressed and goes to the
  // decoder lists.
  if (wave->wFormatTag != 1 && wave->wFormatTag != 0xFFFE) return false;
  const DWORD code = type.subtype.Data1;
  return code != 0x0003 && code != 0x0092 && code != 0x0240 && code != 0x0241;
}

// The program part of a pin name: the rest from the first "pr" (any case) on.
Text ProgramOf(const Text& name) {
  // The position found in the lower-case copy fits the original because folding keeps the length.
  // "Video Program 3" gives "Program 3"; a name without "pr" gives empty text.
  const size_t at = LowerText(name).find(u"pr");
  return at == Text::npos ? Text() : name.substr(at);
}

// Every filter reached upstream of `start` through connected input pins, `start` included.
void UpstreamCollect(IBaseFilter* start, FilterArray& set) {
  // `set` is both the result and the list of visited filters, so a filter reached over two
  // branches is taken once and the recursion ends.
  if (!start) return;
  for (const auto& f : set)
    if (f.IsEqualObject(start)) return;
  set.push_back(CComPtr<IBaseFilter>(start));
  CPinSelStd inputs(PINDIR_INPUT, true);
  FilterArray upstream;
  CFilterHelp::NeighbourFilters(start, upstream, inputs);
  for (const auto& f : upstream) UpstreamCollect(f, set);
}

// Compares COM identity rather than pointer values, because the same filter may be known under
// different interface pointers.
bool InSet(const FilterArray& set, IBaseFilter* filter) {
  return std::any_of(set.begin(), set.end(), [&](const CComPtr<IBaseFilter>& f) { return f.IsEqualObject(filter); });
}

std::vector<CComPtr<IUnknown>> AsUnknowns(const PinArray& pins) {
  std::vector<CComPtr<IUnknown>> out;
  for (const auto& pin : pins) out.push_back(CComPtr<IUnknown>(pin.p));
  return out;
}

}  // namespace

// What the table road carries from step to step.
struct CVxFileChain::Build {
  Text type, file, fileLog;
  // Never changed after the start, even when `lists` moves to the DV row; track numbers, program
  // and PIDs are read from here.
  XMLNodePtr props;  // the chain's node
  XMLNodePtr lists;  // where decoder lists and their options are read: the chain's node or the DV row
  XMLNodePtr fcc, acm, table;
  CComPtr<IBaseFilter> reader, splitter;
  // Means that the reader opened the file at some point; it stays true when SplitterInsert later
  // removes an unused reader.
  bool readerLoaded = false;
  // Free pins offered to the later steps. `readerPins` must be emptied together with `reader`,
  // since DecoderFromList falls back to its first pin.
  PinArray readerPins, video, audio, interleaved;
  Text videoList, audioList;
  bool multichannel = false;
  // Indexes into `video` and `audio`. They hold the configured numbers until CreateFileChain_New
  // clamps them; after that the video index is at least 0, while the audio index may be -1.
  int videoTrack = 0, audioTrack = 0;
};

CVxFileChain::CVxFileChain() {
  // A failure here is not fatal: without the parser the decode table is empty and TryCreateFilter
  // fails for each entry, so files end up on the common chain.
  if (SUCCEEDED(CDecodeParser::Instance(&m_pDecodeParser))) m_pDecodeParser->InitDecode();
}

CVxFileChain::~CVxFileChain() {
  m_cpVideoPin.Release();
  m_audioPins.clear();
  // A plain pointer, so the reference is given back by hand.
  if (m_pDecodeParser) m_pDecodeParser->Release();
}

// File names go through here before they are logged, so that MaskUrl can rewrite an address first.
// Use the result for log text only; loading needs the real name.
Text CVxFileChain::LogName(LPCWSTR file) const { return MaskUrl(file ? file : u""); }

// Hands `hr` back unchanged, so a call can be wrapped in place and its result still tested.
HRESULT CVxFileChain::LoggingBuildState(int step, HRESULT hr, const ChainErrorInfo* info) {
  // Anything but S_OK is logged as an error, also success codes such as S_FALSE, although the
  // caller's FAILED test lets those pass.
  if (hr != 0) {
    WCHAR text[kErrorTextSize];
    FormatError(step, hr, info, text, kErrorTextSize);
    CHAIN_LOG(eVxLL_Error, "CVxFileChain::LoggingBuildState", u"###Err### %ws", text);
  }
  return hr;
}

// ---- building and connecting ----

HRESULT CVxFileChain::CreateChain_Int() {
  const Text file = m_strFile;
  HRESULT hr = CreateFileChain_New(file.c_str());
  if (FAILED(hr)) {
    // E_NOTIMPL is how the table road says that the settings name no filters to try, which it does
    // before it makes a graph. After other failures a half-built graph and some pins may remain,
    // and they must go before the common chain builds its own.
    if (hr != E_NOTIMPL) Close();
    CHAIN_LOG(eVxLL_Warning, "CVxFileChain::CreateChain_Int",
              u"WARNING !!! CVxFileChain::CreateChain_Int() - CreateFileChain_int(%ws) = 0x%08X - TRY COMMON CHAIN\n",
              LogName(file.c_str()).c_str(), hr);
    hr = CreateFileChain_auto(file.c_str());
    if (FAILED(hr)) return hr;
  }
  CComPtr<IBaseFilter> sink;
  // Made only once a road has succeeded, from the same settings node that the road used.
  hr = CCoVxSink::CreateSinkFilter(&sink, ChainProps().Peek());
  if (FAILED(hr)) return hr;
  // Either side may be missing here: the video pin is null for a file with sound only, and the pin
  // list is empty for a silent one.
  return ConnectVxSink(sink, m_cpVideoPin, AsUnknowns(m_audioPins));
}

HRESULT CVxFileChain::GraphCreateRetrying(Build& b) {
  HRESULT hr = S_OK;
  // A graph that already exists is kept, and the loop then does not run at all. Otherwise `hr`
  // holds the result of the last try.
  for (int left = kGraphAttempts; left > 0 && !GetGraph(); --left) {
    hr = CreateGraph();
    if (SUCCEEDED(hr) && GetGraph()) break;
    CHAIN_LOG(eVxLL_Warning, "CVxFileChain::CreateFileChain_New",
              u"WARNING !!! CVxFileChain::CreateFileChain_New - CreateGraph() FAILED hr = %08X Attempts left:%d\n", hr,
              left);
    Sleep(1);
  }
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
            u"CVxFileChain::CreateFileChain_New(%ws, %ws) - CreateGraph() DONE (Graph:%08X)\n", b.type.c_str(),
            b.fileLog.c_str(), static_cast<DWORD>(reinterpret_cast<uintptr_t>(GetGraph())));
  if (FAILED(hr)) return hr;
  // Covers a CreateGraph that reports success without leaving a graph; the later steps use
  // GetGraph() without testing it.
  return GetGraph() ? S_OK : E_UNEXPECTED;
}

// Puts the file reader into the graph and loads the file. Failing to create or insert the reader
// ends the table road, but failing to load the file does not.
HRESULT CVxFileChain::ReaderInsert(Build& b) {
  WCHAR name[128];
  GuidName(CLSID_AsyncReader, name, 128);
  CComPtr<IBaseFilter> created;
  ChainErrorInfo info{name, &CLSID_AsyncReader, 0, nullptr, 0};
  HRESULT hr = LoggingBuildState(eCS_Create, CreateFilter(CLSID_AsyncReader, &created), &info);
  if (FAILED(hr)) return hr;
  hr = LoggingBuildState(eCS_Insert, CFilterHelp::AddFilter(GetGraph(), name, created, false), &info);
  if (FAILED(hr)) return hr;
  hr = LoggingBuildState(eCS_QI, created->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&b.reader)),
                         &info);
  if (FAILED(hr)) return hr;
  CComQIPtr<IFileSourceFilter> source(b.reader);
  if (!source) return E_UNEXPECTED;
  hr = source->Load(b.file.c_str(), nullptr);
  if (FAILED(hr)) {
    CHAIN_LOG(eVxLL_Warning, "CVxFileChain::CreateFileChain_New",
              u"WARNING !!! CVxFileChain::CreateFileChain_New(%ws) - qpFileSource(async reader)->Load(%ws) FAILED hr = "
              u"0x%08X\n",
              b.type.c_str(), b.fileLog.c_str(), hr);
    // Not an error yet: the splitter may be a file source that can open this address itself. The
    // empty `reader` together with readerLoaded == false tells SplitterInsert that the splitter is
    // now the only hope.
    GetGraph()->RemoveFilter(b.reader);
    b.reader.Release();
    return S_OK;
  }
  b.readerLoaded = true;
  b.readerPins = PinsOf(b.reader, PINDIR_OUTPUT);
  // A loaded reader without an output pin could feed nothing, so the road ends here.
  return b.readerPins.empty() ? E_UNEXPECTED : S_OK;
}

HRESULT CVxFileChain::SplitterInsert(Build& b) {
  // Goes in as the role and comes back as the name of the filter that was chosen; see
  // TryCreateFilter.
  Text name = u"splitter";
  IPin* readerPin = b.readerPins.empty() ? nullptr : b.readerPins[0].p;
  const HRESULT hr = TryCreateFilter(Str(b.props, u"splitter").c_str(), &b.splitter, name, readerPin,
                                     eConnect::Direct, b.file.c_str());
  // With a reader in the graph a failed splitter is tolerated: the video decoder may later be
  // connected to the reader intelligently, which lets the graph bring in a splitter. Without a
  // reader nothing could supply data. An empty list is a success that leaves `splitter` null.
  if (FAILED(hr) && !b.reader) {
    CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateFileChain_New",
              u"###Err### CVxFileChain::CreateFileChain_New(%ws) - TryCreateFilter('Splitter', %ws) FAILED hr = 0x%08X\n",
              b.type.c_str(), b.fileLog.c_str(), hr);
    return hr;
  }
  const bool splitterReads = b.splitter && CComQIPtr<IFileSourceFilter>(b.splitter);
  // Somebody must have opened the file: either the reader did, or the splitter is a file source,
  // which TryCreateFilter returns only after its Load succeeded.
  if (!splitterReads && !b.readerLoaded) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (b.splitter && b.reader) {
    // A splitter that loaded the file itself leaves the reader unconnected. An idle reader is
    // taken out of the graph; one with a connected pin is the splitter's source and stays.
    const bool used = std::any_of(b.readerPins.begin(), b.readerPins.end(),
                                  [](const CComPtr<IPin>& p) { return CPinSelection::TestConnection(p, true) == S_OK; });
    if (!used) {
      CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
                u"CVxFileChain::CreateFileChain_New(%ws) - REMOVE ASYNC READER\n", b.type.c_str());
      GetGraph()->RemoveFilter(b.reader);
      b.reader.Release();
      // Later steps take a non-empty list as a usable reader, so its pins must not outlive its
      // removal.
      b.readerPins.clear();
    }
  }
  b.video = FreeOutputs(b.splitter, MEDIATYPE_Video);
  b.audio = FreeOutputs(b.splitter, MEDIATYPE_Audio);
  b.interleaved = FreeOutputs(b.splitter, MEDIATYPE_Interleaved);
  return S_OK;
}

// Splits interleaved DV into separate picture and sound. It must run before TracksRead, because it
// may replace the pins and the node from which the decoder lists are read.
HRESULT CVxFileChain::DvSplitterInsert(Build& b) {
  if (b.interleaved.empty()) return S_OK;
  Text list;
  if (XMLNodePtr dv = Child(b.table, u"DV", false); !dv.IsEmpty()) {
    // From here on the decoder lists and their options come from the table's DV row instead of the
    // chain's node, even if the splitter itself comes from one of the fallbacks below.
    b.lists = dv;
    list = Str(dv, u"splitter");
  } else {
    list = Str(b.props, u"dv-splitter");
  }
  // Fallback order: the DV row or the chain's own entry, then the table's common entry, then the
  // built-in list. The list is thus never empty, so success here means that a filter was made.
  if (list.empty()) list = Str(b.table, u"dv-splitter");
  if (list.empty()) list = kDefaultDvSplitters;
  Text name = u"dv-splitter";
  CComPtr<IBaseFilter> dvSplitter;
  const HRESULT hr = TryCreateFilter(list.c_str(), &dvSplitter, name, b.interleaved[0], eConnect::Direct, nullptr);
  if (FAILED(hr)) {
    CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateFileChain_New",
              u"###Err### CVxFileChain::CreateFileChain_New(%ws) - TryCreateFilter('DV-Splitter', %ws) FAILED hr = "
              u"0x%08X\n",
              b.type.c_str(), b.fileLog.c_str(), hr);
    return hr;
  }
  // Only a stream that the DV splitter really offers replaces the pins found before; otherwise
  // those of the first splitter stay in use.
  if (PinArray v = FreeOutputs(dvSplitter, MEDIATYPE_Video); !v.empty()) b.video = v;
  if (PinArray a = FreeOutputs(dvSplitter, MEDIATYPE_Audio); !a.empty()) b.audio = a;
  return S_OK;
}

void CVxFileChain::TracksRead(Build& b) {
  b.videoList = Str(b.lists, u"videodecoder");
  b.audioList = Str(b.lists, u"audiodecoder");
  b.multichannel = Bool(b.props, u"MultichannelAudio", false);
  // The numbers of pins found are written back to the chain's node, where they can be read as the
  // tracks the file offers.
  INT count = static_cast<INT>(b.audio.size());
  XMLParse::PropsIntSet(b.props, u"audio-tracks", &count, true, false);
  count = static_cast<INT>(b.video.size());
  XMLParse::PropsIntSet(b.props, u"video-tracks", &count, true, false);
  // Track numbers count from 0. They are not checked here: the transport step uses them as
  // counters first, and they are clamped afterwards.
  b.videoTrack = XMLParse::PropsIntGet(b.props, u"video-track", 0);
  b.audioTrack = XMLParse::PropsIntGet(b.props, u"audio-track", 0);
}

// Picks the video and audio pins of a transport stream by program and PID, matched in pin names.
void CVxFileChain::TransportPinsChoose(Build& b) {
  std::vector<Text> videoNames, audioNames;
  Text joined;
  for (const auto& pin : b.video) videoNames.push_back(PinName(pin));
  for (const auto& pin : b.audio) audioNames.push_back(PinName(pin));
  // Video names come first, then audio names, joined by "|".
  for (const auto& names : {videoNames, audioNames})
    for (const Text& name : names) joined += (joined.empty() ? u"" : u"|") + name;
  Text program = Str(b.props, u"program");
  const Text videoPid = Str(b.props, u"video-pid"), audioPid = Str(b.props, u"audio-pid");

  // Counts down over the pins that qualify. Say the names are "PID 10 Pr 1", "PID 20 Pr 2" and
  // "PID 21 Pr 2", with program "pr 2", video-track 1 and no PID: pin 0 is skipped, pin 1 is kept
  // as the first match while the counter goes from 1 to 0, and pin 2 is the hit. With video-track
  // 5 no hit comes and pin 1 stays.
  int counter = b.videoTrack, found = -1;
  const int videoCount = static_cast<int>(videoNames.size());
  const bool programGiven = !program.empty();
  for (int i = 0; i < videoCount; ++i) {
    const Text& name = videoNames[i];
    const bool last = i == videoCount - 1;
    if (programGiven) {
      if (!ContainsNoCase(name, program)) continue;
      // The counter moves only when no PID is given, and only for pins of the wanted program.
      const bool hit = videoPid.empty() ? counter-- == 0 : ContainsNoCase(name, videoPid);
      if (hit || found < 0) found = i;
    } else if (!videoPid.empty()) {
      // The PID's pin; without one the counter rule on the last pin.
      if (ContainsNoCase(name, videoPid)) found = i;
      else if (last && found < 0) found = i;
    } else {
      // Without program and PID this is plain track selection, in which a track number past the
      // end takes the last pin.
      if (counter-- == 0 || (last && found < 0)) found = i;
    }
  }
  // When the settings name no program, the one of the chosen video pin is used, so that the sound
  // comes from the same program as the picture.
  if (!programGiven && found >= 0) program = ProgramOf(videoNames[found]);
  if (found < 0) VX_ASSERT_AT(kSource, found >= 0);
  // With no match, such as when there are no video pins at all, the first track is used;
  // VideoChoose handles the empty list itself.
  b.videoTrack = std::max(found, 0);

  counter = b.audioTrack;
  int audioFound = -1;
  for (int i = 0; i < static_cast<int>(audioNames.size()); ++i) {
    const Text& name = audioNames[i];
    // Within the program the rule is the same as for video: the first match is kept until a hit
    // replaces it. A pin outside the program is taken only if its name holds the requested audio
    // PID.
    if (!program.empty() && ContainsNoCase(name, program)) {
      const bool hit = audioPid.empty() ? counter-- == 0 : ContainsNoCase(name, audioPid);
      if (hit || audioFound < 0) audioFound = i;
    } else if (!audioPid.empty() && ContainsNoCase(name, audioPid)) {
      audioFound = i;
    }
  }
  // Without a match the configured audio track stays, and it is clamped later.
  if (audioFound >= 0) b.audioTrack = audioFound;
  // The joined names are published only if they look like transport stream pins, that is, if they
  // mention a PID or a program.
  if (ContainsNoCase(joined, u"PID") || ContainsNoCase(joined, u"Pr"))
    XMLParse::PropsStringSet(b.props, u"pmt", joined.c_str(), true, false);
}

// Tries three ways in order: use the pin as it is, connect a decoder from the lists, let the graph
// render it. A failure is only logged, since a file may still be usable for its sound.
void CVxFileChain::VideoChoose(Build& b) {
  IPin* pin = b.video.empty() ? nullptr : b.video[b.videoTrack].p;
  if (pin) {
    MediaTypeList types;
    PinMediaTypesGet(types, pin);
    // Only the first media type that the pin offers decides the road.
    if (const AM_MEDIA_TYPE* type = types.GetAt(0)) {
      const DWORD code = type->subtype.Data1;
      // A known code means that the picture is already uncompressed, so the splitter's pin itself
      // goes to the sink and no decoder is made.
      if (FourCCIsKnown(code)) {
        CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
                  u"CVxFileChain::CreateFileChain_New(%ws, %ws) - RAW VIDEO:%s\n", b.type.c_str(), b.fileLog.c_str(),
                  FourCCText(code).c_str());
        m_cpVideoPin = pin;
        return;
      }
      const Text key = VideoKey(*type);
      // A list under this key in the chain's own lists always goes ahead of the general decoders.
      // Only a list from the FCC table obeys "fcc-first": with "A" from that table and "B" as
      // videodecoder the order is "A,B", or "B,A" when the option is off.
      Text fccList = key.empty() ? Text() : Str(b.lists, key.c_str());
      bool fccFirst = true;
      if (fccList.empty() && !key.empty()) {
        fccList = Str(b.fcc, key.c_str());
        fccFirst = Bool(b.lists, u"fcc-first", true);
      }
      CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
                u"CVxFileChain::CreateFileChain_New(%ws, %ws) - COMPRESSED VIDEO:%s FCC Dec:%ws\n", b.type.c_str(),
                b.fileLog.c_str(), FourCCText(code).c_str(), fccList.c_str());
      b.videoList = fccFirst ? ListJoin(fccList, b.videoList) : ListJoin(b.videoList, fccList);
    }
  }
  // Also runs without a pin: the decoder is then connected from the reader, and the graph may
  // insert a splitter between them.
  if (CComPtr<IBaseFilter> decoder = DecoderFromList(b, b.videoList, u"videodecoder", pin, u"VIDEO")) {
    PinArray outs = FreeOutputs(decoder, MEDIATYPE_Video);
    if (!outs.empty()) m_cpVideoPin = outs[0];
  }
  // The fallback needs a pin of the splitter; without one the video stays empty.
  if (!m_cpVideoPin && pin) {
    CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
              u"CVxFileChain::CreateFileChain_New(%ws, %ws) - RENDER VIDEO\n", b.type.c_str(), b.fileLog.c_str());
    if (HRESULT hr = RenderPin(pin, MEDIATYPE_Video, m_cpVideoPin); FAILED(hr))
      CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateFileChain_New",
                u"###Err### CVxFileChain::CreateFileChain_New(%ws, %ws) - RENDER VIDEO FAILED hr=%08X\n",
                b.type.c_str(), b.fileLog.c_str(), hr);
  }
}

// Without a splitter, the video decoder's intelligent connection to the reader brought in a
// splitter of the graph's choice. The reader's pin is taken by then, so the file's sound comes
// from that splitter's free audio pins, as it would from the row's own splitter.
void CVxFileChain::InsertedSplitterAudio(Build& b) {
  if (b.splitter || !b.audio.empty() || b.readerPins.empty()) return;
  CComPtr<IPin> to;
  // The filter at the far end of the reader's first pin is the splitter that the graph inserted.
  if (FAILED(b.readerPins[0]->ConnectedTo(&to)) || !to) return;
  PIN_INFO info{};
  if (FAILED(to->QueryPinInfo(&info)) || !info.pFilter) return;
  CComPtr<IBaseFilter> inserted;
  // Attach takes over the reference that QueryPinInfo already counted; an ordinary assignment
  // would add a second one and leak the filter.
  inserted.Attach(info.pFilter);
  b.audio = FreeOutputs(inserted, MEDIATYPE_Audio);
  if (b.audio.empty()) return;
  FILTER_INFO filter{};
  inserted->QueryFilterInfo(&filter);
  // QueryFilterInfo counts a reference on the graph, which has to be given back.
  if (filter.pGraph) filter.pGraph->Release();
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
            u"CVxFileChain::CreateFileChain_New(%ws, %ws) - AUDIO FROM '%ws'\n", b.type.c_str(), b.fileLog.c_str(),
            filter.achName);
}

CComPtr<IBaseFilter> CVxFileChain::DecoderFromList(Build& b, const std::u16string& list, LPCWSTR role, IPin* pin,
                                                   LPCWSTR kind) {
  // The first decoder of the list that connects: straight to the track's pin, or through
  // intelligent connection from the reader when the splitter gave no pin.
  CComPtr<IBaseFilter> decoder;
  // Without a pin the reader's first pin is the source, so this test also protects the index
  // below.
  if (list.empty() || (!pin && b.readerPins.empty())) return decoder;
  Text name = role;
  IPin* from = pin ? pin : b.readerPins[0].p;
  if (FAILED(TryCreateFilter(list.c_str(), &decoder, name, from, pin ? eConnect::Direct : eConnect::Intelligent,
                             nullptr)) ||
      !decoder)
    return nullptr;
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
            u"CVxFileChain::CreateFileChain_New(%ws, %ws) - USE '%ws' %ws DECODER\n", b.type.c_str(),
            b.fileLog.c_str(), name.c_str(), kind);
  return decoder;
}

void CVxFileChain::AudioChooseOne(Build& b) {
  // audioTrack can still be -1 when the settings ask for every track and the file has only one;
  // that one pin is then used.
  IPin* pin = b.audio.empty() ? nullptr : b.audio[std::max(b.audioTrack, 0)].p;
  if (pin) {
    MediaTypeList types;
    PinMediaTypesGet(types, pin);
    if (const AM_MEDIA_TYPE* type = types.GetAt(0)) {
      if (RawAudio(*type)) {
        CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
                  u"CVxFileChain::CreateFileChain_New(%ws, %ws) - RAW AUDIO\n", b.type.c_str(), b.fileLog.c_str());
        m_audioPins.push_back(CComPtr<IPin>(pin));
        return;
      }
      if (IsEqualGUID(type->majortype, MEDIATYPE_Audio)) {
        const WAVEFORMATEX* wave = WaveFormat(*type);
        // The key is the format tag as a decimal number: tag 0x2000 is looked up as "8192", first
        // in the chain's lists and then in the ACM table.
        const Text key = wave ? Text(corvane::win::ToUtf16(std::to_string(wave->wFormatTag))) : Text();
        Text tagList = key.empty() ? Text() : Str(b.lists, key.c_str());
        if (tagList.empty() && !key.empty()) tagList = Str(b.acm, key.c_str());
        CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
                  u"CVxFileChain::CreateFileChain_New(%ws, %ws) - COMPRESSED AUDIO:%s ACM Dec:%ws\n", b.type.c_str(),
                  b.fileLog.c_str(), key.c_str(), tagList.c_str());
        // Decoders made for this format tag are tried before the general ones.
        b.audioList = ListJoin(tagList, b.audioList);
      }
    }
  }
  // The CComPtr stored in the list holds the decoder's output pin; a decoder without a free audio
  // output leaves the list empty, which leads to the rendering below.
  if (CComPtr<IBaseFilter> decoder = DecoderFromList(b, b.audioList, u"audiodecoder", pin, u"AUDIO"))
    if (IPin* out = FreeAudioOutPinGet(decoder)) m_audioPins.push_back(CComPtr<IPin>(out));
  if (m_audioPins.empty() && pin) {
    CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
              u"CVxFileChain::CreateFileChain_New(%ws, %ws) - RENDER AUDIO\n", b.type.c_str(), b.fileLog.c_str());
    CComPtr<IPin> out;
    if (HRESULT hr = RenderPin(pin, MEDIATYPE_Audio, out); FAILED(hr))
      CHAIN_LOG(eVxLL_Warning, "CVxFileChain::CreateFileChain_New",
                u"WARNING !!! CVxFileChain::CreateFileChain_New(%ws, %ws) - RENDER AUDIO FAILED hr=%08X\n",
                b.type.c_str(), b.fileLog.c_str(), hr);
    else if (out)
      m_audioPins.push_back(out);
  }
}

// Gives each audio pin its own decoder, so one track that cannot be decoded does not cost the
// others. The outputs keep the order of the splitter's pins, but a failed track leaves no gap, so
// a position in m_audioPins may differ from the track number.
void CVxFileChain::AudioChooseEvery(Build& b) {
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
            u"CVxFileChain::CreateFileChain_New(%ws, %ws) - USE MULTICHANNLE AUDIO Pins:%d\n", b.type.c_str(),
            b.fileLog.c_str(), static_cast<INT>(b.audio.size()));
  const Text common = Str(b.lists, u"audiodecoder");
  const bool tagFirst = Bool(b.lists, u"tag-first", true);
  for (size_t i = 0; i < b.audio.size(); ++i) {
    IPin* pin = b.audio[i];
    CComPtr<IPin> taken;
    MediaTypeList types;
    PinMediaTypesGet(types, pin);
    const AM_MEDIA_TYPE* type = types.GetAt(0);
    if (type && RawAudio(*type)) {
      CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
                u"CVxFileChain::CreateFileChain_New(%ws, %ws) - RAW AUDIO\n", b.type.c_str(), b.fileLog.c_str());
      m_audioPins.push_back(CComPtr<IPin>(pin));
      continue;
    }
    Text list = common;
    if (type) {
      const WAVEFORMATEX* wave = WaveFormat(*type);
      const Text key = wave ? Text(corvane::win::ToUtf16(std::to_string(wave->wFormatTag))) : Text();
      const Text own = key.empty() ? Text() : Str(b.lists, key.c_str());
      const Text acm = key.empty() ? Text() : Str(b.acm, key.c_str());
      // With "A" for the tag in the chain's lists, "B" in the ACM table and "C" as the common
      // list, the order is "A,B,C", or "A,C,B" when "tag-first" is off.
      list = tagFirst ? ListJoin(ListJoin(own, acm), common) : ListJoin(ListJoin(own, common), acm);
      CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
                u"CVxFileChain::CreateFileChain_New(%ws, %ws) - COMPRESSED AUDIO:%s ACM Dec:%ws\n", b.type.c_str(),
                b.fileLog.c_str(), key.c_str(), ListJoin(own, acm).c_str());
    }
    // Set anew for each pin, because TryCreateFilter replaces it with the chosen filter's name and
    // would take that as the role next time.
    Text name = u"audiodecoder";
    CComPtr<IBaseFilter> decoder;
    // An empty list is a success without a decoder, hence the second test; such a pin goes on to
    // the rendering below.
    if (SUCCEEDED(TryCreateFilter(list.c_str(), &decoder, name, pin, eConnect::Direct, nullptr)) && decoder) {
      CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
                u"CVxFileChain::CreateFileChain_New(%ws, %ws) MC Audio Pin:%d - USE '%ws' AUDIO DECODER\n",
                b.type.c_str(), b.fileLog.c_str(), static_cast<INT>(i), name.c_str());
      if (IPin* out = FreeAudioOutPinGet(decoder)) taken = out;
      else CFilterHelp::RemoveFilterAndBridge(decoder);
    }
    if (!taken) {
      CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
                u"CVxFileChain::CreateFileChain_New(%ws, %ws) - RENDER AUDIO, MC Audio Pin:%d\n", b.type.c_str(),
                b.fileLog.c_str(), static_cast<INT>(i));
      // Receives the filter that RenderPin kept, so that it can be removed again if it turns out
      // to have no free audio output.
      CComPtr<IBaseFilter> rendered;
      if (HRESULT hr = RenderPin(pin, MEDIATYPE_Audio, taken, &rendered); FAILED(hr))
        CHAIN_LOG(eVxLL_Warning, "CVxFileChain::CreateFileChain_New",
                  u"!!! WARNING CVxFileChain::CreateFileChain_New(%ws, %ws), MC Audio Pin:%d - RENDER AUDIO FAILED "
                  u"hr=%08X\n",
                  b.type.c_str(), b.fileLog.c_str(), static_cast<INT>(i), hr);
      else if (!taken && rendered)
        CFilterHelp::RemoveFilterAndBridge(rendered);  // a filter that gives no sound is not kept
    }
    if (taken) m_audioPins.push_back(taken);
  }
}

// Runs the table road. A result of E_NOTIMPL sends the file to the common chain with nothing to
// undo; after other failures the caller clears what was built.
HRESULT CVxFileChain::CreateFileChain_New(LPCWSTR file) {
  Build b;
  b.props = ChainProps();
  b.type = Str(b.props, u"file-type");
  if (b.type.empty()) return E_NOTIMPL;
  static CpuTickProbe probe(u"CVxFileChain::CreateFileChain_new");
  CpuTickProbeScope timing(probe);
  b.file = file ? file : u"";
  b.fileLog = LogName(file);
  // "ASF-Int" always takes the Windows Media road; plain "ASF" does so only if the node has no
  // splitter attribute. The attribute's presence counts, not its value.
  if (lstrcmpiW(b.type.c_str(), u"ASF-Int") == 0 ||
      (lstrcmpiW(b.type.c_str(), u"ASF") == 0 && !XMLParse::PropsAttrHas(b.props, u"splitter"))) {
    // This road starts from a new graph, not from one that may still exist.
    ReleaseGraph();
    if (HRESULT hr = CreateGraph(); FAILED(hr)) return hr;
    return CreateASFSource(file);
  }
  b.table = m_pDecodeParser ? m_pDecodeParser->Table() : XMLNodePtr();
  b.fcc = Child(b.table, u"FCC", false);
  b.acm = Child(b.table, u"ACM", false);
  b.lists = b.props;
  // Without any of these lists the road would have nothing to try, so it gives up before a graph
  // is made.
  if (Str(b.props, u"splitter").empty() && Str(b.props, u"videodecoder").empty() &&
      Str(b.props, u"audiodecoder").empty())
    return E_NOTIMPL;
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
            u"CVxFileChain::CreateFileChain_New(%ws, %ws) - BEGIN (Graph:%08X)\n", b.type.c_str(), b.fileLog.c_str(),
            static_cast<DWORD>(reinterpret_cast<uintptr_t>(GetGraph())));
  // Each step needs what the one before it left in `b`, so the first failure skips the rest.
  HRESULT hr = GraphCreateRetrying(b);
  if (SUCCEEDED(hr)) hr = ReaderInsert(b);
  if (SUCCEEDED(hr)) hr = SplitterInsert(b);
  if (SUCCEEDED(hr)) hr = DvSplitterInsert(b);
  if (FAILED(hr)) return hr;
  TracksRead(b);
  // Any type name containing "ts" in either case counts as a transport stream. The choice has to
  // be made before the clamp, which checks its result as well.
  if (ContainsNoCase(b.type, u"TS")) TransportPinsChoose(b);
  // With 3 pins, track 7 becomes 2. With no pins the upper limit is -1 and the outer max makes it
  // 0, which VideoChoose never uses as an index because it tests for an empty list.
  b.videoTrack = std::max(std::min(b.videoTrack, static_cast<int>(b.video.size()) - 1), 0);
  VideoChoose(b);
  // Has to follow VideoChoose, whose connection may have brought the splitter in, and precede the
  // clamp below, which needs the final number of audio pins.
  InsertedSplitterAudio(b);
  b.audioTrack = std::min(b.audioTrack, static_cast<int>(b.audio.size()) - 1);
  // A negative audio-track in the settings asks for every track. An empty pin list also gives -1,
  // but the size test below then sends it to AudioChooseOne.
  if (b.audioTrack < 0) b.multichannel = true;
  if (b.multichannel && b.audio.size() >= 2)
    AudioChooseEvery(b);
  else
    AudioChooseOne(b);
  // One stream is enough; only a file with neither fails and goes to the common chain.
  if (!m_cpVideoPin && m_audioPins.empty()) {
    CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateFileChain_New",
              u"###Err### CVxFileChain::CreateFileChain_New(%ws, %ws) - NO AUDIO & VIDEO PINS\n", b.type.c_str(),
              b.fileLog.c_str());
    return E_UNEXPECTED;
  }
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_New",
            u"CVxFileChain::CreateFileChain_New(%ws, %ws) - SUCCEEDED\n", b.type.c_str(), b.fileLog.c_str());
  return S_OK;
}

// ---- decoder lists ----

HRESULT CVxFileChain::TryCreateFilter(LPCWSTR list, IBaseFilter** filter, std::u16string& name, IPin* output,
                                      eConnect connect, LPCWSTR file) {
  // Walks the list until one entry can be created, added and given its input. On success `name`
  // changes from the role to "role - entry"; on failure it is left alone. An entry that fails is
  // logged and the next one is tried.
  if (!filter) return E_POINTER;
  *filter = nullptr;
  const Text listText = list ? list : u"";
  const Text role = name;
  WCHAR label[256];
  swprintf(label, 256, u"CVxFileChain::TryCreateFilter(%ws,%ws)", role.c_str(), listText.c_str());
  CpuTickProbe probe(label);
  CpuTickProbeScope timing(probe);
  const std::vector<Text> entries = ListEntries(listText);
  // Nothing to try is not a failure: the result is S_OK with a null filter, so callers must test
  // the filter too.
  if (entries.empty()) return S_OK;
  const Text fileLog = LogName(file);
  for (const Text& entry : entries) {
    CComPtr<IBaseFilter> created;
    CComBSTR description(role.c_str());
    HRESULT hr = m_pDecodeParser ? m_pDecodeParser->CreateFilter(entry.c_str(), &created, &description) : E_UNEXPECTED;
    if (FAILED(hr) || !created) {
      CHAIN_LOG(eVxLL_Warning, "CVxFileChain::TryCreateFilter",
                u"WARNING !!! CVxFileChain::TryCreateFilter(%ws,%ws) CreateFilter(%ws) FAILED hr=0x%08X\n",
                listText.c_str(), role.c_str(), entry.c_str(), FAILED(hr) ? hr : E_FAIL);
      continue;
    }
    // The name shown in the graph, for example "dv-splitter - Corvane DV Splitter".
    const Text filterName = role + u" - " + entry;
    ConfigureFilter(created);
    CHAIN_LOG(eVxLL_Info, "CVxFileChain::TryCreateFilter",
              u"CVxFileChain::TryCreateFilter(%ws,%ws) CreateFilter(%ws) OK hr=0x%08X\n", listText.c_str(), role.c_str(),
              entry.c_str(), hr);
    hr = GetGraph()->AddFilter(created, filterName.c_str());
    if (FAILED(hr)) {
      CHAIN_LOG(eVxLL_Warning, "CVxFileChain::TryCreateFilter",
                u"CVxFileChain::TryCreateFilter(%ws,%ws) InsertFilter(%ws) FAILED hr=0x%08X\n", listText.c_str(),
                role.c_str(), filterName.c_str(), hr);
      continue;
    }
    // AddFilter may succeed with another code, for instance when the graph had to change a name
    // already in use; the filter is in the graph all the same.
    if (hr != S_OK)
      CHAIN_LOG(eVxLL_Info, "CVxFileChain::TryCreateFilter",
                u"CVxFileChain::TryCreateFilter(%ws,%ws) Created:'%ws' FILTER CLSID=%ws\n", listText.c_str(),
                role.c_str(), filterName.c_str(), entry.c_str());
    // A file source given the file reads it itself, also without a pin to connect: that is the
    // splitter that opens an address the reader could not.
    if (CComQIPtr<IFileSourceFilter> source(created); source && file) {
      hr = source->Load(file, nullptr);
      if (FAILED(hr)) {
        CHAIN_LOG(eVxLL_Warning, "CVxFileChain::TryCreateFilter",
                  u"CVxFileChain::TryCreateFilter(%ws,%ws) qpFileSourceFilter->Load(%ws) FAILED hr=0x%08X\n",
                  listText.c_str(), role.c_str(), fileLog.c_str(), hr);
        // Nothing is connected yet at this point, so removing the filter is enough.
        GetGraph()->RemoveFilter(created);
        continue;
      }
    } else if (output) {
      // A filter without input pins is accepted unconnected.
      if (PinArray inputs = PinsOf(created, PINDIR_INPUT); !inputs.empty()) {
        static CpuTickProbe connectProbe(u"CVxFileChain::TryCreateFilter() - CONNECT");
        CpuTickProbeScope connectTiming(connectProbe);
        // Connect may put other filters in between, while ConnectDirect joins just the two pins or
        // fails.
        const bool intelligent = connect == eConnect::Intelligent;
        if (intelligent)
          hr = GetGraph()->Connect(output, inputs[0]);
        else
          hr = GetGraph()->ConnectDirect(output, inputs[0], nullptr);
        // Success is counted only if the output pin really ended up connected. Any result other
        // than S_OK is a failure here, and a mere success code is turned into E_FAIL for the log.
        if (hr == S_OK && CPinSelection::TestConnection(output, true) != S_OK) hr = E_FAIL;
        if (hr != S_OK) {
          if (SUCCEEDED(hr)) hr = E_FAIL;
          CHAIN_LOG(eVxLL_Warning, "CVxFileChain::TryCreateFilter",
                    u"CVxFileChain::TryCreateFilter(%ws,%ws) ConnectPinAndFilter%s(%ws) FAILED hr=0x%08X\n",
                    listText.c_str(), role.c_str(), intelligent ? u"IC" : u"", filterName.c_str(), hr);
          // Disconnects the pins before removal, which frees the output pin for the next entry.
          FilterRemove(created);
          continue;
        }
      }
    }
    name = filterName;
    *filter = created.Detach();
    return S_OK;
  }
  return E_FAIL;
}

bool CVxFileChain::ConfigureFilter(IBaseFilter* filter) {
  // The outside filters' settings interfaces are known only by slot: none of them is called, but
  // the settings node is made as the decoders' settings live there.
  CComPtr<IUnknown> found;
  // Returns before the "Parameters" node is touched, so for such a filter the node is not created
  // here.
  if (SUCCEEDED(filter->QueryInterface(IID_OutsideSplitterSettings, reinterpret_cast<void**>(&found)))) return true;
  const XMLNodePtr parameters = Child(ChainProps(), u"Parameters", true);
  const bool videoTimes = Bool(parameters, u"input-video-times", true);
  const bool audioTimes = Bool(parameters, u"input-audio-times", true);
  for (const GUID* iid : {&IID_OutsideVideoTimes, &IID_OutsideAudioTimes, &IID_OutsideAudioDecoder}) {
    // The pointer is reused as an output parameter, which overwrites it without releasing; the
    // previous interface has to go first.
    found.Release();
    if (SUCCEEDED(filter->QueryInterface(*iid, reinterpret_cast<void**>(&found))))
      CHAIN_LOG(eVxLL_Info, "CVxFileChain::ConfigureFilter",
                u"CVxFileChain::ConfigureFilter() - private settings not applied (video times %d, audio times %d)\n",
                videoTimes ? 1 : 0, audioTimes ? 1 : 0);
  }
  return true;
}

// ---- rendering, removing ----

HRESULT CVxFileChain::RenderPin(IPin* pin, REFGUID major, CComPtr<IPin>& output, IBaseFilter** kept) {
  // Render completes the whole branch down to a renderer. The steps below cut it back to the
  // filter next to the pin, whose output is then free for the sink.
  HRESULT hr = GetGraph()->Render(pin);
  if (FAILED(hr)) return hr;
  FilterArray far;
  CFilterHelp::TerminalFilters(pin, far);
  CComPtr<IBaseFilter> first;
  CFilterHelp::FilterFromPin(pin, &first);
  if (!far.empty() && first) RemoveDecoders(far[0], first);
  // S_OK does not promise a pin: if no free output of this type is left, `output` stays as it was
  // and the caller has to look.
  PinArray outs = FreeOutputs(first, major);
  if (!outs.empty()) output = outs[0];
  // The reference passes to the caller, and the pointer may be null.
  if (kept) *kept = first.Detach();
  return S_OK;
}

HRESULT CVxFileChain::RemoveDecoders(IBaseFilter* last, IBaseFilter* keep) {
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::RemoveDecoders", u"CVxFileChain::RemoveDecoders() - BEGIN\n");
  FilterArray removed, kept;
  // Both sets are collected before anything is removed, because the walk follows connections that
  // the removal breaks. In reader, splitter, decoder, converter, renderer with `keep` at the
  // decoder, the first set holds all five and the second the first three, so the converter and the
  // renderer go.
  UpstreamCollect(last, removed);
  UpstreamCollect(keep, kept);
  for (const auto& filter : removed)
    if (!InSet(kept, filter)) FilterRemove(filter);
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::RemoveDecoders", u"CVxFileChain::RemoveDecoders() - END\n");
  return S_OK;
}

// ---- the Windows Media road ----

HRESULT CVxFileChain::CreateASFSource(LPCWSTR file) {
  const Text fileLog = LogName(file);
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateASFSource", u"CVxFileChain::CreateASFSource(%s) - BEGIN\n",
            fileLog.c_str());
  // The same details serve the three steps that create, insert and query the reader.
  const ChainErrorInfo readerInfo{u"WM ASF Reader", &CLSID_WMAsfReader, 0, nullptr, 0};
  CComPtr<IBaseFilter> created, reader;
  HRESULT hr = LoggingBuildState(eCS_Create, CreateFilter(CLSID_WMAsfReader, &created), &readerInfo);
  if (FAILED(hr)) return hr;
  hr = LoggingBuildState(eCS_Insert, CFilterHelp::AddFilter(GetGraph(), u"WM ASF Reader", created, false), &readerInfo);
  if (FAILED(hr)) return hr;
  hr = LoggingBuildState(eCS_QI, created->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&reader)),
                         &readerInfo);
  if (FAILED(hr)) return hr;
  CComQIPtr<IFileSourceFilter> source(reader);
  if (!source) return E_NOINTERFACE;
  hr = source->Load(file, nullptr);
  if (FAILED(hr)) {
    CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateASFSource",
              u"###Err### CVxFileChain::CreateASFChain - qpFileSource->Load() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  const ChainErrorInfo connectInfo{u"Interface Out", nullptr, 0, u"Interface In", 0};

  CComPtr<IPin> audioPin;
  // The sound has three ways: a DMO decoder for the type, the reader's own pins if the sound is
  // already raw, or the ACM wrapper. If none works, the file goes on without sound.
  if (FreeAudioOutPinGet(reader, &audioPin)) {
    MediaTypeList types;
    PinMediaTypesGet(types, audioPin);
    const AM_MEDIA_TYPE* type = types.GetAt(0);
    CComPtr<IBaseFilter> decoder;
    if (type && SUCCEEDED(ASFHelpers::GetDMODecoder(type, &decoder))) {
      GetGraph()->AddFilter(decoder, u"WM Audio Decoder");
      if (SUCCEEDED(LoggingBuildState(eCS_Connect, CFilterHelp::ConnectPinToFilter(audioPin, decoder), &connectInfo))) {
        PinArray outs = FreeOutputs(decoder, MEDIATYPE_Audio);
        m_audioPins.insert(m_audioPins.end(), outs.begin(), outs.end());
      }
    } else if (const WAVEFORMATEX* wave = type ? WaveFormat(*type) : nullptr;
               wave && (wave->wFormatTag == 1 || wave->wFormatTag == 0xFFFE)) {
      PinArray outs = FreeOutputs(reader, MEDIATYPE_Audio);
      m_audioPins.insert(m_audioPins.end(), outs.begin(), outs.end());
    } else {
      WCHAR acmName[128];
      GuidName(CLSID_ACMWrapper, acmName, 128);
      const ChainErrorInfo acmInfo{acmName, &CLSID_ACMWrapper, 0, nullptr, 0};
      CComPtr<IBaseFilter> acm;
      // `hr` only links these three steps; a failure here leaves the audio list empty and does not
      // end the road.
      hr = LoggingBuildState(eCS_Create, CreateFilter(CLSID_ACMWrapper, &acm), &acmInfo);
      if (SUCCEEDED(hr)) hr = LoggingBuildState(eCS_Insert, CFilterHelp::AddFilter(GetGraph(), acmName, acm, false), &acmInfo);
      if (SUCCEEDED(hr)) hr = LoggingBuildState(eCS_Connect, CFilterHelp::ConnectPinToFilter(audioPin, acm), &connectInfo);
      if (SUCCEEDED(hr)) {
        PinArray outs = FreeOutputs(acm, MEDIATYPE_Audio);
        m_audioPins.insert(m_audioPins.end(), outs.begin(), outs.end());
      }
    }
  }
  if (m_audioPins.empty())
    CHAIN_LOG(eVxLL_Warning, "CVxFileChain::CreateASFSource", u"WARNING !!! NO AUDIO DECODER\n");

  // Only the first video pin is used. Each branch below runs only if the step before it succeeded,
  // and the last one stores the decoder's output.
  PinArray videoPins = FreeOutputs(reader, MEDIATYPE_Video);
  if (videoPins.empty()) {
    CHAIN_LOG(eVxLL_Warning, "CVxFileChain::CreateASFSource",
              u"WARNING !!! CVxFileChain::OnInsertFileSource - NO VIDEO PIN\n");
  } else {
    MediaTypeList types;
    PinMediaTypesGet(types, videoPins[0]);
    CComPtr<IBaseFilter> decoder;
    if (!types.GetAt(0)) {
      CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateASFSource",
                u"###Err### CVxFileChain::OnInsertFileSource - NO VIDEO MEDIATYPE\n");
    } else if (hr = ASFHelpers::GetDMODecoder(types.GetAt(0), &decoder); FAILED(hr)) {
      CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateASFSource",
                u"###Err### CVxFileChain::OnInsertFileSource  - ASFHelpers::GetDMODecoder() FAILED hr = 0x%08X - NO "
                u"VIDEO DECODER\n",
                hr);
    } else if (hr = GetGraph()->AddFilter(decoder, u"WM Video Decoder"); FAILED(hr)) {
      CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateASFSource",
                u"###Err### CVxFileChain::OnInsertFileSource  - InsertFilter() FAILED hr = 0x%08X\n", hr);
    } else if (SUCCEEDED(LoggingBuildState(eCS_Connect, CFilterHelp::ConnectPinToFilter(videoPins[0], decoder),
                                           &connectInfo))) {
      PinArray outs = FreeOutputs(decoder, MEDIATYPE_Video);
      if (!outs.empty()) m_cpVideoPin = outs[0];
    }
  }
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateASFSource", u"CVxFileChain::CreateASFSource(%s) - DONE\n",
            fileLog.c_str());
  // Once the file is loaded the result is S_OK, even if one stream or both are missing; that shows
  // only in the pins and the log.
  return S_OK;
}

// ---- the common chain ----

HRESULT CVxFileChain::CreateFileChain_auto(LPCWSTR file) {
  static CpuTickProbe probe(u"CVxFileChain::CreateFileChain_auto");
  CpuTickProbeScope timing(probe);
  const Text fileLog = LogName(file);
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_auto", u"CVxFileChain::CreateFileChain_auto(%s) - BEGIN\n",
            fileLog.c_str());
  // There is a graph already only if one was left in place; after a failed table road, Close has
  // run first.
  if (!GetGraph())
    if (HRESULT hr = CreateGraph(); FAILED(hr)) return hr;
  HRESULT hr = CFilterHelp::RenderFile(GetGraph(), file);
  if (FAILED(hr)) {
    CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateFileChain_auto",
              u"###Err### CVxFileChain::CreateCommonChain - m_theGraph.RenderFile('%s') FAILED hr = 0x%08X\n",
              fileLog.c_str(), hr);
    return hr;
  }
  Text protocol;
  // Passing `protocol` is what turns on the address check in IsLiveGraph; its text is not used
  // further here. The test runs while the rendered graph is still whole.
  m_bLive = IsLiveGraph(GetGraph(), &protocol) ? 1 : 0;
  FilterArray renderers;
  hr = CFilterHelp::EndFilters(GetGraph(), renderers, PINDIR_INPUT);
  if (FAILED(hr)) {
    CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateFileChain_auto",
              u"###Err### CVxFileChain::CreateCommonChain - CFilterHelp::GetUtmostFilters() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_auto",
            u"CVxFileChain::CreateCommonChain - REMOVE RENDERERS (Found:%d)\n", static_cast<INT>(renderers.size()));
  if (renderers.empty()) return E_UNEXPECTED;
  CComPtr<IPin> video;
  PinArray audio;
  // Takes a renderer out if it has a connected input of the type, and hands back in `peer` the
  // upstream pin that fed it. A filter without such an input is left untouched, so that the next
  // type can be tried.
  const auto takeInput = [this](IBaseFilter* filter, REFGUID major, CComPtr<IPin>& peer) {
    CPinSelConnectedWithType select(major);
    select.SelectPins(filter);
    if (select.GetCount() == 0) return false;
    CFilterHelp::DisconnectPin(GetGraph(), select.GetAt(0), &peer);
    CFilterHelp::RemoveFilterAndBridge(filter);
    return true;
  };
  for (const auto& filter : renderers) {
    // An end filter that has outputs is not a renderer and stays.
    if (!PinsOf(filter, PINDIR_OUTPUT).empty()) continue;
    // Only the first video stream is kept, while each audio renderer adds a pin. A second video
    // renderer falls through to the removal below.
    if (!video && takeInput(filter, MEDIATYPE_Video, video)) continue;
    CComPtr<IPin> peer;
    if (takeInput(filter, MEDIATYPE_Audio, peer)) {
      if (peer) audio.push_back(peer);
      continue;
    }
    if (CComQIPtr<IBasicVideo>(filter) || CComQIPtr<IBasicAudio>(filter)) GetGraph()->RemoveFilter(filter);
  }
  if (video)
    m_cpVideoPin = video;
  else
    CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateFileChain_auto",
              u"###Err### WARNING !!! CVxFileChain::CreateCommonChain - NO VIDEO STREAM\n");
  m_audioPins = audio;
  if (!m_cpVideoPin && m_audioPins.empty()) {
    CHAIN_LOG(eVxLL_Error, "CVxFileChain::CreateFileChain_auto",
              u"###Err### WARNING !!! CVxFileChain::CreateCommonChain - NO VIDEO or AUDIO STREAM\n");
    return E_UNEXPECTED;
  }
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::CreateFileChain_auto", u"CVxFileChain::CreateFileChain_auto(%s) - DONE\n",
            fileLog.c_str());
  return S_OK;
}

// Accepts a graph, a filter or a pin, and finds the graph from whichever it is given. Without a
// graph the answer is false.
bool CVxFileChain::IsLiveGraph(IUnknown* object, std::u16string* protocol) {
  CComQIPtr<IFilterGraph> graph(object);
  if (!graph) {
    CComQIPtr<IBaseFilter> filter(object);
    if (!filter) {
      if (CComQIPtr<IPin> pin{object}) CFilterHelp::PinGraph(pin, &graph, nullptr);
    } else {
      graph = GraphOf(filter);
    }
  }
  if (!graph) return false;
  FilterArray filters;
  // If no end filters are found on the source side, each filter of the graph is examined instead.
  if (CFilterHelp::EndFilters(graph, filters, PINDIR_OUTPUT) != S_OK) CFilterHelp::FilterList(graph, filters);
  for (const auto& filter : filters) {
    if (protocol)
      if (CComQIPtr<IFileSourceFilter> source{filter}) {
        LPOLESTR name = nullptr;
        if (SUCCEEDED(source->GetCurFile(&name, nullptr)) && name) {
          // Copied before the buffer is freed, since GetCurFile leaves that memory to the caller.
          const Text text = name;
          CoTaskMemFree(name);
          const size_t colon = text.find(u':');
          if (colon != Text::npos && text.compare(colon, 3, u"://") == 0) {
            const Text scheme = LowerText(text.substr(0, colon));
            if (scheme != u"file") {
              CHAIN_LOG(eVxLL_Info, "CVxFileChain::IsLiveGraph",
                        u"::IsLiveGraph() - LIVE SOURCE DETECTED Protocol:%ws (Any)\n", scheme.c_str());
              *protocol = scheme;
              return true;
            }
          }
        }
      }
    for (const auto& pin : PinsOf(filter, PINDIR_OUTPUT))
      if (CPinSelection::TestPinCategory(pin, PIN_CATEGORY_CAPTURE) == S_OK) {
        CHAIN_LOG(eVxLL_Info, "CVxFileChain::IsLiveGraph",
                  u"::IsLiveGraph() - LIVE SOURCE DETECTED (PIN_CATEGORY_CAPTURE)\n");
        // `protocol` is left as it was, because a capture pin has no address scheme.
        return true;
      }
  }
  return false;
}

void CVxFileChain::Close() {
  const Text fileLog = LogName(m_strFile.c_str());
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::Close", u"CVxFileChain::Close(%ws) - BEGIN\n", fileLog.c_str());
  // The pins belong to filters of the graph, so their references are dropped before the graph is
  // destroyed. m_strFile is kept, so the same file can be built again, as CreateChain_Int does
  // with the common chain.
  m_cpVideoPin.Release();
  m_audioPins.clear();
  DestroyGraph();
  CHAIN_LOG(eVxLL_Info, "CVxFileChain::Close", u"CVxFileChain::Close(%ws) - DONE\n", fileLog.c_str());
}

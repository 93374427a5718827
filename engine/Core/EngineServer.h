// TEngineServer: the engine's registry of the media objects that remote clients create. One table
// per kind and per companion value, indexed by the object's ID (its creation order, never reused);
// the frame factory, made once on first use. Operations find objects here; a missing one is an
// error reply (an exception whose message the remote layer sends back unchanged).
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "EngineAtem.h"
#include "EngineKinds.h"
#include "SlotTable.h"
#include "TypeLib/QvOverlayHTMLLib.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "atlbase.h"

namespace corvane::engine {

template <class I>
using TObjectTable = TSlotTable<CComPtr<I>>;
using TTextTable = TSlotTable<std::u16string>;

// A SCTE message: the kind ("SCTE-35" or "SCTE-104") or a header, and the message text.
struct ToTsSCTEMessage {
  std::u16string SCTEHeader;
  std::u16string SCTEMessage;
};
// The outbound SCTE queue of one playlist and the lock that guards it.
struct TSCTEQueue {
  std::mutex section;
  std::deque<ToTsSCTEMessage> messages;
};
// Bounds of the SCTE lists: a full outbound queue refuses an add, a full inbound list drops its
// oldest record.
inline constexpr size_t kSCTEOutboundMax = 256;
inline constexpr size_t kSCTEInboundMax = 1024;

// The tables of one kind: they grow together, the main table first.
class TKindTables {
 public:
  virtual ~TKindTables() = default;
  int32_t Length() const;
  void GrowTo(int32_t length);
  bool Full() const;
  // Stores the kind's main interface of `object` at `id`; the answer of its QueryInterface.
  virtual HRESULT StoreMain(int32_t id, IUnknown* object) = 0;
  virtual void StoreSink(int32_t id, IVxCallback* sink) {}
  // Sets up the companion entries of a new ID that need it.
  virtual void InitCompanions(int32_t id) {}

 protected:
  virtual std::vector<const TTableBase*> Tables() const = 0;
  std::vector<TTableBase*> MutableTables();

  template <class I>
  static HRESULT StoreAs(TObjectTable<I>& table, int32_t id, IUnknown* object) {
    CComPtr<I> face;
    const HRESULT hr = object->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&face));
    if (SUCCEEDED(hr)) table.At(id)->Set(face);
    return hr;
  }
};

struct TFileTables final : TKindTables {
  TObjectTable<IVxFile> oTsFile;
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsFile, id, o); }
  std::vector<const TTableBase*> Tables() const override { return {&oTsFile}; }
};

struct TPlaylistTables final : TKindTables {
  TObjectTable<IVxPlaylist> oTsPlaylist;
  TObjectTable<IVxCallback> oTsPlaylistEvents;
  TTextTable oTsPlaylistFrame;
  TObjectTable<IVxFile> oTsPlaylistFile;
  TSlotTable<std::shared_ptr<TSCTEQueue>> oTsPlaylistSCTEMessage;  // with its section
  TTextTable oTsPlaylistSCTELast;
  // Serialises the external duration queries of a playlist on its auxiliary file object.
  TSlotTable<std::shared_ptr<std::mutex>> oTsPlaylistFileSection;
  // Whether PlaylistClose closed the playlist (played again, it reports a state other than closed).
  TSlotTable<bool> oTsPlaylistClosed;
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsPlaylist, id, o); }
  void StoreSink(int32_t id, IVxCallback* sink) override { oTsPlaylistEvents.At(id)->Set(sink); }
  void InitCompanions(int32_t id) override;
  std::vector<const TTableBase*> Tables() const override {
    return {&oTsPlaylist, &oTsPlaylistEvents, &oTsPlaylistFrame, &oTsPlaylistFile, &oTsPlaylistSCTEMessage,
            &oTsPlaylistSCTELast, &oTsPlaylistFileSection, &oTsPlaylistClosed};
  }
};

struct TRendererTables final : TKindTables {
  TObjectTable<IVxDevice> oTsRenderer;
  TObjectTable<IVxCallback> oTsRendererEvents;
  TTextTable oTsRendererFrame;
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsRenderer, id, o); }
  void StoreSink(int32_t id, IVxCallback* sink) override { oTsRendererEvents.At(id)->Set(sink); }
  std::vector<const TTableBase*> Tables() const override { return {&oTsRenderer, &oTsRendererEvents, &oTsRendererFrame}; }
};

struct TCharGenTables final : TKindTables {
  TObjectTable<IZrCharGen> oTsCharGen;
  TObjectTable<IVxItem> oTsCharGenItem;
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsCharGen, id, o); }
  std::vector<const TTableBase*> Tables() const override { return {&oTsCharGen, &oTsCharGenItem}; }
};

struct TOverlayHTMLTables final : TKindTables {
  TObjectTable<IQvBrowser> oTsOverlayHTML;
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsOverlayHTML, id, o); }
  std::vector<const TTableBase*> Tables() const override { return {&oTsOverlayHTML}; }
};

struct TCCDisplayTables final : TKindTables {
  TObjectTable<IVxCCDisplay> oTsCCDisplay;
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsCCDisplay, id, o); }
  std::vector<const TTableBase*> Tables() const override { return {&oTsCCDisplay}; }
};

struct TPreviewTables final : TKindTables {
  TObjectTable<IVxPreview> oTsPreview;
  TObjectTable<IVxFile> oTsPreviewFile;
  TIdSections oLinkSections;  // a preview's starts and its close, one at a time (after a live source's section)
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsPreview, id, o); }
  std::vector<const TTableBase*> Tables() const override { return {&oTsPreview, &oTsPreviewFile}; }
};

// The live sources: a creation grows all ten tables; the stream tables (oTsLiveNest...) also grow
// on their own, to the live ID that needs them (GrowNest, under the ID section).
struct TLiveTables final : TKindTables {
  TObjectTable<IVxDevice> oTsLive;
  TObjectTable<IVxCallback> oTsLiveEvents;
  TTextTable oTsLiveFrame;
  TTextTable oTsLiveSCTELast;
  TObjectTable<IUnknown> oTsLiveColors;  // IVxColors, held by IUnknown until its header exists
  TObjectTable<IVxFile> oTsLiveNestFile;
  TTextTable oTsLiveNestName;
  TSlotTable<int32_t> oTsLiveNestGen;
  TObjectTable<IVxCallback> oTsLiveNestEvents;
  TTextTable oTsLiveNestSCTELast;
  TIdSections oNestSections;  // a live source's stream starts and closes, and previews started on it, one at a time
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsLive, id, o); }
  void StoreSink(int32_t id, IVxCallback* sink) override { oTsLiveEvents.At(id)->Set(sink); }
  void GrowNest(int32_t length);
  std::vector<const TTableBase*> Tables() const override {
    return {&oTsLive,         &oTsLiveEvents,   &oTsLiveFrame,   &oTsLiveSCTELast,   &oTsLiveColors,
            &oTsLiveNestFile, &oTsLiveNestName, &oTsLiveNestGen, &oTsLiveNestEvents, &oTsLiveNestSCTELast};
  }
};

struct TMixerTables final : TKindTables {
  TObjectTable<IVxObject> oTsMixer;
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsMixer, id, o); }
  std::vector<const TTableBase*> Tables() const override { return {&oTsMixer}; }
};

struct TWriterTables final : TKindTables {
  TObjectTable<IVxWriter> oTsWriter;
  TObjectTable<IVxCallback> oTsWriterEvents;
  HRESULT StoreMain(int32_t id, IUnknown* o) override { return StoreAs(oTsWriter, id, o); }
  void StoreSink(int32_t id, IVxCallback* sink) override { oTsWriterEvents.At(id)->Set(sink); }
  std::vector<const TTableBase*> Tables() const override { return {&oTsWriter, &oTsWriterEvents}; }
};

// What the registry needs of its surroundings.
struct TEngineServerSetup {
  TKindTable kinds = DefaultKinds();
  CLSID factoryClass = CLSID_QvFactory;
  // The vision switcher vendor's discovery class.
  CLSID atemDiscoveryClass = CLSID_CBMDSwitcherDiscovery;
  // Writes a line of the operation log under an object tag (empty: the engine's own log).
  std::function<void(std::u16string_view message, std::u16string_view object)> log;
  // The designed pauses.
  std::function<void(std::chrono::milliseconds)> wait;
  // Makes the event sink of a new object of a kind that has one; empty or null: none.
  std::function<CComPtr<IVxCallback>(eEngineKind kind, int32_t id)> makeSink;
};

class TEngineServer {
 public:
  explicit TEngineServer(TEngineServerSetup setup);
  ~TEngineServer();  // releases every object in the designed order
  TEngineServer(const TEngineServer&) = delete;
  TEngineServer& operator=(const TEngineServer&) = delete;

  const TKindInfo& Kind(eEngineKind kind) const { return m_setup.kinds[KindIndex(kind)]; }
  // "playlist-3": the kind's tag and the ID; empty (the engine's own log) for an ID outside the
  // kind's table.
  std::u16string ObjectTag(eEngineKind kind, int64_t id) const;

  // Creates an object of the kind: the next ID, its name (`ident`, or the default name and the
  // ID), the log line "<operation> <name>" under its tag, the tables grown, the class created and
  // stored, named, its sink registered, the kind's pause. Throws (an error reply) when the tables
  // are full or the class cannot be created; the grown slot then stays empty.
  int32_t CreateObject(eEngineKind kind, std::u16string_view operation, std::u16string ident);

  // The object at `id` of a table of the kind; throws when the ID is outside the table or its slot
  // holds no object.
  template <class I>
  CComPtr<I> Lookup(const TObjectTable<I>& table, eEngineKind kind, int64_t id) const {
    CComPtr<I> object = table.Get(id);
    if (!object) ThrowNoObject(kind, id);
    return object;
  }
  // The slot `id` of a table of the kind as it is (empty or not); throws when the ID is outside it.
  template <class T>
  T SlotOf(const TSlotTable<T>& table, eEngineKind kind, int64_t id) const {
    const TSlot<T>* slot = table.At(id);
    if (!slot) ThrowNoObject(kind, id);
    return slot->Get();
  }
  // A new object of the kind's class, not stored; throws when the class cannot be created.
  CComPtr<IUnknown> CreateInstanceOf(eEngineKind kind) const;
  // Asks an object for another of its interfaces; throws when it has none.
  template <class I>
  static CComPtr<I> Face(IUnknown* object, const char* name) {
    CComPtr<I> face;
    if (!object || FAILED(object->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&face))) || !face)
      throw std::runtime_error(std::string("Interface not supported: ") + name);
    return face;
  }

  // An object's property text (empty when it gives none) and a property set; both throw when the
  // object has no IVxProps.
  static std::u16string PropGet(IUnknown* object, std::u16string_view key);
  static void PropSet(IUnknown* object, std::u16string_view key, std::u16string_view value);
  // The state that an object's IVxFile reports (closed when it reports none); throws without IVxFile.
  static eVxState StateOf(IUnknown* object);

  // Closes every writer that is not closed with its events delivered at once, so that the last
  // lines of each recording (its files closed, its stop) are queued for the log when this returns.
  // The writers stay in their slots.
  void WritersFinish();

  // The frame factory, made on the first call (by one caller while others wait); throws when its
  // class cannot be created, and the next call tries again.
  CComPtr<IQvFactory> Factory();

  // Logs "###Err### <operation> <method> <hr>" under the tag when an object's method failed; the
  // operation goes on.
  void CheckCall(HRESULT hr, std::u16string_view operation, std::u16string_view method,
                 std::u16string_view object = {}) const;

  void Log(std::u16string_view message, std::u16string_view object = {}) const;
  void Wait(std::chrono::milliseconds ms) const;

  std::mutex& ChangeIdSection() { return m_changeId; }
  // Queues an outbound message on playlist `id`; throws (an error reply) for an ID outside the
  // table or a full queue.
  void SCTEOutboundAdd(int32_t id, ToTsSCTEMessage message);
  // Takes the oldest queued message of playlist `id`; false when there is none.
  bool SCTEOutboundTake(int32_t id, ToTsSCTEMessage* message);
  // Puts a message taken by SCTEOutboundTake back at the head of its queue.
  void SCTEOutboundReturn(int32_t id, ToTsSCTEMessage message);
  // Appends an inbound message (ignored when the kind or the text is blank); line breaks become
  // spaces.
  void SCTEInboundPush(std::u16string_view kind, std::u16string_view text);
  // Every inbound record as "kind<tab>text<line feed>", the list emptied in the same hold.
  std::u16string EnginePopSCTEInbound();

  TFileTables& Files() { return m_files; }
  TPlaylistTables& Playlists() { return m_playlists; }
  TRendererTables& Renderers() { return m_renderers; }
  TCharGenTables& CharGens() { return m_chargens; }
  TOverlayHTMLTables& OverlayHTMLs() { return m_overlays; }
  TCCDisplayTables& CCDisplays() { return m_ccdisplays; }
  TPreviewTables& Previews() { return m_previews; }
  TLiveTables& Lives() { return m_lives; }
  TMixerTables& Mixers() { return m_mixers; }
  TWriterTables& Writers() { return m_writers; }
  TKindTables& TablesOf(eEngineKind kind);
  const TKindTables& TablesOf(eEngineKind kind) const {
    return const_cast<TEngineServer*>(this)->TablesOf(kind);
  }
  // The engine's one vision switcher connection.
  TEngineAtem& Atem() { return *m_atem; }

 private:
  [[noreturn]] void ThrowNoObject(eEngineKind kind, int64_t id) const;
  void CreateInSlot(eEngineKind kind, int32_t id, const std::u16string& name, std::u16string_view operation);
  void Destroy();

  TEngineServerSetup m_setup;
  std::mutex m_changeId;
  std::mutex m_scteInbound;
  std::mutex m_factoryLock;  // the factory is made once
  CComPtr<IQvFactory> m_oTsFactory;
  TFileTables m_files;
  TPlaylistTables m_playlists;
  std::deque<ToTsSCTEMessage> m_oTsSCTEInbound;
  TRendererTables m_renderers;
  TCharGenTables m_chargens;
  TOverlayHTMLTables m_overlays;
  TCCDisplayTables m_ccdisplays;
  TPreviewTables m_previews;
  TLiveTables m_lives;
  TMixerTables m_mixers;
  TWriterTables m_writers;
  std::unique_ptr<TEngineAtem> m_atem;
};

// The HRESULT as eight upper-case hexadecimal digits.
std::u16string HrText(HRESULT hr);

}  // namespace corvane::engine

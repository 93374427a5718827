#include "EngineServer.h"

#include <cstdio>
#include <thread>

#include "com/apartment.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

std::u16string Number(int64_t n) { return win::ToUtf16(std::to_string(n)); }

// Clears an object's callback; a failure or an object without IVxObject is ignored.
void ClearCallback(IUnknown* object) {
  if (!object) return;
  CComPtr<IVxObject> shell;
  if (SUCCEEDED(object->QueryInterface(__uuidof(IVxObject), reinterpret_cast<void**>(&shell))) && shell)
    shell->ObjectCallbackSet(nullptr, 0);
}

// Closes an object that offers the object shell, so that no thread of it runs on after the engine
// let it go; a failure or an object without IVxObject is ignored (a closed object closes again).
void CloseObject(const CComPtr<IUnknown>& object) {
  if (!object) return;
  CComPtr<IVxObject> shell;
  if (SUCCEEDED(object->QueryInterface(__uuidof(IVxObject), reinterpret_cast<void**>(&shell))) && shell)
    shell->ObjectClose();
}

// The object of a slot taken out, closed and released.
template <class I>
void CloseSlot(TObjectTable<I>& objects, int32_t id) {
  CloseObject(CComPtr<IUnknown>(objects.At(id)->Take()));
}

// Every object of a table, in ID order, closed and released.
template <class I>
void CloseAll(TObjectTable<I>& objects) {
  for (int32_t i = 0; i < objects.Length(); ++i) CloseSlot(objects, i);
}

// An object with a sink: its callback cleared, the object closed and released, then its sink.
template <class I>
void CloseWithSink(TObjectTable<I>& objects, TObjectTable<IVxCallback>& sinks, int32_t id) {
  ClearCallback(objects.Get(id));
  CloseSlot(objects, id);
  sinks.At(id)->Take();
}

}  // namespace

std::u16string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return win::ToUtf16(text);
}

// ---- TKindTables ----

int32_t TKindTables::Length() const { return Tables().front()->Length(); }

bool TKindTables::Full() const { return Length() >= TSlotTable<int>::kCapacity; }

std::vector<TTableBase*> TKindTables::MutableTables() {
  std::vector<TTableBase*> out;
  for (const TTableBase* t : Tables()) out.push_back(const_cast<TTableBase*>(t));
  return out;
}

void TKindTables::GrowTo(int32_t length) {
  for (TTableBase* t : MutableTables()) t->GrowTo(length);
}

void TPlaylistTables::InitCompanions(int32_t id) {
  oTsPlaylistSCTEMessage.At(id)->Set(std::make_shared<TSCTEQueue>());
  oTsPlaylistSCTELast.At(id)->Set(std::u16string());
  oTsPlaylistFileSection.At(id)->Set(std::make_shared<std::mutex>());
}

void TLiveTables::GrowNest(int32_t length) {
  for (TTableBase* t : std::initializer_list<TTableBase*>{&oTsLiveNestFile, &oTsLiveNestName, &oTsLiveNestGen,
                                                          &oTsLiveNestEvents, &oTsLiveNestSCTELast})
    t->GrowTo(length);
}

// ---- TEngineServer ----

TEngineServer::TEngineServer(TEngineServerSetup setup) : m_setup(std::move(setup)) {
  if (!m_setup.wait) m_setup.wait = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  m_atem = std::make_unique<TEngineAtem>(m_setup.atemDiscoveryClass,
                                         [this](const std::u16string& line) { Log(line, {}); });
}

TEngineServer::~TEngineServer() { Destroy(); }

TKindTables& TEngineServer::TablesOf(eEngineKind kind) {
  switch (kind) {
    case eEngineKind::File: return m_files;
    case eEngineKind::Playlist: return m_playlists;
    case eEngineKind::Renderer: return m_renderers;
    case eEngineKind::CharGen: return m_chargens;
    case eEngineKind::OverlayHTML: return m_overlays;
    case eEngineKind::CCDisplay: return m_ccdisplays;
    case eEngineKind::Preview: return m_previews;
    case eEngineKind::Live: return m_lives;
    case eEngineKind::Mixer: return m_mixers;
    case eEngineKind::Writer: return m_writers;
  }
  throw std::logic_error("unknown object kind");
}

std::u16string TEngineServer::ObjectTag(eEngineKind kind, int64_t id) const {
  // An ID past the table names no object and gets no log file of its own: a client's stray IDs
  // would otherwise each leave a file behind.
  if (id < 0 || id >= TablesOf(kind).Length()) return {};
  return std::u16string(Kind(kind).tag) + Number(id);
}

void TEngineServer::Log(std::u16string_view message, std::u16string_view object) const {
  if (m_setup.log) m_setup.log(message, object);
}

void TEngineServer::Wait(std::chrono::milliseconds ms) const {
  if (ms.count() > 0) m_setup.wait(ms);
}

void TEngineServer::CheckCall(HRESULT hr, std::u16string_view operation, std::u16string_view method,
                              std::u16string_view object) const {
  if (SUCCEEDED(hr)) return;
  std::u16string line = u"###Err### ";
  line += operation;
  line += u" ";
  line += method;
  line += u" " + HrText(hr);
  Log(line, object);
}

void TEngineServer::ThrowNoObject(eEngineKind kind, int64_t id) const {
  throw std::runtime_error("No " + win::ToUtf8(Kind(kind).noun) + " with ID " + std::to_string(id));
}

int32_t TEngineServer::CreateObject(eEngineKind kind, std::u16string_view operation, std::u16string ident) {
  const TKindInfo& info = Kind(kind);
  TKindTables& tables = TablesOf(kind);
  int32_t id = 0;
  {
    std::lock_guard section(m_changeId);
    if (tables.Full()) throw std::runtime_error("Too many " + win::ToUtf8(info.noun) + " objects");
    id = tables.Length();
    if (ident.empty()) ident = std::u16string(info.defaultName) + Number(id);
    tables.GrowTo(id + 1);
    std::u16string line(operation);
    Log(line + u" " + ident, ObjectTag(kind, id));
  }
  tables.InitCompanions(id);
  CreateInSlot(kind, id, ident, operation);
  Wait(info.delay);
  return id;
}

CComPtr<IUnknown> TEngineServer::CreateInstanceOf(eEngineKind kind) const {
  const TKindInfo& info = Kind(kind);
  CComPtr<IUnknown> object;
  com::ApartmentScope com(COINIT_APARTMENTTHREADED);
  const HRESULT hr =
      CoCreateInstance(info.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (FAILED(hr) || !object)
    throw std::runtime_error("Cannot create the " + win::ToUtf8(info.noun) + " object: " + win::ToUtf8(HrText(hr)));
  return object;
}

void TEngineServer::CreateInSlot(eEngineKind kind, int32_t id, const std::u16string& name,
                                 std::u16string_view operation) {
  const TKindInfo& info = Kind(kind);
  TKindTables& tables = TablesOf(kind);
  CComPtr<IUnknown> object = CreateInstanceOf(kind);
  if (FAILED(tables.StoreMain(id, object)))
    throw std::runtime_error("The " + win::ToUtf8(info.noun) + " object lacks its interface");
  const std::u16string tag = ObjectTag(kind, id);
  if (info.named) {
    CComPtr<IVxObject> shell = Face<IVxObject>(object, "IVxObject");
    CComBSTR text(name.c_str());
    CheckCall(shell->ObjectNameSet(text), operation, u"ObjectNameSet", tag);
  }
  if (info.hasSink && m_setup.makeSink) {
    CComPtr<IVxCallback> sink = m_setup.makeSink(kind, id);
    if (sink) {
      tables.StoreSink(id, sink);
      CComPtr<IVxObject> shell = Face<IVxObject>(object, "IVxObject");
      CheckCall(shell->ObjectCallbackSet(sink, id), operation, u"ObjectCallbackSet", tag);
    }
  }
}

std::u16string TEngineServer::PropGet(IUnknown* object, std::u16string_view key) {
  CComPtr<IVxProps> props = Face<IVxProps>(object, "IVxProps");
  CComBSTR name(std::u16string(key).c_str()), value;
  props->PropsGet(name, &value);
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

void TEngineServer::PropSet(IUnknown* object, std::u16string_view key, std::u16string_view value) {
  CComPtr<IVxProps> props = Face<IVxProps>(object, "IVxProps");
  CComBSTR name(std::u16string(key).c_str()), text(std::u16string(value).c_str());
  props->PropsSet(name, text);
}

eVxState TEngineServer::StateOf(IUnknown* object) {
  eVxState state = eVxS_Closed;
  double remaining = 0;
  Face<IVxFile>(object, "IVxFile")->FileStateGet(&state, &remaining);
  return state;
}

CComPtr<IQvFactory> TEngineServer::Factory() {
  std::lock_guard lock(m_factoryLock);
  if (m_oTsFactory) return m_oTsFactory;
  com::ApartmentScope com(COINIT_APARTMENTTHREADED);
  CComPtr<IQvFactory> factory;
  const HRESULT hr = CoCreateInstance(m_setup.factoryClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IQvFactory),
                                      reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory) throw std::runtime_error("Cannot create the frame factory: " + win::ToUtf8(HrText(hr)));
  m_oTsFactory = factory;
  return factory;
}

void TEngineServer::WritersFinish() {
  for (int32_t i = 0; i < m_writers.Length(); ++i) {
    const CComPtr<IVxWriter> writer = m_writers.oTsWriter.Get(i);
    CComQIPtr<IVxObject> shell(writer);
    eVxState state = eVxS_Closed;
    if (!shell || FAILED(shell->ObjectStateGet(&state)) || state == eVxS_Closed) continue;  // nothing recording
    if (CComQIPtr<IVxProps> props{writer}) props->PropsSet(CComBSTR(u"on_event.sync"), CComBSTR(u"true"));
    shell->ObjectClose();
  }
}

void TEngineServer::Destroy() {
  // Each object is closed before it is released: a running object's threads end while the engine
  // and the objects they call still exist.
  for (int32_t i = 0; i < m_playlists.Length(); ++i) {
    CloseWithSink(m_playlists.oTsPlaylist, m_playlists.oTsPlaylistEvents, i);
    CloseSlot(m_playlists.oTsPlaylistFile, i);
    m_playlists.oTsPlaylistSCTEMessage.At(i)->Take();
  }
  {
    std::lock_guard lock(m_scteInbound);
    m_oTsSCTEInbound.clear();
  }
  for (int32_t i = 0; i < m_renderers.Length(); ++i)
    CloseWithSink(m_renderers.oTsRenderer, m_renderers.oTsRendererEvents, i);
  CloseAll(m_chargens.oTsCharGen);
  m_chargens.oTsCharGenItem.Clear();  // the items go with their generators
  CloseAll(m_overlays.oTsOverlayHTML);
  CloseAll(m_ccdisplays.oTsCCDisplay);
  CloseAll(m_previews.oTsPreview);
  CloseAll(m_previews.oTsPreviewFile);
  for (int32_t i = 0; i < m_lives.Length(); ++i) {
    CloseWithSink(m_lives.oTsLive, m_lives.oTsLiveEvents, i);
    if (m_lives.oTsLiveNestFile.At(i)) {
      CloseWithSink(m_lives.oTsLiveNestFile, m_lives.oTsLiveNestEvents, i);
      m_lives.oTsLiveNestName.At(i)->Take();
    }
  }
  CloseAll(m_files.oTsFile);
  m_lives.oTsLiveColors.Clear();
  CloseAll(m_mixers.oTsMixer);
  CloseAll(m_writers.oTsWriter);
  {
    std::lock_guard lock(m_factoryLock);
    m_oTsFactory.Release();
  }
  m_atem.reset();  // last: its callbacks removed from the switcher
}

}  // namespace corvane::engine

// The simulated Shockwave Flash control: created by class, loaded from a property bag or from its
// saved state (which may hold the movie itself), and saved again; its playhead, properties and
// variables through IShockwaveFlash. Its creation fails when the script table's "create" fault is
// due.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Flash/FlashControl.h"
#include "Flash/FlashPlayer.h"
#include "Flash/FlashScript.h"
#include "Flash/FlashState.h"
#include "atlbase.h"
#include "atlcom.h"
#include "com/module.h"
#include "com/persistinit.h"
#include "objbase.h"
#include "win/utf.h"

namespace corvane::flash {
namespace {

// The properties the control reads from a bag, in the order it saves them.
constexpr const char16_t* kBagProperties[] = {u"Movie", u"FlashVars", u"rtmp", u"Loop", u"Scale", u"WMode"};

std::string VariantText(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR:
      return value.bstrVal ? corvane::win::ToUtf8(value.bstrVal) : std::string();
    case VT_I2:
      return std::to_string(value.iVal);
    case VT_I4:
      return std::to_string(value.lVal);
    case VT_BOOL:
      return value.boolVal ? "-1" : "0";
    default:
      return {};
  }
}

// The main timeline, the only one a movie of the kit has.
bool IsMainTimeline(const std::u16string_view target) {
  return target.empty() || target == u"/" || target == u"_root" || target == u"_level0";
}

std::string Utf8(BSTR text) { return text ? corvane::win::ToUtf8(text) : std::string(); }

HRESULT ReadStream(IStream* stream, std::vector<uint8_t>* bytes) {
  uint8_t block[1 << 14];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(block, sizeof block, &read);
    if (FAILED(hr)) return hr;
    bytes->insert(bytes->end(), block, block + read);
    if (read == 0 || hr == S_FALSE) return S_OK;
  }
}

class ATL_NO_VTABLE CShockwaveFlash : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CShockwaveFlash, &CLSID_ShockwaveFlash>,
                                      public IShockwaveFlash,
                                      public IPersistPropertyBag,
                                      public IPersistStreamInit {
 public:
  DECLARE_NOT_AGGREGATABLE(CShockwaveFlash)
  BEGIN_COM_MAP(CShockwaveFlash)
  COM_INTERFACE_ENTRY(IShockwaveFlash)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IPersistPropertyBag)
  COM_INTERFACE_ENTRY(IPersistStreamInit)
  COM_INTERFACE_ENTRY2(IPersist, IPersistPropertyBag)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    unsigned long code = 0;
    return FlashFaults().Fails("create", &code) ? E_FAIL : S_OK;
  }

  // ---- IDispatch: no type information ----
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IShockwaveFlash: the playhead ----
  STDMETHOD(Rewind)() override { return OnMovie([](FlashPlayer& p) { p.GotoFrame(0); }); }
  STDMETHOD(GotoFrame)(LONG frame) override { return OnMovie([frame](FlashPlayer& p) { p.GotoFrame(frame); }); }
  STDMETHOD(Stop)() override { return OnMovie([](FlashPlayer& p) { p.Stop(); }); }
  STDMETHOD(Play)() override { return OnMovie([](FlashPlayer& p) { p.Play(); }); }
  STDMETHOD(IsPlaying)(VARIANT_BOOL* playing) override {
    if (!playing) return E_POINTER;
    return OnMovie([playing](FlashPlayer& p) { *playing = p.Playing() ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  STDMETHOD(get_TotalFrames)(LONG* frames) override {
    if (!frames) return E_POINTER;
    return OnMovie([frames](FlashPlayer& p) { *frames = p.TotalFrames(); });
  }
  STDMETHOD(get_FrameNum)(LONG* frame) override {
    if (!frame) return E_POINTER;
    return OnMovie([frame](FlashPlayer& p) { *frame = p.Frame(); });
  }
  STDMETHOD(put_FrameNum)(LONG frame) override { return GotoFrame(frame); }
  STDMETHOD(TGotoFrame)(BSTR target, LONG frame) override {
    if (!IsMainTimeline(target ? target : u"")) return E_FAIL;
    return GotoFrame(frame);
  }
  STDMETHOD(TGotoLabel)(BSTR target, BSTR label) override {
    if (!label) return E_INVALIDARG;
    if (!IsMainTimeline(target ? target : u"")) return E_FAIL;
    bool found = false;
    const HRESULT hr = OnMovie([&](FlashPlayer& p) { found = p.GotoLabel(Utf8(label)); });
    return FAILED(hr) ? hr : found ? S_OK : E_FAIL;
  }

  // ---- IShockwaveFlash: properties ----
  STDMETHOD(get_Loop)(VARIANT_BOOL* loop) override {
    if (!loop) return E_POINTER;
    ObjectLock lock(this);
    *loop = m_loop ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(put_Loop)(VARIANT_BOOL loop) override {
    ObjectLock lock(this);
    m_loop = loop != VARIANT_FALSE;
    if (m_player) m_player->SetLoop(m_loop);
    return S_OK;
  }
  STDMETHOD(get_ScaleMode)(int* mode) override { return GetInt(m_scaleMode, mode); }
  STDMETHOD(put_ScaleMode)(int mode) override { return PutInt(&m_scaleMode, mode); }
  STDMETHOD(get_AlignMode)(int* mode) override { return GetInt(m_alignMode, mode); }
  STDMETHOD(put_AlignMode)(int mode) override { return PutInt(&m_alignMode, mode); }
  STDMETHOD(get_BackgroundColor)(LONG* colour) override {
    if (!colour) return E_POINTER;
    ObjectLock lock(this);
    *colour = m_background;
    return S_OK;
  }
  STDMETHOD(put_BackgroundColor)(LONG colour) override {
    ObjectLock lock(this);
    m_background = colour;
    return S_OK;
  }

  // ---- IShockwaveFlash: variables and calls ----
  STDMETHOD(SetVariable)(BSTR name, BSTR value) override {
    if (!name) return E_INVALIDARG;
    return OnMovie([&](FlashPlayer& p) { p.SetVariable(Utf8(name), Utf8(value)); });
  }
  // An unknown variable: E_FAIL and no value.
  STDMETHOD(GetVariable)(BSTR name, BSTR* value) override {
    return Answer(name, value, [](FlashPlayer& p, const std::string& key, std::string* text) {
      return p.GetVariable(key, text);
    });
  }
  // A request the script table does not answer: E_FAIL and no response.
  STDMETHOD(CallFunction)(BSTR request, BSTR* response) override {
    return Answer(request, response, [](FlashPlayer& p, const std::string& key, std::string* text) {
      return p.CallFunction(key, text);
    });
  }
  // The answer to the external call being made: it lands in the variable that call names.
  STDMETHOD(SetReturnValue)(BSTR value) override {
    ObjectLock lock(this);
    if (m_player && !m_returnVariable.empty()) m_player->SetVariable(m_returnVariable, Utf8(value));
    return S_OK;
  }

  // ---- IPersist ----
  STDMETHOD(GetClassID)(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShockwaveFlash;
    return S_OK;
  }

  // ---- IPersistPropertyBag ----
  STDMETHOD(InitNew)() override { return S_OK; }
  STDMETHOD(Load)(IPropertyBag* bag, IErrorLog* log) override {
    if (!bag) return E_POINTER;
    ObjectLock lock(this);
    m_state = FlashSavedState{};
    for (const char16_t* name : kBagProperties) {
      CComVariant value;
      if (bag->Read(name, &value, log) == S_OK) m_state.properties.emplace_back(corvane::win::ToUtf8(name), VariantText(value));
    }
    return LoadMovie();
  }
  STDMETHOD(Save)(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override { return E_NOTIMPL; }

  // ---- IPersistStreamInit ----
  STDMETHOD(IsDirty)() override { return S_FALSE; }
  STDMETHOD(Load)(IStream* stream) override {
    if (!stream) return E_POINTER;
    std::vector<uint8_t> bytes;
    const HRESULT hr = ReadStream(stream, &bytes);
    if (FAILED(hr)) return hr;
    ObjectLock lock(this);
    std::string error;
    if (!FlashStateLoad(bytes, &m_state, &error)) return E_FAIL;
    return LoadMovie();
  }
  STDMETHOD(Save)(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    ObjectLock lock(this);
    const std::vector<uint8_t> bytes = FlashStateSave(m_state);
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
  }
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    ObjectLock lock(this);
    size->QuadPart = FlashStateSave(m_state).size();
    return S_OK;
  }

 private:
  std::string Property(const char* name) const {
    for (const auto& [key, value] : m_state.properties)
      if (key == name) return value;
    return {};
  }

  // Loads the movie the state names or holds. A movie file that does not open leaves the control
  // without a movie, as a placeholder name does; a movie that does not read fails the load.
  HRESULT LoadMovie() {
    m_player = std::make_unique<FlashPlayer>();
    std::string error;
    bool ok = true;
    if (m_state.hasMovie) {
      ok = m_player->LoadBytes(m_state.movie, Property("Movie"), Property("FlashVars"), &error);
    } else {
      const std::string path = Property("Movie");
      FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
      if (!file) {
        m_player.reset();
        return S_OK;
      }
      std::fclose(file);
      ok = m_player->Load(path, Property("FlashVars"), &error);
    }
    if (!ok) {
      m_player.reset();
      return E_FAIL;
    }
    const std::string loop = Property("Loop");
    m_loop = loop.empty() || loop != "0";
    m_player->SetLoop(m_loop);
    const std::string scale = Property("Scale");
    if (!scale.empty()) m_scaleMode = std::atoi(scale.c_str());
    const SwfMovie& movie = m_player->Movie();
    if (movie.hasBackground) m_background = static_cast<LONG>(movie.background);
    return S_OK;
  }

  // Runs `step` on the loaded movie under the object lock; E_FAIL without a movie.
  template <class Step>
  HRESULT OnMovie(Step step) {
    ObjectLock lock(this);
    if (!m_player) return E_FAIL;
    step(*m_player);
    return S_OK;
  }
  // The text `lookup` finds for `key` in the movie, handed out as a new BSTR.
  template <class Lookup>
  HRESULT Answer(BSTR key, BSTR* out, Lookup lookup) {
    if (!key) return E_INVALIDARG;
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string text;
    bool found = false;
    const HRESULT hr = OnMovie([&](FlashPlayer& p) { found = lookup(p, Utf8(key), &text); });
    if (FAILED(hr)) return hr;
    if (!found) return E_FAIL;
    *out = SysAllocString(corvane::win::ToUtf16(text).c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetInt(const int& field, int* out) {
    if (!out) return E_POINTER;
    ObjectLock lock(this);
    *out = field;
    return S_OK;
  }
  HRESULT PutInt(int* field, int value) {
    ObjectLock lock(this);
    *field = value;
    return S_OK;
  }

  FlashSavedState m_state;
  std::unique_ptr<FlashPlayer> m_player;
  bool m_loop = true;
  int m_scaleMode = 0;
  int m_alignMode = 0;
  LONG m_background = 0xFFFFFF;   // 0xRRGGBB; the movie's own when it sets one
  std::string m_returnVariable;  // the variable of the external call being made; empty between calls
};

}  // namespace
}  // namespace corvane::flash

OBJECT_ENTRY_AUTO(CLSID_ShockwaveFlash, corvane::flash::CShockwaveFlash)

CORVANE_COM_MODULE_ENTRY_POINTS()

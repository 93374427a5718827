// The simulated Shockwave Flash control: created by class, loaded from a property bag or from its
// saved state (which may hold the movie itself), and saved again. Its creation fails when the
// script table's "create" fault is due.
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
                                      public IPersistPropertyBag,
                                      public IPersistStreamInit {
 public:
  DECLARE_NOT_AGGREGATABLE(CShockwaveFlash)
  BEGIN_COM_MAP(CShockwaveFlash)
  COM_INTERFACE_ENTRY(IPersistPropertyBag)
  COM_INTERFACE_ENTRY(IPersistStreamInit)
  COM_INTERFACE_ENTRY2(IPersist, IPersistPropertyBag)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    unsigned long code = 0;
    return FlashFaults().Fails("create", &code) ? E_FAIL : S_OK;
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
    m_player->SetLoop(loop.empty() || loop != "0");
    return S_OK;
  }

  FlashSavedState m_state;
  std::unique_ptr<FlashPlayer> m_player;
};

}  // namespace
}  // namespace corvane::flash

OBJECT_ENTRY_AUTO(CLSID_ShockwaveFlash, corvane::flash::CShockwaveFlash)

CORVANE_COM_MODULE_ENTRY_POINTS()

// Corvane.TestWriterFFM.x64: a recording back-end under the encoder module's class identifier for
// the writer tests. Each object answers the four back-end interfaces; what it answers is set by
// the test through the environment, read when the object is made:
//   CORVANE_TEST_WRITERFFM          comma-separated flags: "absent" (no object can be made),
//                                   "nowriter" (no IVxWriter), "noqv" (no IQvProps), "accepts"
//                                   (takes a catalog handed back), "fail_name" and "fail_init"
//                                   (those calls fail)
//   CORVANE_TEST_WRITERFFM_CATALOG  a file whose text is the catalog (else a built-in one)
// "_calls" reads the object's calls, "_supported_list_reads" how often any object of the module
// handed out its catalog.
//
// Every frame an object of the module receives goes to one module-wide list, which "_frames"
// reads, one "destination|channel|start|flags|audio bytes|dst_file" a line ("_frames_clear"
// empties it). A test scripts an object through its properties: "_results" (comma-separated
// HRESULTs in hex answered by the next MediaReceive calls, then S_OK), "_hold" 1 (MediaReceive
// waits until "_hold" 0 or Close; "_holding" reads how many calls wait), "_hold_close" 1 (Close
// waits until "_hold_close" 0), "_write_ms" N (each MediaReceive takes N ms, as a slow encoder
// does), "_refuse_closed" 1 (after Close, until the next Init, MediaReceive
// writes nothing and answers E_UNEXPECTED, as an encoder closed under a frame does).
// IQvWriter answers the destination and the parameter text of WriterNameSet.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeRecorder.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"
#include "com/module.h"
#include "win/utf.h"

namespace {

constexpr CLSID CLSID_TestWriterFFM = {0x6E9E7A13, 0xD43A, 0x4E1F, {0xB1, 0xCB, 0x85, 0x6B, 0x86, 0x03, 0x00, 0xDA}};

constexpr char16_t kCatalog[] =
    u"<formats>"
    u"<format id='mp4' name='MPEG-4' extensions='mp4' capabilities='file' video_codecs='h264' audio_codecs='aac'>"
    u"<attributes_info><movflags type='string'>MOV flags</movflags></attributes_info>"
    u"<video><codec id='H264' name='H.264'/></video><audio><codec id='aac' name='AAC'/></audio></format>"
    u"<format id='mpegts' name='MPEG-TS' extensions='ts' protocol='udp'>"
    u"<video><codec id='h264' name='H.264'/></video><audio><codec id='aac' name='AAC'/></audio></format>"
    u"</formats>"
    u"<video_codecs><codec id='h264' name='H.264 list'>"
    u"<attributes_info><b type='int' default='4M'>Bitrate</b></attributes_info></codec></video_codecs>"
    u"<audio_codecs><codec id='aac' name='AAC list'>"
    u"<attributes_info><b type='int' default='192K'>Bitrate</b></attributes_info></codec></audio_codecs>";

std::atomic<int> g_catalogReads{0};
std::mutex g_framesLock;
std::u16string g_frames;

std::u16string Number(long long value) { return corvane::win::ToUtf16(std::to_string(value)); }

std::u16string FrameLine(const std::u16string& destination, BSTR channel, IUnknown* frame) {
  CComQIPtr<IVxFrame_I> vx(frame);
  VX_TIME time{};
  VX_AV_PROPS props{};
  BYTE* audio = nullptr;
  LONG audioBytes = 0;
  if (vx) vx->FrameAllGet_I(&time, &props, &audio, &audioBytes, nullptr, nullptr);
  CComBSTR dst;
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvStrGet(CComBSTR(u"dst_file"), &dst);
  return destination + u"|" + (channel ? channel : u"") + u"|" + Number(time.rtStartTime) + u"|" +
         Number(time.eFFlags) + u"|" + Number(audioBytes) + u"|" + (dst.m_str ? dst.m_str : u"") + u"\n";
}

bool Flag(const char* name) {
  const char* flags = std::getenv("CORVANE_TEST_WRITERFFM");
  if (!flags) return false;
  std::stringstream list(flags);
  std::string item;
  while (std::getline(list, item, ','))
    if (item == name) return true;
  return false;
}

std::u16string CatalogText() {
  const char* path = std::getenv("CORVANE_TEST_WRITERFFM_CATALOG");
  if (!path || !*path) return kCatalog;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return corvane::win::ToUtf16(text.str());
}

class ATL_NO_VTABLE CFakeWriterFFM : public CComObjectRootEx<CComMultiThreadModel>,
                                     public CComCoClass<CFakeWriterFFM, &CLSID_TestWriterFFM>,
                                     public IVxObject_I,
                                     public IVxWriter,
                                     public IVxReceiver_I,
                                     public IQvWriter,
                                     public CFakeRecorder {
 public:
  DECLARE_NOT_AGGREGATABLE(CFakeWriterFFM)
  BEGIN_COM_MAP(CFakeWriterFFM)
  COM_INTERFACE_ENTRY(IVxObject_I)
  COM_INTERFACE_ENTRY_FUNC(IID_IVxWriter, 0, WriterQuery)
  COM_INTERFACE_ENTRY(IVxReceiver_I)
  COM_INTERFACE_ENTRY(IQvWriter)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_FUNC(IID_IQvProps, 0, QvPropsQuery)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    if (Flag("absent")) return E_FAIL;
    m_bWriter = !Flag("nowriter");
    m_bQvProps = !Flag("noqv");
    m_bAccepts = Flag("accepts");
    m_bFailName = Flag("fail_name");
    m_bFailInit = Flag("fail_init");
    return S_OK;
  }

  static HRESULT WINAPI WriterQuery(void* self, REFIID, void** out, DWORD_PTR) {
    auto* object = static_cast<CFakeWriterFFM*>(self);
    if (!object->m_bWriter) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IVxWriter*>(object);
    object->AddRef();
    return S_OK;
  }

  static HRESULT WINAPI QvPropsQuery(void* self, REFIID, void** out, DWORD_PTR) {
    auto* object = static_cast<CFakeWriterFFM*>(self);
    *out = nullptr;
    if (!object->m_bQvProps) return E_NOINTERFACE;
    *out = static_cast<IVxProps*>(object);
    object->AddRef();
    return S_OK;
  }

  // ---- IVxObject_I ----
  STDMETHOD(Init)(IUnknown*) override {
    {
      std::lock_guard lock(m_lock);
      m_bClosed = false;
    }
    return Record(u"Init", nullptr, m_bFailInit ? E_FAIL : S_OK);
  }
  STDMETHOD(Close)() override {
    {
      std::unique_lock lock(m_lock);
      m_bHold = false;
      m_bClosed = true;
      m_wake.notify_all();
      m_wake.wait(lock, [this] { return !m_bHoldClose; });
    }
    return Record(u"Close", nullptr);
  }
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return E_NOTIMPL; }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }

  // ---- IVxWriter ----
  STDMETHOD(WriterNameSet)(BSTR name, BSTR props) override {
    const std::u16string arguments = Text(name) + u"|" + Text(props);
    if (m_bFailName) return Record(u"WriterNameSet", arguments.c_str(), E_FAIL);
    {
      std::lock_guard lock(m_lock);
      m_name = Text(name);
      m_params = Text(props);
    }
    return Record(u"WriterNameSet", arguments.c_str());
  }
  STDMETHOD(WriterNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    std::lock_guard lock(m_lock);
    *name = SysAllocString(m_name.c_str());
    return S_OK;
  }
  STDMETHOD(WriterSkip)(DOUBLE) override { return E_NOTIMPL; }

  // ---- IQvWriter ----
  STDMETHOD(WriterGet)(BSTR* path, BSTR* options) override {
    std::lock_guard lock(m_lock);
    if (path) *path = SysAllocString(m_name.c_str());
    if (options) *options = SysAllocString(m_params.c_str());
    return S_OK;
  }

  // ---- IVxReceiver_I ----
  STDMETHOD(MediaReceive)(BSTR channel, IUnknown*, IUnknown* frame) override {
    std::unique_lock lock(m_lock);
    ++m_nHolding;
    m_wake.wait(lock, [this] { return !m_bHold; });
    --m_nHolding;
    if (m_nWriteMs > 0) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(m_nWriteMs));
      lock.lock();
    }
    if (m_bClosed && m_bRefuseClosed) return E_UNEXPECTED;
    {
      std::lock_guard frames(g_framesLock);
      g_frames += FrameLine(m_name, channel, frame);
    }
    if (m_results.empty()) return S_OK;
    const HRESULT hr = m_results.front();
    m_results.erase(m_results.begin());
    return hr;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }

  // ---- IVxProps: the catalog and the test's questions before the recorded map ----
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    const std::u16string key = Text(name);
    if (key == u"supported_list") {
      ++g_catalogReads;
      *value = SysAllocString(CatalogText().c_str());
      return S_OK;
    }
    if (key == u"extern_supported_list_is_supported") {
      if (!m_bAccepts) return E_INVALIDARG;
      *value = SysAllocString(u"true");
      return S_OK;
    }
    if (key == u"_supported_list_reads") {
      *value = SysAllocString(corvane::win::ToUtf16(std::to_string(g_catalogReads.load())).c_str());
      return S_OK;
    }
    if (key == u"_frames") {
      std::lock_guard frames(g_framesLock);
      *value = SysAllocString(g_frames.c_str());
      return S_OK;
    }
    if (key == u"_holding") {
      std::lock_guard lock(m_lock);
      *value = SysAllocString(Number(m_nHolding).c_str());
      return S_OK;
    }
    if (key == u"stat::frames") {
      *value = SysAllocString(u"250");
      return S_OK;
    }
    return CFakeRecorder::PropsGet(name, value);
  }
  // The root holds seven entries; the key each call received is recorded.
  STDMETHOD(PropsGetCount)(BSTR name, LONG* count) override {
    Record(u"PropsGetCount", Text(name).c_str());
    if (!count) return E_POINTER;
    if (!Text(name).empty()) return E_INVALIDARG;
    *count = 7;
    return S_OK;
  }
  STDMETHOD(PropsInfoGet)(BSTR name, eVxInfoType, BSTR*) override {
    return Record(u"PropsInfoGet", Text(name).c_str(), static_cast<HRESULT>(0x80070490));
  }

 protected:
  HRESULT OnPropsSet(const std::u16string& name, const std::u16string& value) override {
    if (name == u"supported_list") Record(u"SupportedListSet", nullptr);
    if (name == u"_frames_clear") {
      std::lock_guard frames(g_framesLock);
      g_frames.clear();
    }
    std::lock_guard lock(m_lock);
    if (name == u"_results") {
      m_results.clear();
      std::stringstream list(corvane::win::ToUtf8(value));
      std::string item;
      while (std::getline(list, item, ','))
        m_results.push_back(static_cast<HRESULT>(std::stoul(item, nullptr, 16)));
    }
    if (name == u"_hold") m_bHold = value == u"1";
    if (name == u"_hold_close") m_bHoldClose = value == u"1";
    if (name == u"_refuse_closed") m_bRefuseClosed = value == u"1";
    if (name == u"_write_ms") m_nWriteMs = std::stoi(corvane::win::ToUtf8(value));
    m_wake.notify_all();
    return S_OK;
  }

 private:
  bool m_bWriter = true;
  bool m_bQvProps = true;
  bool m_bAccepts = false;
  int m_nWriteMs = 0;
  bool m_bFailName = false;
  bool m_bFailInit = false;
  std::u16string m_name;
  std::u16string m_params;
  std::vector<HRESULT> m_results;
  bool m_bHold = false;
  bool m_bHoldClose = false;
  bool m_bClosed = false;
  bool m_bRefuseClosed = false;
  int m_nHolding = 0;
  std::condition_variable_any m_wake;
};

OBJECT_ENTRY_AUTO(CLSID_TestWriterFFM, CFakeWriterFFM)

}  // namespace

CORVANE_COM_MODULE_ENTRY_POINTS()

#include "Classes/VxVirtualSources.h"

#include <atomic>
#include <string>

#include "Base/VxPropsXML.h"
#include "Base/VxStrUtil.h"
#include "Classes/VxVirtualFrames.h"
#include "DSTL/DSVirtualSource.h"
#include "TypeLib/Internal.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "com/refcounted.h"

namespace {

// Records a reader may have waiting before its oldest is dropped: about a second of pictures.
constexpr size_t kReaderCapacity = 32;

std::atomic<unsigned> g_nextServing{0};
std::atomic<unsigned> g_nextChannel{0};

// The receiver of one reader's channel: each frame's pictures or sound go to the reader's sender.
class CVxVirtualReceiver final : public CRefCounted<CVxVirtualReceiver, IVxReceiver_I> {
 public:
  CVxVirtualReceiver(eVxVirtualKind kind, std::shared_ptr<VxVirtualSender> sender)
      : m_kind(kind), m_sender(std::move(sender)) {}

  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* _pFrame) override {
    CComQIPtr<IVxFrame_I> frame(_pFrame);
    if (!frame) return E_INVALIDARG;
    VX_TIME time{};
    VX_AV_PROPS props{};
    BYTE *audio = nullptr, *video = nullptr;
    LONG audioBytes = 0, videoBytes = 0;
    const HRESULT hr = frame->FrameAllGet_I(&time, &props, &audio, &audioBytes, &video, &videoBytes);
    if (FAILED(hr)) return S_OK;
    const VxVirtualPlane plane = m_kind == eVxVirtualKind::Picture ? PicturePlane(props, video, videoBytes)
                                                                   : VxVirtualPlane{audio, static_cast<uint32_t>(audioBytes), 1};
    if (plane.data && plane.rowBytes && plane.rows) m_sender->Push(VirtualFrameEncode(m_kind, props, time, &plane, 1));
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }

 private:
  // The picture as one block of rows (the planes of a planar format follow each other in it).
  static VxVirtualPlane PicturePlane(const VX_AV_PROPS& props, const BYTE* video, LONG bytes) {
    if (!video || bytes <= 0) return {nullptr, 0, 0};
    const LONG row = props.vidProps.nRowBytes;
    if (row > 0 && bytes % row == 0) return {video, static_cast<uint32_t>(row), static_cast<uint32_t>(bytes / row)};
    return {video, static_cast<uint32_t>(bytes), 1};
  }

  const eVxVirtualKind m_kind;
  const std::shared_ptr<VxVirtualSender> m_sender;
};

// A reader's channel on the object, removed when the reader goes.
struct VirtualChannel {
  CComPtr<IVxSender_I> object;
  CComBSTR name;
  ~VirtualChannel() { object->SenderChannelRemove(name); }
};

std::shared_ptr<void> ChannelAttach(IVxSender_I* object, eVxVirtualKind kind, std::shared_ptr<VxVirtualSender> sender) {
  CComPtr<CVxVirtualReceiver> receiver = CVxVirtualReceiver::Make(kind, std::move(sender));
  CComBSTR name;
  BstrFormat(name, u"virtual_device.%u", g_nextChannel.fetch_add(1) + 1);
  INT sending = 0;
  // A channel of its own that leaves the pacing to the object's clock: the reader never holds a
  // frame up, so as a pacing receiver it would have a source without a clock of its own (a still
  // picture) send as fast as it can.
  if (FAILED(object->SenderChannelAdd(receiver, name, CComBSTR(u"rate_control=0"), &sending))) return nullptr;
  auto channel = std::make_shared<VirtualChannel>();
  channel->object = object;
  channel->name = name;
  return channel;
}

using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

XMLNodePtr NodeFromLine(LPCWSTR name, LPCWSTR line) {
  XMLNodePtr made;
  if (FAILED(CoXMLNode::CreateNamed(made, name, nullptr)) || made.IsEmpty()) return made;
  if (line && *line) {
    XMLParse::XMLHeld<CoXMLNode> node(made);
    static_cast<XMLNodeBase*>(node.get())->AttributesMultipleSet(line, nullptr, false, eVxUT_ClearDest, true);
  }
  return made;
}

std::u16string TextOf(const XMLNodePtr& node, LPCWSTR key, LPCWSTR def) {
  CComBSTR text;
  XMLParse::PropsGetStr(node, key, text, def);
  return text.m_str ? std::u16string(text.m_str) : std::u16string();
}

// Registers one device: the final name (numbered while taken when `correct`), a copy of the
// settings named `nodeName` with its "audio" and "video" flags, and on success the object
// property `propKey`.
void RegisterDevice(const XMLNodePtr& objectProps, const XMLNodePtr& settings, const std::u16string& wanted,
                    bool correct, bool audioCategory, LPCWSTR nodeName, INT video, LPCWSTR propKey) {
  std::u16string name = wanted;
  if (correct) {
    for (INT counter = 2; ObjectVirtualSource_IsRegistered(name.c_str(), audioCategory ? 1 : 0); ++counter) {
      CComBSTR numbered;
      BstrFormat(numbered, u"%ws (%d)", wanted.c_str(), counter);
      name = numbered.m_str ? numbered.m_str : u"";
    }
  }
  XMLNodePtr device;
  if (FAILED(CoXMLNode::CreateNamed(device, nodeName, nullptr)) || device.IsEmpty()) return;
  {
    XMLParse::XMLHeld<CoXMLNode> from(settings);
    XMLParse::XMLHeld<CoXMLNode> to(device);
    if (from.get() && to.get()) from.get()->CopyTo(to.get(), false, eVxUT_Update);
  }
  const INT one = 1;
  XMLParse::PropsIntSet(device, u"audio", &one, true, false);
  XMLParse::PropsIntSet(device, u"video", &video, true, false);
  XMLParse::XMLHeld<CoXMLNode> held(device);
  const HRESULT hr = ObjectVirtualSource_Register(name.c_str(), audioCategory ? CLSID_AudioInputDeviceCategory
                                                                        : CLSID_VideoInputDeviceCategory,
                                             CLSID_VxTransportSource, held.get());
  if (SUCCEEDED(hr)) XMLParse::PropsStringSet(objectProps, propKey, name.c_str(), true, false);
}

}  // namespace

CVxVirtualServing::CVxVirtualServing() = default;
CVxVirtualServing::~CVxVirtualServing() { Stop(); }

std::u16string CVxVirtualServing::Start(IUnknown* object) {
  Stop();
  CComQIPtr<IVxSender_I> sender(object);
  if (!sender) return {};
  CComBSTR name;
  BstrFormat(name, u"Corvane.VirtualSource.%u.%u", static_cast<unsigned>(GetCurrentProcessId()),
             g_nextServing.fetch_add(1) + 1);
  if (!name.m_str) return {};
  CComPtr<IVxSender_I> held(sender);
  auto server = std::make_unique<VxVirtualServer>(
      std::u16string(name.m_str),
      [held](eVxVirtualKind kind, std::shared_ptr<VxVirtualSender> reader) {
        return ChannelAttach(held, kind, std::move(reader));
      },
      kReaderCapacity);
  if (!server->Started()) return {};
  std::lock_guard guard(lock_);
  server_ = std::move(server);
  return name.m_str;
}

void CVxVirtualServing::Stop() {
  std::unique_ptr<VxVirtualServer> server;
  {
    std::lock_guard guard(lock_);
    server.swap(server_);
  }
  server.reset();  // outside the lock: letting the readers go removes their channels
}

void VirtualSourcesRemoveNamed(const XMLNodePtr& props) {
  if (props.IsEmpty()) return;
  const std::u16string audio = TextOf(props, u"virtual_audio", nullptr);
  const std::u16string video = TextOf(props, u"virtual_video", nullptr);
  if (!audio.empty()) ObjectVirtualSource_Unregister(audio.c_str(), 1);
  if (!video.empty()) ObjectVirtualSource_Unregister(video.c_str(), 0);
  XMLParse::PropsRemove(props, u"virtual_audio");
  XMLParse::PropsRemove(props, u"virtual_video");
}

HRESULT VirtualSourceCreateRun(const XMLNodePtr& props, LPCWSTR objectName, LONG create, LPCWSTR name,
                               LPCWSTR param, IUnknown* sender, CVxVirtualServing* serving) {
  ObjectVirtualSource_Cleanup(-1, 0, true);
  XMLNodePtr settings = NodeFromLine(u"props", param);
  if (settings.IsEmpty()) return S_OK;
  const bool audio = XMLParse::PropsBoolGet(settings, u"audio", 1) != 0;
  const bool video = XMLParse::PropsBoolGet(settings, u"video", 1) != 0;

  if (!create) {
    if (name && *name) {
      if (audio) ObjectVirtualSource_Unregister(name, 1);
      if (video) ObjectVirtualSource_Unregister(name, 0);
    } else {
      if (audio) ObjectVirtualSource_Cleanup(1, GetCurrentProcessId(), false);
      if (video) ObjectVirtualSource_Cleanup(0, GetCurrentProcessId(), false);
    }
    if (audio) XMLParse::PropsRemove(props, u"virtual_audio");
    if (video) XMLParse::PropsRemove(props, u"virtual_video");
    if (serving && audio && video) serving->Stop();
    return S_OK;
  }

  // The settings the transport filter needs, over same-named parameters.
  const LPCWSTR object = objectName ? objectName : u"";
  XMLParse::PropsStringSet(settings, u"vxsink_for_connect", object, true, false);
  const INT zero = 0, one = 1;
  XMLParse::PropsIntSet(settings, u"dynamic_reconnect", &zero, true, false);
  XMLParse::PropsIntSet(settings, u"rate_control", &zero, true, false);
  XMLParse::PropsIntSet(settings, u"am_filter_misc_flags", &one, true, false);
  XMLParse::PropsIntSet(settings, u"am_push_source", &one, true, false);
  XMLParse::PropsStringSet(settings, u"output.video_info_2", u"false", true, false);
  if (serving) {
    const std::u16string pipe = serving->Start(sender);
    if (!pipe.empty()) XMLParse::PropsStringSet(settings, u"pipe", pipe.c_str(), true, false);
  }

  const LPCWSTR def = name ? name : u"";
  std::u16string audioName = TextOf(settings, u"virtual_audio", def);
  std::u16string videoName = TextOf(settings, u"virtual_video", def);
  bool correct = XMLParse::PropsBoolGet(settings, u"correct_name", 1) != 0;
  CComBSTR made;
  if (audioName.empty()) {
    BstrFormat(made, u"Corvane %ws Audio", object);
    audioName = made.m_str ? made.m_str : u"";
    correct = true;
  }
  if (videoName.empty()) {
    BstrFormat(made, u"Corvane %ws Video", object);
    videoName = made.m_str ? made.m_str : u"";
    correct = true;
  }
  if (audio) RegisterDevice(props, settings, audioName, correct, true, u"a-props", 0, u"virtual_audio");
  if (video) RegisterDevice(props, settings, videoName, correct, false, u"v-props", 1, u"virtual_video");
  return S_OK;
}

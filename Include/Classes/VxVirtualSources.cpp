#include "Classes/VxVirtualSources.h"

#include <string>

#include "Base/VxPropsXML.h"
#include "Base/VxStrUtil.h"
#include "DSTL/DSVirtualSource.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {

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
                               LPCWSTR param) {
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

#include "EngineObjectCalls.h"

#include "EngineServer.h"
#include "EngineText.h"
#include "atlbase.h"

namespace corvane::engine {
namespace {

std::u16string TextOf(const CComBSTR& text) { return text.m_str ? std::u16string(text.m_str) : std::u16string(); }

}  // namespace

std::vector<std::u16string> DeviceNames(IVxDevice* device, std::u16string_view type) {
  CComBSTR kind(std::u16string(type).c_str());
  LONG count = 0;
  device->DeviceGetCount(0, kind, &count);
  std::vector<std::u16string> names;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name, description;
    device->DeviceGetByIndex(0, kind, i, &name, &description);
    names.push_back(TextOf(name));
  }
  return names;
}

std::u16string DeviceNameAt(IVxDevice* device, std::u16string_view type, int32_t index) {
  CComBSTR kind(std::u16string(type).c_str()), name, description;
  if (FAILED(device->DeviceGetByIndex(0, kind, index, &name, &description))) return {};
  return TextOf(name);
}

HRESULT DeviceSelect(IVxDevice* device, std::u16string_view type, std::u16string_view name) {
  CComBSTR kind(std::u16string(type).c_str()), text(std::u16string(name).c_str()), params(u"");
  return device->DeviceSet(kind, text, params);
}

bool DeviceInUse(HRESULT hr) { return hr == static_cast<HRESULT>(0x80070964); }  // ERROR_DEVICE_IN_USE

std::u16string DeviceHolder(IUnknown* device) {
  const std::u16string holder = TEngineServer::PropGet(device, u"channel.holder");
  return holder.empty() ? u"another program or object" : holder;
}

std::vector<std::pair<std::u16string, std::u16string>> NodePairs(const std::u16string& params,
                                                                 const std::u16string& node) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  if (params.find_first_not_of(u' ') == std::u16string::npos) return pairs;
  for (auto& [name, value] : ParsePairs(params)) pairs.emplace_back(node.empty() ? name : node + u"::" + name, value);
  return pairs;
}

void PropsApplyPairs(IUnknown* object, const std::u16string& params, const std::u16string& node, bool clear) {
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = NodePairs(params, node);
  if (pairs.empty()) return;
  CComPtr<IVxProps> props = TEngineServer::Face<IVxProps>(object, "IVxProps");
  for (const auto& [name, value] : pairs) {
    CComBSTR key(name.c_str());
    if (clear) {
      props->PropsRemove(key);
    } else {
      CComBSTR text(value.c_str());
      props->PropsSet(key, text);
    }
  }
}

}  // namespace corvane::engine

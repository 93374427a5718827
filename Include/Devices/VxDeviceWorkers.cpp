/*
 * Helpers of the worker bases: the channel holder is read as text, noted in or removed from a
 * settings node, and names are copied for their new owner.
 */
#include "Devices/VxDeviceWorkers.h"

#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "win/names.h"

HRESULT FrameAVPropsGet2(IQvFrame* frame, VX_AV_PROPS* props) {
  if (!frame || !props) return E_POINTER;
  return frame->QvAVPropsGet(props, nullptr);
}

std::u16string ChannelLockHolder(LPCWSTR lockName) {
  corvane::win::NamedObjectHolder holder;
  if (!corvane::win::NamedObjectHolderGet(lockName, &holder)) return {};
  char16_t text[MAX_PATH];
  // A holder without a program name reads "process 1234 (?)".
  swprintf_s(text, MAX_PATH, u"process %u (%ws)", static_cast<unsigned>(holder.processId),
             holder.program.empty() ? u"?" : holder.program.c_str());
  return text;
}

void ChannelHolderNote(IVxNode* node, LPCWSTR holder) {
  CoXMLNode* root = node ? CoXMLNode::FromUnknown(node) : nullptr;
  if (!root) return;
  if (holder) PropsStringSet(root, kChannelHolderKey, holder, true, false);
  else PropsRemove(root, kChannelHolderKey);
}

namespace VxDeviceWorkersDetail {

BSTR NameCopy(BSTR name) {
  if (!name) return nullptr;
  // Copying by byte length keeps embedded zeros and an odd last byte.
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(name), SysStringByteLen(name));
  // ListingSet copies before it locks, so this throw leaves its old name in place.
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

}  // namespace VxDeviceWorkersDetail

#include "Helpers/VxDeqActive.h"

namespace {

BSTR TextCopy(BSTR text) {
  if (!text) return nullptr;
  BSTR copy = SysAllocStringLen(text, SysStringLen(text));
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

void Hold(IUnknown* object) {
  if (object) object->AddRef();
}
void Drop(IUnknown*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

DEQ_ITEM_TS::DEQ_ITEM_TS(IUnknown* frame, LPCWSTR text, IUnknown* object) {
  if (text) {
    bsText = SysAllocString(text);
    if (!bsText) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
  pFrame = frame;
  pObject = object;
  Hold(pFrame);
  Hold(pObject);
}

DEQ_ITEM_TS::DEQ_ITEM_TS(const DEQ_ITEM_TS& other) : bsText(TextCopy(other.bsText)) {
  pFrame = other.pFrame;
  pObject = other.pObject;
  Hold(pFrame);
  Hold(pObject);
}

DEQ_ITEM_TS& DEQ_ITEM_TS::operator=(const DEQ_ITEM_TS& other) {
  if (this == &other) return *this;
  BSTR text = TextCopy(other.bsText);  // first, so that a failure leaves this item as it was
  Hold(other.pFrame);
  Hold(other.pObject);
  Drop(pFrame);
  Drop(pObject);
  SysFreeString(bsText);
  pFrame = other.pFrame;
  pObject = other.pObject;
  bsText = text;
  return *this;
}

DEQ_ITEM_TS::~DEQ_ITEM_TS() {
  Drop(pFrame);
  Drop(pObject);
  SysFreeString(bsText);
}

namespace VxDeqActiveDetail {

void StatSet(CoXMLNode* node, LPCWSTR key, INT value) { PropsIntSet(node, key, &value, true, false); }

void StatAdd(CoXMLNode* node, LPCWSTR key) { XMLParse::StatSetByPath(node, key, 1); }

void StatCreate(CoXMLNode* node, LPCWSTR key, INT value) { node->AttrIntSet(key, value, false); }

}  // namespace VxDeqActiveDetail

// The item's calls for the mixer and the composer around its inner object and its transition.
#include "CoVxItem.h"
#include "XML/XMLProps.h"

bool CCoVxItem::ExternalObjectDetach() {
  if (IsCommand() || !XMLParse::PropsBoolGet(Props(), u"external_object", 0)) return false;
  CComQIPtr<IVxItem> self(GetUnknown());
  VxObjectI_SetInterface(self, nullptr, u"ExternalObjectDetach");
  InnerLetGo_I();
  return true;
}

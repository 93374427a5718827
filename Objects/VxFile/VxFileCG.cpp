// The "cg" object command of the file object: its character generator plug-in runs the command.
#include "CoVxFile.h"
#include "Helpers/CG/VxCGCommands.h"

HRESULT CCoVxFile::ObjectCGCommand_I(CoXMLNode* params) {
  CComPtr<IZrCharGen> charGen;
  Plugins_CharGenGet(&charGen);
  return CGCommandExecute(charGen, nullptr, XMLNodePtr(params));
}

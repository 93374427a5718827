// The "cg" object command of the playlist: its character generator plug-in runs the command, with
// relative configuration paths taken from the list's document folder.
#include "CoVxPlaylist.h"
#include "Helpers/CG/VxCGCommands.h"

HRESULT CCoVxPlaylist::ObjectCGCommand_I(CoXMLNode* params) {
  CComPtr<IZrCharGen> charGen;
  Plugins_CharGenGet(&charGen);
  return CGCommandExecute(charGen, ChannelIdGet_I().c_str(), XMLNodePtr(params));
}

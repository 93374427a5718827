// The Windows Media output's destinations: the destination name ("|"-separated tokens) read into
// a file path, an HTTP port and a push server with its publishing point and credentials, and the
// SDK writer's sinks opened for them (file, network, push, in that order).
#pragma once
#include <string>

#include "XML/XMLNode.h"
#include "wmsdk.h"

struct WMDestination {
  bool file = false;
  std::u16string filePath;
  bool http = false;
  DWORD httpPort = 0;
  bool push = false;
  std::u16string pushUrl;          // "http://" host "/" publishing point
  std::u16string publishingPoint;
  std::u16string user, password;   // kept in memory only, handed out by the credential callback

  bool Any() const { return file || http || push; }
};

// Reads every token of the name; the first token that qualifies for each kind is used. A file is a
// token with ":\" or "\\" in it, or an absolute path ("/..."); HTTP a token with "http://" and no
// "/" after it, its port after the last ":"; push the text after "mms://" (else "http://") with a
// "/" in it.
WMDestination WMDestinationParse(std::u16string_view name);
// The name as log lines show it: the password of a push destination replaced by asterisks.
std::u16string WMDestinationMasked(std::u16string_view name);

// Removes the writer's old sinks, sets live mode and opens the sinks of the destination; `status`
// (the output) is registered with the file and push sinks as their status callback and context.
// S_OK, E_NOINTERFACE without IWMWriterAdvanced2, or the first failing sink step's result (the
// sinks added so far stay on the writer).
HRESULT WMConfigurePublishing(IWMWriter* writer, const WMDestination& destination, CoXMLNode* config,
                              IUnknown* status);

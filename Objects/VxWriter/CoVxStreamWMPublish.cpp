/*
 * Turns a destination name into a WMDestination and opens the Windows Media writer's sinks for it.
 * The text is split at "|" and each token is offered to the file, HTTP and push parsers, which
 * fill the shared struct on a first-come basis. WMConfigurePublishing then drops the old sinks,
 * sets the live flag and adds file, network and push sinks, stopping at the first failure.
 * WMDestinationMasked runs the same parser, so the password it hides is the one the push sink
 * would use.
 */
#include "CoVxStreamWMPublish.h"

#include "Base/VxLog.h"
#include "Helpers/ASFHelpersM.h"
#include "XML/XMLProps.h"
#include "win/text.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {
constexpr char kSource[] = "Objects\\VxWriter\\CoVxStreamWM_I";

// The function name in the log is fixed, so helpers below log under one name whichever of them
// fails.
#define WM_LOG(level, format, ...) \
  VX_TRACE_AT(kSource, level, "ASFHelpersM::ConfigurePublishing", format, ##__VA_ARGS__)

// Both schemes are matched in lower case, and their sizes are used to step past them.
constexpr std::u16string_view kHttp = u"http://";
constexpr std::u16string_view kMms = u"mms://";

void ParseFile(std::u16string_view token, WMDestination& d) {
  const bool path = token.find(u":\\") != std::u16string_view::npos || token.find(u"\\\\") != std::u16string_view::npos ||
                    (!token.empty() && token.front() == u'/');
  // The whole token becomes the path. An empty token never qualifies, and the emptiness test
  // before front() is what keeps that call valid.
  if (!path || d.file) return;
  d.file = true;
  d.filePath = token;
}

void ParseHttp(std::u16string_view token, WMDestination& d) {
  const size_t scheme = token.find(kHttp);
  if (scheme == std::u16string_view::npos || d.http) return;
  const std::u16string_view rest = token.substr(scheme + kHttp.size());
  // A "/" after the scheme makes the token a push address, which ParsePush picks up instead.
  if (rest.find(u'/') != std::u16string_view::npos) return;
  const size_t colon = token.rfind(u':');
  if (colon == std::u16string_view::npos || colon < scheme + kHttp.size()) return;
  // A port past the range is kept (held at the largest value, never wrapped) for the sink to refuse.
  constexpr uint64_t kMost = std::numeric_limits<DWORD>::max();
  // Held in 64 bits so that the largest kept value times ten plus a digit still fits before it is
  // cut back.
  uint64_t port = 0;
  for (size_t i = colon + 1; i < token.size() && token[i] >= u'0' && token[i] <= u'9'; ++i)
    port = std::min(port * 10 + static_cast<uint64_t>(token[i] - u'0'), kMost);
  // Port 0 and a missing number leave `http` unset, so a later token can still supply the HTTP
  // destination.
  if (port == 0) return;
  d.http = true;
  d.httpPort = static_cast<DWORD>(port);
}

void ParsePush(std::u16string_view token, WMDestination& d) {
  size_t start = token.find(kMms);
  if (start != std::u16string_view::npos) {
    start += kMms.size();
  } else if ((start = token.find(kHttp)) != std::u16string_view::npos) {
    start += kHttp.size();
  } else {
    return;
  }
  const std::u16string_view rest = token.substr(start);
  const size_t slash = rest.find(u'/');
  if (d.push || slash == std::u16string_view::npos) return;
  d.push = true;
  d.publishingPoint = rest.substr(slash + 1);
  std::u16string_view server = rest.substr(0, slash);
  const size_t colon = server.find(u':');
  // The first ":" and the last "@" are the borders, so a password may hold either character:
  // "u:p@q@host" gives the password "p@q". A ":" with no "@" after it belongs to the host's port.
  const size_t at = server.rfind(u'@');
  if (colon != std::u16string_view::npos && at != std::u16string_view::npos && at > colon) {
    d.user = server.substr(0, colon);
    d.password = server.substr(colon + 1, at - colon - 1);
    server = server.substr(at + 1);
  }
  d.pushUrl.assign(kHttp);
  d.pushUrl.append(server);
  d.pushUrl.push_back(u'/');
  d.pushUrl.append(d.publishingPoint);
}

// The status callback of the output, when it has one.
CComPtr<IWMStatusCallback> StatusOf(IUnknown* status) {
  CComQIPtr<IWMStatusCallback> callback(status);
  return CComPtr<IWMStatusCallback>(callback.p);
}

// Does nothing without a callback or when the sink has no IWMRegisterCallback. A failing Advise is
// logged and not passed on, so the sink is still used, just without status calls. `format` must
// take exactly one HRESULT.
void Register(IUnknown* sink, IWMStatusCallback* callback, IUnknown* context, LPCWSTR format) {
  CComQIPtr<IWMRegisterCallback> reg(sink);
  if (!callback || !reg) return;
  const HRESULT hr = reg->Advise(callback, context);
  WM_LOG(eVxLL_Info, format, hr);
}

// The sinks left from before: network sinks closed, push sinks ended and unregistered; all removed.
HRESULT RemoveOldSinks(IWMWriterAdvanced2* advanced, IWMStatusCallback* callback, IUnknown* context) {
  // The sinks are gathered first, so the loop can remove them without walking the writer's own
  // list while it changes.
  std::vector<CComPtr<IWMWriterSink>> sinks;
  HRESULT hr = ASFHelpersM::SinksOf(advanced, sinks);
  if (FAILED(hr)) {
    WM_LOG(eVxLL_Error, u"###Err### ASFHelpersM::ConfigurePublishing - qpWMWriterAdvanced->GetSinkCount() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  for (const auto& sink : sinks) {
    if (CComQIPtr<IWMWriterNetworkSink> network(sink); network) {
      network->Close();
    } else if (CComQIPtr<IWMWriterPushSink> push(sink); push) {
      push->EndSession();
      // Unadvise gets the same callback and context pair that Register hands to Advise.
      CComQIPtr<IWMRegisterCallback> reg(sink);
      if (callback && reg) {
        hr = reg->Unadvise(callback, context);
        WM_LOG(eVxLL_Info, u"ASFHelpersM::ConfigurePublishing - qpWMRegisterCallback->Unadvise() hr = 0x%08X\n", hr);
      }
    }
    advanced->RemoveSink(sink);
  }
  // Results of closing single sinks do not count; the one failure that stops the set-up is not
  // being able to list them.
  return S_OK;
}

HRESULT OpenFile(IWMWriterAdvanced2* advanced, const WMDestination& d, IWMStatusCallback* callback, IUnknown* context) {
  CComPtr<IWMWriterFileSink> sink;
  HRESULT hr = WMCreateWriterFileSink(&sink);
  if (FAILED(hr)) {
    WM_LOG(eVxLL_Error, u"###Err### ASFHelpersM::ConfigurePublishing - WMCreateWriterFileSink() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  hr = advanced->AddSink(sink);
  if (FAILED(hr)) {
    WM_LOG(eVxLL_Error, u"###Err### ASFHelpersM::ConfigurePublishing - qpWMWriterAdvanced->AddSink('File') FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  // Registered before Open, so that status raised while the file opens already reaches the
  // callback.
  Register(sink, callback, context, u"ASFHelpersM::ConfigurePublishing - qpWMRegisterCallback->Advise(FILE) hr = 0x%08X\n");
  hr = sink->Open(d.filePath.c_str());
  if (FAILED(hr))
    WM_LOG(eVxLL_Error, u"###Err### ASFHelpersM::ConfigurePublishing - cpWMWriterFileSink->Open('%s') FAILED hr = 0x%08X\n",
           d.filePath.c_str(), hr);
  return hr;
}

HRESULT OpenNetwork(IWMWriterAdvanced2* advanced, const WMDestination& d, CoXMLNode* config) {
  CComPtr<IWMWriterNetworkSink> sink;
  HRESULT hr = WMCreateWriterNetworkSink(&sink);
  if (FAILED(hr)) {
    WM_LOG(eVxLL_Error, u"###Err### ASFHelpersM::ConfigurePublishing - WMCreateWriterNetworkSink() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  // Protocol and client limit are set before Open starts listening. This sink gets no status
  // callback.
  sink->SetNetworkProtocol(WMT_PROTOCOL_HTTP);
  sink->SetMaximumClients(static_cast<DWORD>(XMLParse::PropsIntGet(config, u"http_maxclients", 50)));
  hr = advanced->AddSink(sink);
  if (FAILED(hr)) {
    WM_LOG(eVxLL_Error, u"###Err### ASFHelpersM::ConfigurePublishing - qpWMWriterAdvanced->AddSink('HTTP') FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  // Open takes the port by pointer and may write back the one it uses; the copy keeps the const
  // destination unchanged.
  DWORD port = d.httpPort;
  hr = sink->Open(&port);
  if (FAILED(hr))
    WM_LOG(eVxLL_Error, u"###Err### ASFHelpersM::ConfigurePublishing - cpWMWriterNetworkSink->Open() FAILED hr = 0x%08X\n", hr);
  return hr;
}

HRESULT OpenPush(IWMWriterAdvanced2* advanced, const WMDestination& d, CoXMLNode* config, IWMStatusCallback* callback,
                 IUnknown* context) {
  CComPtr<IWMWriterPushSink> sink;
  HRESULT hr = WMCreateWriterPushSink(&sink);
  if (FAILED(hr)) {
    WM_LOG(eVxLL_Error, u"###Err### ASFHelpersM::ConfigurePublishing - WMCreateWriterPushSink() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  // The callback is registered before Connect, since the SDK may ask it for credentials while
  // connecting.
  Register(sink, callback, context, u"ASFHelpersM::ConfigurePublishing - qpWMRegisterCallback->Advise() hr = 0x%08X\n");
  hr = advanced->AddSink(sink);
  if (FAILED(hr)) return hr;
  CComBSTR templateUrl;
  XMLParse::PropsGetStr(config, u"template_url", templateUrl);
  const BOOL autoDestroy = XMLParse::PropsBoolGet(config, u"auto_destroy", 0) ? TRUE : FALSE;
  // Without a `template_url` the template is passed as null, not as an empty string.
  hr = sink->Connect(d.pushUrl.c_str(), templateUrl.Length() ? templateUrl.m_str : nullptr, autoDestroy);
  if (FAILED(hr))
    WM_LOG(eVxLL_Error, u"###Err### ASFHelpersM::ConfigurePublishing - cpWMWriterPushSink->Connect('%s') FAILED hr = 0x%08X\n",
           d.pushUrl.c_str(), hr);
  else
    WM_LOG(eVxLL_Info, u"ASFHelpersM::ConfigurePublishing - cpWMWriterPushSink->Connect('%s') hr = 0x%08X\n",
           d.pushUrl.c_str(), hr);
  return hr;
}
}  // namespace

WMDestination WMDestinationParse(std::u16string_view name) {
  WMDestination d;
  for (size_t start = 0;;) {
    const size_t bar = name.find(u'|', start);
    const std::u16string_view token = name.substr(start, bar == std::u16string_view::npos ? name.npos : bar - start);
    ParseFile(token, d);
    ParseHttp(token, d);
    ParsePush(token, d);
    if (bar == std::u16string_view::npos) break;
    start = bar + 1;
  }
  return d;
}

std::u16string WMDestinationMasked(std::u16string_view name) {
  std::u16string shown(name);
  const WMDestination d = WMDestinationParse(name);
  if (d.password.empty()) return shown;
  // The password sits between the user's ":" and the "@" before the host.
  const std::u16string secret = d.user + u":" + d.password + u"@";
  const size_t at = shown.find(secret);
  if (at != std::u16string::npos) shown.replace(at + d.user.size() + 1, d.password.size(), d.password.size(), u'*');
  return shown;
}

HRESULT WMConfigurePublishing(IWMWriter* writer, const WMDestination& d, CoXMLNode* config, IUnknown* status) {
  CComQIPtr<IWMWriterAdvanced2> advanced(writer);
  if (!advanced) return E_NOINTERFACE;
  CComPtr<IWMStatusCallback> callback = StatusOf(status);
  HRESULT hr = RemoveOldSinks(advanced, callback, status);
  if (FAILED(hr)) return hr;
  // HTTP and push force live mode. For a file alone the `live` setting decides, with 1 as the
  // fallback.
  const bool live = d.http || d.push || XMLParse::PropsBoolGet(config, u"live", 1);
  advanced->SetLiveSource(live ? TRUE : FALSE);
  // Each kind is opened only when its data is complete, so a push destination with an empty
  // publishing point adds no sink. `hr` is set inside the condition and a failure skips the kinds
  // after it.
  if (d.file && !d.filePath.empty() && FAILED(hr = OpenFile(advanced, d, callback, status))) return hr;
  if (d.http && d.httpPort != 0 && FAILED(hr = OpenNetwork(advanced, d, config))) return hr;
  if (d.push && !d.pushUrl.empty() && !d.publishingPoint.empty() && FAILED(hr = OpenPush(advanced, d, config, callback, status)))
    return hr;
  return S_OK;
}

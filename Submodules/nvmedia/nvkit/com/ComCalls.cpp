#include "nvkit/com/ComCalls.h"

#include <climits>
#include <new>

#include "XML/XMLNode.h"

namespace nvkit {
namespace {

std::u16string Utf16Of(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  const int written = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
  wide.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return wide;
}

BSTR BstrOf(const std::u16string& wide) {
  BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!text) throw std::bad_alloc();
  return text;
}

}  // namespace

IWorker* MtaWorkerGet() {
  static const IWorker::SPtr worker = WorkerCreate(
      {}, [] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }, {}, [] { CoUninitialize(); });
  return worker.get();
}

BSTR& Utf8ToBstr(BSTR& out, const char* text, size_t length) {
  out = BstrOf(text ? Utf16Of(std::string_view(text, length)) : std::u16string());
  return out;
}

std::string BstrToUtf8(BSTR text) {
  const UINT length = SysStringLen(text);
  if (length == 0 || length > INT_MAX) return {};
  const int size = static_cast<int>(length);
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<size_t>(needed), '\0');
  const int written = WideCharToMultiByte(CP_UTF8, 0, text, size, narrow.data(), needed, nullptr, nullptr);
  narrow.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return narrow;
}

void UnitPropsToAttributes(BSTR& out, const std::shared_ptr<const INode>& node, std::string_view mode) {
  out = nullptr;
  if (!node || node->NodeKind() == 2) return;
  std::u16string line;
  auto item = [&line](std::string_view name, const std::string& value) {
    line += Utf16Of(name);
    line += u'=';
    XMLParse::XMLWriteQuoted(line, Utf16Of(value).c_str());
    line += u' ';
  };
  for (const auto& [key, timed] : node->ValuesCollectConst(nullptr)) {
    const auto name = key.Name();
    if (name && timed.value.IsScalar()) item(*name, timed.value.ToString(std::string()));
  }
  if (!mode.empty()) item("nm_mode", std::string(mode));
  out = BstrOf(line);
}

}  // namespace nvkit

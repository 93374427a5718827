#include "VxFileRedirects.h"

#include <string_view>

#include "TypeLib/Quorvel.h"

namespace {
constexpr std::u16string_view kChainPrefixes[] = {u"file::stat", u"file::splitter", u"file::adec", u"file::vdec"};
constexpr std::u16string_view kDecoderPrefix = u"file::ffm::";
constexpr std::u16string_view kPreview = u"preview";
constexpr std::u16string_view kSeparator = u"::";

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

// The chain's form of a key, or false when the key is not the chain's.
bool ChainKey(std::u16string_view key, std::u16string& out) {
  for (const auto prefix : kChainPrefixes) {
    if (!StartsWithNoCase(key, prefix)) continue;
    out = key.substr(key.find(kSeparator) + kSeparator.size());  // "file::splitter::x" -> "splitter::x"
    return true;
  }
  if (!StartsWithNoCase(key, kDecoderPrefix)) return false;
  out = key.substr(kDecoderPrefix.size());
  return true;
}

// The preview object's form of a key, or false when the key is not the preview's.
bool PreviewKey(std::u16string_view key, std::u16string& out) {
  if (key.size() == kPreview.size() && StartsWithNoCase(key, kPreview)) {
    out.clear();
    return true;
  }
  if (!StartsWithNoCase(key, kPreview) || key.substr(kPreview.size(), kSeparator.size()) != kSeparator) return false;
  out = key.substr(kPreview.size() + kSeparator.size());
  return true;
}

HRESULT Ask(IUnknown* object, REFIID iid, const std::u16string& newKey, CComBSTR& key, IVxProps** target) {
  const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(target));
  if (FAILED(hr)) {
    *target = nullptr;
    return hr;
  }
  key = newKey.c_str();
  return hr;
}
}  // namespace

HRESULT VxFilePropsRedirect(IUnknown* chain, IUnknown* preview, REFIID iid, CComBSTR& key, IVxProps** target) {
  if (!target) return E_POINTER;
  *target = nullptr;
  const std::u16string_view text(key.m_str ? key.m_str : u"");
  std::u16string shortened;
  CComQIPtr<IQvProps> chainProps(chain);
  if (chainProps && ChainKey(text, shortened)) return Ask(chainProps, iid, shortened, key, target);
  if (preview && PreviewKey(text, shortened)) return Ask(preview, iid, shortened, key, target);
  return S_FALSE;
}

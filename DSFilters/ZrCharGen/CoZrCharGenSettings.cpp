// The generator's default settings and the registry defaults under kCharGenRegistryKey.
#include <cstdio>
#include <string>

#include "CoZrCharGen.h"
#include "XML/XMLRegistry.h"
#include "win/registry.h"

namespace {

// The defaults FinalConstruct writes, in order.
struct DefaultSetting {
  LPCWSTR name;
  LPCWSTR value;
};
// Values stay as text even for numbers and switches, because Set takes text. Readers such as
// SettingsRead turn them into an Int or Bool.
constexpr DefaultSetting kDefaults[] = {
    {u"CheckFile.Sec", u"1"},
    {u"checkfile.update_on_load", u"0"},
    {u"ExtraBuffer.Mode", u"1"},
    {u"OnFrameEvent.MaxWait", u"0"},
    {u"OnFrameEvent.Enabled", u"1"},
    {u"on_event.sync", u"0"},
    {u"Font.Default", u""},
    {u"RightToLeft.Default", u"0"},
    {u"ImageSeq.DynamicLoad", u"1"},
    {u"CompatibleMode", u"1"},
    {u"ChangeResolution.UpdateCG", u"1"},
    {u"OnStart.LoadProps", u"0"},
    {u"Ticker.UseSharpForLinks", u"0"},
    {u"RSS.UseSharpForLinks", u"0"},
    {u"RSS.IgnoreImage", u"0"},
    {u"Flash.ForceRewind", u"0"},
    {u"Ticker.LoopEOS", u"0"},
    {u"Ticker.IgnoreBR", u"1"},
    {u"Image.IgnoreAR", u"0"},
    {u"Overlay.Thread", u"1"},
    {u"Compositions.CorrectIDs", u"1"},
    {u"Flash.ForceGetFrame", u"1"},
    {u"Items.keep-alive", u"0"},
    {u"Items.fast-clone", u"1"},
    {u"Text.force_gdi", u"0"},
    {u"output_rect.scaling_quality", u"2"},
    {u"media.external_process", u"yes"},
    {u"media.use_for_images", u"no"},
    {u"media.use_for_sequences", u"yes"},
    {u"media.low_delay", u"no"},
    {u"media.scaling_quality", u"auto"},
    {u"media.async_overlay", u"no"},
    {u"gpu_pipeline.max_width", u"0"},
    {u"Flash.preload", u"no"},
};

// Digits and the minus sign are ASCII, so widening char by char is exact. The longest 64-bit value
// takes 20 characters, well inside the buffer.
std::u16string Decimal(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", value);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// One registry value as settings text: numbers in decimal, anything else read as a string.
std::u16string ValueText(DWORD type, const std::vector<BYTE>& data) {
  // A DWORD is unsigned, so 0xFFFFFFFF becomes "4294967295", while a QWORD with all bits set
  // becomes "-1". Data too short for its type falls through to the string reading.
  if (type == REG_DWORD && data.size() >= 4) {
    DWORD value = 0;
    std::memcpy(&value, data.data(), 4);
    return Decimal(value);
  }
  if (type == REG_QWORD && data.size() >= 8) {
    long long value = 0;
    std::memcpy(&value, data.data(), 8);
    return Decimal(value);
  }
  // The division drops an odd last byte. The cut at the first null is needed because registry
  // strings may be stored with or without a terminator; of a multi-string only the first part
  // remains.
  std::u16string text(reinterpret_cast<const char16_t*>(data.data()), data.size() / sizeof(char16_t));
  return text.substr(0, std::u16string_view(text.c_str()).size());
}

}  // namespace

void CCoCharGen::DefaultsWrite() {
  for (const DefaultSetting& setting : kDefaults) m_settings.Set(setting.name, setting.value);
}

// Values found in the registry are set over what settings already holds. A missing key is no
// error: the result is S_OK unless the save fails.
HRESULT CCoCharGen::PropsLoadFromRegistry(CGSettings& settings, bool save) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kCharGenRegistryKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD index = 0;; ++index) {
      // Registry value names have at most 16383 characters, so this holds the longest one with its
      // terminator.
      WCHAR name[16384];
      DWORD nameLength = static_cast<DWORD>(std::size(name)), type = 0, bytes = 0;
      if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) break;
      // The two spare bytes keep the buffer non-empty for a value without data; the resize below
      // drops them again.
      std::vector<BYTE> data(bytes + sizeof(char16_t));
      // The first call replaced the capacity with the length of the name. Without this reset the
      // second call would find the buffer too small.
      nameLength = static_cast<DWORD>(std::size(name));
      if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS) break;
      data.resize(bytes);
      settings.Set(name, ValueText(type, data).c_str());
    }
    RegCloseKey(key);
  }
  return save ? PropsSaveToRegistry(settings.Node(), nullptr) : S_OK;
}

HRESULT CCoCharGen::PropsSaveToRegistry(XMLNodePtr node, LPCWSTR prefix) {
  return NodeSaveToRegistry(node, HKEY_CURRENT_USER, kCharGenRegistryKey, prefix);
}

// Copies settings into the members that running code uses, so a later change in m_settings takes
// effect there only after another call.
void CCoCharGen::SettingsRead() {
  m_nCheckPeriodSec = m_settings.Int(u"CheckFile.Sec", 0);
  EventsSyncSet(m_settings.Bool(u"on_event.sync", false));
}

#include "TextFaces.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "gdi/FontCopies.h"

namespace Gdiplus::detail {

namespace {

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

using Copies = std::map<std::string, std::shared_ptr<const gdi::FontCopy>>;

// The process's font configuration with each copied file left out and its copy in its place; a
// file that is no face is left out, and one whose copy has no name is kept.
FcConfig* ConfigOfCopies(const Copies& copies) {
  FcConfig* config = FcInitLoadConfig();
  if (!config) return nullptr;
  std::string rules = "<fontconfig><selectfont><rejectfont>";
  for (const auto& [file, copy] : copies)
    if (copy->Size() == 0 || !copy->Path().empty()) rules += "<glob>" + XmlEscaped(file) + "</glob>";
  rules += "</rejectfont></selectfont></fontconfig>";
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcFalse);
  FcConfigBuildFonts(config);
  for (const auto& [file, copy] : copies)
    if (!copy->Path().empty()) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(copy->Path().c_str()));
  return config;
}

// The font sets pango is given: one a change of the copies, the latest shared by every thread's
// font map.
class CopiedFonts {
 public:
  // The face's file as fontconfig matches it, remembered for the family and style.
  std::string FileOf(const std::string& family, INT style) {
    const std::pair key{family, style & (FontStyleBold | FontStyleItalic)};
    std::lock_guard hold(m_lock);
    auto found = m_files.find(key);
    if (found == m_files.end()) found = m_files.emplace(key, MatchFace(family, style).file).first;
    return found->second;
  }

  // A new font set when the file's latest copy is not the one pango reads.
  void Follow(const std::string& file) {
    std::shared_ptr<const gdi::FontCopy> copy = gdi::FontCopyOf(file);
    std::lock_guard hold(m_lock);
    std::shared_ptr<const gdi::FontCopy>& given = m_copies[file];
    if (given == copy) return;
    given = copy;
    // cairo may open a copy again by its name while any font of it is alive: copies once given
    // stay for the process.
    m_given.push_back(std::move(copy));
    if (FcConfig* config = ConfigOfCopies(m_copies)) {
      if (m_config) FcConfigDestroy(m_config);
      m_config = config;
      ++m_generation;
    }
  }

  // Gives the thread's font map the latest font set.
  void Update(PangoFontMap* map) {
    thread_local uint64_t seen = 0;
    std::lock_guard hold(m_lock);
    if (seen == m_generation || !PANGO_IS_FC_FONT_MAP(map)) return;
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), m_config);
    seen = m_generation;
  }

 private:
  std::mutex m_lock;
  std::map<std::pair<std::string, INT>, std::string> m_files;
  Copies m_copies;  // the copy pango reads for each file
  std::vector<std::shared_ptr<const gdi::FontCopy>> m_given;
  FcConfig* m_config = nullptr;
  uint64_t m_generation = 0;
};

// Never destroyed: a text drawn during the process's exit still finds its fonts.
CopiedFonts& Fonts() {
  static CopiedFonts* fonts = new CopiedFonts;
  return *fonts;
}

}  // namespace

MatchedFace MatchFace(const std::string& family, INT style) {
  MatchedFace out;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, (style & FontStyleBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, (style & FontStyleItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return out;
  FcChar8* text = nullptr;
  if (FcPatternGetString(match, FC_FAMILY, 0, &text) == FcResultMatch) out.family = reinterpret_cast<char*>(text);
  if (FcPatternGetString(match, FC_FILE, 0, &text) == FcResultMatch) out.file = reinterpret_cast<char*>(text);
  FcPatternGetInteger(match, FC_INDEX, 0, &out.index);
  FcPatternDestroy(match);
  return out;
}

void FollowFaceFile(const std::string& family, INT style) {
  const std::string file = Fonts().FileOf(family, style);
  if (!file.empty()) Fonts().Follow(file);
}

void FollowLaidOutFiles(PangoLayout* layout) {
  std::vector<std::string> files;
  PangoFont* last = nullptr;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    PangoFont* font = run ? run->item->analysis.font : nullptr;
    if (!font || font == last || !PANGO_IS_FC_FONT(font)) continue;
    last = font;
    FcChar8* file = nullptr;
    if (FcPatternGetString(pango_fc_font_get_pattern(PANGO_FC_FONT(font)), FC_FILE, 0, &file) == FcResultMatch &&
        !gdi::IsFontCopyPath(reinterpret_cast<const char*>(file)))
      files.emplace_back(reinterpret_cast<const char*>(file));
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  for (const std::string& file : files) Fonts().Follow(file);
}

PangoFontMap* TextFontMap() {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  Fonts().Update(map);
  return map;
}

}  // namespace Gdiplus::detail

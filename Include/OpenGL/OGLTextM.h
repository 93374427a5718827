// Text drawn as glyph geometry: fonts turned once into 256 display lists of outlines
// (GLTextFont, cached per draw context by GLTextFontCache), and the text object of a `text`,
// `roll` or `crawl` element (GLText): its content tree parsed into a flat list of runs (GLTextRun),
// laid out with word wrap and alignment, scaled into the element's box by its scale mode and drawn
// (rolled or crawled by field time for the two scrolling kinds). Draw thread only, except that the
// element attributes are read under the element's own locks.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OpenGL/OGLBaseM.h"
#include "OpenGL/OGLPrimitivesM.h"

namespace VxScenes {
class CoElement;
class ElementPtr;
}  // namespace VxScenes
class GLImageStore;

// The style bits of a font key.
enum eGLTextStyle : DWORD {
  eGLTS_Bold = 1,
  eGLTS_Italic = 2,
  eGLTS_Underline = 4,
  eGLTS_Strikeout = 8,
  eGLTS_Extruded = 0x100,
};

// The baseline offset of a line (ascent over height) where no font is known.
inline constexpr double kGLTextDefaultAscent = 0.81;

// The extents of a byte string in em units: the sum of the cell increments, the black boxes
// merged (the furthest right edge, the highest top and the lowest bottom).
struct GLTextExtent {
  double advance = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
  double Height() const { return top - bottom; }
};

// One face and style as 256 display lists of its outlines (code page 1252 bytes), in em units.
class GLTextFont {
 public:
  GLTextFont() = default;
  ~GLTextFont();
  GLTextFont(const GLTextFont&) = delete;
  GLTextFont& operator=(const GLTextFont&) = delete;

  // Builds the lists of `face` with `style` over the DC (a GL context current): E_FAIL, the
  // object cleared, when the face cannot be had or its outlines cannot be made.
  HRESULT Build(HDC dc, LPCWSTR face, DWORD style);
  // Deletes the lists (the draw thread, its context current).
  void Close();

  bool IsBuilt() const { return m_nListBase != 0; }
  GLuint ListBase() const { return m_nListBase; }
  const std::u16string& Face() const { return m_strFace; }
  DWORD Style() const { return m_dwStyle; }
  bool Extruded() const { return (m_dwStyle & eGLTS_Extruded) != 0; }
  const GLYPHMETRICSFLOAT& Glyph(BYTE code) const { return m_agmf[code]; }
  const TEXTMETRICW& Metrics() const { return m_txtMetric; }
  // tmAscent / tmHeight.
  double AscentRatio() const;
  GLTextExtent Extent(const std::string& bytes) const;
  // Calls the lists of the bytes (each list advances the pen).
  void DrawBytes(const std::string& bytes) const;

 private:
  GLYPHMETRICSFLOAT m_agmf[256] = {};
  GLuint m_nListBase = 0;
  std::u16string m_strFace;
  DWORD m_dwStyle = 0;
  TEXTMETRICW m_txtMetric = {};
};

// The ascent ratio of a font, the default without one.
inline double GLTextAscent(const GLTextFont* font) { return font ? font->AscentRatio() : kGLTextDefaultAscent; }

// UTF-16 to code page 1252 bytes without best-fit mapping (characters it lacks become "?"); a
// case rule above 0 upper-cases, below 0 lower-cases the bytes.
std::string GLTextToAnsi(LPCWSTR text, int caseRule);
// The case rule of a node: +1 inside "up", -1 inside "lo", the nearer of the two; 0 outside both.
int GLTextCaseRule(VxScenes::CoElement* node);

// The fonts of one draw context by face (any letter case) and style.
class GLTextFontCache {
 public:
  explicit GLTextFontCache(GLContextBase* context);
  ~GLTextFontCache();
  GLTextFontCache(const GLTextFontCache&) = delete;
  GLTextFontCache& operator=(const GLTextFontCache&) = delete;

  // The style bits of a node: "bold" or inside "b", "italic" or "i", "underline" or "u",
  // "strikeout" or "s", a "depth" above 0.
  static DWORD StyleOf(VxScenes::CoElement* node);
  // The face ("face") and style of the node; built and cached when absent and `create` is set;
  // null when absent and not made, or when the build failed (nothing is cached then).
  GLTextFont* GetFont(VxScenes::CoElement* node, bool create);
  GLTextFont* GetFont(LPCWSTR face, DWORD style, bool create);
  // One unformatted line with the node's font at the current position, with its "bg_color"
  // background (padded by "bg_padding", at least "line_spacing" high), each background of a field
  // a little further back. E_UNEXPECTED without a font; else S_OK and the extents (em units).
  HRESULT DrawString(VxScenes::CoElement* node, LPCWSTR text, GLPoint3* extents);
  // A new field: the running background depth of DrawString starts again.
  void NextField() { m_dblStringDepth = 0; }
  double StringDepth() const { return m_dblStringDepth; }
  // Deletes every font's lists and frees the fonts (the GL teardown, the context current).
  void Close();
  size_t FontCount() const { return m_mapFonts.size(); }
  // Counts the Close calls: texts built before the last one hold fonts that are gone.
  unsigned Generation() const { return m_nGeneration; }

 private:
  struct Key {
    std::u16string face;
    DWORD style;
  };
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const;
  };

  GLContextBase* m_pContext;
  std::map<Key, std::unique_ptr<GLTextFont>, KeyLess> m_mapFonts;
  double m_dblStringDepth = 0;
  unsigned m_nGeneration = 0;
};

// The kinds of run (bits).
enum eGLTextRunKind : DWORD {
  eGLTR_Text = 1,       // text that may not be broken before it
  eGLTR_Word = 2,       // a word that may start a new line
  eGLTR_HardEnd = 4,    // "br", the end of the content
  eGLTR_SoftEnd = 8,    // inserted by wrapping
  eGLTR_Space = 32,     // a gap between words, also the line start
  eGLTR_Tab = 128,
  eGLTR_Block = 256,    // a block background or a depth step
  eGLTR_Pause = 512,
  eGLTR_Picture = 1024,
  eGLTR_Wide = eGLTR_Text | eGLTR_Word | eGLTR_Tab | eGLTR_Picture,  // the kinds that have width
  eGLTR_LineEnd = eGLTR_HardEnd | eGLTR_SoftEnd,
};

// The scale modes of "scale", in the order of their values.
enum class eGLTextScale : int { FitAR = 0, ExactFit, NoScale, ShrinkToFit, ShrinkToFitAR, CoverAR, TextScale };
eGLTextScale GLTextScaleOf(LPCWSTR text, eGLTextScale def);
// The scene units of one text unit at the natural size (a size-1 text has an em of 1/12).
inline constexpr double kGLTextNatural = 2.0 / 24.0;

// One run of the laid-out list (text units at size 1 unless said).
struct GLTextRun {
  DWORD kind = 0;
  std::string text;                  // ANSI bytes (text runs)
  double width = 0, height = 0;      // times the size when laid out
  double left = 0, ascent = 0;       // left offset of the drawn box; ascent ratio
  double moveX = 0, moveY = 0;       // pen move of line ends and markers (laid-out units)
  int align = eGLP_Left;             // line ends and markers: the line's alignment
  int spaces = 0;                    // line ends: space markers on the line
  GLPoint3 size{1, 1, 0};            // the size in force (a pause: z holds its time)
  GLPoint3 offset{};                 // "horz_offset", "vert_offset", "z_offset"
  bool hasColor = false;
  float color[4] = {1, 1, 1, 1};
  std::u16string bgColor, bgShape;
  std::u16string picture;            // picture runs: "src", "stream_id"
  int streamIndex = -1;              // picture runs naming "stream_idx"
  bool video = false;
  double aspect = 0;                 // picture runs: the aspect ratio laid out with
  GLTextFont* font = nullptr;
  const GLTextRun* blockFirst = nullptr;  // block runs: the first run their background covers

  bool Wide() const { return (kind & eGLTR_Wide) != 0; }
  bool LineEnd() const { return (kind & eGLTR_LineEnd) != 0; }
  double LaidWidth() const { return width * (kind & (eGLTR_Picture | eGLTR_Tab) ? 1.0 : size.x); }
  double LaidHeight() const { return height * (kind & eGLTR_Picture ? 1.0 : size.y); }
};

// Where a line starts within the block (x) and how much each of its gaps grows, by the alignment
// of its line end: right and centre move it by the free width or half of it; justify spreads the
// free width over the gaps (markers - 1) of a wrapped line with at least two of them, each growing
// by no more than 5 line heights.
void GLTextLineStart(const GLTextRun& end, double blockW, double lineW, double height, int markers, double* x,
                     double* gap);

// A watched "src" file.
struct GLTextWatch {
  std::u16string path;
  LONGLONG written = 0;
};

// The picture shorthands of a source text: "#name#" (unless `sharpAsLinks` is off; "&#" does not
// count) and "[[alias:path]]", "[[alias]]", "[[path]]" become inline pictures.
std::u16string GLTextShorthands(const std::u16string& text, bool sharpAsLinks);
// Whether a text names a picture: an http(s) address, a picture extension, or an absolute path.
bool GLTextIsPicturePath(const std::u16string& text);
// Each line of a text (ending at a line feed or a carriage return and line feed) as "<text>" ...
// "</text>", joined.
std::u16string LinesToTextItems(const std::u16string& text);
// A source file's text as content markup: tabs as "<tab/>", line feeds as "<br/>", carriage
// returns dropped.
std::u16string GLTextSourceMarkup(const std::u16string& text);
// One to four margins (all; vertical and horizontal; top, horizontal, bottom; left, top, right,
// bottom as written) into left, top, right, bottom; E_INVALIDARG for an empty or bad text.
HRESULT MarginsParse(LPCWSTR text, double margins[4]);

class GLText {
 public:
  // What a text draws with: its draw context's font cache, shape lists, image store, the folder
  // of the composer module (for relative "src") and the field rate (videos' field).
  struct Context {
    GLTextFontCache* fonts = nullptr;
    GLLists* lists = nullptr;
    GLImageStore* images = nullptr;
    std::u16string moduleFolder;
  };
  explicit GLText(Context context);
  ~GLText();
  GLText(const GLText&) = delete;
  GLText& operator=(const GLText&) = delete;

  // The text object in the element's slot "text" (null for none), and storing one (true when
  // the slot changed).
  static std::shared_ptr<GLText> SlotGet(VxScenes::CoElement* element);
  static bool SlotSet(VxScenes::CoElement* element, const std::shared_ptr<GLText>& text);

  // Parses the element's content into the run list and lays it out: S_FALSE for a null element,
  // the parse error (the list cleared), or S_OK.
  HRESULT Build(VxScenes::CoElement* element);
  // A `text` element in its box (scene units; a zero side: as large as the text, replaced by the
  // drawn block's on return). S_OK; E_FAIL for an empty list; 0x800700AA while locked elsewhere.
  HRESULT Draw(VxScenes::CoElement* element, double alpha, GLPoint3* box, int pos, int field);
  // `roll` and `crawl`, moved by `step` seconds (0 for a field index other than 0); E_POINTER for
  // a null size.
  HRESULT DrawRoll(VxScenes::CoElement* element, double alpha, GLPoint3* box, double t, double step, int field);
  HRESULT DrawCrawl(VxScenes::CoElement* element, double alpha, GLPoint3* box, double t, double step, int field);

  // Holds the text's lock as a rebuild does: a draw meanwhile answers busy.
  std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(m_lock); }

  // The state a drawing leaves, for its callers and tests.
  const std::deque<std::unique_ptr<GLTextRun>>& Runs() const { return m_deqString; }
  double BlockWidth() const { return m_dblWidth; }
  double BlockHeight() const { return m_dblHeight; }
  double WrapWidth() const { return m_dblWrap; }
  const GLPoint3& Scale() const { return m_scale; }
  double Scrolled() const { return m_dblScroll; }
  double PauseLeft() const { return m_dblPause; }
  // The text of the runs with "|" at line ends, for tests and logs.
  std::string LinesText() const;
  // Lays the list out for a box (scene units) with a scale mode.
  void Layout(const GLPoint3& box, eGLTextScale mode);

 private:
  struct ParseState;
  struct Line;
  enum class eScroll { None, Roll, Crawl };

  HRESULT BuildLocked(VxScenes::CoElement* element, bool roll);
  HRESULT ParseNode(VxScenes::CoElement* node, ParseState& state);
  HRESULT ParseChild(VxScenes::CoElement* child, VxScenes::CoElement* parent, ParseState& state);
  HRESULT ParseTextNode(LPCWSTR text, VxScenes::CoElement* parent, ParseState& state);
  HRESULT AddWord(const std::u16string& word, VxScenes::CoElement* parent, bool wrap, ParseState& state);
  void AddTab(VxScenes::CoElement* node, ParseState& state);
  void AddPicture(VxScenes::CoElement* node, bool video, ParseState& state);
  void AddLineEnd(VxScenes::CoElement* node, ParseState& state, DWORD kind);
  void AddSpace(VxScenes::CoElement* parent, ParseState& state);
  void AddBlock(VxScenes::CoElement* node, size_t firstRun, ParseState& state);
  void SourceExpand(VxScenes::CoElement* node, VxScenes::ElementPtr& content);
  std::u16string SourceFolder(VxScenes::CoElement* node);
  bool WatchesChanged() const;
  double PictureAspect(GLTextRun& run, GLTexArray** texture);
  GLTexArray* PictureTexture(const GLTextRun& run);

  HRESULT Prepare(VxScenes::CoElement* element, eScroll scroll);
  void Measure(std::vector<Line>& lines) const;
  void Wrap(double limit);
  void ScaleFor(const GLPoint3& box, eGLTextScale mode);
  bool PicturesChanged();

  void DrawBackground(VxScenes::CoElement* element, const GLPoint3& box);
  // Calls visit(run index, pen, baseline) for each run of the line, the pen moved by the line's
  // alignment, its gaps and the runs' widths.
  template <class F>
  void WalkLine(const Line& line, double x, double top, F&& visit);
  void DrawLine(const Line& line, double alpha, double x, double top);
  void DrawBlocks(const std::vector<Line>& lines, double alpha);
  void DrawRun(GLTextRun& run, double alpha, double pen, double baseline);
  void DrawRollLines(const std::vector<Line>& lines, double alpha, double x, double position, double visible,
                     double length);
  void DrawCrawlRuns(double alpha, double position, double visible, double length, double baseline);
  void PausesCrossed(double from, double to, double length, eScroll scroll);
  HRESULT DrawScroll(VxScenes::CoElement* element, double alpha, GLPoint3* box, double t, double step, int field,
                     eScroll scroll);

  Context m_context;
  std::mutex m_lock;
  std::deque<std::unique_ptr<GLTextRun>> m_deqString;
  double m_dblWidth = 0, m_dblHeight = 0;
  double m_dblWrap = 0;
  double m_dblLines = 24.0;  // the reference line count: the natural scale is 2 / 24
  GLPoint3 m_box{-1, -1, -1};
  eGLTextScale m_eMode = eGLTextScale::ShrinkToFitAR;
  GLPoint3 m_scale{};
  bool m_bNoWrap = false;  // a crawl runs its lines in one row
  unsigned m_nFontGeneration = 0;  // the font cache's generation at the last build
  double m_dblScroll = 0;
  double m_dblPause = 0;
  std::vector<GLTextWatch> m_watched;
};

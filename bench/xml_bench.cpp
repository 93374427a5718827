// The property tree's XML against pugixml on the same text: generated property trees of 1, 4, 16
// and 64 MB of UTF-16 text are parsed, saved and released by each, and the times and their ratios
// printed. Goals: parse within 2 times pugixml's time, save within 1.5 times, release under a
// quarter of the own parse time, and times that grow linearly with the size.
//   build/bin/xml_bench [--sizes 1,4,16,64] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "AllocCount.h"
#include "XML/XMLNode.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 24 characters hold the longest 64-bit value, 20 with its sign, and the terminator.
void AppendNumber(std::u16string& out, long value) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%ld", value);
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(digits[i]));
}

// Each byte becomes one UTF-16 unit without decoding, so the text must be plain 7-bit ASCII.
void AppendAscii(std::u16string& out, const char* text) {
  for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
}

// A property tree as the objects write it: a root with object nodes, each with attributes, a
// statistics child with a text, format children and a few settings; about 1 KB per object.
std::u16string GenerateTree(size_t bytes) {
  // Sizes are in bytes but the string counts two-byte units, hence the half. The extra 4096 units
  // take the last object, which may run past the target, and the closing tag, so the string does
  // not have to grow.
  std::u16string text;
  text.reserve(bytes / 2 + 4096);
  AppendAscii(text, "<m-props version='2' name='bench'>\r\n");
  // The size is tested before each object, so an object is never cut short and the text ends
  // slightly above `bytes`.
  for (long i = 0; text.size() * 2 < bytes; ++i) {
    AppendAscii(text, "\t<object id='o");
    AppendNumber(text, i);
    AppendAscii(text, "' type='file' path='C:\\media\\clip");
    AppendNumber(text, i);
    AppendAscii(text, ".mov' enabled='true' loop='false' in='0' out='");
    // Runs from 1000 to 5999 and then starts again, so the values vary while their length stays at
    // four digits.
    AppendNumber(text, 1000 + i % 5000);
    AppendAscii(text, "'>\r\n\t\t<stat frames='");
    AppendNumber(text, i * 25);
    AppendAscii(text, "' dropped='0' rate='25.000' late='");
    AppendNumber(text, i % 7);
    // The entity makes each parser decode a character and each save escape it again, which plain
    // text would not exercise.
    AppendAscii(text, "'>running &amp; healthy</stat>\r\n");
    AppendAscii(text, "\t\t<video width='1920' height='1080' video_format='HD1080_50i' pixel_format='UYVY' "
                      "aspect_ratio='16:9' interlace='top'/>\r\n");
    AppendAscii(text, "\t\t<audio channels='16' rate='48000' bits='32'/>\r\n");
    AppendAscii(text, "\t\t<settings>\r\n\t\t\t<item name='gain' value='1.0'/>\r\n"
                      "\t\t\t<item name='delay' value='0'/>\r\n\t\t\t<note>Clip ");
    AppendNumber(text, i);
    AppendAscii(text, " of the bench list</note>\r\n\t\t</settings>\r\n\t</object>\r\n");
  }
  AppendAscii(text, "</m-props>");
  return text;
}

// The times start far above any real run, so the first run always replaces them in KeepBest.
struct Times {
  double parse = 1e300, save = 1e300, release = 1e300;
  size_t saved = 0;
  uint64_t allocations = 0;  // of the parse
};

// Each minimum is taken on its own, so the parse and save times of a row may come from different
// runs. The size and the allocation count are taken from the latest run.
void KeepBest(Times& best, const Times& run) {
  best.parse = std::min(best.parse, run.parse);
  best.save = std::min(best.save, run.save);
  best.release = std::min(best.release, run.release);
  best.saved = run.saved;
  best.allocations = run.allocations;
}

Times RunProject(const std::u16string& text) {
  Times t;
  XMLNodePtr root = XMLParse::XMLNodeNew(u"");
  CoXMLNode* node = root.Get();
  // The counter runs on through the process, so the parse's share is the difference of two
  // readings. The second is taken after the clock has been read and does not add to the time.
  const uint64_t allocations = bench_alloc::t_allocations;
  auto start = Clock::now();
  const HRESULT hr = node->ParseElement(text.c_str(), nullptr, false);
  t.parse = MsSince(start);
  t.allocations = bench_alloc::t_allocations - allocations;
  // A failure is only reported: the run goes on and its times still enter the table, so the
  // message on stderr tells that a row is not valid.
  if (FAILED(hr)) std::fprintf(stderr, "parse failed: 0x%08X\n", static_cast<unsigned>(hr));
  BSTR xml = nullptr;
  start = Clock::now();
  node->NodeSaveXML(&xml);
  t.save = MsSince(start);
  // SysStringLen counts UTF-16 units; multiplied by two it gives bytes, the same measure as
  // `saved` in RunPugi.
  t.saved = SysStringLen(xml) * sizeof(char16_t);
  SysFreeString(xml);
  // `node` is released before the clock starts, so the measured time covers root.Release() alone.
  node->Release();
  start = Clock::now();
  root.Release();
  t.release = MsSince(start);
  return t;
}

// pugixml hands over its output in pieces; they are collected in memory, so the save time has no
// disk in it.
struct StringWriter : pugi::xml_writer {
  std::string bytes;
  void write(const void* data, size_t size) override { bytes.append(static_cast<const char*>(data), size); }
};

Times RunPugi(const std::u16string& text) {
  Times t;
  // On the heap, so that the destruction of the whole tree can be timed as a delete.
  auto* doc = new pugi::xml_document;
  auto start = Clock::now();
  // load_buffer takes its length in bytes and parses a copy, so `text` stays unchanged for the
  // next run. Naming the encoding spares the detection.
  const pugi::xml_parse_result result =
      doc->load_buffer(text.data(), text.size() * sizeof(char16_t), pugi::parse_default, pugi::encoding_utf16_le);
  t.parse = MsSince(start);
  if (!result) std::fprintf(stderr, "pugixml: %s\n", result.description());
  StringWriter writer;
  start = Clock::now();
  doc->save(writer, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf16_le);
  t.save = MsSince(start);
  t.saved = writer.bytes.size();
  start = Clock::now();
  delete doc;
  t.release = MsSince(start);
  return t;
}

// Elements and attribute pairs of the generated text (tags other than closing ones, and "='").
void CountMarkup(const std::u16string& text, size_t& elements, size_t& attributes) {
  // Looks at pairs of neighbouring characters only, which suffices because the generated text has
  // no comments, declaration or "='" inside values. The root gives 1 element and 2 attributes and
  // each object 8 and 24, so 10 objects count as 81 elements and 242 attributes.
  elements = attributes = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == u'<' && text[i + 1] != u'/') ++elements;
    if (text[i] == u'=' && text[i + 1] == u'\'') ++attributes;
  }
}

std::vector<int> ParseSizes(const char* list) {
  std::vector<int> sizes;
  for (const char* p = list; *p;) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // strtol did not move, so no number starts here and the rest of the list is dropped: "4x8"
    // yields 4 alone. Values of zero or less are skipped, and an empty result prints no rows.
    if (end == p) break;
    if (v > 0) sizes.push_back(static_cast<int>(v));
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{1, 4, 16, 64};
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc)
      sizes = ParseSizes(argv[++i]);
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: xml_bench [--sizes 1,4,16,64] [--runs N]\n");
      return 2;
    }
  }

  std::printf("XML property trees, UTF-16 text, best of %d runs; times in ms, ratio = project / pugixml\n",
              runs);
  std::printf("a node of the project's tree takes %zu bytes of its block (its record in front included)\n",
              XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>::NodeBytes());
  std::printf("first: the project's first parse at that size, with no memory of released blocks kept\n");
  std::printf("%5s | %21s | %13s | %21s | %21s | %9s | %10s | %s\n", "MB", "parse proj/pugi ratio", "first ratio",
              "save proj/pugi ratio", "release proj/pugi", "rel/parse", "parse ms/MB", "parse allocations");
  for (const int mb : sizes) {
    // The shift turns megabytes into bytes: 4 becomes 4,194,304.
    const std::u16string text = GenerateTree(static_cast<size_t>(mb) << 20);
    Times own, pugi;
    for (int r = 0; r < runs; ++r) KeepBest(pugi, RunPugi(text));
    // The first run starts with no released blocks kept, as the first parse of a process does.
    XMLParse::XMLTextBlock::KeptFree();
    // This run is kept apart for the "first" columns and also enters the best times. Released
    // blocks are dropped once per size, so the later runs may profit from what the earlier ones
    // gave back. With `--runs 1` both parse ratios are the same.
    const Times first = RunProject(text);
    KeepBest(own, first);
    for (int r = 1; r < runs; ++r) KeepBest(own, RunProject(text));
    size_t elements = 0, attributes = 0;
    CountMarkup(text, elements, attributes);
    // The allocations are divided by the elements, which cannot be 0 here since the text holds at
    // least its root.
    std::printf("%5d | %7.1f %7.1f %5.2f | %7.1f %5.2f | %7.1f %7.1f %5.2f | %9.1f %9.1f  | %9.2f | %10.2f | %.2f per"
                " element (%zu elements, %zu attributes)\n",
                mb, own.parse, pugi.parse, own.parse / pugi.parse, first.parse, first.parse / pugi.parse, own.save,
                pugi.save, own.save / pugi.save,
                own.release, pugi.release, own.release / own.parse, own.parse / mb,
                static_cast<double>(own.allocations) / static_cast<double>(elements), elements, attributes);
    // Each row appears as soon as it is measured, also when the output goes to a pipe.
    std::fflush(stdout);
  }
  return 0;
}

// Parameter line, address masking and the downloader's command line.
#include "FFMOptions.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cwctype>

#include "DSTL/DShowX/DSDecodeParser.h"
#include "XML/XMLProps.h"
#include "win/registry.h"
#include "win/utf.h"

// Handed unchanged to posix_spawnp below, so the downloader runs with this process's environment.
extern char** environ;

namespace corvane::fileffm {
namespace {

using namespace XMLParse;

// Folds A to Z only. That is enough for the fixed words compared here and keeps the result
// independent of the locale.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A track setting: a number, or a word that turns the track off ("", "none", "-1").
int TrackGet(const XMLNodePtr& node, LPCWSTR key, int def) {
  // The found flag tells an absent key from one that is present. Absent and empty values both give
  // `def`; "none" and "false" in any case give -1, and other texts go to PropsIntGet.
  BYTE found = 0;
  LPCWSTR text = PropsStrGetBuf(node, key, nullptr, &found);
  if (!found || !text) return def;
  if (!*text) return def;
  if (EqualsNoCase(text, u"none") || EqualsNoCase(text, u"false")) return -1;
  return PropsIntGet(node, key, def);
}

// A thread count as given; -1 for a text that is not a count (0 and up).
int ThreadCountParse(std::u16string_view text) {
  // "8" gives 8, "200" gives 64, "0" stays 0, while "-2", "abc" and "4 x" give -1. Spaces after
  // the digits are accepted.
  const std::string narrow = win::ToUtf8(text);
  char* end = nullptr;
  const long n = std::strtol(narrow.c_str(), &end, 10);
  if (narrow.empty() || end == narrow.c_str() || n < 0) return -1;
  while (*end == ' ') ++end;
  // The cap is applied while the value is still a long, so a huge number cannot wrap when it is
  // narrowed to int.
  return *end ? -1 : static_cast<int>(std::min<long>(n, kMaxDecoderThreads));
}

// The stored default of "decoder.threads" (a number or a text), -1 without one.
int RegistryDecoderThreads() {
  DWORD number = 0, size = sizeof number, type = 0;
  // The type filter makes this call fail for a value stored as text, which the second query then
  // picks up. The cap comes before the cast so that a large DWORD cannot turn negative and read as
  // "no value".
  if (RegGetValueW(HKEY_CURRENT_USER, kVxFileRegistryKey, u"decoder.threads", RRF_RT_REG_DWORD, &type, &number,
                   &size) == ERROR_SUCCESS)
    return static_cast<int>(std::min<DWORD>(number, kMaxDecoderThreads));
  WCHAR text[32] = {};
  // RegGetValueW overwrites the size with what it found or needed, so it has to be set again for
  // the new buffer.
  size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, kVxFileRegistryKey, u"decoder.threads", RRF_RT_REG_SZ, &type, text, &size) !=
      ERROR_SUCCESS)
    return -1;
  return ThreadCountParse(text);
}

// "decoder.threads" of the line, else of the registry, else the default; a value that is not a
// count falls back the same way.
int DecoderThreadsGet(const XMLNodePtr& node) {
  BYTE found = 0;
  LPCWSTR text = PropsStrGetBuf(node, u"decoder.threads", nullptr, &found);
  // Only negative results move on to the next source. A 0 on the line is a valid count and stops
  // the search, whereas "abc" on the line lets the registry decide.
  int threads = found && text ? ThreadCountParse(text) : -1;
  if (threads < 0) threads = RegistryDecoderThreads();
  return threads < 0 ? kDefaultDecoderThreads : threads;
}

}  // namespace

int DecoderThreadsFor(int width, int height, double rate) {
  constexpr double kOneThreadPixelRate = 1920.0 * 1088.0 * 30.0;
  // Widening to double first keeps the product from overflowing an int. 1920x1080 at 30 gives
  // 62,208,000, under the limit of 62,668,800, so one thread; at 50 it gives 103,680,000, so two.
  // An unknown rate counts as 25.
  const double pixelRate = static_cast<double>(width) * height * (rate > 0 ? rate : 25.0);
  return pixelRate <= kOneThreadPixelRate ? 1 : 2;
}

XMLNodePtr ParamNodeFromLine(LPCWSTR line) {
  XMLNodePtr node = XMLNodeNew(u"file");
  XMLPropsRoot held(node);
  CoXMLNode* p = held;
  if (p && line && *line)
    static_cast<XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(p)->AttributesMultipleSet(line, nullptr, false, eVxUT_Update, true);
  return node;
}

FFMOptions OptionsFromNode(const XMLNodePtr& node, bool network) {
  FFMOptions o;
  o.videoTrack = TrackGet(node, u"video_track", 0);
  o.audioTrack = TrackGet(node, u"audio_track", 0);
  o.subtitleTrack = TrackGet(node, u"subtitle_track", -1);
  o.tsProgram = std::max(0, PropsIntGet(node, u"ts_program", 0));
  o.in = PropsDoubleGet(node, u"in", 0.0);
  o.out = PropsDoubleGet(node, u"out", 0.0);
  o.duration = PropsDoubleGet(node, u"duration", 0.0);
  // The index found is cast straight to eOutPointMode, so the order of the words must match the
  // enum's values. Index 0 or a negative result leaves the default, Wait.
  static const LPCWSTR kModes[] = {u"wait", u"eof", u"loop", nullptr};
  const INT mode = PropsTextIndexGet(node, u"out_point.mode", kModes);
  if (mode > 0) o.outPointMode = static_cast<eOutPointMode>(mode);
  o.output10bit = PropsBoolGet(node, u"output.10bit", 0) != 0;
  o.useTrackOrigin = PropsBoolGet(node, u"mxf.use_track_origin", 0) != 0;
  o.openAsync = network && PropsBoolGet(node, u"network.open_async", 0) != 0;
  o.ytDlp = PropsBoolGet(node, u"yt-dlp", 0) != 0;
  o.variableRate = PropsBoolGet(node, u"audio.variable_rate", 0) != 0;
  o.recalcDuration = !network && PropsBoolGet(node, u"duration.recalc_on_open", 0) != 0;
  CComBSTR ytOptions;
  PropsGetStr(node, u"youtube.options", ytOptions);
  // Assigning a null pointer to a std::u16string is undefined, hence the test.
  if (ytOptions.m_str) o.ytDlpOptions = ytOptions.m_str;
  o.openMaxWaitMs = PropsIntGet(node, network ? u"open_url.max_wait" : u"open_file.max_wait", network ? 15000 : 10000);
  o.readMaxWaitMs = PropsIntGet(node, network ? u"read_url.max_wait" : u"read_file.max_wait", 3000);
  o.maxForwardRate = PropsDoubleGet(node, u"file.max_forward_rate", 4.0);
  o.maxReverseRate = PropsDoubleGet(node, u"file.max_reverse_rate", 2.0);
  o.bufferMin = std::max(0.0, PropsDoubleGet(node, network ? u"network.buffer_min" : u"file.buffer_min", network ? 1.0 : 0.0));
  o.bufferMax = PropsDoubleGet(node, network ? u"network.buffer_max" : u"file.buffer_max", network ? 10.0 : 2.0);
  // With a minimum of 5 and a maximum of 2 the minimum becomes 2. This has to follow both reads.
  o.bufferMin = std::min(o.bufferMin, std::max(0.0, o.bufferMax));  // the limit holds
  o.decoderThreads = DecoderThreadsGet(node);
  return o;
}

bool CropParse(std::u16string_view text, FFMCrop* crop) {
  // Filled aside and copied out only after the whole text has parsed, so a failure halfway leaves
  // the caller's crop as it was.
  FFMCrop parsed;
  if (text.find_first_not_of(u" ") == std::u16string_view::npos) {
    *crop = parsed;
    return true;
  }
  std::string narrow = win::ToUtf8(text);
  const char* p = narrow.c_str();
  for (int i = 0; i < 4; ++i) {
    while (*p == ' ') ++p;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // Written as !(v >= 0) so that NaN, which strtod accepts, is refused along with negatives; the
    // upper bound stops infinity and keeps the later cast to int in range.
    if (end == p || !(v >= 0) || v > 100000) return false;
    p = end;
    while (*p == ' ') ++p;
    if (*p == '%') {
      if (v > 100) return false;
      parsed.percent[i] = true;
      ++p;
    }
    parsed.value[i] = v;
    while (*p == ' ') ++p;
    // A comma is required between values but not after the fourth. "10%,0,10%,0" ends as values
    // 10, 0, 10, 0 with the first and third marked as percent.
    if (i < 3) {
      if (*p != ',') return false;
      ++p;
    }
  }
  while (*p == ' ') ++p;
  if (*p) return false;
  *crop = parsed;
  return true;
}

void CropPixels(const FFMCrop& crop, int width, int height, int pixels[4]) {
  for (int i = 0; i < 4; ++i) {
    // Even indexes are left and right, measured against the width; odd ones are top and bottom,
    // against the height.
    const int size = (i % 2 == 0) ? width : height;
    const double v = crop.percent[i] ? crop.value[i] * size / 100.0 : crop.value[i];
    // Drops the fraction, then the lowest bit: 10% of 1366 is 136.6, which becomes 136, and 5
    // pixels become 4.
    pixels[i] = static_cast<int>(v) & ~1;
  }
  // At least a 2x2 picture stays.
  if (pixels[0] + pixels[2] > width - 2) pixels[0] = pixels[2] = 0;
  // Both sides of an oversized pair go together, and the other pair is kept. At height 100, top 60
  // and bottom 40 exceed 98, so both become 0.
  if (pixels[1] + pixels[3] > height - 2) pixels[1] = pixels[3] = 0;
}

bool IsNetworkPath(std::u16string_view path) {
  const size_t scheme = path.find(u"://");
  if (scheme == std::u16string_view::npos || scheme < 2) return false;  // "C://" style drive paths are local
  return !EqualsNoCase(path.substr(0, scheme), u"file");
}

bool DownloaderArguments(std::u16string_view url, std::u16string_view options, std::vector<std::string>* args) {
  // Tokens of the options, quotes removed; only "-f VALUE" (or "--format VALUE") is allowed.
  std::vector<std::u16string> tokens;
  std::u16string token;
  // `any` records that a quote was opened, so "" still makes an (empty) token, which the check
  // further down refuses.
  bool quoted = false, any = false;
  char16_t quote = 0;
  for (char16_t c : options) {
    if (quoted) {
      if (c == quote) quoted = false;
      else token += c;
      continue;
    }
    if (c == u'"' || c == u'\'') {
      quoted = true, quote = c, any = true;
      continue;
    }
    if (c == u' ' || c == u'\t') {
      if (any || !token.empty()) tokens.push_back(token);
      token.clear(), any = false;
      continue;
    }
    token += c;
  }
  if (quoted) return false;
  if (any || !token.empty()) tokens.push_back(token);
  // The scan program sends the whole selection quoted as one value ("-f b").
  if (tokens.size() == 1 && tokens[0].find(u' ') != std::u16string::npos) {
    std::u16string one = tokens[0];
    tokens.clear();
    size_t pos = 0;
    while (pos < one.size()) {
      size_t end = one.find(u' ', pos);
      if (end == std::u16string::npos) end = one.size();
      if (end > pos) tokens.push_back(one.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // A value that starts with a dash is refused, so a second option cannot pass as the format.
    if ((tokens[i] == u"-f" || tokens[i] == u"--format") && i + 1 < tokens.size() && !tokens[i + 1].empty() &&
        tokens[i + 1][0] != u'-') {
      out.push_back("-f");
      out.push_back(win::ToUtf8(tokens[i + 1]));
      ++i;
      continue;
    }
    return false;
  }
  // The "--" added below ends option parsing as well, so the address stays a plain argument.
  if (url.empty() || url[0] == u'-') return false;  // an address never reads as an option
  out.push_back("-g");
  out.push_back("--");
  out.push_back(win::ToUtf8(url));
  *args = std::move(out);
  return true;
}

bool RunDownloader(const std::vector<std::string>& args, std::string* firstLine, int waitMs) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  // Gives the child an empty input, so it cannot consume or wait on this process's own.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
  std::vector<char*> argv;
  static char program[] = "yt-dlp";
  argv.push_back(program);
  // argv needs writable char pointers. The copies are complete before their addresses are taken
  // and must stay unchanged until the spawn returns.
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or read would never report end of file after the child
  // exits.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return false;
  }
  std::string out;
  // One deadline covers the whole exchange; each poll gets only the time left, so output arriving
  // in small pieces cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out.find('\n') != std::string::npos) break;
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  // A result of 0 means the child is still running, for instance after the deadline or once its
  // first line was enough. The second waitpid collects it, so no zombie remains.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGTERM);  // the child this call started, still running
    waitpid(pid, &status, 0);
  }
  const size_t end = out.find('\n');
  if (end == std::string::npos || end == 0) return false;
  *firstLine = out.substr(0, end);
  // The line has already been stored when this test fails, so callers must go by the return value
  // and not by the text.
  return firstLine->find("://") != std::string::npos;
}

}  // namespace corvane::fileffm

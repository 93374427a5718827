// Calls one operation of TarvoService and prints its result: a list one item per line, an error
// on stderr. Values are given as Name=Value and converted to the types the service describes; a
// list parameter takes one item per Name=Value. Exit codes: 0 done, 1 error reply, 2 usage, 3 no
// connection.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "remoting/Client.h"
#include "win/utf.h"

namespace rem = corvane::remoting;

namespace {

// BuildValues problems also end in kUsage, although the connection is already made by then. A
// failed Describe shares kErrorReply with a failed call.
enum Exit { kDone = 0, kErrorReply = 1, kUsage = 2, kNoConnection = 3 };

// A port of -1 means none was given, which Parse tests once the options are read. The values keep
// their order and their repeats, because BuildValues makes a list out of repeated names.
struct Arguments {
  std::string host = "127.0.0.1";
  int port = -1;
  bool list = false;
  std::string operation;
  std::vector<std::pair<std::string, std::string>> values;
};

const char kUsageText[] =
    "usage: TarvoClient [-host H] -p PORT OPERATION [Name=Value ...]\n"
    "       TarvoClient [-host H] -p PORT -list\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "TarvoClient: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

// Returns the problem to show, or nullopt when the arguments are usable. Options end at the first
// argument that does not start with '-', so they must come before the operation: a "-p" after it
// is read as a Name=Value and refused.
std::optional<std::string> Parse(int argc, char** argv, Arguments* a) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string flag = argv[i];
    if (flag == "-list") {
      a->list = true;
    } else if ((flag == "-host" || flag == "-p") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (flag == "-host") {
        a->host = value;
        continue;
      }
      int port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // The number must fill the whole argument, so "80x" is refused like 0 or 65536. The range
      // check is what lets main narrow the port to uint16_t without changing it.
      if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535)
        return "bad port " + value;
      a->port = port;
    } else {
      return "unknown option " + flag;
    }
  }
  if (a->port < 0) return std::string("no port given");
  if (a->list) return i < argc ? std::optional<std::string>("-list takes no operation") : std::nullopt;
  if (i >= argc) return std::string("no operation given");
  a->operation = argv[i++];
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    // Only the first '=' splits, so "Url=a=b" gives the name Url and the value "a=b". "Name=" is
    // accepted with an empty value, while "=x" has no name and is refused.
    if (eq == std::string::npos || eq == 0) return "not Name=Value: " + arg;
    a->values.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  return std::nullopt;
}

// Accepts the text only when from_chars uses all of it: a leading blank, a plus sign or trailing
// letters fail, and so does a number outside T, such as 2147483648 for an int32_t.
template <class T>
bool ParseNumber(const std::string& text, T* out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The text as a value of the declared type; false when it does not read as one.
bool Convert(const std::string& text, rem::Tag type, rem::Value* out) {
  // The C++ type assigned to out decides which kind of value is sent, so each case parses into a
  // variable of exactly its declared type.
  switch (type) {
    case rem::Tag::Int32: {
      int32_t v = 0;
      if (!ParseNumber(text, &v)) return false;
      *out = v;
      return true;
    }
    case rem::Tag::Int64: {
      int64_t v = 0;
      if (!ParseNumber(text, &v)) return false;
      *out = v;
      return true;
    }
    case rem::Tag::Double: {
      double v = 0;
      if (!ParseNumber(text, &v)) return false;
      *out = v;
      return true;
    }
    case rem::Tag::Bool:
      if (text == "true" || text == "1") *out = true;
      else if (text == "false" || text == "0") *out = false;
      else return false;
      return true;
    // Text lands here and cannot fail. TextList does not get this far, since BuildValues handles
    // it before calling Convert.
    default: *out = corvane::win::ToUtf16(text); return true;
  }
}

// The result points into op's parameters and is valid only while the description lives. A null op
// (an unknown operation) finds nothing, so its values all go as text.
const rem::ParameterInfo* FindParameter(const rem::OperationInfo* op, const std::string& name) {
  if (!op) return nullptr;
  for (const auto& p : op->parameters) {
    if (rem::NamesEqual(p.name, name)) return &p;
  }
  return nullptr;
}

// The named values of the call; a name the service does not know goes as text, for the server to
// name in its error reply.
std::optional<std::string> BuildValues(const Arguments& a, const rem::OperationInfo* op,
                                       std::vector<rem::NamedValue>* values) {
  for (const auto& [name, text] : a.values) {
    const rem::ParameterInfo* p = FindParameter(op, name);
    if (p && p->type == rem::Tag::TextList) {
      rem::NamedValue* existing = nullptr;
      // Looked up again for each value, because emplace_back may move the entries and leave an
      // older pointer dangling. "Files=a Files=b" gives one entry with the items a and b, under
      // the first spelling of the name.
      for (auto& v : *values) existing = rem::NamesEqual(v.name, name) ? &v : existing;
      if (!existing) existing = &values->emplace_back(rem::NamedValue{name, rem::TextList{}});
      std::get<rem::TextList>(existing->value).push_back(corvane::win::ToUtf16(text));
      continue;
    }
    const rem::Tag type = p ? p->type : rem::Tag::Text;
    rem::Value v;
    if (!Convert(text, type, &v)) return "value of " + name + " is not " + rem::TagName(type) + ": " + text;
    // Outside lists a repeated name is not merged; each occurrence becomes an entry of its own.
    values->push_back({name, std::move(v)});
  }
  return std::nullopt;
}

std::string ValueText(const rem::Value& v) {
  switch (rem::TagOf(v)) {
    case rem::Tag::None: return {};
    case rem::Tag::Int32: return std::to_string(std::get<int32_t>(v));
    case rem::Tag::Int64: return std::to_string(std::get<int64_t>(v));
    case rem::Tag::Bool: return std::get<bool>(v) ? "true" : "false";
    case rem::Tag::Double: {
      char buf[32];
      // Without a precision to_chars writes the shortest text that reads back as the same double,
      // independent of the locale: 25.0 gives "25". That is at most 24 characters, so the buffer
      // suffices.
      const auto end = std::to_chars(buf, buf + sizeof buf, std::get<double>(v)).ptr;
      return std::string(buf, end);
    }
    case rem::Tag::Text: return corvane::win::ToUtf8(std::get<std::u16string>(v));
    case rem::Tag::TextList: {
      std::string out;
      for (const auto& item : std::get<rem::TextList>(v)) out += corvane::win::ToUtf8(item) + "\n";
      // PrintResult adds the last line break itself, so a and b become "a\nb" here.
      if (!out.empty()) out.pop_back();
      return out;
    }
  }
  return {};
}

void PrintResult(const rem::Value& v) {
  if (rem::TagOf(v) == rem::Tag::None) return;
  // An empty list prints nothing, whereas a list with one empty item prints one blank line. Both
  // have the same ValueText, so the test must be made on the list itself.
  if (rem::TagOf(v) == rem::Tag::TextList && std::get<rem::TextList>(v).empty()) return;
  std::printf("%s\n", ValueText(v).c_str());
}

void PrintOperations(const rem::Description& d) {
  for (const auto& op : d.operations) {
    std::string line = op.name + "(";
    for (size_t i = 0; i < op.parameters.size(); ++i) {
      line += (i ? ", " : "") + op.parameters[i].name + " " + rem::TagName(op.parameters[i].type);
    }
    std::printf("%s) -> %s\n", line.c_str(), rem::TagName(op.result).c_str());
  }
}

// Null when no name matches. main passes that on to BuildValues and still makes the call, leaving
// the refusal to the server.
const rem::OperationInfo* FindOperation(const rem::Description& d, const std::string& name) {
  for (const auto& op : d.operations) {
    if (rem::NamesEqual(op.name, name)) return &op;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  // Arguments are checked before connecting, so a mistake in their form is reported even with no
  // engine running.
  if (const auto problem = Parse(argc, argv, &args)) return Usage(*problem);
  rem::RemoteClient client;
  std::string error;
  if (!client.Connect(args.host, static_cast<uint16_t>(args.port), &error)) {
    std::fprintf(stderr, "TarvoClient: %s\n", error.c_str());
    return kNoConnection;
  }
  // Needed before any call, since the parameter types decide how the texts are converted. It must
  // outlive BuildValues, which works through a pointer into it.
  rem::Description description;
  if (!client.Describe(&description, &error)) {
    std::fprintf(stderr, "TarvoClient: %s\n", error.c_str());
    return kErrorReply;
  }
  if (args.list) {
    PrintOperations(description);
    return kDone;
  }
  std::vector<rem::NamedValue> values;
  if (const auto problem = BuildValues(args, FindOperation(description, args.operation), &values)) return Usage(*problem);
  const rem::CallResult result = client.Call(args.operation, values, std::chrono::hours(1));
  if (!result.ok) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
    return kErrorReply;
  }
  PrintResult(result.value);
  return kDone;
}

// The Markdown reference of a service's operations.
#include "remoting/Reference.h"

#include <algorithm>
#include <sstream>

namespace corvane::remoting {

namespace {

// The family of an operation: the one with the longest prefix of its name; null for none.
const FamilyDoc* FamilyOf(const ServiceDefinition& service, const std::string& name) {
  // Points into the service's own list, so the result lasts no longer than that list.
  const FamilyDoc* best = nullptr;
  for (const auto& f : service.Families()) {
    if (name.compare(0, f.prefix.size(), f.prefix) != 0) continue;
    // With prefixes "Doc" and "DocPage", "DocPageAdd" goes to "DocPage" in whichever order they
    // are listed. Of two equal prefixes the first stays, and an empty prefix takes the names that
    // no other matches.
    if (!best || f.prefix.size() > best->prefix.size()) best = &f;
  }
  return best;
}

// Null when no entry has the name, compared without regard to ASCII case; WriteOperation then
// tries the family's texts.
const std::string* TextOf(const std::vector<ParameterDoc>& docs, const std::string& name) {
  for (const auto& d : docs) {
    if (NamesEqual(d.name, name)) return &d.text;
  }
  return nullptr;
}

// Text as Markdown shows it: outside code spans a "<" would open an HTML tag and is escaped.
std::string Inline(const std::string& text) {
  std::string out;
  bool code = false;
  for (char c : text) {
    // Each backtick flips the state, so after an unpaired one the rest counts as code and keeps
    // its "<" bare.
    if (c == '`') code = !code;
    if (c == '<' && !code) out += '\\';
    out += c;
  }
  return out;
}

// A table cell: a line break or a bar would end the cell.
std::string Cell(const std::string& text) {
  std::string out;
  // Inline sees the whole text first, so a code span may run across a line break. Bars are escaped
  // inside code spans too: "a|b<c" becomes "a\|b\<c".
  for (char c : Inline(text)) {
    if (c == '|') out += "\\|";
    else if (c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

// A GitHub heading anchor of a family title.
std::string Anchor(const std::string& title) {
  std::string out;
  // Other characters are dropped but the spaces around them stay: "Files & Folders" gives
  // "files--folders".
  for (char c : title) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
    else if (c == ' ') out += '-';
  }
  return out;
}

void WriteErrors(std::ostream& out, const std::vector<std::string>& errors) {
  for (const auto& e : errors) out << "- " << Inline(e) << "\n";
}

void WriteOperation(std::ostream& out, const Operation& op, const FamilyDoc* family) {
  const OperationInfo& info = op.info;
  out << "### " << info.name << "\n\n";
  if (!op.doc.summary.empty()) out << Inline(op.doc.summary) << "\n\n";
  if (!info.parameters.empty()) {
    out << "| parameter | type | meaning |\n|---|---|---|\n";
    for (const auto& p : info.parameters) {
      const std::string* text = TextOf(op.doc.parameters, p.name);
      // The operation's own text wins over the one its family shares; with neither, the cell stays
      // empty.
      if (!text && family) text = TextOf(family->parameters, p.name);
      out << "| " << p.name << " | " << TagName(p.type) << " | " << (text ? Cell(*text) : std::string()) << " |\n";
    }
    out << "\n";
  }
  out << "Answer: " << (info.result == Tag::None ? "nothing (tag 0)" : TagName(info.result));
  if (!op.doc.result.empty()) out << ". " << Inline(op.doc.result);
  out << "\n\n";
  if (!op.doc.errors.empty()) {
    out << "Errors:\n";
    WriteErrors(out, op.doc.errors);
    out << "\n";
  }
}

}  // namespace

std::string OperationsReference(const ServiceDefinition& service) {
  std::ostringstream out;
  out << "# Operations of " << service.Identity().service << "\n\n";
  if (!service.Doc().intro.empty()) out << Inline(service.Doc().intro) << "\n\n";
  if (!service.Doc().errors.empty()) {
    out << "Errors that every operation can answer:\n";
    WriteErrors(out, service.Doc().errors);
    out << "\n";
  }
  // The families in the order of their first operation; operations of no family come last.
  std::vector<const FamilyDoc*> order;
  bool orphans = false;
  for (const auto& op : service.Operations()) {
    const FamilyDoc* f = FamilyOf(service, op.info.name);
    if (!f) orphans = true;
    else if (std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
  }
  out << "Families:";
  // The link works only while the anchor is made from the same title as the heading below.
  for (const FamilyDoc* f : order) out << " [" << f->title << "](#" << Anchor(f->title) << ")";
  out << "\n\n";
  for (const FamilyDoc* f : order) {
    out << "## " << f->title << "\n\n";
    if (!f->intro.empty()) out << Inline(f->intro) << "\n\n";
    if (!f->errors.empty()) {
      out << "Errors that this family's operations share:\n";
      WriteErrors(out, f->errors);
      out << "\n";
    }
    // Gathers operations that are listed apart: A1, B1, A2 puts A1 and A2 under A, in the
    // service's order. A family without operations never enters `order` and gets neither link nor
    // section.
    for (const auto& op : service.Operations()) {
      if (FamilyOf(service, op.info.name) == f) WriteOperation(out, op, f);
    }
  }
  if (orphans) {
    out << "## Other operations\n\n";
    for (const auto& op : service.Operations()) {
      if (!FamilyOf(service, op.info.name)) WriteOperation(out, op, nullptr);
    }
  }
  // Each part ends with a blank line to separate it from the next; at the end of the text a single
  // line break is kept.
  std::string text = out.str();
  while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
  return text;
}

}  // namespace corvane::remoting

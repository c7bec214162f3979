#include "reports/ReportDefinition.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "reports/Reports.h"

namespace dbshift::reports {

namespace {

std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> SplitBars(const std::string& s) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, '|')) parts.push_back(Trim(part));
  if (!s.empty() && s.back() == '|') parts.emplace_back();
  return parts;
}

// A field name: letters, digits and underscores, as the queries name their
// output columns.
bool IsFieldName(const std::string& s) {
  static const std::regex form("[A-Za-z_][A-Za-z0-9_]*");
  return std::regex_match(s, form);
}

const std::regex& SelectionForm() {
  static const std::regex form(R"(^\{([A-Za-z_][A-Za-z0-9_]*)\.([A-Za-z_][A-Za-z0-9_]*)\}\s*=\s*$)");
  return form;
}

struct Parser {
  const std::string& name;
  int line = 0;

  [[noreturn]] void Fail(const std::string& why) const {
    // Checks of the whole definition have no line of their own.
    RaiseReportError(kReportBadDefinition, name, (line > 0 ? "line " + std::to_string(line) + ": " : "") + why);
  }

  ColumnDef Column(const std::string& value) const {
    const auto parts = SplitBars(value);
    if (parts.size() < 3) Fail("a column is 'heading | field | width'");
    ColumnDef c;
    c.heading = parts[0];
    c.field = parts[1];
    if (!IsFieldName(c.field)) Fail("'" + c.field + "' is not a field name");
    try {
      size_t used = 0;
      c.width = std::stoi(parts[2], &used);
      if (used != parts[2].size()) throw std::invalid_argument("width");
    } catch (const std::exception&) {
      Fail("'" + parts[2] + "' is not a width in percent");
    }
    if (c.width < 1 || c.width > 100) Fail("a column's width is 1 to 100 percent");
    for (size_t i = 3; i < parts.size(); ++i) {
      const std::string& p = parts[i];
      if (p == "right")
        c.right = true;
      else if (p == "code")
        c.code = true;
      else if (p.rfind("bar ", 0) == 0 && IsFieldName(Trim(p.substr(4))))
        c.barOf = Trim(p.substr(4));
      else
        Fail("'" + p + "' is not right, code or bar FIELD");
    }
    return c;
  }
};

}  // namespace

namespace {

struct SourceDef {
  const char* name;
  std::vector<std::string> fields;
};

const std::vector<SourceDef>& Sources() {
  static const std::vector<SourceDef> sources = {
      {"summary.totals", {"Measure", "Value"}},
      {"summary.databases", {"Database", "Path", "Kind", "ServerUser", "Tables", "Rows"}},
      {"summary.commands", {"Group", "Type", "Statements", "Sent", "Accepted", "Rejected", "NotSent"}},
      {"summary.tables",
       {"Database", "AccessName", "ServerName", "Scanned", "Moved", "Status", "Verification", "Detail"}},
      {"summary.log", {"Subsystem", "Entries", "Kind"}},
      {"summary.relations",
       {"Database", "AccessName", "Constraint", "ParentKey", "ChildKey", "Rules", "Outcome", "Detail"}},
      {"summary.queries", {"Database", "Query", "Type", "Became", "Reason", "Outcome", "AccessSql"}},
      {"summary.querycounts", {"Database", "Queries", "Views", "Functions", "LeftOut", "Refused"}},
      {"summary.headline", {"Measure", "Value"}},
      {"summary.databasebars", {"Database", "Scanned", "Moved", "RowsText", "Tables", "TablesWhole"}},
      {"summary.problems", {"Kind", "Object", "What", "Count"}},
      {"summary.actions", {"Step", "Action"}},
  };
  return sources;
}

}  // namespace

const std::vector<std::string>& SummarySources() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& s : Sources()) out.push_back(s.name);
    return out;
  }();
  return names;
}

const std::vector<std::string>& SourceFields(const std::string& source) {
  static const std::vector<std::string> none;
  for (const auto& s : Sources())
    if (source == s.name) return s.fields;
  return none;
}

std::vector<std::string> NamedFields(const SectionDef& def) {
  std::vector<std::string> out;
  for (const auto& c : def.columns) {
    out.push_back(c.field);
    if (!c.barOf.empty()) out.push_back(c.barOf);
  }
  for (const std::string* f : {&def.group, &def.groupNote, &def.detailField, &def.replyField, &def.verdictOf})
    if (!f->empty()) out.push_back(*f);
  return out;
}

ReportDefinition ParseReportDefinition(std::string_view text, const std::string& name) {
  Parser p{name};
  // Settings with their continuation lines joined, each with its line number.
  struct Setting {
    int line;
    std::string key, value;
  };
  std::vector<Setting> settings;
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    ++p.line;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string trimmed = Trim(raw);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (raw.front() == ' ' || raw.front() == '\t') {
      if (settings.empty()) p.Fail("a continuation line comes before any setting");
      settings.back().value += (settings.back().value.empty() ? "" : " ") + trimmed;
      continue;
    }
    const size_t gap = trimmed.find_first_of(" \t");
    settings.push_back({p.line, trimmed.substr(0, gap), gap == std::string::npos ? "" : Trim(trimmed.substr(gap))});
  }

  ReportDefinition d;
  SectionDef* section = nullptr;
  for (const auto& s : settings) {
    p.line = s.line;
    if (s.value.empty()) p.Fail("'" + s.key + "' has no value");
    auto inSection = [&]() -> SectionDef& {
      if (!section) p.Fail("'" + s.key + "' comes before any section");
      return *section;
    };
    if (s.key == "title") {
      d.title = s.value;
    } else if (s.key == "page") {
      if (s.value != "landscape" && s.value != "portrait") p.Fail("a page is portrait or landscape");
      d.landscape = s.value == "landscape";
    } else if (s.key == "fit") {
      if (s.value != "one page") p.Fail("a report fits 'one page'");
      d.onePage = true;
    } else if (s.key == "section") {
      d.sections.push_back({});
      section = &d.sections.back();
      section->heading = s.value;
    } else if (s.key == "query") {
      if (s.value.find("{selection}") == std::string::npos) p.Fail("the query does not hold {selection}");
      inSection().query = s.value;
    } else if (s.key == "source") {
      const auto& known = SummarySources();
      if (std::find(known.begin(), known.end(), s.value) == known.end()) p.Fail("'" + s.value + "' is no source");
      inSection().source = s.value;
    } else if (s.key == "group") {
      const auto parts = SplitBars(s.value);
      if (parts.size() > 2 || !std::all_of(parts.begin(), parts.end(), IsFieldName))
        p.Fail("a group is 'field [| note field]'");
      inSection().group = parts[0];
      if (parts.size() == 2) inSection().groupNote = parts[1];
    } else if (s.key == "verdict") {
      if (!IsFieldName(s.value)) p.Fail("'" + s.value + "' is not a field name");
      inSection().verdictOf = s.value;
    } else if (s.key == "column") {
      inSection().columns.push_back(p.Column(s.value));
    } else if (s.key == "detail") {
      const auto parts = SplitBars(s.value);
      if (parts.size() < 2 || parts.size() > 3 || !IsFieldName(parts[1]) || (parts.size() == 3 && parts[2] != "code"))
        p.Fail("a detail is 'heading | field [| code]'");
      inSection().detailHeading = parts[0];
      inSection().detailField = parts[1];
      inSection().detailCode = parts.size() == 3;
    } else if (s.key == "reply") {
      if (!IsFieldName(s.value)) p.Fail("'" + s.value + "' is not a field name");
      inSection().replyField = s.value;
    } else if (s.key == "empty") {
      inSection().empty = s.value;
    } else if (s.key == "note") {
      inSection().note = s.value;
    } else {
      p.Fail("'" + s.key + "' is not a setting");
    }
  }
  p.line = 0;
  if (d.title.empty()) p.Fail("the definition has no title");
  for (const auto& sec : d.sections) {
    if (sec.query.empty() == sec.source.empty()) p.Fail("section '" + sec.heading + "' needs a query or a source");
    if (sec.columns.empty()) p.Fail("section '" + sec.heading + "' has no columns");
    int total = 0;
    for (const auto& c : sec.columns) total += c.width;
    if (total > 100) p.Fail("the columns of section '" + sec.heading + "' are wider than the page");
    if (!sec.verdictOf.empty() && sec.query.empty())
      p.Fail("section '" + sec.heading + "': a verdict is read for a query's rows only");
    if (sec.source.empty()) continue;
    const auto& fields = SourceFields(sec.source);
    for (const auto& f : NamedFields(sec))
      if (std::find(fields.begin(), fields.end(), f) == fields.end())
        p.Fail("section '" + sec.heading + "' names the field '" + f + "', which " + sec.source + " does not have");
  }
  if (d.sections.empty()) p.Fail("the definition has no section");
  return d;
}

ReportDefinition LoadReportDefinition(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec)) RaiseReportError(kReportFileNotFound, path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseReportDefinition(ss.str(), path);
}

std::string SelectionCondition(const std::string& formula, int32_t idSession) {
  std::smatch m;
  if (!std::regex_match(formula, m, SelectionForm()))
    RaiseReportError(kReportBadDefinition, formula, "the selection is '{table.field} ='");
  return "[" + m[1].str() + "].[" + m[2].str() + "] = " + std::to_string(idSession);
}

}  // namespace dbshift::reports

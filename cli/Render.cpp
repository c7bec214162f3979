#include "cli/Render.h"

#include <algorithm>

#include "cli/Usage.h"
#include "engine/TextFormats.h"

namespace dbshift::cli {

namespace {

size_t Characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

Format FormatOf(const Invocation& in) {
  const std::string f = in.Value("--format", "text");
  if (f == "text") return Format::Text;
  if (f == "json") return Format::Json;
  if (f == "tsv") return Format::Tsv;
  RefuseUsage("unknown format '" + f + "' (text, json or tsv)", in);
}

std::string TextTable::Render(size_t indent) const {
  std::vector<size_t> widths;
  for (const auto& row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Characters(row[i]));
  }
  std::string out;
  for (const auto& row : rows_) {
    std::string line(indent, ' ');
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - Characters(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string Json::Quote(const std::string& text) { return JsonQuote(text); }

std::string Json::Object(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i)
    out += (i ? ", " : "") + Quote(members[i].first) + ": " + members[i].second;
  return out + "}";
}

std::string Json::Array(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < items.size(); ++i) out += "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  return out + "]";
}

std::string Json::Texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + Quote(texts[i]);
  return out + "]";
}

std::string TsvField(const std::string& text) { return dbshift::TsvField(text); }

std::string TsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + TsvField(fields[i]);
  return line + "\n";
}

std::string TypeWithSize(const std::string& type, std::optional<long long> length,
                         std::optional<long long> precision, std::optional<long long> scale) {
  if (length) return type + "(" + std::to_string(*length) + ")";
  if (precision && scale) return type + "(" + std::to_string(*precision) + "," + std::to_string(*scale) + ")";
  if (precision) return type + "(" + std::to_string(*precision) + ")";
  return type;
}

}  // namespace dbshift::cli

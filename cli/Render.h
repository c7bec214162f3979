// Output forms of the commands that show rows: aligned text for people,
// JSON (one document, stable keys) and TSV (one record per line) for scripts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace dbshift::cli {

enum class Format { Text, Json, Tsv };

// The --format of `in`; a usage error for another word.
Format FormatOf(const Invocation& in);

// Columns aligned under their headings; no line ends in blanks.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> headings) : rows_{std::move(headings)} {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  bool Empty() const { return rows_.size() <= 1; }
  // Each line starts with `indent` blanks.
  std::string Render(size_t indent) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// A JSON value written as it is built.
class Json {
 public:
  static std::string Quote(const std::string& text);
  // An object from key/value pairs whose values are already JSON.
  static std::string Object(const std::vector<std::pair<std::string, std::string>>& members);
  static std::string Array(const std::vector<std::string>& items);
  static std::string Text(const std::string& text) { return Quote(text); }
  static std::string Text(const std::optional<std::string>& text) { return text ? Quote(*text) : "null"; }
  static std::string Number(const std::optional<long long>& n) { return n ? std::to_string(*n) : "null"; }
  static std::string Bool(bool b) { return b ? "true" : "false"; }
  static std::string Texts(const std::vector<std::string>& texts);
};

// One TSV field: tabs, line breaks and backslashes escaped.
// A server type with its size: "VARCHAR2(40)", "NUMBER(15,2)", "NUMBER(5)".
std::string TypeWithSize(const std::string& type, std::optional<long long> length,
                         std::optional<long long> precision, std::optional<long long> scale);

std::string TsvField(const std::string& text);
// One TSV line from fields.
std::string TsvLine(const std::vector<std::string>& fields);

}  // namespace dbshift::cli

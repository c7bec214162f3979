// The server a session migrates to. Xandor is the default; PostgreSQL is the
// second target. Every room that writes server text picks its renderer by it.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace dbshift {

enum class ServerTarget { Xandor, PostgreSQL };

// "xandor" or "postgresql", as the command line and the repository spell it.
constexpr std::string_view ServerTargetName(ServerTarget t) {
  return t == ServerTarget::PostgreSQL ? "postgresql" : "xandor";
}

// The server's own name, as messages write it.
constexpr std::string_view ServerTargetTitle(ServerTarget t) {
  return t == ServerTarget::PostgreSQL ? "PostgreSQL" : "Xandor";
}

// The target a name spells (either case); nothing for an unknown name.
inline std::optional<ServerTarget> ParseServerTarget(std::string_view name) {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != b[i]) return false;
    }
    return true;
  };
  if (same(name, "xandor")) return ServerTarget::Xandor;
  if (same(name, "postgresql")) return ServerTarget::PostgreSQL;
  return std::nullopt;
}

// The texts of the system that a PostgreSQL session says in other words
// than the server's name alone: they name a Xandor tool, the vendor, or a
// step a PostgreSQL build does not take.
struct WholeWording {
  std::string_view xandor, postgres;
};
inline constexpr WholeWording kPostgresWholeTexts[] = {
    {"Enter the Kaplink8 connect string for Xandor8:", "PostgreSQL address, e.g. postgresql://host/db:"},
    {"Error Specifying Kaplink8 connection.", "Error connecting to the PostgreSQL server."},
    {"WARNING: The Wizard will first attempt to delete any existing Xandor8 objects with the same names as the "
     "objects being migrated. Press Help for more information.",
     "NOTE: Nothing on the PostgreSQL server is deleted first: each schema is built afresh beside the one there "
     "and takes its place only once the build has succeeded. Press Help for more information."},
    {"Please configure a Data Source Name for Xandor using ODBC Administrator.",
     "No PostgreSQL data source is configured: add one to unixODBC's odbc.ini, or give the server's address."},
    {"In addition, Xandor8 usernames and tablespaces will be created for each Access database migrated. Default "
     "usernames and tablespace names have been selected for you.",
     "In addition, a PostgreSQL user and schema will be created for each Access database migrated. Default "
     "usernames have been selected for you."},
    {"You can view or change the table, column, index, tablespace, and user names that will be used for creating "
     "your Xandor8 database. The names are grouped by the Access database in which they originally appear.",
     "You can view or change the table, column, index and user names that will be used for creating your "
     "PostgreSQL database. The names are grouped by the Access database in which they originally appear."},
    {"Please Contact Xandor Support", "Please report this to the maintainers of dbshift."},
    {"A Critical Error occured. Please contact Xandor and report the following text:",
     "A Critical Error occured. Please report the following text to the maintainers of dbshift:"},
};

// `text` as the session's server is called: the system's texts name Xandor,
// and a PostgreSQL session's titles, pages, boxes and log entries name
// PostgreSQL instead. The one table of texts by target for every front end.
inline std::string ServerWording(ServerTarget t, std::string text) {
  if (t == ServerTarget::Xandor) return text;
  for (const auto& whole : kPostgresWholeTexts) {
    if (text == whole.xandor) return std::string(whole.postgres);
    // Also where a box joins it to others ("Please Contact Xandor Support" over the fault).
    for (size_t at = text.find(whole.xandor); at != std::string::npos; at = text.find(whole.xandor, at + whole.postgres.size()))
      text.replace(at, whole.xandor.size(), whole.postgres);
  }
  // SQL is SQL: "The Xandor SQL instructions" are a PostgreSQL session's SQL instructions.
  for (size_t at = text.find("Xandor SQL "); at != std::string::npos; at = text.find("Xandor SQL ", at))
    text.erase(at, 7);
  // Support is the program's maintainers', not the server's.
  for (std::string_view support : {"Please report this to Xandor support.", "Please contact Xandor support."})
    if (const size_t at = text.find(support); at != std::string::npos)
      text.replace(at, support.size(), "Please report this to the maintainers of dbshift.");
  const std::string name(ServerTargetTitle(t));
  // A name in quotes ('orders.mdb', 'xandor_one') is the user's and stays
  // as given: a quote opens after a space or bracket and closes before one.
  std::string out;
  auto reword = [&](std::string part) {
    // Kaplink8 is the Xandor client's connection layer.
    // Only a whole word: "xandor_orders" is a name, not the server.
    auto inName = [&](size_t i) {
      const unsigned char c = static_cast<unsigned char>(part[i]);
      return std::isalnum(c) || c == '_';
    };
    for (std::string_view word : {"Kaplink8", "Xandor8", "XANDOR8", "Xandor", "XANDOR", "xandor"})
      for (size_t at = part.find(word); at != std::string::npos; at = part.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at > 0 && inName(at - 1)) || (end < part.size() && inName(end))) continue;
        part.replace(at, word.size(), name);
      }
    out += part;
  };
  auto opens = [&](size_t i) { return i == 0 || text[i - 1] == ' ' || text[i - 1] == '(' || text[i - 1] == '\n'; };
  auto closes = [&](size_t i) {
    return i + 1 == text.size() || std::string_view(" ,.;:)!?\r\n").find(text[i + 1]) != std::string_view::npos;
  };
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'' || !opens(i)) continue;
    size_t end = i + 1;
    while (end < text.size() && !(text[end] == '\'' && closes(end))) ++end;
    if (end >= text.size()) break;
    reword(text.substr(from, i - from));
    out += text.substr(i, end + 1 - i);
    from = i = end + 1;
    --i;
  }
  reword(text.substr(from));
  // "an Xandor8 database" reads "a PostgreSQL database".
  for (std::string_view article : {"an ", "An "})
    for (size_t at = out.find(std::string(article) + name); at != std::string::npos;
         at = out.find(std::string(article) + name, at + 1))
      if (at == 0 || out[at - 1] == ' ' || out[at - 1] == '(') out.erase(at + 1, 1);
  return out;
}

}  // namespace dbshift

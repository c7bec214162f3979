#include "cli/Usage.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "cli/Engine.h"
#include "cli/Output.h"
#include "engine/DS.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"

namespace dbshift::cli {

namespace {

const std::vector<OptionSpec> kGlobalOptions = {
    {"--repository", "PATH",
     "The repository file. Default: $DBSHIFT_REPOSITORY, then the DSDB setting, then "
     "~/.local/share/dbshift/ds.mdb"},
    {"--quiet", nullptr, "No notes or warnings on standard error (also -q)"},
    {"--verbose", nullptr, "Give each error's number and source (also -v)"},
    {"--progress", nullptr, "Draw progress even when standard error is not a terminal"},
    {"--help", nullptr, "Show help and exit (also -h)"},
    {"--version", nullptr, "Show the version and exit"},
};

class UsageError : public std::exception {
 public:
  UsageError(std::string text, std::string topic) : text_(std::move(text)), topic_(std::move(topic)) {}
  const std::string& text() const { return text_; }
  const std::string& topic() const { return topic_; }

 private:
  std::string text_, topic_;
};

// ---- text layout --------------------------------------------------------------

constexpr size_t kWidth = 79;

// `text` wrapped to the width, each line indented by `indent` blanks;
// "\n" starts a new paragraph.
void Wrap(std::FILE* out, const std::string& text, size_t indent) {
  std::istringstream paragraphs(text);
  std::string paragraph;
  bool first = true;
  while (std::getline(paragraphs, paragraph)) {
    if (!first) std::fputc('\n', out);
    first = false;
    std::istringstream words(paragraph);
    std::string word, line;
    while (words >> word) {
      if (!line.empty() && indent + line.size() + 1 + word.size() > kWidth) {
        std::fprintf(out, "%s%s\n", std::string(indent, ' ').c_str(), line.c_str());
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) std::fprintf(out, "%s%s\n", std::string(indent, ' ').c_str(), line.c_str());
  }
}

// Two columns: the term, then its text wrapped beside it.
void Table(std::FILE* out, const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  width = std::min<size_t>(width, 30);
  for (const auto& [term, text] : rows) {
    std::istringstream words(text);
    std::string word, line;
    std::vector<std::string> lines;
    const size_t room = kWidth - 4 - width;
    while (words >> word) {
      if (!line.empty() && line.size() + 1 + word.size() > room) {
        lines.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    if (lines.empty()) lines.push_back("");
    if (term.size() > width) {
      std::fprintf(out, "  %s\n", term.c_str());
      for (const auto& l : lines) std::fprintf(out, "  %s  %s\n", std::string(width, ' ').c_str(), l.c_str());
      continue;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string left = i == 0 ? term : "";
      std::string row = "  " + left + std::string(width - left.size(), ' ') + "  " + lines[i];
      while (!row.empty() && row.back() == ' ') row.pop_back();
      std::fprintf(out, "%s\n", row.c_str());
    }
  }
}

std::string OptionTerm(const OptionSpec& o) {
  std::string term = o.name;
  if (o.value) term += std::string(" ") + o.value;
  return term;
}

std::string UsageLine(const CommandSpec& c) {
  std::string line = std::string("dbshift ") + c.name;
  if (*c.operands) line += std::string(" ") + c.operands;
  for (const auto& o : c.options) line += o.required ? " " + OptionTerm(o) : " [" + OptionTerm(o) + "]";
  return line;
}

std::vector<std::string> Split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// "text|json|tsv" as its words.
std::vector<std::string> SplitChoices(const std::string& value) {
  std::vector<std::string> words;
  std::istringstream in(value);
  for (std::string w; std::getline(in, w, '|');) words.push_back(w);
  return words;
}

// The group of a command: its first word, when the command has two.
std::string GroupOf(const CommandSpec& c) {
  const std::string name = c.name;
  const size_t space = name.find(' ');
  return space == std::string::npos ? std::string() : name.substr(0, space);
}

bool IsGroup(const std::string& word) {
  if (word.empty()) return false;
  for (const auto& c : CommandTable())
    if (GroupOf(c) == word) return true;
  return false;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const auto& c : CommandTable())
    if (name == c.name) return &c;
  return nullptr;
}

void PrintCommandHelp(std::FILE* out, const CommandSpec& c) {
  std::fprintf(out, "Usage: %s\n\n", UsageLine(c).c_str());
  Wrap(out, std::string(c.summary) + ".", 0);
  if (*c.details) {
    std::fputc('\n', out);
    Wrap(out, c.details, 0);
  }
  if (!c.options.empty()) {
    std::fprintf(out, "\nOptions:\n");
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& o : c.options) rows.emplace_back(OptionTerm(o), o.help);
    Table(out, rows);
  }
  std::fprintf(out, "\nGlobal options (see 'dbshift help'): --repository PATH, --quiet, --verbose, --progress.\n");
  if (!c.examples.empty()) {
    std::fprintf(out, "\nExamples:\n");
    for (const char* e : c.examples) std::fprintf(out, "  %s\n", e);
  }
}

void PrintGroupHelp(std::FILE* out, const std::string& group) {
  std::fprintf(out, "Usage: dbshift %s SUBCOMMAND ...\n\nSubcommands:\n", group.c_str());
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& c : CommandTable())
    if (GroupOf(c) == group) rows.emplace_back(std::string(c.name + group.size() + 1) + " " + c.operands, c.summary);
  Table(out, rows);
  std::fprintf(out, "\nRun 'dbshift help %s SUBCOMMAND' for a subcommand's options and examples.\n", group.c_str());
}

void PrintProgramHelp(std::FILE* out) {
  std::fprintf(out, "Usage: dbshift [OPTIONS] COMMAND [ARGS...]\n\n");
  Wrap(out,
       "dbshift migrates Microsoft Access databases to PostgreSQL and to the Xandor server (a session's target). "
       "It reads the tables, columns, indexes and relationships of Access files into a repository of its own, in named sessions, derives server names and "
       "types, and lets you review and change them before the schema is generated.",
       0);
  std::fprintf(out, "\nCommands:\n");
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& c : CommandTable()) rows.emplace_back(std::string(c.name) + " " + c.operands, c.summary);
  Table(out, rows);
  std::fprintf(out, "\nOptions (before or after the command):\n");
  rows.clear();
  for (const auto& o : kGlobalOptions) rows.emplace_back(OptionTerm(o), o.help);
  Table(out, rows);
  std::fprintf(out, "\nEnvironment:\n");
  Table(out, {{"DBSHIFT_REPOSITORY", "The repository file when --repository is not given; it comes before the "
                                     "DSDB setting"},
              {"XDG_CONFIG_HOME", "Holds the settings file XANDOR/DBSHFT80.ini (default ~/.config)"},
              {"XDG_DATA_HOME", "Holds the folder dbshift with the repository and DEBUG.LOG (default "
                                "~/.local/share)"}});
  std::fprintf(out, "\nExit status:\n");
  Table(out, {{"0", "success"},
              {"1", "an error; the message names the file, session or object and says what to do"},
              {"2", "a usage error: an unknown command or option, a missing or extra operand"},
              {"3", "migrate and build: everything ran, with problems in the error log; assess: findings; verify: "
                    "a table differs"},
              {"130", "interrupted by Ctrl-C; the interrupted operation left nothing half-written"}});
  std::fprintf(out, "\nExamples:\n");
  for (const char* e : {"dbshift session create nw", "dbshift session add-database nw northwind.mdb",
                        "dbshift scan nw", "dbshift session show nw --table Orders",
                        "dbshift --repository /srv/migration/ds.mdb session list"})
    std::fprintf(out, "  %s\n", e);
  std::fprintf(out, "\nRun 'dbshift help COMMAND' for a command's options and examples.\n");
}

[[noreturn]] void Refuse(const std::string& text, const std::string& topic) { throw UsageError(text, topic); }

// Edits (insert, delete, change, swap of neighbours) from `a` to `b`.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Words the old releases took, each still read as its new name with a note,
// so that scripts keep working. `fixed` is the value a renamed flag stands for.
struct OldSpelling {
  const char* command;
  const char* old;
  const char* now;
  const char* fixed;
};

const OldSpelling kOldSpellings[] = {
    {"migrate", "--user", "--access-user", nullptr},
    {"assess", "--user", "--access-user", nullptr},
    {"session add-database", "--user", "--access-user", nullptr},
    {"session add-database", "--password-file", "--access-password-file", nullptr},
    {"access show", "--password-stdin", "--access-password-file", "-"},
};

const OldSpelling* FindOldSpelling(const CommandSpec& c, const std::string& name) {
  for (const auto& o : kOldSpellings)
    if (name == o.old && std::string(c.name) == o.command) return &o;
  return nullptr;
}

}  // namespace

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t bestDistance = std::string::npos;
  // Only close words: a third of the word's letters at most, never more than 2.
  const size_t limit = std::min<size_t>(2, std::max<size_t>(1, word.size() / 3));
  for (const auto& c : candidates) {
    const size_t d = Distance(word, c);
    if (d <= limit && d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}

namespace {

int ReportUsage(const UsageError& e) {
  const std::string where = e.topic().empty() ? "" : e.topic() + ": ";
  std::fprintf(stderr, "dbshift: %s%s\n", where.c_str(), e.text().c_str());
  if (const CommandSpec* c = FindCommand(e.topic())) {
    std::fprintf(stderr, "Usage: %s\n", UsageLine(*c).c_str());
  } else if (!e.topic().empty() && IsGroup(e.topic())) {
    std::fprintf(stderr, "Usage: dbshift %s SUBCOMMAND ...  (subcommands:", e.topic().c_str());
    for (const auto& c : CommandTable())
      if (GroupOf(c) == e.topic()) std::fprintf(stderr, " %s", c.name + e.topic().size() + 1);
    std::fprintf(stderr, ")\n");
  } else {
    std::fprintf(stderr, "Usage: dbshift [OPTIONS] COMMAND [ARGS...]\n");
  }
  std::fprintf(stderr, "Run 'dbshift help%s' for more.\n", e.topic().empty() ? "" : (" " + e.topic()).c_str());
  return kExitUsage;
}

// Takes the global options out of `words`, wherever they stand before "--".
std::vector<std::string> TakeGlobals(const std::vector<std::string>& words, GlobalOptions& global, bool& help,
                                     bool& version) {
  std::vector<std::string> rest;
  bool done = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (done) {
      rest.push_back(w);
    } else if (w == "--") {
      done = true;
      rest.push_back(w);
    } else if (w == "--repository") {
      if (i + 1 >= words.size()) Refuse("option '--repository' needs a value", "");
      global.repository = words[++i];
    } else if (w.rfind("--repository=", 0) == 0) {
      global.repository = w.substr(13);
      if (global.repository.empty()) Refuse("option '--repository' needs a value", "");
    } else if (w == "-q" || w == "--quiet") {
      global.quiet = true;
    } else if (w == "-v" || w == "--verbose") {
      global.verbose = true;
    } else if (w == "--progress") {
      global.progress = true;
    } else if (w == "-h" || w == "--help") {
      help = true;
    } else if (w == "--version") {
      version = true;
    } else {
      rest.push_back(w);
    }
  }
  return rest;
}

// The command the leading words name, and how many words that took.
const CommandSpec* Resolve(const std::vector<std::string>& rest, size_t& used) {
  if (rest.size() >= 2) {
    if (const CommandSpec* c = FindCommand(rest[0] + " " + rest[1])) {
      used = 2;
      return c;
    }
  }
  if (!rest.empty()) {
    if (const CommandSpec* c = FindCommand(rest[0])) {
      used = 1;
      return c;
    }
  }
  return nullptr;
}

// The operand names of a usage text: "SESSION [NEWNAME]" gives SESSION, NEWNAME.
std::vector<std::string> OperandNames(const CommandSpec& c) {
  std::vector<std::string> names;
  for (std::string w : Split(c.operands)) {
    w.erase(std::remove_if(w.begin(), w.end(), [](char ch) { return ch == '[' || ch == ']'; }), w.end());
    if (w.size() > 3 && w.compare(w.size() - 3, 3, "...") == 0) w.resize(w.size() - 3);
    names.push_back(w);
  }
  return names;
}

const OptionSpec* FindOption(const CommandSpec& c, const std::string& name) {
  for (const auto& o : c.options)
    if (name == o.name) return &o;
  return nullptr;
}

Invocation Parse(const CommandSpec& c, const std::vector<std::string>& words, const GlobalOptions& global) {
  Invocation in;
  in.command = &c;
  in.global = global;
  bool done = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!done && w == "--") {
      done = true;
      continue;
    }
    if (done || w.size() < 3 || w.compare(0, 2, "--") != 0) {
      in.args.push_back(w);
      continue;
    }
    const size_t eq = w.find('=');
    const std::string name = w.substr(0, eq);
    const OptionSpec* o = FindOption(c, name);
    if (!o && name == "--password" && FindOption(c, "--password-file")) {
      // A password on the command line would show in the process list.
      Refuse(std::string("option '--password' is not taken: give the password with --password-file") +
                 (FindOption(c, "--password-env") ? " or --password-env" : "") +
                 ", so that it does not show in the process list",
             c.name);
    }
    if (!o) {
      if (const OldSpelling* old = FindOldSpelling(c, name)) {
        o = FindOption(c, old->now);
        Note(std::string(c.name) + ": " + old->old + " is now called " + old->now +
             "; the old name still works");
        if (old->fixed) {
          if (eq != std::string::npos) Refuse("option '" + name + "' takes no value", c.name);
          in.options[o->name].push_back(old->fixed);
          continue;
        }
      }
    }
    if (!o) {
      std::vector<std::string> names;
      for (const auto& option : c.options) names.push_back(option.name);
      Refuse("unknown option '" + name + "'" + DidYouMean(name, names), c.name);
    }
    const std::string given = name;
    if (!o->value) {
      if (eq != std::string::npos) Refuse("option '" + given + "' takes no value", c.name);
      in.options[o->name].push_back("");
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = w.substr(eq + 1);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      Refuse("option '" + given + "' needs a value (" + o->value + ")", c.name);
    }
    in.options[o->name].push_back(value);
  }
  const auto names = OperandNames(c);
  if (static_cast<int>(in.args.size()) < c.minArgs)
    Refuse("missing " + (in.args.size() < names.size() ? names[in.args.size()] : std::string("operand")), c.name);
  if (c.maxArgs >= 0 && static_cast<int>(in.args.size()) > c.maxArgs)
    Refuse("unexpected argument '" + in.args[static_cast<size_t>(c.maxArgs)] + "'", c.name);
  return in;
}

std::vector<std::string> SessionNames(const std::string& repository) {
  std::vector<std::string> names;
  try {
    Invocation in;
    in.global.repository = repository;
    EngineRun engine(in, false, RepositoryAccess::ReadOnly);
    auto rs = engine.Store().Database()->OpenRecordset("SELECT SessionName FROM tblSession ORDER BY SessionName",
                                                       dao::RecordsetType::Snapshot);
    for (; !rs->EOF_(); rs->MoveNext()) names.push_back(rs->Field(0).AsText());
  } catch (...) {
    // No repository, no sessions to offer.
  }
  return names;
}

// Text for roff: backslashes and hyphens escaped, no line starting a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The section of the manual page that help2man takes from an include file:
// every command with its options and examples.
void PrintManSections(std::FILE* out) {
  std::fprintf(out, "[COMMANDS]\n");
  for (const auto& c : CommandTable()) {
    std::fprintf(out, ".SS \"%s\"\n%s.\n", Roff(UsageLine(c)).c_str(), Roff(c.summary).c_str());
    if (*c.details) {
      std::istringstream paragraphs(c.details);
      for (std::string p; std::getline(paragraphs, p);) std::fprintf(out, ".PP\n%s\n", Roff(p).c_str());
    }
    for (const auto& o : c.options)
      std::fprintf(out, ".TP\n.B %s\n%s\n", Roff(OptionTerm(o)).c_str(), Roff(o.help).c_str());
    if (!c.examples.empty()) {
      std::fprintf(out, ".PP\nExamples:\n.nf\n");
      for (const char* e : c.examples) std::fprintf(out, "  %s\n", Roff(e).c_str());
      std::fprintf(out, ".fi\n");
    }
  }
}

}  // namespace

void RefuseUsage(const std::string& text, const Invocation& in) {
  Refuse(text, in.command ? in.command->name : "");
}

std::string CodePageOption(const Invocation& in) {
  if (!in.Has("--code-page")) return {};
  const std::string text = in.Value("--code-page");
  if (text.empty()) RefuseUsage("--code-page needs a value", in);
  try {
    return dao::access::CheckedCodePage(text);
  } catch (const Error& e) {
    RefuseUsage(std::string("--code-page: ") + e.what(), in);
  }
}

int JobsOption(const Invocation& in) {
  if (!in.Has("--jobs")) return 0;
  const std::string text = in.Value("--jobs");
  if (text.size() != 1 || text[0] < '1' || text[0] > '4') RefuseUsage("--jobs: give a number from 1 to 4", in);
  return text[0] - '0';
}

std::string VersionLine() { return std::string("dbshift ") + DBSHIFT_VERSION; }

bool PrintHelp(std::FILE* out, const std::string& topic) {
  if (topic.empty()) {
    PrintProgramHelp(out);
    return true;
  }
  if (topic == "--man") {
    PrintManSections(out);
    return true;
  }
  if (const CommandSpec* c = FindCommand(topic)) {
    PrintCommandHelp(out, *c);
    return true;
  }
  if (IsGroup(topic)) {
    PrintGroupHelp(out, topic);
    return true;
  }
  return false;
}

std::vector<std::string> Completions(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  if (words.empty()) return out;
  const std::string current = words.back();
  const std::vector<std::string> before(words.begin(), words.end() - 1);
  GlobalOptions global;
  std::vector<std::string> plain;  // the words that are not options or their values
  const CommandSpec* command = nullptr;
  const OptionSpec* pending = nullptr;
  for (size_t i = 0; i < before.size(); ++i) {
    const std::string& w = before[i];
    if (pending) {
      if (std::string(pending->name) == "--repository") global.repository = w;
      pending = nullptr;
      continue;
    }
    if (w.rfind("--", 0) == 0) {
      const std::string name = w.substr(0, w.find('='));
      const OptionSpec* o = nullptr;
      for (const auto& g : kGlobalOptions)
        if (name == g.name) o = &g;
      if (!o && command) o = FindOption(*command, name);
      if (name == "--repository" && w.find('=') != std::string::npos) global.repository = w.substr(13);
      if (o && o->value && w.find('=') == std::string::npos) pending = o;
      continue;
    }
    if (w.rfind("-", 0) == 0 && w.size() == 2) continue;
    plain.push_back(w);
    if (!command) {
      size_t used = 0;
      command = Resolve(plain, used);
      if (command) plain.erase(plain.begin(), plain.begin() + static_cast<long>(used));
    }
  }
  if (pending) {
    // A value of a few words ("text|json|tsv"): offer them.
    const std::string value = pending->value;
    if (value.find('|') != std::string::npos) return SplitChoices(value);
    return out;  // a path or a free value: the shell completes files
  }
  if (current.rfind("-", 0) == 0) {
    for (const auto& g : kGlobalOptions) out.push_back(g.name);
    if (command)
      for (const auto& o : command->options) out.push_back(o.name);
    return out;
  }
  if (!command) {
    std::set<std::string> seen;
    for (const auto& c : CommandTable()) {
      const std::string group = GroupOf(c);
      if (plain.empty()) {
        const std::string first = group.empty() ? std::string(c.name) : group;
        if (seen.insert(first).second) out.push_back(first);
      } else if (plain.size() == 1 && group == plain[0]) {
        out.push_back(c.name + group.size() + 1);
      }
    }
    if (plain.empty()) out.push_back("help");
    return out;
  }
  const auto names = OperandNames(*command);
  const std::string operand = plain.size() < names.size() ? names[plain.size()] : std::string();
  if (operand == "SESSION") return SessionNames(global.repository);
  if (operand == "KIND") return {"table", "column", "index", "relationship", "user", "tablespace"};
  if (operand.find('|') != std::string::npos) return SplitChoices(operand);
  return out;
}

int RunProgram(const std::vector<std::string>& words) {
  try {
    GlobalOptions global;
    bool help = false, version = false;
    std::vector<std::string> rest = TakeGlobals(words, global, help, version);
    SetReporting(global);
    if (!rest.empty() && rest[0] == "__complete") {
      for (const auto& c : Completions({rest.begin() + 1, rest.end()})) std::printf("%s\n", c.c_str());
      return kExitOk;
    }
    if (version) {
      std::printf("%s\n", VersionLine().c_str());
      return kExitOk;
    }
    if (!rest.empty() && rest[0] == "help") {
      std::string topic;
      for (size_t i = 1; i < rest.size(); ++i) topic += (i > 1 ? " " : "") + rest[i];
      if (!PrintHelp(stdout, topic)) Refuse("no command '" + topic + "'", "");
      return kExitOk;
    }
    if (rest.empty() || rest[0] == "--") {
      if (help) return PrintHelp(stdout, ""), kExitOk;
      Refuse("no command given", "");
    }
    size_t used = 0;
    const CommandSpec* command = Resolve(rest, used);
    if (!command) {
      if (!IsGroup(rest[0])) {
        std::vector<std::string> firsts{"help"};
        for (const auto& c : CommandTable()) firsts.push_back(GroupOf(c).empty() ? c.name : GroupOf(c));
        Refuse("unknown command '" + rest[0] + "'" + DidYouMean(rest[0], firsts), "");
      }
      if (help) return PrintHelp(stdout, rest[0]), kExitOk;
      if (rest.size() == 1) Refuse("missing subcommand", rest[0]);
      std::vector<std::string> subs;
      for (const auto& c : CommandTable())
        if (GroupOf(c) == rest[0]) subs.push_back(c.name + rest[0].size() + 1);
      Refuse("unknown subcommand '" + rest[1] + "'" + DidYouMean(rest[1], subs), rest[0]);
    }
    if (help) return PrintHelp(stdout, command->name), kExitOk;
    Invocation in = Parse(*command, {rest.begin() + static_cast<long>(used), rest.end()}, global);
    return command->run(in);
  } catch (const UsageError& e) {
    return ReportUsage(e);
  }
}

}  // namespace dbshift::cli

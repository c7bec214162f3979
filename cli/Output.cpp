#include "cli/Output.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "diagnostics/ErrorRoutines.h"
#include "platform/nls/Nls.h"

namespace dbshift::cli {

namespace {

GlobalOptions g_reporting;
ServerTarget g_target = ServerTarget::Xandor;

// What to do next, by message; "SESSION" stands for the session's name and
// "CONTEXT" for the context of the failure.
struct HintRow {
  int message;
  const char* hint;
};

const HintRow kHints[] = {
    {534, "Another dbshift is using the repository; wait for it to finish."},
    {538, "Wait for that run to finish; reading commands (session list, session show) work meanwhile."},
    {541, "Choose another path, or use the repository that is there."},
    {542, "Create it with 'dbshift repository create CONTEXT', or run a command that adds to it."},
    {549, "Add an Access database first: dbshift session add-database SESSION FILE"},
    {552, "Check the permissions of the file and its folder."},
    {556, "The file is not a dbshift repository; name another file, or create one with 'dbshift repository create'."},
    {558, "The repository was made by another version of dbshift; create a new one."},
    {559, "Give the database password with --access-password-file FILE; for a file secured by a workgroup, "
          "its user with --access-user as well."},
    {586, "The database is already in the session; see 'dbshift session show SESSION'."},
    {587, "Check the path and that the file exists."},
    {589, "Choose another name, or delete that session first with 'dbshift session delete'."},
    {599, "Choose a shorter name."},
    {600, "Server names take letters, digits and the characters _ $ #."},
    {601, "Give a name."},
    {602, "Choose a name that is not a reserved word of the server."},
    {603, "Server names begin with a letter."},
    {604, "Choose a name no other object of its kind has; see 'dbshift session show SESSION'."},
    {819, "Scan it first: dbshift scan SESSION"},
    {822, "There is nothing to clear."},
    {824, "Clear the scan first: dbshift session clear SESSION"},
    {826, "See the session's databases with 'dbshift session show SESSION'."},
    {827, "See the sessions with 'dbshift session list'."},
    {844, "Give the database password with --access-password-file FILE."},
    {847, "Close other programs that have the database open, and check that it can be written."},
};

const std::pair<int, const char*> kCommandLineWords[] = {
    {589, "A session of this name is already in the repository (names compare without regard to letter case)."},
};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  return with.empty() ? text : ReplaceAll(text, what, with);
}

}  // namespace

// The engine's message boxes (warnings the scan shows and goes on) as lines
// on stderr in the program's format; --quiet keeps all but critical ones back.
class CliMessageUi : public MessageUi {
 public:
  int Show(Icon icon, const std::string&, const std::string& prompt) override {
    if (icon != Icon::Critical && g_reporting.quiet) return 1;
    std::string text = ServerWording(g_target, ReplaceAll(ReplaceAll(ReplaceAll(prompt, "\r\n\r\n", " "), "\r\n", " "), "\n", " "));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::fprintf(stderr, "dbshift: %s%s\n", icon == Icon::Warning ? "warning: " : "", text.c_str());
    return 1;
  }
};

void SetReporting(const GlobalOptions& options) {
  static CliMessageUi ui;
  g_reporting = options;
  SetMessageUi(&ui);
}
const GlobalOptions& Reporting() { return g_reporting; }

void SetReportingTarget(ServerTarget target) { g_target = target; }

std::string TargetWords(const std::string& text, const std::vector<std::string>& kept) {
  if (g_target == ServerTarget::Xandor) return text;
  // The first of the user's names at or after `from`: where, and which.
  auto next = [&](size_t from) {
    std::pair<size_t, size_t> best{std::string::npos, 0};
    for (const auto& k : kept)
      if (const size_t at = k.empty() ? std::string::npos : text.find(k, from); at < best.first) best = {at, k.size()};
    return best;
  };
  std::string out;
  size_t from = 0;
  for (auto [at, size] = next(0); at != std::string::npos; at = next(from).first, size = next(from).second) {
    out += ServerWording(g_target, text.substr(from, at - from)) + text.substr(at, size);
    from = at + size;
  }
  return out + ServerWording(g_target, text.substr(from));
}
ServerTarget ReportingTarget() { return g_target; }

ErrorInfo CaptureForContext() { return CaptureError(); }

std::string SessionContext(const std::string& name) { return "session " + name; }

std::string MessageText(const ErrorInfo& e) {
  std::string text = e.Description;
  // The classification appends the original number after two line breaks.
  const size_t cut = text.find("\r\n\r\n");
  if (cut != std::string::npos && MessageOf(e.Number) != 0) text.resize(cut);
  text = ReplaceAll(text, "\r\n", " ");
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The wizard's numbered words where the command line has plainer ones;
  // a text the engine made its own (naming more) is kept.
  const int message = MessageOf(e.Number);
  for (const auto& [number, words] : kCommandLineWords)
    if (message == number && text == NlsLoadString(number)) return words;
  // A wrong Access password: the reader's own words add nothing.
  if (message == 844 && text.rfind(NlsLoadString(844), 0) == 0)
    return "The Access password given does not open this database.";
  return text;
}

namespace {

// The file a context names: "session s: /a/b.mdb" names /a/b.mdb.
std::string FileOf(const std::string& context) {
  const size_t at = context.rfind(": ");
  return at == std::string::npos ? context : context.substr(at + 2);
}

}  // namespace

std::string HintFor(int message, const std::string& context, const std::string& session,
                    const std::string& text) {
  if (message == 545) {
    // An invalid name is most often a folder that does not exist.
    const std::filesystem::path folder = std::filesystem::path(FileOf(context)).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
      return "The folder " + folder.string() + " does not exist; create it first.";
    return "Check the path.";
  }
  if (message == 553 && text.rfind("The file is not a dbshift repository", 0) == 0)
    return "Name the repository with --repository FILE, or create a new one with 'dbshift repository create FILE'.";
  if (message == 542 && text.rfind("The DSDB setting", 0) == 0)
    return "Correct DSDB in the settings file, or name the repository with --repository FILE.";
  if (message == 828 && context.rfind("session ", 0) == 0 && context.find(": ") == std::string::npos &&
      text == NlsLoadString(828))
    return "Session names are 1 to 255 characters long.";
  if (message == 553 && context.find(": ") == std::string::npos && !context.empty()) {
    // A repository is opened for writing, its journal beside it.
    const std::string folder = std::filesystem::path(context).parent_path().string();
    if (::access(context.c_str(), F_OK) == 0 &&
        (::access(context.c_str(), W_OK) != 0 || ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0))
      return "dbshift writes to its repository: make " + context + " and its folder writable for you, or name "
             "another repository.";
  }
  // The data store's own words for an empty repository file.
  if (message == 553 && !context.empty() && text.rfind("The file " + context + " is empty", 0) == 0)
    return "Remove the empty file (rm " + context + "), or give another repository with --repository FILE.";
  // Access's own encryption is not a matter of the password: the message
  // already says what to do.
  if (message == 559 && text.find("whatever the password") != std::string::npos) return {};
  if (message == 553 || message == 562) {
    std::error_code ec;
    const std::string file = FileOf(context);
    if (!file.empty() && std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0 && !ec)
      return file + " is empty (0 bytes), so it holds no Access database; check that it is the right file.";
    // A session's context names no file: the message names the table.
    if (file.rfind("session ", 0) == 0) return "Check that the session's Access files are the right ones and not damaged.";
    return "Check that " + file + " is the right file and that it is not damaged.";
  }
  for (const auto& row : kHints) {
    if (row.message != message) continue;
    std::string hint = Replace(row.hint, "CONTEXT", context);
    return Replace(hint, "SESSION", session.empty() ? std::string("SESSION") : session);
  }
  return {};
}

int ReportCurrentFailure(const std::string& fallbackContext, const std::string& session) {
  std::string context = fallbackContext;
  ErrorInfo e;
  try {
    throw;
  } catch (const Failure& f) {
    context = f.context();
    e = f.info();
  } catch (...) {
    e = CaptureError();
  }
  const int message = MessageOf(e.Number);
  // A context longer than a line is cut; the rest adds nothing.
  std::string shown = context;
  if (shown.size() > 72) shown = shown.substr(0, 69) + "...";
  const std::string text = MessageText(e);
  std::string line = "dbshift: " + (shown.empty() ? std::string() : shown + ": ") + TargetWords(text, {shown, session});
  if (g_reporting.verbose) {
    line += " [";
    line += message ? "message " + std::to_string(message) : "error " + std::to_string(e.Number);
    const size_t cut = e.Description.find("\r\n\r\n");
    if (message && cut != std::string::npos) line += ", from " + e.Description.substr(cut + 4);
    if (!e.Source.empty()) line += ", at " + e.Source;
    line += "]";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  const std::string hint = HintFor(message, context, session, text);
  if (!hint.empty()) std::fprintf(stderr, "  hint: %s\n", hint.c_str());
  return message == 818 ? kExitInterrupted : kExitError;
}

void Note(const std::string& text) {
  if (!g_reporting.quiet) std::fprintf(stderr, "dbshift: %s\n", text.c_str());
}

}  // namespace dbshift::cli

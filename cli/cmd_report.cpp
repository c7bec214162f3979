// dbshift report KIND SESSION: the wizard's reports on the command line,
// rendered offscreen; and the summary report that `migrate --report` writes.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/Output.h"
#include "cli/Usage.h"
#include "engine/DS.h"
#include "reports/Render.h"
#include "reports/ReportData.h"
#include "reports/Reports.h"

namespace dbshift::cli {

namespace {

reports::Report Produce(const reports::ReportEntry& entry, dao::Database& repo, int32_t idSession) {
  return reports::ProduceReport(reports::LoadReportDefinition(reports::DefinitionPath(entry)), entry.selection,
                                repo, idSession);
}

// The report layer's numbered texts are the wizard's; here the file is
// named and the way out is the command line's.
int ReportFailed(const reports::ReportError& e, const std::string& path, bool takesForce) {
  const std::string where = path.empty() ? std::string("report") : "report: " + path;
  if (e.number() == reports::kReportFileExists) {
    std::fprintf(stderr, "dbshift: %s: the file exists and is kept; no report was written\n", where.c_str());
    std::fprintf(stderr, "  hint: name another file, or remove this one%s\n",
                 takesForce ? " (or give --force to replace it)" : "");
  } else if (e.number() == reports::kReportInvalidName) {
    std::fprintf(stderr, "dbshift: %s: the name does not end in .pdf, .html or .txt, so the report's form is "
                 "not known\n", where.c_str());
    std::fprintf(stderr, "  hint: name a file ending in .pdf, .html or .txt%s\n", takesForce ? ", or give --format" : "");
  } else if (e.number() == reports::kReportCannotCreate && !path.empty()) {
    std::fprintf(stderr, "dbshift: %s: the file cannot be created; no report was written\n", where.c_str());
    std::fprintf(stderr, "  hint: check that its folder exists and can be written\n");
  } else {
    std::fprintf(stderr, "dbshift: report: %s\n", e.info().Description.c_str());
  }
  return kExitError;
}

// Writes `report` to the new file `path` in `format`; pages need the
// offscreen GUI.
int WriteReportFile(const reports::Report& report, const std::string& path, reports::OutputFormat format) {
  try {
    std::optional<reports::OffscreenGui> gui;
    if (format == reports::OutputFormat::Pdf) gui.emplace();
    reports::WriteReport(report, path, format, false);
    return kExitOk;
  } catch (const reports::ReportError& e) {
    return ReportFailed(e, path, false);
  } catch (...) {
    return ReportCurrentFailure("report " + path);
  }
}

}  // namespace

int RunReport(const Invocation& in) {
  const reports::ReportEntry* entry = reports::FindReport(in.args[0]);
  if (!entry)
    RefuseUsage("'" + in.args[0] + "' is not log, scripts, tables, relations, queries, summary or overview" +
                    DidYouMean(in.args[0], {"log", "scripts", "tables", "relations", "queries", "summary", "overview"}),
                in);
  const std::string& name = in.args[1];
  const std::string output = in.Value("--output");
  if (in.Has("--output") && output.empty()) RefuseUsage("--output needs a file name", in);
  if (in.Has("--force") && output.empty()) RefuseUsage("--force needs --output", in);
  reports::OutputFormat format = reports::OutputFormat::Text;
  if (in.Has("--format")) {
    const std::string word = in.Value("--format");
    if (word != "pdf" && word != "html" && word != "text") RefuseUsage("--format takes pdf, html or text", in);
    reports::ParseFormat(word, format);
  }
  try {
    if (!output.empty() && !in.Has("--format")) format = reports::FormatOfFile(output);
  } catch (const reports::ReportError& e) {
    return ReportFailed(e, output, true);
  }
  if (output.empty() && format == reports::OutputFormat::Pdf && isatty(STDOUT_FILENO))
    RefuseUsage("a PDF is not for the terminal: give --output FILE or redirect standard output", in);
  try {
    EngineRun engine(in, false, RepositoryAccess::ReadOnly);
    auto s = engine.OpenSession(name);
    const reports::Report report =
        Within(SessionContext(name), [&] { return Produce(*entry, *engine.Store().Database(), s->SessionID()); });
    // Only pages need Qt GUI.
    std::optional<reports::OffscreenGui> gui;
    if (format == reports::OutputFormat::Pdf) gui.emplace();
    if (output.empty()) {
      std::string bytes = format == reports::OutputFormat::Pdf    ? reports::RenderPdf(report)
                          : format == reports::OutputFormat::Html ? reports::RenderHtml(report)
                                                                  : reports::RenderText(report);
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
      std::fflush(stdout);
      return kExitOk;
    }
    reports::WriteReport(report, output, format, in.Has("--force"));
    Note("the " + std::string(reports::FormatWord(format)) + " report is in " + output);
    return kExitOk;
  } catch (const reports::ReportError& e) {
    return ReportFailed(e, output, true);
  } catch (...) {
    return ReportCurrentFailure(SessionContext(name), name);
  }
}

int CheckReportFile(const std::string& path) {
  try {
    reports::FormatOfFile(path);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
      reports::RaiseReportError(reports::kReportFileExists, path);
    return kExitOk;
  } catch (const reports::ReportError& e) {
    return ReportFailed(e, path, false);
  }
}

int WriteSummaryReport(dao::Database& repo, int32_t idSession, const std::string& path) {
  try {
    const reports::ReportEntry& entry = reports::EntryOf(reports::ReportKind::Summary);
    const reports::OutputFormat format = reports::FormatOfFile(path);
    const reports::Report report = Produce(entry, repo, idSession);
    return WriteReportFile(report, path, format);
  } catch (const reports::ReportError& e) {
    return ReportFailed(e, path, false);
  } catch (...) {
    return ReportCurrentFailure("report " + path);
  }
}

int WriteReportFile(const reports::Report& report, const std::string& path) {
  try {
    return WriteReportFile(report, path, reports::FormatOfFile(path));
  } catch (const reports::ReportError& e) {
    return ReportFailed(e, path, false);
  }
}

}  // namespace dbshift::cli

#include "reports/Reports.h"

#include <strings.h>

#include <filesystem>

#include "platform/nls/Nls.h"

namespace dbshift::reports {

namespace fs = std::filesystem;

const std::vector<ReportEntry>& ReportCatalogue() {
  static const std::vector<ReportEntry> catalogue = {
      {ReportKind::Log, "log", 751, "error.rpt", "{tblErrorLog1.idSession} = ", "error.rep", 745},
      {ReportKind::Scripts, "scripts", 753, "script.rpt", "{tblCommand.idSession} = ", "script.rep", 747},
      {ReportKind::Tables, "tables", 754, "Table.rpt", "{tblColumn1.idSession} = ", "table.rep", 748},
      {ReportKind::Relations, "relations", 752, "Relation.rpt", "{tblRelation.idSession} = ", "Relation.rep", 746},
      {ReportKind::Queries, "queries", 0, "queries.rpt", "{tblCommand.idSession} = ", "queries.rep", 0},
      {ReportKind::Summary, "summary", 0, "verify.rpt", "{tblCommand.idSession} = ", "", 0},
      {ReportKind::Overview, "overview", 0, "overview.rpt", "{tblCommand.idSession} = ", "", 0},
  };
  return catalogue;
}

const ReportEntry* FindReport(std::string_view word) {
  for (const auto& e : ReportCatalogue())
    if (word == e.word) return &e;
  return nullptr;
}

const ReportEntry& EntryOf(ReportKind kind) {
  for (const auto& e : ReportCatalogue())
    if (e.kind == kind) return e;
  return ReportCatalogue().front();
}

std::string ReportFolder() {
  std::error_code ec;
  const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return ".";
  const fs::path share = bin / ".." / "share" / "dbshift";
  if (fs::is_directory(share, ec)) return fs::weakly_canonical(share, ec).string();
  return bin.string();
}

std::string DefinitionPath(const ReportEntry& entry, const std::string& folder) {
  return folder + "/" + entry.file;
}

void RaiseReportError(int32_t number, const std::string& file, const std::string& detail) {
  // The words are the reports dialog's: the message, then the file between
  // apostrophes.
  std::string text;
  switch (number) {
    case kReportFileExists: text = NlsLoadString(804) + "'" + file + "'"; break;
    case kReportCannotCreate: text = NlsLoadString(803) + "'" + file + "'"; break;
    case kReportNoPrinter: text = NlsLoadString(848); break;
    case kReportInvalidName: text = NlsLoadString(805); break;
    case kReportFileNotFound: text = NlsLoadString(806) + "'" + file + "'"; break;
    case kReportOutOfMemory: text = NlsLoadString(573); break;
    default: text = file; break;
  }
  if (!detail.empty()) text += number == kReportBadDefinition ? ": " + detail : " (" + detail + ")";
  throw ReportError(number, file, text);
}

OutputFormat FormatOfFile(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const std::string ext = fs::path(path).extension().string();
  OutputFormat format;
  if (name.empty() || name == ext || ext.size() < 2 || !ParseFormat(ext.substr(1), format))
    RaiseReportError(kReportInvalidName, path);
  return format;
}

bool ParseFormat(std::string_view word, OutputFormat& format) {
  const std::string w(word);
  struct Name {
    const char* word;
    OutputFormat format;
  };
  static const Name kNames[] = {{"pdf", OutputFormat::Pdf},   {"html", OutputFormat::Html},
                                {"htm", OutputFormat::Html},  {"text", OutputFormat::Text},
                                {"txt", OutputFormat::Text},  {"rep", OutputFormat::Text}};
  for (const auto& n : kNames)
    if (strcasecmp(w.c_str(), n.word) == 0) {
      format = n.format;
      return true;
    }
  return false;
}

const char* FormatWord(OutputFormat format) {
  switch (format) {
    case OutputFormat::Text: return "text";
    case OutputFormat::Html: return "html";
    case OutputFormat::Pdf: return "pdf";
  }
  return "text";
}

}  // namespace dbshift::reports

// The reports of a session, where their definitions live, and the report
// engine's errors. The Migration Log, SQL Scripts, Tables and Relations
// reports and the Saved Queries report are the reports dialog's; the Summary
// is the final page's (and `dbshift migrate --report`); the Overview is the
// one page for people who will read no other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/Error.h"

namespace dbshift::reports {

enum class ReportKind { Log, Scripts, Tables, Relations, Queries, Summary, Overview };

struct ReportEntry {
  ReportKind kind;
  const char* word;         // the command line's name: "log"
  int titleMessage;         // its name in the message table
  const char* file;         // definition file in the resource folder
  const char* selection;    // the record selection formula, the session id follows
  const char* printFile;    // default print file in the data folder; "" for none
  int descriptionMessage;   // what the dialog says of it; 0 for none
};

// In the reports dialog's order (its option numbers), then the Summary and
// the one-page Overview.
const std::vector<ReportEntry>& ReportCatalogue();
const ReportEntry* FindReport(std::string_view word);
const ReportEntry& EntryOf(ReportKind kind);

// The folder of the report definitions: share/dbshift beside the program
// as installed or built, else the program's own folder.
std::string ReportFolder();
std::string DefinitionPath(const ReportEntry& entry, const std::string& folder = ReportFolder());

// The report engine's error numbers.
inline constexpr int32_t kReportOutOfMemory = 20000;
inline constexpr int32_t kReportFileNotFound = 20504;  // the definition file
inline constexpr int32_t kReportInvalidName = 20507;
inline constexpr int32_t kReportFileExists = 20514;
inline constexpr int32_t kReportNoPrinter = 20526;
inline constexpr int32_t kReportCannotCreate = 20530;
inline constexpr int32_t kReportBadDefinition = 20599;  // a definition that cannot be read

// A report engine error: the number, the file concerned (the output or the
// definition) and the words the reports dialog shows for it.
class ReportError : public Error {
 public:
  ReportError(int32_t number, std::string file, std::string text)
      : Error(number, "dbshift reports", std::move(text)), file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

[[noreturn]] void RaiseReportError(int32_t number, const std::string& file, const std::string& detail = {});

enum class OutputFormat { Text, Html, Pdf };

// The format a file name asks for by its extension: .pdf, .html or .htm,
// .txt or .rep (the reports dialog's default names); none raises
// kReportInvalidName.
OutputFormat FormatOfFile(const std::string& path);
bool ParseFormat(std::string_view word, OutputFormat& format);  // "pdf", "html", "text"
const char* FormatWord(OutputFormat format);

}  // namespace dbshift::reports

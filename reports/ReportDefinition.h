// A report definition: the small declarative file (.rpt) that says what one
// report shows: its title and its sections. Each section reads its rows either with a query
// over the repository or from the migration summary, and lays them out as
// columns, optionally grouped and with a full-width detail under each row.
//
// File form, one setting per line ("key value"); a line that starts with a
// blank continues the value above it; "#" starts a comment line:
//
//   title      Migration Log
//   page       landscape            (wide reports; portrait without it)
//   fit        one page             (pages shrink the report to one, down to 60%)
//   section    Entries
//   query      SELECT ... FROM [tblErrorLog] AS [tblErrorLog1] WHERE {selection}
//   group      SubSystem            (or "TableTitle | Verification": a line under each group's name)
//   column     Message | Message | 70
//   column     Rows | Rows | 10 | right
//   column     Moved | Moved | 20 | bar Scanned
//   detail     Statement | Command
//   reply      Refusal               (the server's words under the detail)
//   empty      Nothing was logged.
//   note       Each query's SQL is in the Saved Queries report.
//   verdict    IdTable              (rows get the field Verification: the
//                                    verification verdict of the table whose
//                                    idTable the named field holds)
//
// A column is "heading | field | width in percent [| right | bar FIELD |
// code]". Every query must hold {selection}, where the condition of the
// record selection formula goes (see Reports.h), so no report reads
// another session's rows. Every field a section names must be one its
// rows have: a source's are known when the definition is read, a query's
// when it runs; either way a field it lacks is refused, not shown blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbshift::reports {

struct ColumnDef {
  std::string heading;
  std::string field;
  int width = 0;  // percent of the table's width
  bool right = false;
  bool code = false;   // statement text: monospaced, line breaks kept
  std::string barOf;   // a bar of `field` against this field's value
};

struct SectionDef {
  std::string heading;
  std::string query;   // over the repository, with {selection}
  std::string source;  // or a part of the migration summary: "summary.commands", ...
  std::string group;   // rows are grouped by this field, groups in order of first row
  std::string groupNote;  // a field whose text stands under each group's name; empty for none
  // A field holding each row's idTable: the rows get the field
  // "Verification", what the last verification found for that table. Read
  // here rather than joined in the query, which would fail on a repository
  // made before verdicts were kept.
  std::string verdictOf;
  std::vector<ColumnDef> columns;
  std::string detailHeading, detailField;  // full-width text under a row, when not empty
  bool detailCode = false;
  // A field holding the log entry of a refused statement: the server's
  // words close the detail.
  std::string replyField;
  std::string empty;  // said when the section has no rows
  std::string note;   // a paragraph under the section's rows; empty for none
};

struct ReportDefinition {
  std::string title;
  bool landscape = false;
  bool onePage = false;
  std::vector<SectionDef> sections;
};

// The summary parts a section can name as its source.
const std::vector<std::string>& SummarySources();
// The fields of the rows of a source; empty for no source.
const std::vector<std::string>& SourceFields(const std::string& source);
// The fields section `def` names: its columns', bars', group's, detail's, reply's.
std::vector<std::string> NamedFields(const SectionDef& def);

// Reads a definition; `name` is the file's path, for messages. A definition
// it cannot read raises kReportBadDefinition saying which line and why.
ReportDefinition ParseReportDefinition(std::string_view text, const std::string& name);

// Loads the file; a file that is not there raises kReportFileNotFound.
ReportDefinition LoadReportDefinition(const std::string& path);

// The selection formula as a condition of the repository's SQL:
// "{tblCommand.idSession} = " and 7 give "[tblCommand].[idSession] = 7".
std::string SelectionCondition(const std::string& formula, int32_t idSession);

}  // namespace dbshift::reports

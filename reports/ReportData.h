// What a report shows, read from the repository: the rows of each section
// of its definition for one session, laid out as the definition says, with
// the facts that head every report (session, target, databases, build).
// Renderers (Render.h) turn it into text, HTML or pages; this only reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dao/Database.h"
#include "reports/ReportDefinition.h"

namespace dbshift::reports {

struct Cell {
  std::string text;
  double fraction = -1;  // a bar's share, 0 to 1; negative when the cell is no bar
  bool share = false;    // a part of a whole, drawn in one colour; otherwise a bar short of 1 is a shortfall
};

struct Row {
  std::vector<Cell> cells;  // one per column
  std::string detail;       // full-width text under the row; empty for none
};

struct Group {
  std::string name;  // empty when the section is not grouped
  std::vector<Row> rows;
  std::string note{};  // a line under the name; empty for none
};

struct Section {
  std::string heading;
  std::vector<ColumnDef> columns;
  std::string detailHeading;
  bool detailCode = false;
  std::string empty;
  std::string note;  // under the rows (or the empty text)
  std::vector<Group> groups;
  size_t RowCount() const;
};

struct Report {
  std::string title;
  bool landscape = false;
  bool onePage = false;  // pages shrink it to fit one
  std::string session;
  int32_t sessionId = 0;
  std::string produced;  // date and time the report was made, for people
  std::vector<std::pair<std::string, std::string>> facts;  // "Target server", "PostgreSQL"
  std::vector<Section> sections;
};

// Reads the report `def` for session `idSession`; `selection` is the record
// selection formula ("{tblCommand.idSession} = "). A session that does not
// exist raises 827; a query the repository refuses raises
// kReportBadDefinition naming the section.
Report ProduceReport(const ReportDefinition& def, const std::string& selection, dao::Database& repo,
                     int32_t idSession, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The date and time `now` as reports show it to people.
std::string Produced(std::chrono::system_clock::time_point now);

// A schema user's password in statement text, as " IDENTIFIED BY ********".
std::string HideSecrets(std::string text);

}  // namespace dbshift::reports

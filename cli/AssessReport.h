// An assessment as a report: its findings per file, grouped by kind, and
// what each file holds, for the report renderers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "engine/Assess.h"
#include "engine/Estate.h"
#include "reports/ReportData.h"

namespace dbshift::cli {

// Every kind in the order lists of findings show them.
const std::vector<FindingKind>& FindingKindsInOrder();
// A kind's heading for people: "Tables without a primary key".
const char* FindingHeading(FindingKind kind);

// A file that could not be assessed, and why.
struct UnassessedFile {
  std::string path;
  std::string reason;
};

// "Migration assessment" of `files` for `target`: one section per file
// with its findings grouped by kind, then a summary of every file.
reports::Report AssessmentReport(ServerTarget target, const std::vector<FileAssessment>& files,
                        const std::vector<UnassessedFile>& unassessed,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "Estate assessment": the totals and a chart of the effort first, then the
// families of copies, the files that cannot be read and one line a file.
reports::Report EstateReport(ServerTarget target, const std::vector<estate::InventoryRow>& rows,
                             const std::vector<estate::Refused>& refused,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace dbshift::cli

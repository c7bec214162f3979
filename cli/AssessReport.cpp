/*
 * Builds the two reports of an assessment as data: facts, then sections holding groups of rows,
 * with no layout done here. AssessmentReport goes finding by finding for the files named, and
 * EstateReport works from inventory rows, one per file, plus the files that were refused. Both
 * only read what they are given, the time included, and append sections in the order a reader is
 * to meet them. The detailed report leans on a shared order of finding kinds and a heading for
 * each, so a new kind has to be entered in both.
 */
#include "cli/AssessReport.h"

#include <filesystem>
#include <map>

namespace dbshift::cli {

using namespace reports;

namespace {

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The table, column or query a finding is about; another file's name when
// it comes from an attached database.
std::string ObjectOf(const Finding& f, const std::string& assessed) {
  // A query wins over a table, and with neither the finding is about the file itself. In a front
  // end /s/fe.mdb, a finding on column City of table Customers in /s/be.mdb becomes
  // "Customers.City (be.mdb)"; in /s/fe.mdb itself it is just "Customers.City".
  std::string where = !f.query.empty() ? "query " + f.query : f.table.empty() ? FileName(f.database) : f.table;
  if (!f.column.empty()) where += "." + f.column;
  if (!f.database.empty() && f.database != assessed) where += " (" + FileName(f.database) + ")";
  return where;
}

// The widths given in each section here add up to 100, so widening one column means narrowing
// another.
ColumnDef Column(std::string heading, int width, bool right = false) {
  ColumnDef c;
  c.heading = std::move(heading);
  c.width = width;
  c.right = right;
  return c;
}

// A row without detail text: the second part of Row, which carries the "What to do" or "Why" text
// elsewhere, stays empty.
Row TwoCells(std::string what, std::string value) { return Row{{Cell{std::move(what)}, Cell{std::move(value)}}, {}}; }

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a heading.
const char* ReadinessHeading(rewriter::ReadinessKind kind) {
  using rewriter::ReadinessKind;
  switch (kind) {
    case ReadinessKind::ReadOnlyLink: return "Tables Access opens read-only once linked";
    case ReadinessKind::FloatingKey: return "Keys over floating-point columns";
    case ReadinessKind::KeyMayBeEmpty: return "Keys over columns that may be empty";
    case ReadinessKind::NumberAsText: return "Numbers Access reads as text";
    case ReadinessKind::WriteConflicts: return "Tables that give write conflicts";
    case ReadinessKind::RunsOnClient: return "Queries and record sources Access works out itself";
  }
  return "";
}

// What Access will do differently on the links, when relinked.
Section ReadinessSection(const FileAssessment& a) {
  using rewriter::ReadinessKind;
  Section sec;
  sec.heading = "Readiness for relinking: " + a.path;
  sec.columns = {Column("Object", 40), Column("What Access does", 60)};
  sec.detailHeading = "What to do";
  // The empty text keeps two cases apart: the readiness was looked at and nothing was found, or it
  // could not be judged, and then the reason is given.
  sec.empty = a.readinessNot.empty() ? "Nothing to report." : "Cannot be told: " + a.readinessNot;
  for (ReadinessKind kind : {ReadinessKind::ReadOnlyLink, ReadinessKind::FloatingKey, ReadinessKind::KeyMayBeEmpty,
                             ReadinessKind::NumberAsText, ReadinessKind::WriteConflicts, ReadinessKind::RunsOnClient}) {
    // One pass over the findings for each kind gathers them under one heading while keeping their
    // own order within it. A kind absent from the list above would vanish from the report without
    // an error.
    Group g;
    for (const auto& f : a.readiness) {
      if (f.kind != kind) continue;
      // A form is named first, then a query, then the table. The column is added only when no
      // query is involved, so a finding with a query and a column shows the query alone.
      std::string where = !f.form.empty() ? f.form : !f.query.empty() ? "query " + f.query : f.table;
      if (!f.column.empty() && f.query.empty()) where += "." + f.column;
      if (f.database != a.path) where += " (" + FileName(f.database) + ")";
      g.rows.push_back(Row{{Cell{where}, Cell{f.happens}}, f.todo});
    }
    // Kinds without rows get no group, so a file with no readiness findings yields a section with
    // no groups, beside its empty text.
    if (g.rows.empty()) continue;
    g.name = std::string(ReadinessHeading(kind)) + " (" + std::to_string(g.rows.size()) + ")";
    sec.groups.push_back(std::move(g));
  }
  return sec;
}

}  // namespace

// The one order in which both the findings sections and the summary counts run. A kind left out
// here gets no group and no count line, though its findings still go into the "Changes" or "Needs
// a hand" totals.
const std::vector<FindingKind>& FindingKindsInOrder() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<FindingKind> kinds = {
      FindingKind::NoTables,         FindingKind::BackEndMissing, FindingKind::LinkLeftOut,
      FindingKind::UnmappedType,     FindingKind::ColumnLeftOut,  FindingKind::ComplexColumn,
      FindingKind::NoPrimaryKey,
      FindingKind::QueryLeftOut,     FindingKind::CalculatedLeftOut, FindingKind::CalculatedColumn,
      FindingKind::NameChanged,      FindingKind::ExpressionNotConverted,
      FindingKind::GenerationProblem, FindingKind::DefinitionNote, FindingKind::ForeignKeyCase,
      FindingKind::TextCaseTwins,    FindingKind::OrphanRows,       FindingKind::RequiredRefused, FindingKind::RequiredKept,   FindingKind::RuleBroken,
      FindingKind::UnstorableText,   FindingKind::DateOutOfRange, FindingKind::NumberOutOfRange,
      FindingKind::NumberRounded,    FindingKind::TimeCut,        FindingKind::UnreadableTable,
  };
  return kinds;
}

const char* FindingHeading(FindingKind kind) {
  switch (kind) {
    case FindingKind::NoPrimaryKey: return "Tables without a primary key";
    case FindingKind::UnmappedType: return "Columns whose type has no server type";
    case FindingKind::ComplexColumn: return "Columns carried in tables of their own";
    case FindingKind::ColumnLeftOut: return "Columns left out";
    case FindingKind::NameChanged: return "Names the server sees differently";
    case FindingKind::ExpressionNotConverted: return "Defaults and validation rules left out";
    case FindingKind::GenerationProblem: return "Other problems of the generation";
    case FindingKind::DefinitionNote: return "Definitions carried otherwise or left out";
    case FindingKind::NoTables: return "Files with nothing to move";
    case FindingKind::QueryLeftOut: return "Saved queries left out";
    case FindingKind::LinkLeftOut: return "Linked tables whose source is not Access, left out";
    case FindingKind::BackEndMissing: return "Linked tables whose Access back end cannot be used";
    case FindingKind::CalculatedColumn: return "Calculated columns";
    case FindingKind::CalculatedLeftOut: return "Calculated columns left out";
    case FindingKind::ForeignKeyCase: return "Foreign keys matching only without regard to case";
    case FindingKind::TextCaseTwins: return "Text equal but for letter case";
    case FindingKind::OrphanRows: return "Rows whose related row is missing";
    case FindingKind::RequiredRefused: return "Rows refused for a value their column requires";
    case FindingKind::RequiredKept: return "Rows kept without a value their column requires";
    case FindingKind::RuleBroken: return "Rows that break a validation rule";
    case FindingKind::UnstorableText: return "Text the server cannot store";
    case FindingKind::DateOutOfRange: return "Dates outside the server's range";
    case FindingKind::NumberOutOfRange: return "Numbers outside their server type";
    case FindingKind::NumberRounded: return "Numbers rounded by their server type";
    case FindingKind::TimeCut: return "Times cut by their server type";
    case FindingKind::UnreadableTable: return "Rows that cannot be read";
  }
  return "";
}

// Each assessed file gets a findings section followed by its readiness section; one summary over
// all files closes the report. Files that could not be assessed appear only in the facts and in
// that summary.
Report AssessmentReport(ServerTarget target, const std::vector<FileAssessment>& files,
                        const std::vector<UnassessedFile>& unassessed, std::chrono::system_clock::time_point now) {
  Report r;
  r.title = "Migration assessment";
  r.produced = Produced(now);
  std::string names;
  for (const auto& f : files) names += (names.empty() ? "" : ", ") + f.path;
  for (const auto& f : unassessed) names += (names.empty() ? "" : ", ") + f.path;
  r.facts.push_back({"Target server", std::string(ServerTargetTitle(target))});
  r.facts.push_back({"Access databases", names.empty() ? "none" : names});

  for (const auto& a : files) {
    Section sec;
    sec.heading = "Findings: " + a.path;
    sec.columns = {Column("Object", 33), Column("Key", 17), Column("What happens", 50)};
    sec.detailHeading = "What to do";
    sec.empty = "Nothing to report: every table is carried as it is.";
    for (FindingKind kind : FindingKindsInOrder()) {
      Group g;
      for (const auto& f : a.findings) {
        if (f.kind != kind) continue;
        g.rows.push_back(Row{{Cell{ObjectOf(f, a.path)}, Cell{f.key}, Cell{f.happens}}, f.todo});
      }
      if (g.rows.empty()) continue;
      // The heading carries the number of rows, as in "Tables without a primary key (3)". It is
      // the same number the summary gives for that kind, since both count the same findings.
      g.name = std::string(FindingHeading(kind)) + " (" + std::to_string(g.rows.size()) + ")";
      sec.groups.push_back(std::move(g));
    }
    r.sections.push_back(std::move(sec));
    r.sections.push_back(ReadinessSection(a));
  }

  Section sum;
  sum.heading = "Summary";
  sum.columns = {Column("What", 70), Column("Count", 30, true)};
  for (const auto& a : files) {
    Group g;
    g.name = a.path;
    // Every finding falls on one side: it needs a hand or it is a mere change. With 7 findings of
    // which 2 need a hand, the summary says 5 changes. The subtraction is unsigned but cannot
    // wrap, as each finding adds at most one to needsAHand.
    int needsAHand = 0;
    std::map<FindingKind, int> counts;
    for (const auto& f : a.findings) {
      ++counts[f.kind];
      needsAHand += NeedsAHand(f.kind) ? 1 : 0;
    }
    g.rows.push_back(TwoCells("Tables", std::to_string(a.tables)));
    g.rows.push_back(TwoCells("Rows", std::to_string(a.rows)));
    g.rows.push_back(TwoCells("Relationships", std::to_string(a.relationships)));
    g.rows.push_back(TwoCells("Queries", std::to_string(a.queries)));
    g.rows.push_back(TwoCells("Tables carried as they are", std::to_string(a.tablesAsTheyAre)));
    g.rows.push_back(TwoCells("Changes", std::to_string(a.findings.size() - needsAHand)));
    g.rows.push_back(TwoCells("Needs a hand", std::to_string(needsAHand)));
    // The short kind name goes in the first cell and its count in the next; the report test looks
    // up the count by exactly that pairing. Kinds that did not occur are skipped.
    for (FindingKind kind : FindingKindsInOrder())
      if (counts.count(kind)) g.rows.push_back(TwoCells(FindingKindName(kind), std::to_string(counts[kind])));
    sum.groups.push_back(std::move(g));
  }
  for (const auto& f : unassessed) {
    Group g;
    g.name = f.path;
    // A dash stands in the count column, as there is nothing to count, and the reason goes into
    // the row's detail.
    g.rows.push_back(Row{{Cell{"Cannot be assessed"}, Cell{"-"}}, f.reason});
    sum.groups.push_back(std::move(g));
  }
  r.sections.push_back(std::move(sum));
  return r;
}

// A refused file has no inventory row, so it must be added by hand wherever files are counted: in
// the total, among the unreadable ones and in the chart.
Report EstateReport(ServerTarget target, const std::vector<estate::InventoryRow>& rows,
                    const std::vector<estate::Refused>& refused, std::chrono::system_clock::time_point now) {
  Report r;
  r.title = "Estate assessment";
  r.produced = Produced(now);
  size_t assessed = 0;
  int64_t tables = 0, records = 0;
  std::map<std::string, size_t> grades, families;
  for (const auto& f : rows) {
    assessed += f.status == "assessed" ? 1 : 0;
    tables += f.tables;
    records += f.rows;
    ++grades[f.grade];
    // Files without a family are skipped; counted under the empty name they would look like copies
    // of one another.
    if (!f.family.empty()) ++families[f.family];
  }
  size_t copies = 0;
  // Counts families, not files, and only those of two or more: families of 3, 1 and 2 files give
  // 2.
  for (const auto& [family, n] : families) copies += n > 1 ? 1 : 0;
  r.facts.push_back({"Target server", std::string(ServerTargetTitle(target))});
  r.facts.push_back({"Access files", std::to_string(rows.size() + refused.size())});
  r.facts.push_back({"Assessed", std::to_string(assessed)});
  // Rows not assessed plus refused files: 5 rows with 4 assessed, and 1 refused, give 2.
  r.facts.push_back({"Cannot be read", std::to_string(rows.size() - assessed + refused.size())});
  r.facts.push_back({"Tables / rows", std::to_string(tables) + " / " + std::to_string(records)});
  r.facts.push_back({"Families of copies", std::to_string(copies)});

  // The chart: how many files each grade of effort holds.
  Section effort;
  effort.heading = "Effort to migrate";
  effort.columns = {Column("Grade", 25), Column("Files", 10, true), Column("Share of the files", 65)};
  effort.columns.back().barOf = "files";
  Group g;
  const double total = static_cast<double>(rows.size() + refused.size());
  for (const char* grade : {estate::kGradeAsIs, estate::kGradeChanges, estate::kGradeHand, estate::kGradeUnreadable}) {
    // The grade is looked up before it is indexed, so a grade no file has shows as 0 and adds no
    // entry to the map. All four grades are always listed.
    size_t n = grades.count(grade) ? grades[grade] : 0;
    if (std::string(grade) == estate::kGradeUnreadable) n += refused.size();
    Cell bar;
    // Without any files the total is zero, and the test keeps the division from being made.
    bar.fraction = total > 0 ? static_cast<double>(n) / total : 0;
    bar.share = true;
    // Adding 0.5 before the cut to int rounds to the nearest percent: 1 of 3 gives 33, 2 of 3
    // gives 67. Rounded shares need not add up to 100, while the bar keeps the exact fraction.
    const std::string share = std::to_string(static_cast<int>(bar.fraction * 100 + 0.5)) + "%";
    bar.text = share;
    g.rows.push_back(Row{{Cell{grade}, Cell{std::to_string(n)}, bar}, {}});
  }
  effort.groups.push_back(std::move(g));
  r.sections.push_back(std::move(effort));

  Section fam;
  fam.heading = "Families: copies of one schema, front ends with their back end";
  fam.columns = {Column("File", 60), Column("Role", 14), Column("Grade", 16), Column("Newest", 10)};
  fam.empty = "No file is a copy of another.";
  for (const auto& [family, n] : families) {
    // Same limit as for the count in the facts, so the number of groups here equals "Families of
    // copies". The map also puts the families in order of their names.
    if (n < 2) continue;
    Group fg;
    fg.name = "family " + family + " (" + std::to_string(n) + " files)";
    for (const auto& f : rows)
      if (f.family == family)
        fg.rows.push_back(Row{{Cell{f.path}, Cell{f.role}, Cell{f.grade}, Cell{f.newest == f.path ? "yes" : ""}}, {}});
    fam.groups.push_back(std::move(fg));
  }
  r.sections.push_back(std::move(fam));

  Section bad;
  bad.heading = "Files that cannot be read";
  bad.columns = {Column("File", 100)};
  bad.detailHeading = "Why";
  bad.empty = "Every file was read.";
  Group bg;
  // Takes unreadable inventory rows first and refused files after them, which together make up the
  // "Cannot be read" figure.
  for (const auto& f : rows)
    if (f.status != "assessed") bg.rows.push_back(Row{{Cell{f.path}}, f.reason});
  for (const auto& f : refused) bg.rows.push_back(Row{{Cell{f.path}}, f.reason});
  // An empty group is not added, since it would stand in a section that is to say every file was
  // read.
  if (!bg.rows.empty()) bad.groups.push_back(std::move(bg));
  r.sections.push_back(std::move(bad));

  Section files;
  files.heading = "Files";
  files.columns = {Column("File", 46), Column("Format", 8), Column("Tables", 8, true), Column("Rows", 10, true),
                   Column("Findings", 10, true), Column("Grade", 18)};
  Group all;
  // Lists inventory rows only, unreadable ones included. Refused files are not here, so this table
  // can be shorter than the "Access files" figure.
  for (const auto& f : rows)
    all.rows.push_back(Row{{Cell{f.path}, Cell{f.format}, Cell{std::to_string(f.tables)}, Cell{std::to_string(f.rows)},
                            Cell{std::to_string(f.FindingCount())}, Cell{f.grade}},
                           {}});
  files.groups.push_back(std::move(all));
  r.sections.push_back(std::move(files));
  return r;
}

}  // namespace dbshift::cli

#include "rewriter/Readiness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dbshift::rewriter {
namespace {

namespace fs = std::filesystem;
using namespace dao::access;

TEST(ReadinessTest, FunctionsAccessCannotHandToTheServerAreFound) {
  struct Case {
    std::string sql;
    std::vector<std::string> expected;
  } cases[] = {
      {"Format([OrderDate],\"yyyy\")", {"Format"}},
      {"Sum(CCur([UnitPrice]*[Quantity]))", {}},
      {"DatePart(\"q\",[ShippedDate]) & Nz([x],0) & datepart(\"m\",[y])", {"DatePart", "Nz"}},
      {"IIf([a]>0,[a],0)", {"IIf"}},
      {"MyVbaFunction ([Price])", {"MyVbaFunction"}},
      // Not calls: strings, bracketed names, dates, qualified names, keywords.
      {"\"Format(x)\" & 'Nz(' & [Format(] & #1/1/2000#", {}},
      {"[Orders].Total (1) AND Year([d]) IN (1995, 1996) AND NOT ([a] = 1)", {}},
      {"[T]![Nz] (2) Or Exists (SELECT 1 FROM T)", {}},
      {"UCase(Left(Trim([Name]),3)) Like \"A*\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientSideFunctions(c.sql), c.expected) << c.sql;
}

TEST(ReadinessTest, HiddenQueriesNameTheirFormReportOrControl) {
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"~sq_fCustomer Orders", "form Customer Orders"},
      {"~sq_rCatalog", "report Catalog"},
      {"~sq_cOrders~sq_cCustomerID", "control CustomerID of form Orders"},
      {"~sq_dCatalog~sq_dCatalogSubreport", "control CatalogSubreport of report Catalog"},
      {"Invoices", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HiddenQueryOwner(c.name), c.expected) << c.name;
}

SavedQuery Query(const std::string& name, int32_t type, std::vector<std::string> columns, std::string where = {}) {
  SavedQuery q;
  q.Name = name;
  q.Type = type;
  for (auto& c : columns) q.Columns.push_back({c, {}, {}, 0});
  q.Where = std::move(where);
  return q;
}

TEST(ReadinessTest, QueriesAndRecordSourcesThatRunOnTheClient) {
  const auto select = static_cast<int32_t>(QueryType::Select);
  const auto pass = static_cast<int32_t>(QueryType::PassThrough);
  auto form = QueryReadiness(Query("~sq_fOrders", select, {"[OrderID]"}, "Format([d],\"yyyy\")=\"1996\""));
  ASSERT_EQ(form.size(), 1u);
  EXPECT_EQ(form[0].kind, ReadinessKind::RunsOnClient);
  EXPECT_EQ(form[0].form, "form Orders");
  EXPECT_EQ(form[0].column, "Format");
  EXPECT_NE(form[0].happens.find("The record source of the form Orders calls Format"), std::string::npos)
      << form[0].happens;
  EXPECT_FALSE(form[0].todo.empty());
  // The server runs a pass-through query as it is; plain functions go to it.
  EXPECT_TRUE(QueryReadiness(Query("P", pass, {"Format(x)"})).empty());
  EXPECT_TRUE(QueryReadiness(Query("Q", select, {"Left([a],2)", "Sum([b])"})).empty());
}

Field F(const std::string& name, int32_t type, bool required = true) {
  Field f;
  f.Name = name;
  f.Type = type;
  f.Required = required;
  return f;
}

Index Ix(const std::string& name, std::vector<std::string> fields, bool primary, bool unique, bool ignoreNulls = false) {
  Index ix;
  ix.Name = name;
  ix.Primary = primary;
  ix.Unique = unique || primary;
  ix.IgnoreNulls = ignoreNulls;
  for (auto& f : fields) ix.Fields.push_back({f, false});
  return ix;
}

TEST(ReadinessTest, TablesAreJudgedAsLinksWillBe) {
  struct Case {
    const char* what;
    std::vector<Field> fields;
    std::vector<Index> indexes;
    std::vector<ServerColumn> server;
    bool rowVersioning;
    std::vector<std::pair<ReadinessKind, std::string>> expected;  // kind and column
  } cases[] = {
      {"no key", {F("A", dbLong)}, {}, {}, false, {{ReadinessKind::ReadOnlyLink, ""}}},
      {"a unique index over a column that may be empty", {F("Code", dbText, false)},
       {Ix("ByCode", {"Code"}, false, true)}, {}, false, {{ReadinessKind::KeyMayBeEmpty, "Code"}}},
      {"a floating-point key", {F("K", dbDouble)}, {Ix("PK", {"K"}, true, true)}, {}, true,
       {{ReadinessKind::FloatingKey, "K"}}},
      {"memo and single without row versioning", {F("ID", dbLong), F("Notes", dbMemo), F("Rate", dbSingle)},
       {Ix("PK", {"ID"}, true, true)}, {}, false, {{ReadinessKind::WriteConflicts, "Notes"}}},
      {"memo with row versioning", {F("ID", dbLong), F("Notes", dbMemo)}, {Ix("PK", {"ID"}, true, true)}, {}, true,
       {}},
      {"19 digits and 15 digits", {F("ID", dbLong), F("Price", dbCurrency), F("Small", dbDecimal)},
       {Ix("PK", {"ID"}, true, true)},
       {{"ID", "integer", 0, 0}, {"Price", "numeric", 19, 4}, {"Small", "numeric", 15, 2}}, true,
       {{ReadinessKind::NumberAsText, "Price"}}},
      {"Xandor's numbers", {F("ID", dbLong)}, {Ix("PK", {"ID"}, true, true)},
       {{"ID", "NUMBER", 11, 0}, {"Big", "NUMBER", 28, 0}}, false, {{ReadinessKind::NumberAsText, "Big"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TableDef t;
    t.Name = "T";
    t.Fields = c.fields;
    t.Indexes = c.indexes;
    const auto found = TableReadiness(t, c.server, c.rowVersioning);
    std::vector<std::pair<ReadinessKind, std::string>> got;
    for (const auto& f : found) {
      got.emplace_back(f.kind, f.column);
      EXPECT_EQ(f.table, "T");
      EXPECT_FALSE(f.happens.empty());
      EXPECT_FALSE(f.todo.empty());
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The front end of a split database keeps its forms' and controls' record
// sources as hidden queries: 48 ~sq_ names in MSysObjects (mdb-export).
// The expressions of MSysQueries (mdb-export) call DatePart in two saved
// queries and Format in Sales by Year; no hidden one calls a function the
// server lacks.
TEST(ReadinessTest, TheSampleFrontEndsRecordSourcesAreRead) {
  const std::string file = std::string(DBSHIFT_FIXTURES_DIR) + "/sampleFrontEnd.mdb";
  if (!fs::exists(file)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  auto db = OpenAccessDatabase(file, false, true);
  const auto queries = ReadSavedQueries(*db, /*withHidden=*/true);
  size_t hidden = 0;
  std::vector<std::string> found;
  for (const auto& q : queries) {
    hidden += q.Name.rfind("~sq_", 0) == 0;
    for (const auto& f : QueryReadiness(q)) found.push_back(f.query + ": " + f.column);
  }
  EXPECT_EQ(hidden, 48u);
  EXPECT_EQ(found, (std::vector<std::string>{"Product Sales for 1997: DatePart", "Quarterly Orders by Product: DatePart",
                                             "Sales by Year: Format"}));
  // Without asking, the hidden ones stay out as before.
  for (const auto& q : ReadSavedQueries(*db)) EXPECT_NE(q.Name.rfind("~", 0), 0u) << q.Name;
}

}  // namespace
}  // namespace dbshift::rewriter

// A PostgreSQL session whose text compares without regard to case, as in
// Access: what the build makes on the server, and what then holds there.
// Expected counts are Access's, read with mdb-export from northwind.mdb.
#include <gtest/gtest.h>

#include <string>

#include "cli/MigrateTestSupport.h"
#include "diagnostics/tests/PgCluster.h"
#include "engine/NorthwindCopies.h"
#include "exprconv/PgEmit.h"

namespace {

using namespace dbshift::testing_support;

// One Access expression over Customers as the emission writes it for
// such columns.
std::string Converted(const std::string& access) {
  dbshift::PgConvertRequest request;
  request.expression = access;
  request.nondeterministicText = true;
  request.columns = [](std::string_view name) -> std::optional<dbshift::PgColumn> {
    if (name == "CompanyName") return dbshift::PgColumn{"companyname", 10};
    return std::nullopt;
  };
  const dbshift::PgConversion c = dbshift::ConvertToPostgres(request);
  EXPECT_EQ(c.error, "") << access;
  return c.text;
}

TEST_F(MigrateTest, TextWithoutCaseKeepsTheKeyOfACaseTwinAndGroupsAsAccess) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  // Northwind with one order of VINET written "Vinet".
  const std::string exact = CustomerCaseCopy(dir_ + "/nwexact.mdb");
  const std::string folded = CustomerCaseCopy(dir_ + "/nwfolded.mdb");
  ASSERT_FALSE(exact.empty() || folded.empty()) << "the Northwind file is not as the copy expects";
  for (const char* user : {"nwexact", "nwfolded"})
    pg->Psql(std::string("DROP SCHEMA IF EXISTS ") + user + " CASCADE; DROP ROLE IF EXISTS " + user);
  auto migrate = [&](const std::string& file, const std::string& session, const std::string& extra) {
    return Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" + file +
                 "' --session " + session + " --target postgresql --scripts " + session + " --server "
                 "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                 " --password-env DBSHIFT_TEST_PW --json --quiet" + extra);
  };

  // Off (the default): the server compares with case and refuses the key.
  Outcome off = migrate(exact, "exact", "");
  EXPECT_EQ(off.status, 3) << off.out;
  EXPECT_EQ(Jq(off.out, ".commands.rejected"), "1\n") << off.out;
  EXPECT_EQ(pg->Psql("SELECT convalidated FROM pg_constraint WHERE conname = 'customersorders' AND connamespace = "
                     "'nwexact'::regnamespace"),
            "f");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM pg_collation WHERE collnamespace = 'nwexact'::regnamespace"), "0");
  EXPECT_EQ(pg->Psql("SELECT count(DISTINCT customerid) FROM nwexact.orders"), "90");

  // On: the key holds, as in Access.
  Outcome on = migrate(folded, "folded", " --text-case-insensitive");
  EXPECT_EQ(on.status, 0) << on.out << on.err;
  EXPECT_EQ(Jq(on.out, ".commands.rejected, ([.tables[] | select(.rows_moved != .rows_in_access)] | length)"),
            "0\n0\n")
      << on.out;
  EXPECT_EQ(pg->Psql("SELECT convalidated FROM pg_constraint WHERE conname = 'customersorders' AND connamespace = "
                     "'nwfolded'::regnamespace"),
            "t");
  // One collation in the schema, and on each of Northwind's 47 Text and Memo columns (mdb-schema).
  EXPECT_EQ(pg->Psql("SELECT collname || '|' || collprovider::text || '|' || colliculocale || '|' || collisdeterministic "
                     "FROM pg_collation WHERE collnamespace = 'nwfolded'::regnamespace"),
            "access_text|i|und-u-ks-level2|false");
  EXPECT_EQ(pg->Psql("SELECT count(*) FILTER (WHERE a.attcollation = (SELECT oid FROM pg_collation WHERE collname = "
                     "'access_text' AND collnamespace = 'nwfolded'::regnamespace)) || ' of ' || count(*) FROM "
                     "pg_attribute a JOIN pg_class c ON c.oid = a.attrelid WHERE c.relnamespace = "
                     "'nwfolded'::regnamespace AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped AND "
                     "a.atttypid IN ('text'::regtype, 'varchar'::regtype)"),
            "47 of 47");
  // Access's groups: 89 customers ordered, VINET five times, "Vinet" among them.
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM (SELECT customerid FROM nwfolded.orders GROUP BY customerid) g"), "89");
  EXPECT_EQ(pg->Psql("SELECT count(DISTINCT customerid) FROM nwfolded.orders"), "89");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM nwfolded.orders WHERE customerid = 'vinet'"), "5");
  // The unique keys ignore case too: a twin of a customer's key is refused.
  std::string out, err;
  pg->Script("INSERT INTO nwfolded.customers (customerid, companyname) VALUES ('alfki', 'Twin');", out, err);
  EXPECT_NE(err.find("duplicate key value violates unique constraint"), std::string::npos) << err;
  // The views are made as before, with their rows.
  EXPECT_EQ(Jq(on.out, ".queries.views, .queries.functions, .queries.left_out"), "19\n3\n0\n");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM nwfolded.current_product_list"), "69");
  // Every view gives as many rows as without the option: Northwind's views
  // compare text without case either way.
  auto viewRows = [&](const std::string& schema) {
    return pg->Psql("SELECT count(*) || ': ' || string_agg(viewname || '=' || (xpath('/row/c/text()', "
                    "query_to_xml(format('SELECT count(*) AS c FROM %I.%I', schemaname, viewname), false, true, "
                    "'')))[1]::text, ', ' ORDER BY viewname) FROM pg_views WHERE schemaname = '" + schema + "'");
  };
  const std::string rows = viewRows("nwfolded");
  EXPECT_EQ(rows.substr(0, 4), "19: ") << rows;
  EXPECT_NE(rows.find("current_product_list=69,"), std::string::npos) << rows;
  EXPECT_EQ(rows, viewRows("nwexact"));

  // Like and InStr over such columns still run, ignoring case as Access does.
  struct Case {
    const char* access;
    const char* rows;  // Customers rows, mdb-export
  } cases[] = {
      {"[CompanyName] Like \"a*\"", "4"},
      {"[CompanyName] Not Like \"A*\"", "87"},
      {"InStr([CompanyName], \"MARKT\") > 0", "2"},
      {"InStr(3, [CompanyName], \"markt\") > 0", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    const std::string condition = Converted(c.access);
    ASSERT_NE(condition, "");
    EXPECT_EQ(pg->Psql("SELECT count(*) FROM nwfolded.customers WHERE " + condition), c.rows);
  }
}

// A server without ICU collations refuses the build before it changes
// anything. The throwaway cluster has them: a database of its own without.
TEST_F(MigrateTest, AServerWithoutIcuRefusesTheBuildChangingNothing) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  pg->Psql("DROP DATABASE IF EXISTS dbshift_noicu");
  pg->Psql("DROP ROLE IF EXISTS nwnoicu");
  pg->Psql("CREATE DATABASE dbshift_noicu");
  const std::string file = CustomerCaseCopy(dir_ + "/nwnoicu.mdb");
  ASSERT_FALSE(file.empty());
  auto run = [&](const std::string& sql) {
    std::string out, err;
    pg->Script("\\connect dbshift_noicu\n" + sql, out, err);
    return out + err;
  };
  run("DELETE FROM pg_collation WHERE collprovider = 'i';");
  ASSERT_NE(run("SELECT 'icu:' || count(*) FROM pg_collation WHERE collprovider = 'i';").find("icu:0"),
            std::string::npos);
  Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" + file +
                    "' --session noicu --target postgresql --text-case-insensitive --scripts sql --server "
                    "'postgresql:///dbshift_noicu?host=" + pg->dir + "' --account " + pg->user +
                    " --password-env DBSHIFT_TEST_PW --json --quiet");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(Jq(r.out, ".outcome, .error.step"), "failed\nbuild on the server\n");
  EXPECT_NE(Jq(r.out, ".error.message")
                .find("The build was refused; nothing was changed on the server: this PostgreSQL server has no ICU "
                      "collations, so its text cannot compare without regard to case; use a server built with ICU, "
                      "or set the session's option off"),
            std::string::npos)
      << r.out;
  EXPECT_NE(run("SELECT 'schemas:' || count(*) FROM pg_namespace WHERE nspname LIKE '%nwnoicu%';").find("schemas:0"),
            std::string::npos);
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM pg_roles WHERE rolname = 'nwnoicu'"), "0");
  pg->Psql("DROP DATABASE IF EXISTS dbshift_noicu");
}

}  // namespace

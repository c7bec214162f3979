// dbshift migrate with a server: the throwaway PostgreSQL cluster of the
// CTest fixture. Xandor statements are refused there, which is what a run
// that completes with logged problems looks like.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "cli/MigrateTestSupport.h"
#include "diagnostics/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

// Helper functions the server was sent (PostgreSQL refuses their Xandor text).
constexpr const char* kFunctionsSent =
    "[.error_log.subsystems[].entries[].message | select(test(\"CREATE (OR|or) REPLACE FUNCTION\"))] | length";

TEST_F(MigrateTest, RefusedStatementsCompleteWithProblems) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  // A PostgreSQL address is a PostgreSQL target: Xandor statements are
  // refused before anything is sent, and no session is left.
  std::string url = "postgresql:///postgres?host=" + pg->dir + "&port=5432";
  Outcome x = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR +
                    "/dbshift migrate '" + Northwind() + "' --session nw --target xandor --scripts sql --server '" +
                    url + "' --account " + pg->user + " --password-env DBSHIFT_TEST_PW --json --quiet");
  EXPECT_EQ(x.status, 2) << x.err;
  EXPECT_NE(x.err.find("is PostgreSQL, not Xandor"), std::string::npos) << x.err;
  EXPECT_EQ(Dbshift("session list --format tsv").out.find("\tnw\t"), std::string::npos);

  // Through a driver whose name does not tell the server, the Xandor
  // statements go and PostgreSQL refuses them.
  const auto [odbc, neutral] = NeutralDriver(pg->dir);
  Outcome r = Shell("ODBCSYSINI='" + odbc + "' DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR +
                    "/dbshift migrate '" + Northwind() + "' --session nw --scripts sql --server '" + neutral +
                    "' --account " + pg->user + " --password-env DBSHIFT_TEST_PW --json --quiet");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(Jq(r.out, ".outcome, .build"), "completed-with-problems\nstructure-and-data\n");
  EXPECT_EQ(Jq(r.out, ".server"), neutral + "\n");
  // The refused CREATE USER statements are logged without the schema users' password.
  EXPECT_NE(r.out.find("IDENTIFIED BY ********"), std::string::npos) << r.out;
  for (const char* format : {"text", "json", "tsv"}) {
    Outcome show = Dbshift(std::string("session show nw --format ") + format);
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("IDENTIFIED BY ********"), std::string::npos) << format;
    EXPECT_EQ(show.out.find("OYAZSK"), std::string::npos) << format << show.out;
    // The log's line breaks are LF (TSV's \n), never CR LF; the text table
    // pads no line beyond its message.
    EXPECT_EQ(show.out.find('\r'), std::string::npos) << format;
    EXPECT_EQ(show.out.find("\\r"), std::string::npos) << format;
    std::istringstream lines(show.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.empty() || line.back() != ' ') << format << ": [" << line << "]";
  }
  EXPECT_EQ(r.out.find("OYAZSK"), std::string::npos);
  // build keeps the session's target: a Xandor session is not built on PostgreSQL.
  Outcome b = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift build nw --server '" +
                    url + "' --account " + pg->user + " --password-env DBSHIFT_TEST_PW");
  EXPECT_EQ(b.status, 1) << b.err;
  EXPECT_NE(b.err.find("is PostgreSQL, not Xandor: the statements of a Xandor session cannot run there"),
            std::string::npos) << b.err;
  // PostgreSQL refuses the Xandor tablespaces and users, so the schema users cannot log on.
  EXPECT_EQ(Jq(r.out, ".commands.groups[] | select(.group == \"TABLESPACE\") | .rejected"), "2\n");
  EXPECT_EQ(Jq(r.out, "[.error_log.subsystems[].subsystem] | index(\"SCHEMA MOVER\") != null"), "true\n");
  EXPECT_GE(std::stoi(Jq(r.out, kFunctionsSent)), 25);
  // Every table was meant to move; none arrived, and each says so against Access.
  EXPECT_EQ(Jq(r.out, "[.tables[] | select(.move_data and .rows_moved == 0)] | length"), "8\n");
  EXPECT_EQ(Jq(r.out, "[.tables[].rows_in_access] | add"), "3202\n");
  EXPECT_EQ(r.out.find(pg->password), std::string::npos);

  // Structure only: no data movement, so no moved counts.
  Outcome s = Shell("ODBCSYSINI='" + odbc + "' DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR +
                    "/dbshift migrate '" + Northwind() + "' --session nw --replace --scripts sql --server '" + neutral +
                    "' --account " +
                    pg->user + " --password-env DBSHIFT_TEST_PW --structure-only --no-indexes --json --quiet");
  EXPECT_EQ(s.status, 3) << s.err;
  EXPECT_EQ(Jq(s.out, ".build, ([.tables[].rows_moved | select(. != null)] | length)"), "structure\n0\n");
  // build, as migrate, exits 3 when it ran with problems logged.
  Outcome built = Shell("ODBCSYSINI='" + odbc + "' DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR +
                        "/dbshift build nw --server '" + neutral + "' --account " + pg->user +
                        " --password-env DBSHIFT_TEST_PW --structure-only --quiet");
  EXPECT_EQ(built.status, 3) << built.err << built.out;
  EXPECT_TRUE(std::regex_search(built.out, std::regex(R"(^\d+ statements accepted; [1-9]\d* problems logged \(see: dbshift session show nw\)\n$)")))
      << built.out;

  // A wrong password is the server's refusal: the build stops there, with an error.
  std::ofstream(dir_ + "/wrong") << "not-the-password\n";
  Outcome w = Dbshift("migrate '" + Northwind() + "' --session nw --replace --scripts sql --server '" + url +
                      "' --account " + pg->user + " --password-file wrong --structure-only --json --quiet");
  EXPECT_EQ(w.status, 1) << w.err;
  EXPECT_NE(Jq(w.out, ".error.message").find("password authentication failed"), std::string::npos) << w.out;
  // build says it with the server as it was given, not as a connection string.
  ASSERT_EQ(Dbshift("session create nwb --target postgresql").status, 0);
  Outcome wb = Dbshift("build nwb --server '" + url + "' --account " + pg->user + " --password-file wrong");
  EXPECT_EQ(wb.status, 1) << wb.err;
  // (A long context is cut to its first 72 characters.)
  EXPECT_NE(wb.err.find("dbshift: server postgresql:///postgres?host="), std::string::npos) << wb.err;
  EXPECT_NE(wb.err.find(": Could not log on as " + pg->user + ": "), std::string::npos) << wb.err;
  EXPECT_NE(wb.err.find("Nothing was changed on the server or in the repository"), std::string::npos) << wb.err;
  EXPECT_EQ(wb.err.find("Driver={"), std::string::npos) << wb.err;
}

// Ctrl-C while the statements go to the server: the build stops at the next
// statement, the run says it was cancelled, and the repository records what
// was sent up to there.
TEST_F(MigrateTest, CtrlCDuringTheBuild) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  const auto [odbc, neutral] = NeutralDriver(pg->dir);
  Interrupted run = RunAndInterrupt({"migrate", Northwind(), "--session", "nw", "--scripts", dir_ + "/sql",
                                     "--server", neutral, "--account", pg->user,
                                     "--password-env", "DBSHIFT_TEST_PW", "--json"},
                                    "Moving to Xandor: Create Tablespaces",
                                    {{"DBSHIFT_TEST_PW", pg->password}, {"ODBCSYSINI", odbc}});
  ASSERT_TRUE(run.sent) << run.err;
  ASSERT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("The build on the server was cancelled at your request"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Built on"), std::string::npos) << run.out;
  EXPECT_EQ(Jq(run.out, ".outcome, .error.step, .session.scanned, .session.generated"),
            "cancelled\nbuild on the server\ntrue\ntrue\n");
  // The tablespaces and users do not listen for Ctrl-C; the helper functions
  // after them do, so the library (25 functions, all sent by a whole run)
  // stopped part way, at its first function unless the machine was slow.
  EXPECT_EQ(Jq(run.out, ".commands.groups[] | select(.group == \"TABLESPACE\") | .sent"), "2\n");
  EXPECT_LT(std::stoi(Jq(run.out, kFunctionsSent)), 25) << run.out;
  // Nothing else half done: the repository still opens, scanned and generated.
  Outcome list = Dbshift("session list --format tsv");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("\tnw\ttrue\ttrue\t"), std::string::npos) << list.out;
}

// The main road onto PostgreSQL: Northwind arrives whole, every table's rows
// moved against the rows in Access, and nothing refused.
// Real files that were refused or lost statements: garmentInventory (index
// names ID and id), testEmoticonsV2010 (an index named like its table) and
// schoolLibrary (a relationship Access does not enforce, to a table without
// a unique key). Each arrives with every table and no refused statement.
TEST_F(MigrateTest, RealFilesWithClashingNamesAndUnenforcedRelationsArriveWhole) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  int session = 0;
  for (const char* name : {"garmentInventory.mdb", "testEmoticonsV2010.accdb", "schoolLibrary.mdb"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(DBSHIFT_FIXTURES_DIR) + "/" + name;
    Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                      file + "' --session real" + std::to_string(++session) +
                      // --force: another test's repository may have built the schema in this shared cluster.
                      " --replace --force --target postgresql --scripts sql --server 'postgresql:///postgres?host=" +
                      pg->dir + "' --account " + pg->user + " --password-env DBSHIFT_TEST_PW --json --quiet");
    // Tables without a primary key are the only problems (schoolLibrary, testEmoticons).
    EXPECT_EQ(Jq(r.out, ".outcome"), r.status == 0 ? "completed\n" : "completed-with-problems\n") << r.out;
    EXPECT_EQ(Jq(r.out, "[.error_log.subsystems[] | select(.subsystem != \"NOTE\") | .entries[] | "
                        "select(.message | test(\"Primary key\") | not)] | length"),
              "0\n")
        << r.out;
    EXPECT_EQ(Jq(r.out, ".commands.rejected"), "0\n") << r.out;
    EXPECT_EQ(Jq(r.out, "[.tables[] | select(.rows_moved != .rows_in_access)] | length"), "0\n") << r.out;
    // Every table mdbtools lists is a table of the file's schema.
    std::istringstream listed(Shell("mdb-tables -1 '" + file + "'").out);
    int tables = 0;
    for (std::string line; std::getline(listed, line);) tables += !line.empty();
    std::string schema = Jq(r.out, ".databases[0].server_user");
    schema.pop_back();  // the line's end
    EXPECT_EQ(pg->Psql("SELECT count(*) FROM information_schema.tables WHERE table_type = 'BASE TABLE' AND "
                       "table_schema = '" + schema + "'"),
              std::to_string(tables));
  }
}

TEST_F(MigrateTest, NorthwindOntoPostgresArrivesWhole) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  // The cluster outlives one test run; start from a server without Northwind.
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
  Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                    Northwind() + "' --session nwpg --replace --target postgresql --scripts sql --server "
                    "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                    " --password-env DBSHIFT_TEST_PW --json --quiet");
  // Its two log entries are notes, no problems: no tablespaces were made,
  // and the foreign key on Orders.ShipVia, which has no Access index of its
  // own, got one.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Jq(r.out, ".outcome, .build, .build_finished, .error_log.total"),
            "completed\nstructure-and-data\ntrue\n2\n");
  // Every one of the 7 foreign keys has an index whose leading columns are its own.
  EXPECT_EQ(pg->Psql("SELECT count(*) FILTER (WHERE EXISTS (SELECT FROM pg_index i WHERE i.indrelid = c.conrelid "
                     "AND array_to_string((i.indkey::int2[])[0:array_length(c.conkey, 1) - 1], ',') = "
                     "array_to_string(c.conkey, ','))) || ' of ' || count(*) FROM pg_constraint c "
                     "WHERE c.contype = 'f' AND c.connamespace = 'northwind'::regnamespace"),
            "7 of 7");
  EXPECT_EQ(pg->Psql("SELECT indexdef FROM pg_indexes WHERE schemaname = 'northwind' AND indexname = "
                     "'orders_shipvia_idx'"),
            "CREATE INDEX orders_shipvia_idx ON northwind.orders USING btree (shipvia)");
  // The descriptions, as mdb-prop shows them, are the comments.
  EXPECT_EQ(pg->Psql("SELECT obj_description('northwind.orders'::regclass, 'pg_class') || '|' || "
                     "col_description('northwind.orders'::regclass, (SELECT attnum FROM pg_attribute WHERE attrelid "
                     "= 'northwind.orders'::regclass AND attname = 'customerid'))"),
            "Customer name, order date, and freight charge for each order.|Same entry as in Customers table.");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM pg_description d JOIN pg_class c ON c.oid = d.objoid WHERE "
                     "d.classoid = 'pg_class'::regclass AND c.relnamespace = 'northwind'::regnamespace AND "
                     "c.relkind = 'r'"),
            "50");
  EXPECT_EQ(Jq(r.out, "[.commands.groups[].rejected] | add"), "0\n") << r.out;
  EXPECT_EQ(Jq(r.out, "[.tables[] | select(.rows_moved != .rows_in_access)] | length"), "0\n") << r.out;
  EXPECT_EQ(Jq(r.out, "[.tables[].rows_moved] | add"), "3202\n");
  EXPECT_EQ(r.out.find(pg->password), std::string::npos);
  // The ledger: the views made, and each query left out with its reason and Access SQL.
  EXPECT_EQ(Jq(r.out, ".queries.views, .queries.functions, .queries.left_out, ([.queries.ledger[] | select(.view == null and "
                      "(.reason | length) > 0 and (.access_sql | length) > 0)] | length)"),
            // All 22 carried (19 views, 3 functions of the parameter queries) since CCur of a
            // Double, DISTINCTROW that changes nothing, subqueries, columns named by their
            // tables, pictures, crosstabs with fixed headings and parameters are.
            "19\n3\n0\n0\n");
  // A crosstab with fixed headings is a view.
  EXPECT_EQ(Jq(r.out, ".queries.ledger[] | select(.name == \"Quarterly Orders by Product\") | .type, (.view != null)"),
            "crosstab\ntrue\n");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM northwind.current_product_list"), "69");
  Outcome show = Dbshift("session show nwpg --format json");
  EXPECT_EQ(Jq(show.out, "([.queries[] | select(.state == \"view\")] | length), "
                         "(.queries[] | select(.name == \"Current Product List\") | .view)"),
            "19\ncurrent_product_list\n");

  // Again, in a new session with a password of its own: the first run's
  // copy is another session's, so it is kept, naming that session, unless
  // --replace is given; then it is replaced, not run into.
  const std::string second = "DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR +
                             "/dbshift migrate '" + Northwind() + "' --session nwpg2 --target postgresql --scripts "
                             "sql2 --server 'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                             " --password-env DBSHIFT_TEST_PW --json --quiet";
  Outcome refused = Shell(second);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("schema northwind was built by session nwpg of this repository at "), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("give --replace"), std::string::npos) << refused.err;
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM northwind.orders"), "830");
  Outcome again = Shell(second + " --replace");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Jq(again.out, "[.commands.groups[].rejected] | add"), "0\n") << again.out;
  EXPECT_EQ(Jq(again.out, "[.tables[] | select(.rows_moved != .rows_in_access)] | length"), "0\n") << again.out;
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM northwind.orders"), "830");

  // build takes the same server forms as migrate: here a URL with its user.
  Outcome build = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR +
                        "/dbshift build nwpg2 --structure-only --server 'postgresql://" + pg->user +
                        "@/postgres?host=" + pg->dir + "' --password-env DBSHIFT_TEST_PW");
  EXPECT_EQ(build.status, 0) << build.err;
  // The 18 index, 8 table and 22 view and function drops are not sent: the
  // build makes a new schema. Northwind's 19 views and 3 functions are among
  // those sent, all 27 of its keys, unique constraints and indexes (none
  // repeats another's columns), one statement per Required column (11;
  // mdb-schema marks them, and the Boolean Discontinued, NOT NULL) that makes
  // it so after the data, the validation of each of the 7 foreign keys, the
  // index added for the one on Orders.ShipVia, and the 50 comments of the
  // tables' and columns' descriptions (8 tables, 42 columns in mdb-prop).
  EXPECT_EQ(build.out, "160 statements accepted; 0 problems logged\n");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM northwind.orders"), "0");  // structure only: made again, empty
}

// odbcLinkerTestV2007.accdb: the hidden local table Lokal arrives with its
// row, as mdb-export reads it (its Yes/No columns 0, false: f); the ODBC link
// is noted as left out, with its password masked.
TEST_F(MigrateTest, HiddenLocalTableArrivesWithItsRowAndTheOdbcLinkIsNoted) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  const std::string file = std::string(DBSHIFT_FIXTURES_DIR) + "/odbcLinkerTestV2007.accdb";
  Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                    file + "' --session lokal --replace --force --target postgresql --scripts sql --server "
                    "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                    " --password-env DBSHIFT_TEST_PW --json --quiet");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Jq(r.out, ".tables[] | .name + \" \" + (.rows_in_access | tostring) + \" \" + (.rows_moved | tostring)"),
            "Lokal 1 1\n");
  const std::string schema = Jq(r.out, ".databases[0].server_user");
  ASSERT_FALSE(schema.empty());
  EXPECT_EQ(pg->Psql("SELECT concat_ws(',', id, version, \"användare\", fysisk_plats, mallar_plats, rapport_plats, "
                     "dropboxpath, logpath, backend, kiddearkivpath, staging) FROM \"" +
                     schema.substr(0, schema.size() - 1) + "\".lokal"),
            "1,20220705,S.A,X:\\Databas\\Ordrar,X:\\Databas\\Mallar,X:\\Gemensam\\Fakturor\\Faktura specar 2022,"
            "X:\\Databas\\Dropbox\\Frolunda,X:\\Databas\\Log,f,X:\\Databas\\KiddeArkiv,f");
  EXPECT_EQ(Jq(r.out, ".error_log.subsystems[] | select(.subsystem == \"NOTE\") | .entries[] | .message | "
                      "select(startswith(\"Linked table\")) | test(\"Ordrar.*ODBC data source.*PWD=[*]{3};\")"),
            "true\n");
  EXPECT_EQ(r.out.find("DummyPassword"), std::string::npos);
}

// Two copies of Northwind in one session: each arrives whole in its own
// schema, its foreign keys named as they are when it is migrated alone.
TEST_F(MigrateTest, TwoCopiesInOneSessionKeepTheirOwnNames) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  const char* kSchemas[] = {"nwcopya", "nwcopyb"};
  for (const char* s : kSchemas) {
    pg->Psql(std::string("DROP SCHEMA IF EXISTS ") + s + " CASCADE; DROP ROLE IF EXISTS " + s);
    std::filesystem::copy_file(Northwind(), dir_ + "/" + s + ".mdb");
  }
  auto migrate = [&](const std::string& session, const std::string& files) {
    return Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate " + files +
                 " --session " + session + " --target postgresql --scripts " + session + " --server "
                 "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                 " --password-env DBSHIFT_TEST_PW --json --quiet");
  };
  auto foreignKeys = [&](const char* schema) {
    return pg->Psql(std::string("SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint c JOIN "
                                "pg_namespace n ON n.oid = c.connamespace WHERE c.contype = 'f' AND n.nspname = '") +
                    schema + "'");
  };
  Outcome alone = migrate("nwalone", "nwcopya.mdb");
  EXPECT_EQ(alone.status, 0) << alone.out;
  const std::string names = foreignKeys("nwcopya");
  EXPECT_NE(names.find("customersorders"), std::string::npos) << names;
  EXPECT_EQ(names.find_first_of("0123456789"), std::string::npos) << names;

  // nwcopya's copy is nwalone's: replaced on purpose.
  Outcome both = migrate("nwboth", "nwcopya.mdb nwcopyb.mdb --replace");
  EXPECT_EQ(both.status, 0) << both.out;
  EXPECT_EQ(Jq(both.out, "[.commands.groups[].rejected] | add"), "0\n") << both.out;
  EXPECT_EQ(Jq(both.out, "[.tables[] | select(.rows_moved != .rows_in_access)] | length"), "0\n") << both.out;
  EXPECT_EQ(Jq(both.out, "[.tables[].rows_moved] | add"), "6404\n");
  for (const char* s : kSchemas) EXPECT_EQ(foreignKeys(s), names) << s;
  for (const char* s : kSchemas)
    pg->Psql(std::string("DROP SCHEMA IF EXISTS ") + s + " CASCADE; DROP ROLE IF EXISTS " + s);
}

// A login role of the Access file's name that dbshift did not make is
// somebody's account: the build refuses it and leaves its password alone.
TEST_F(MigrateTest, SomebodysRoleOfTheSameNameIsLeftAlone) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind; "
           "CREATE ROLE northwind LOGIN PASSWORD 'theirs'");
  const std::string before = pg->Psql("SELECT rolpassword FROM pg_authid WHERE rolname = 'northwind'");
  Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                    Northwind() + "' --session nwpg --target postgresql --scripts sql --server "
                    "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                    " --password-env DBSHIFT_TEST_PW --json --quiet");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("role northwind exists and was not made by dbshift"), std::string::npos) << r.out;
  EXPECT_EQ(pg->Psql("SELECT rolpassword FROM pg_authid WHERE rolname = 'northwind'"), before);
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM pg_tables WHERE schemaname = 'northwind'"), "0");
  // The refusal is logged with the placeholder, never the password.
  EXPECT_NE(r.out.find("set_config('dbshift.schema_password', :'schema_password', false)"), std::string::npos);
  pg->Psql("DROP ROLE IF EXISTS northwind");
}

}  // namespace

namespace {

using namespace dbshift::testing_support;

// A re-migration replaces the old copy only when the new one is complete:
// cancelled or killed in the middle of the data movement, it leaves the old
// copy whole on the server and the session marked as not finished; a whole
// run then replaces it, and says first that the last build did not finish.
TEST_F(MigrateTest, AStoppedReMigrationLeavesTheOldCopyWhole) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP SCHEMA IF EXISTS dbshift_new_northwind CASCADE; "
           "DROP ROLE IF EXISTS northwind");
  const std::string migrate = "DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR +
                              "/dbshift migrate '" + Northwind() + "' --session nw --replace --target postgresql "
                              "--scripts sql --server 'postgresql:///postgres?host=" + pg->dir + "' --account " +
                              pg->user + " --password-env DBSHIFT_TEST_PW --json";
  Outcome first = Shell(migrate + " --quiet");
  ASSERT_EQ(first.status, 0) << first.err;
  // What only the first copy holds, and what makes it whole.
  pg->Psql("INSERT INTO northwind.categories (categoryname) VALUES ('first copy')");
  auto objects = [&] {
    return pg->Psql("SELECT (SELECT count(*) FROM pg_constraint c JOIN pg_namespace n ON n.oid = c.connamespace "
                    "WHERE n.nspname = 'northwind') || ' ' || (SELECT count(*) FROM pg_indexes WHERE schemaname = "
                    "'northwind')");
  };
  const std::string whole = objects();
  ASSERT_NE(whole, "0 0");

  for (int sig : {SIGINT, SIGKILL}) {
    Interrupted run = RunAndInterrupt(
        {"migrate", Northwind(), "--session", "nw", "--replace", "--target", "postgresql", "--scripts", dir_ + "/sql",
         "--server", "postgresql:///postgres?host=" + pg->dir, "--account", pg->user, "--password-env",
         "DBSHIFT_TEST_PW", "--json"},
        "Moving to PostgreSQL: Move Data", {{"DBSHIFT_TEST_PW", pg->password}}, sig);
    ASSERT_TRUE(run.sent) << run.err;
    if (sig == SIGINT) {
      EXPECT_EQ(run.status, 130) << run.err;
      EXPECT_EQ(run.err.find("Session Scan"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("The build on the server was cancelled at your request"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("as they were before this build"), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find("Built on"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.status, -1) << run.err;
    }
    // The old copy, whole: every row (the first copy's own one too), every key and index.
    EXPECT_EQ(pg->Psql("SELECT count(*) FROM northwind.orders"), "830") << sig;
    EXPECT_EQ(pg->Psql("SELECT count(*) FROM northwind.order_details"), "2155") << sig;
    EXPECT_EQ(pg->Psql("SELECT count(*) FROM northwind.categories WHERE categoryname = 'first copy'"), "1") << sig;
    EXPECT_EQ(objects(), whole) << sig;
    // The repository says the build did not finish.
    Outcome json = Dbshift("session show nw --format json");
    EXPECT_EQ(Jq(json.out, ".session.last_build, .session.last_build_unfinished"), "structure-and-data\ntrue\n")
        << sig << json.err;
    Outcome text = Dbshift("session show nw");
    EXPECT_NE(text.out.find("Warning: the last build of session nw did not finish"), std::string::npos) << text.out;
    // So does build, before it tries (here on a server that is not there).
    Outcome build = Shell("DBSHIFT_TEST_PW=x " + Env() + DBSHIFT_BIN_DIR +
                          "/dbshift build nw --server 'postgresql:///postgres?host=" + dir_ +
                          "/nowhere' --account " + pg->user + " --password-env DBSHIFT_TEST_PW");
    EXPECT_EQ(build.status, 1) << build.err;
    EXPECT_NE(build.err.find("the last build of session nw did not finish"), std::string::npos) << build.err;
  }

  // The next migrate says so, then replaces the copy with a whole new one.
  Outcome again = Shell(migrate);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("the last build of session nw did not finish"), std::string::npos) << again.err;
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM northwind.categories WHERE categoryname = 'first copy'"), "0");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM northwind.orders"), "830");
  EXPECT_EQ(objects(), whole);
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM pg_namespace WHERE nspname = 'dbshift_new_northwind'"), "0");
  Outcome json = Dbshift("session show nw --format json");
  EXPECT_EQ(Jq(json.out, ".session.last_build_unfinished"), "false\n");
}

// CUSER.SQL run by hand with psql shows no password: psql prints what its
// statements return.
TEST_F(MigrateTest, TheUserScriptRunByHandShowsNoPassword) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
  ASSERT_LE(Dbshift("migrate '" + Northwind() + "' --session byhand --target postgresql --scripts sql --quiet").status,
            3);
  const Outcome r = Shell(". " + Quoted(pg->dir + "/env") +
                          " && psql -X -v ON_ERROR_STOP=1 -v schema_password='Sekrit-Kelp-9' -f sql/CUSER.SQL 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Sekrit-Kelp-9"), std::string::npos) << r.out;
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM pg_roles WHERE rolname = 'northwind'"), "1");
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
}

// The summary speaks the user's words: the server as given (a URL, not the
// ODBC string made from it), each table moved under its schema.
TEST_F(MigrateTest, TheSummaryNamesTheServerAsGivenAndTablesByTheirSchema) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  const std::string url = "postgresql:///postgres?host=" + pg->dir;
  Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                    Northwind() + "' --session nwurl --scripts sql --server '" + url + "' --account " + pg->user +
                    " --password-env DBSHIFT_TEST_PW --force --quiet");
  ASSERT_LE(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("\nBuilt on " + url + " (structure-and-data)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Driver="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--server '" + url + "' --password-file FILE"), std::string::npos) << r.out;
  // Row counts as mdb-export counts them.
  for (const char* line : {"  northwind.orders ", "  northwind.order_details "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n  northwind\.orders +830 / 830\n)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n  northwind\.order_details +2155 / 2155\n)"))) << r.out;
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
}

// A build that cannot log on stops at once, before the scan, with one error
// naming the server and the cause: exit 1, no "Built on", no session made.
TEST_F(MigrateTest, ABuildThatCannotLogOnStopsWithOneError) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  std::ofstream(dir_ + "/wrong") << "not-the-password\n";
  struct Case {
    std::string server, password, cause;
  } cases[] = {
      {"postgresql:///postgres?host=" + pg->dir, "wrong", "password authentication failed"},
      {"postgresql:///postgres?host=" + dir_ + "/nothing-here", "wrong", "No such file or directory"},
  };
  for (const auto& c : cases) {
    for (const char* kind : {"", " --structure-only"}) {
      Outcome r = Dbshift("migrate '" + Northwind() + "' --session nw --replace --target postgresql --scripts sql "
                          "--server '" + c.server + "' --account " + pg->user + " --password-file " + c.password +
                          kind + " --json --quiet");
      EXPECT_EQ(r.status, 1) << c.server << kind << r.err;
      EXPECT_EQ(Jq(r.out, ".outcome, .error.step"), "failed\nlog on to the server\n") << r.out;
      const std::string message = Jq(r.out, ".error.message");
      EXPECT_NE(message.find("Could not log on as " + pg->user + ": "), std::string::npos) << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
      EXPECT_NE(message.find("Nothing was scanned, written or sent"), std::string::npos) << message;
      // The driver's lines and tabs become one sentence, ended once.
      EXPECT_EQ(message.find("?."), std::string::npos) << message;
      EXPECT_EQ(message.find('\t'), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), message.size() - 1) << message;  // jq's own line end only
      EXPECT_EQ(message.find("not-the-password"), std::string::npos) << message;
      EXPECT_EQ(Jq(r.out, ".session"), "null\n") << r.out;
      EXPECT_NE(r.err.find("dbshift: server " + c.server.substr(0, 20)), std::string::npos) << r.err;
      EXPECT_FALSE(Exists("sql")) << "the scripts were written before the logon was checked";
      Outcome text = Dbshift("migrate '" + Northwind() + "' --session nw --replace --target postgresql --scripts sql "
                             "--server '" + c.server + "' --account " + pg->user + " --password-file " + c.password +
                             kind + " --quiet");
      EXPECT_EQ(text.status, 1);
      EXPECT_NE(text.out.find("Migration failed"), std::string::npos) << text.out;
      EXPECT_EQ(text.out.find("Built on"), std::string::npos) << text.out;
      // Checked before the scan: no session was made.
      EXPECT_EQ(Dbshift("session list --format tsv").out.find("\tnw\t"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

using namespace dbshift::testing_support;

// A schema of the user's name that dbshift did not make is left alone: the
// new copy stays in the staging schema, the build is not finished, and the
// run says so instead of "Built on".
TEST_F(MigrateTest, SomebodysSchemaOfTheSameNameIsNotReplaced) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP SCHEMA IF EXISTS dbshift_new_northwind CASCADE; "
           "DROP ROLE IF EXISTS northwind; CREATE SCHEMA northwind; CREATE TABLE northwind.theirs (i int); "
           "INSERT INTO northwind.theirs VALUES (7)");
  const std::string migrate = "DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR +
                              "/dbshift migrate '" + Northwind() + "' --session nw --replace --target postgresql "
                              "--scripts sql --server 'postgresql:///postgres?host=" + pg->dir + "' --account " +
                              pg->user + " --password-env DBSHIFT_TEST_PW";
  Outcome r = Shell(migrate + " --json --quiet");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(Jq(r.out, ".build_finished"), "false\n");
  EXPECT_NE(r.out.find("schema northwind was not made by dbshift; it is left as it is and the new copy stays in "
                       "dbshift_new_northwind"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(pg->Psql("SELECT i FROM northwind.theirs"), "7");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM dbshift_new_northwind.orders"), "830");
  Outcome show = Dbshift("session show nw --format json");
  EXPECT_EQ(Jq(show.out, ".session.last_build_unfinished"), "true\n");
  Outcome text = Shell(migrate);
  EXPECT_EQ(text.out.find("Built on"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("did not finish (see the error log): run it again"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("the last build of session nw did not finish"), std::string::npos) << text.err;
  pg->Psql("DROP SCHEMA northwind CASCADE; DROP SCHEMA dbshift_new_northwind CASCADE; DROP ROLE northwind");
}

}  // namespace

namespace {

// With --modify-access the relink script of Northwind lies beside the SQL
// scripts: every table it links is a table of the server as named there,
// logged on as its schema user, and no password is in it.
TEST_F(MigrateTest, ModifyAccessWritesRelinkScriptsNamingServerTables) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  // Another test's copy of Northwind would be refused, not replaced.
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
  fs::copy_file(Northwind(), dir_ + "/northwind.mdb");
  const std::string before = Slurp(dir_ + "/northwind.mdb");
  Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" + dir_ +
                    "/northwind.mdb' --session nwrl --replace --target postgresql --scripts sql --server "
                    "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                    " --password-env DBSHIFT_TEST_PW --modify-access --app-server localhost");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cscript //nologo relink-DATABASE.js"), std::string::npos) << r.err;
  // The summary says who logs on where, and how that login gets its password.
  EXPECT_NE(r.out.find("relink-northwind.js logs on as northwind to localhost:5432/postgres through "
                       "PostgreSQL Unicode(x64)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("session password nwrl --server"), std::string::npos) << r.out;
  const std::string script = Slurp(dir_ + "/sql/relink-northwind.js");
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(script.find(pg->password), std::string::npos);
  EXPECT_TRUE(Slurp(dir_ + "/northwind.mdb") == before) << "the Access file was changed";

  const std::regex source("sourceTable: \"([^\"]+)\"");
  const std::regex connect("connect: \"([^\"]+)\"");
  int links = 0;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), source); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    ++links;
    EXPECT_EQ(pg->Psql("SELECT count(*) FROM pg_tables WHERE schemaname || '.' || tablename = '" + name + "'"), "1")
        << name;
  }
  EXPECT_EQ(links, 8);
  for (auto it = std::sregex_iterator(script.begin(), script.end(), connect); it != std::sregex_iterator(); ++it) {
    const std::string text = (*it)[1];
    EXPECT_EQ(text, "ODBC;Driver={PostgreSQL Unicode(x64)};Server=localhost;Port=5432;Database=postgres;"
                    "UID=northwind;BoolsAsChar=0;TrueIsMinus1=1;RowVersioning=1");
  }
  const std::string plan = Slurp(dir_ + "/sql/relink-plan.txt");
  EXPECT_NE(plan.find("relink-northwind.js"), std::string::npos);
  EXPECT_NE(plan.find("the application logs on as northwind to localhost:5432/postgres"),
            std::string::npos)
      << plan;
  EXPECT_EQ(plan.find(pg->password), std::string::npos);
}

// A server reached through a socket folder is this machine's alone: no
// relink script is written for it unless an address is given; another
// login role is told what it needs.
TEST_F(MigrateTest, ModifyAccessRefusesAnAddressOnlyThisMachineReaches) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
  fs::copy_file(Northwind(), dir_ + "/northwind.mdb");
  const std::string run = "DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                          dir_ + "/northwind.mdb' --session nwsock --replace --target postgresql --scripts sql "
                          "--server 'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                          " --password-env DBSHIFT_TEST_PW --modify-access";
  Outcome r = Shell(run);
  // Refused before anything is scanned or sent, not once the rows are in.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("which is a socket folder: the Access machine cannot reach it there"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--app-server localhost"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ + "/sql"));
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM pg_namespace WHERE nspname = 'northwind'"), "0");

  Outcome other =
      Shell(run + " --app-server db.example.org:5433 --app-account clerk --app-driver 'PostgreSQL Unicode' --json");
  ASSERT_EQ(other.status, 0) << other.err;
  if (HaveJq()) {
    EXPECT_EQ(Jq(other.out, ".relink.scripts[] | [.script, .account, .address, .driver] | join(\"|\")"),
              "relink-northwind.js|clerk|db.example.org:5433/postgres|PostgreSQL Unicode\n")
        << other.out;
  }
  const std::string script = Slurp(dir_ + "/sql/relink-northwind.js");
  EXPECT_NE(script.find("connect: \"ODBC;Driver={PostgreSQL Unicode};Server=db.example.org;Port=5433;Database=postgres;"
                        "UID=clerk;BoolsAsChar=0;TrueIsMinus1=1;RowVersioning=1\""),
            std::string::npos);
  const std::string plan = Slurp(dir_ + "/sql/relink-plan.txt");
  EXPECT_NE(plan.find("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA \"northwind\" TO \"clerk\";"),
            std::string::npos)
      << plan;
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
}

// psqlODBC's CommLog, on in Debian's odbcinst.ini, wrote every statement and
// the logon's password to a log in /tmp that others may read, one per run.
// The connect strings dbshift makes turn it off; one that sets CommLog
// itself keeps it.
TEST_F(MigrateTest, PsqlOdbcCommLogIsOffUnlessTheConnectStringAsks) {
  const std::string fixture = std::string(DBSHIFT_FIXTURES_DIR) + "/indexTestV2000.mdb";
  if (!fs::exists(fixture)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  // Drivers and a data source whose names do not say PostgreSQL, with the
  // comm log on as Debian installs it.
  fs::create_directories(dir_ + "/odbc");
  std::ofstream(dir_ + "/odbc/odbcinst.ini") << "[Neutral]\nDriver=psqlodbcw.so\nCommLog=1\nDebug=0\n"
                                             << "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nCommLog=1\nDebug=0\n";
  std::ofstream(dir_ + "/odbc/odbc.ini") << "[warehouse]\nDriver=Neutral\nServername=" << pg->dir
                                         << "\nPort=5432\nDatabase=postgres\n";
  // A name of its own, so that its schema is no other test's.
  fs::copy_file(fixture, dir_ + "/commlogprobe.mdb");
  std::ofstream(dir_ + "/pw") << pg->password << "\n";
  fs::permissions(dir_ + "/pw", fs::perms::owner_read | fs::perms::owner_write);
  // The comm log of process `pid`: psqlodbc_<thread name>_<user><pid>.log,
  // the name of the thread that wrote first (dbshift, dbshift2, ...).
  const std::string user = [&] {
    std::string u = Shell("id -un").out;
    while (!u.empty() && u.back() == '\n') u.pop_back();
    return u;
  }();
  auto logOf = [&](const std::string& pid) -> std::string {
    const std::string tail = "_" + user + pid + ".log";
    for (const auto& e : fs::directory_iterator("/tmp")) {
      const std::string n = e.path().filename().string();
      if (n.rfind("psqlodbc_dbshift", 0) == 0 && n.size() >= 16 + tail.size() &&
          n.find('_', 16) == n.size() - tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
        return e.path().string();
    }
    return {};
  };
  struct Case {
    std::string server;
    bool asked;
  };
  const Case cases[] = {
      {"postgresql:///postgres?host=" + pg->dir + "&port=5432", false},
      {pg->odbc, false},
      {"Driver={Neutral};Servername=" + pg->dir + ";Port=5432;Database=postgres", false},
      {"warehouse", false},
      {"DSN=warehouse", false},
      {pg->odbc + ";CommLog=1", true},
  };
  const mode_t umaskBefore = ::umask(022);
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const std::string n = std::to_string(++run);
    // A log an earlier process of the same number left goes first.
    std::ofstream(dir_ + "/run.sh") << "echo $$ > pid\nrm -f /tmp/psqlodbc_dbshift*_" << user
                                    << "$$.log\nexec env " << Env() << "ODBCSYSINI='" << dir_ << "/odbc' "
                                    << DBSHIFT_BIN_DIR << "/dbshift migrate commlogprobe.mdb --force --session s" << n
                                    << " --scripts sql" << n << " --server '" << c.server << "' --account "
                                    << pg->user << " --password-file pw --quiet\n";
    const Outcome r = Shell("sh run.sh");
    // PostgreSQL refuses the Xandor statements of a server it cannot tell.
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.err;
    std::string pid = Slurp(dir_ + "/pid");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    ASSERT_FALSE(pid.empty());
    const std::string log = logOf(pid);
    const std::string text = log.empty() ? std::string() : Slurp(log);
    if (!log.empty()) {
      // The driver opens it with the process's umask: others could read it.
      struct stat st {};
      ASSERT_EQ(::stat(log.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << log;
    }
    if (c.asked) {
      EXPECT_NE(text.find("PQconnectdbParams"), std::string::npos) << "asked for, the comm log was not written";
    } else {
      // The driver writes one line as its last connection closes, from its
      // own setting; nothing of the connections themselves.
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("PQfinish: ", 0), 0u) << line;
      EXPECT_EQ(text.find(pg->password), std::string::npos);
    }
    if (!log.empty()) fs::remove(log);
  }
  ::umask(umaskBefore);
}

}  // namespace

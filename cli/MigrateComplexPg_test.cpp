// The complex columns of Access 2007 and later migrated into PostgreSQL and
// verified: expected values are mdb-export's of complexDataTestV2010.accdb,
// the attachments unwrapped by hand (python3 zlib on mdb-export -b hex).
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/MigrateTestSupport.h"
#include "diagnostics/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

// One run of the program does the migration and its own verification. The test then checks the
// JSON summary, reads the tables back through psql, and last deletes a parent row to see its
// dependent rows go.
TEST_F(MigrateTest, ComplexColumnsArriveInTablesOfTheirOwnAndVerify) {
  const std::string file = std::string(DBSHIFT_FIXTURES_DIR) + "/complexDataTestV2010.accdb";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no fixture " << file;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  // Clears what an earlier run left, so the counts below come from this run alone. The role is
  // dropped only here, not at the end.
  pg->Psql("DROP SCHEMA IF EXISTS complexdatatestv2010 CASCADE; DROP ROLE IF EXISTS complexdatatestv2010");
  Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                    file + "' --session cx --target postgresql --scripts sql --server "
                    "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                    " --password-env DBSHIFT_TEST_PW --verify --json --quiet");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // jq adds up an empty list to null, so "0" also shows that there was at least one group of
  // commands.
  EXPECT_EQ(Jq(r.out, "[.commands.groups[].rejected] | add"), "0\n") << r.out;
  EXPECT_EQ(Jq(r.out, ".tables[] | .name + \" \" + (.rows_moved | tostring) + \"/\" + (.rows_in_access | tostring) + "
                      "\" \" + (.verified | tostring)"),
            "Table1 4/4 true\nTable1_attach-data 3/3 true\nTable1_multi-value-data 6/6 true\n"
            "Table1_VersionHistory 5/5 true\n");
  // What became of each column is a note, not a problem.
  EXPECT_EQ(Jq(r.out, "[.error_log.subsystems[] | select(.subsystem != \"NOTE\")] | length"), "0\n");
  // Three notes, as many as the tables split off from Table1.
  EXPECT_EQ(Jq(r.out, "[.error_log.subsystems[].entries[].message | select(test(\"complex column\"))] | length"),
            "3\n");

  const std::string s = "complexdatatestv2010.";
  // Joining with NULL gives NULL for the whole row, so coalesce shows an empty memo as "-", as in
  // row1.
  EXPECT_EQ(pg->Psql("SELECT id || '|' || coalesce(memo_data, '-') || '|' || coalesce(append_memo_data, '-') FROM " +
                     s + "table1 ORDER BY id"),
            "row1|-|-\nrow2|row2-memo|row2-memo\nrow3|row3-memo|row3-memo-again\nrow4|row4-memo|row4-memo");
  // The hyphens of the Access table name are underscores here. Sorting by filename too fixes the
  // order of row2's two attachments.
  EXPECT_EQ(pg->Psql("SELECT id || '|' || filename || '|' || filetype || '|' || convert_from(filedata, 'UTF8') FROM " +
                     s + "table1_attach_data ORDER BY id, filename"),
            "row2|test_data.txt|txt|this is some test data for attachment.\n"
            "row2|test_data2.txt|txt|this is some more test data for attachment.\n"
            "row4|test_data2.txt|txt|this is some more test data for attachment.");
  // Rows without values, row1 and row4, have no entry at all.
  EXPECT_EQ(pg->Psql("SELECT string_agg(id || ':' || value, ',' ORDER BY id, value) FROM " + s +
                     "table1_multi_value_data"),
            "row2:value1,row2:value4,row3:value1,row3:value2,row3:value3,row3:value4");
  // In changeid order, row3's last version is the text that table1 holds for it in
  // append_memo_data.
  EXPECT_EQ(pg->Psql("SELECT string_agg(id || ':' || append_memo_data || '@' || to_char(modified, "
                     "'YYYY-MM-DD HH24:MI:SS'), ',' ORDER BY changeid) FROM " + s + "table1_versionhistory"),
            "row2:row2-memo@2011-09-12 21:21:02,row3:row3-memo@2011-09-12 21:21:19,"
            "row4:row4-memo@2011-09-12 21:22:26,row3:row3-memo-revised@2011-09-12 21:22:33,"
            "row3:row3-memo-again@2011-09-12 21:22:45");
  // Deleting a row deletes its values, as in Access.
  pg->Psql("DELETE FROM " + s + "table1 WHERE id = 'row3'");
  // row3 had four of the six values and three of the five versions, so two of each remain.
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM " + s + "table1_multi_value_data"), "2");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM " + s + "table1_versionhistory"), "2");
  pg->Psql("DROP SCHEMA IF EXISTS complexdatatestv2010 CASCADE");
}

}  // namespace

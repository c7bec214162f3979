// Calculated columns and a Decimal(18,6) migrated into PostgreSQL as a user
// runs it, against the throwaway cluster of the CTest fixture. The expected
// values are worked out by hand from the expressions (mdb-prop) and the other
// columns (mdb-export).
#include <gtest/gtest.h>

#include <fstream>

#include "cli/MigrateTestSupport.h"
#include "diagnostics/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

std::string CalcFile() { return std::string(DBSHIFT_FIXTURES_DIR) + "/calcFieldTestV2010.accdb"; }

class CalculatedPgTest : public MigrateTest {
 protected:
  void SetUp() override {
    MigrateTest::SetUp();
    if (!fs::exists(CalcFile())) GTEST_SKIP() << "no fixture " << CalcFile();
    if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  }
  std::string Url(const dbshift::testing::PgCluster& pg) const { return "postgresql:///postgres?host=" + pg.dir; }
  Outcome Migrate(const dbshift::testing::PgCluster& pg, const std::string& more = {}) {
    return Shell("DBSHIFT_TEST_PW='" + pg.password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                 CalcFile() + "' --session calc --replace --target postgresql --scripts sql --server '" + Url(pg) +
                 "' --account " + pg.user + " --password-env DBSHIFT_TEST_PW --verify --json --quiet" + more);
  }
};

TEST_F(CalculatedPgTest, EveryRowAndValueArrivesAndVerifies) {
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  pg->Psql("DROP SCHEMA IF EXISTS calcfieldtestv2010 CASCADE; DROP ROLE IF EXISTS calcfieldtestv2010");
  Outcome m = Migrate(*pg);
  ASSERT_EQ(m.status, 0) << m.err << m.out;
  EXPECT_EQ(Jq(m.out, ".tables[] | select(.name == \"Table1\") | .verified, .difference"), "true\nnull\n") << m.out;
  EXPECT_EQ(Jq(m.out, "[.statements[]? | .rejected] | add // 0"), "0\n") << m.out;

  const std::string t = "calcfieldtestv2010.table1";
  // Decimal(18,6) keeps its precision and scale.
  EXPECT_EQ(pg->Psql("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = '" + t +
                     "'::regclass AND attname = 'popularity'"),
            "numeric(18,6)");
  // What the server computes, and what it holds as Access stored it.
  EXPECT_EQ(pg->Psql("SELECT string_agg(attname || '=' || attgenerated::text, ',' ORDER BY attnum) FROM pg_attribute "
                     "WHERE attrelid = '" + t + "'::regclass AND attnum > 0 AND attgenerated <> ''"),
            "lastfirst=s,lastfirstlen=s,isrich=s,allnames=s,salarytest=s,booltest=s,decimaltest=s");
  EXPECT_EQ(pg->Psql("SELECT string_agg(concat_ws('|', id, firstname, lastname, lastfirst, lastfirstlen, salary, "
                     "monthlysalary, isrich, allnames, weeklysalary, salarytest, booltest, popularity, decimaltest, "
                     "floattest, bignumtest), E'\\n' ORDER BY id) FROM " + t),
            "1|Bruce|Wayne|Wayne, Bruce|12|1000000.0000|83333.3333|t|Wayne, Bruce=Wayne, Bruce|19230.7692307692|"
            "1000000.0000|t|50.325000|50.325000|2583.2092|56505085819.424791296572280180\n"
            "2|Bart|Simpson|Simpson, Bart|13|-1.0000|-0.0833|f|Simpson, Bart=Simpson, Bart|-0.0192307692307692|"
            "-1.0000|t|-36.222200|-36.222200|0.0035889593|-0.0784734499180612994241100748\n"
            "3|John|Doe|Doe, John|9|0.0000|0.0000|f|Doe, John=Doe, John|0|0.0000|t|0.012300|0.012300|0|0.00000000\n"
            "4|Test|User|User, Test|10|100.0000|8.3333|f|User, Test=User, Test|1.92307692307692|100.0000|t|"
            "102030405060.654321|102030405060.654321|1.27413e-10|0.0000002787019289824216980830");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM " + t), "4");

  // Each plain calculated column is named, with why, in the error log (its table by its server name).
  Outcome show = Dbshift("session show calc");
  for (const char* column : {"MonthlySalary", "WeeklySalary", "FloatTest", "BigNumTest"})
    EXPECT_NE(show.out.find("the calculated column '" + std::string(column) + "' of table 'table1' is a plain column"),
              std::string::npos)
        << column << "\n" << show.out;

  // verify compares what the server computes: a generated column made to
  // hold something else is a difference.
  pg->Psql("ALTER TABLE " + t + " ALTER COLUMN lastfirst DROP EXPRESSION; UPDATE " + t +
           " SET lastfirst = 'Wayne Bruce' WHERE id = 1");
  Outcome v = Dbshift("verify calc --server '" + Url(*pg) + "' --json");
  EXPECT_EQ(v.status, 3) << v.err << v.out;
  EXPECT_EQ(Jq(v.out, ".tables[] | select(.verified | not) | .difference"), "the row ID=1 differs in LastFirst\n")
      << v.out;
}

// A stored value that cannot be read is never sent as if it were: its
// column is left out, named in the log, and the table moves with the rest.
TEST_F(CalculatedPgTest, AColumnWithAnUnreadableValueIsLeftOutAndTheTableMoves) {
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  // LastFirst of Bruce Wayne claims more bytes than it holds.
  std::string bytes = Slurp(CalcFile());
  const std::string stored("\x0e\x00\x00\x00\xff\xfeWayne, ", 13);
  const size_t at = bytes.find(stored);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = '\x7f';
  const std::string damaged = dir_ + "/calcDamaged.accdb";
  std::ofstream(damaged, std::ios::binary) << bytes;
  pg->Psql("DROP SCHEMA IF EXISTS calcdamaged CASCADE; DROP ROLE IF EXISTS calcdamaged");
  Outcome m = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                    damaged + "' --session dmg --target postgresql --scripts sql --server '" + Url(*pg) +
                    "' --account " + pg->user + " --password-env DBSHIFT_TEST_PW --verify --json --quiet");
  EXPECT_EQ(m.status, 3) << m.err << m.out;
  EXPECT_EQ(Jq(m.out, ".tables[] | select(.name == \"Table1\") | .verified, .difference"), "true\nnull\n") << m.out;
  const std::string t = "calcdamaged.table1";
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM " + t), "4");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM pg_attribute WHERE attrelid = '" + t + "'::regclass AND attname = 'lastfirst'"),
            "0");
  // What used it holds what Access stored; the rest is as before.
  EXPECT_EQ(pg->Psql("SELECT string_agg(concat_ws('|', id, lastfirstlen, allnames, isrich), ',' ORDER BY id) FROM " + t),
            "1|12|Wayne, Bruce=Wayne, Bruce|t,2|13|Simpson, Bart=Simpson, Bart|f,3|9|Doe, John=Doe, John|f,"
            "4|10|User, Test=User, Test|f");
  Outcome show = Dbshift("session show dmg");
  EXPECT_NE(show.out.find("calculated column 'LastFirst' ([LastName] & \", \" & [FirstName]): the stored value of row"),
            std::string::npos)
      << show.out;
  Outcome a = Dbshift("assess '" + damaged + "' --target postgresql --json");
  EXPECT_EQ(Jq(a.out, "[.files[0].findings[] | select(.kind == \"calculated-column-left-out\") | .column] | join(\",\")"),
            "LastFirst\n")
      << a.out;
}

TEST_F(CalculatedPgTest, AssessSaysWhatBecomesOfEachCalculatedColumn) {
  Outcome a = Dbshift("assess '" + CalcFile() + "' --target postgresql --json");
  ASSERT_TRUE(a.status == 0 || a.status == 3) << a.err;
  EXPECT_EQ(Jq(a.out, "[.files[0].findings[] | select(.kind == \"calculated-column\") | .column "
                      "+ \"|\" + (if (.happens | test(\"becomes a generated column\")) then \"generated\" "
                      "else \"plain\" end)] | join(\",\")"),
            "LastFirst|generated,LastFirstLen|generated,MonthlySalary|plain,IsRich|generated,AllNames|generated,"
            "WeeklySalary|plain,SalaryTest|generated,BoolTest|generated,DecimalTest|generated,FloatTest|plain,"
            "BigNumTest|plain\n")
      << a.out;
  // The Decimal column's own precision rounds nothing.
  EXPECT_EQ(Jq(a.out, "[.files[0].findings[] | select(.group == \"data\")] | length"), "0\n") << a.out;
}

}  // namespace

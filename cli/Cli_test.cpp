// The program as a user runs it: exit status, what goes to stdout and stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cli_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs dbshift with its settings and data in the test's folder.
  Outcome Dbshift(const std::string& args) {
    std::string errFile = dir_ + "/stderr";
    std::string cmd = "XDG_CONFIG_HOME='" + dir_ + "/cfg' XDG_DATA_HOME='" + dir_ + "/data' LANG=C " +
                      DBSHIFT_BIN_DIR "/dbshift " + args + " 2>'" + errFile + "'";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
  }
  std::string dir_;
};

TEST_F(CliTest, RepositoryCreateCheckDelete) {
  std::string repo = dir_ + "/x.mdb";
  Outcome create = Dbshift("repository create " + repo);
  EXPECT_EQ(create.status, 0);
  EXPECT_EQ(create.out, "");
  EXPECT_EQ(create.err, "");
  Outcome check = Dbshift("repository check " + repo);
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out,
            "version 1.04\nsystem rows 2\ndata types 13\nfunctions 25\nstored queries 45\nsessions 0\n");
  Outcome again = Dbshift("repository create " + repo);
  EXPECT_NE(again.status, 0);
  EXPECT_EQ(again.err, "Database File already exists.\n");
  EXPECT_EQ(Dbshift("repository delete " + repo).status, 0);
  EXPECT_FALSE(std::filesystem::exists(repo));
  Outcome missing = Dbshift("repository check " + repo);
  EXPECT_NE(missing.status, 0);
  EXPECT_EQ(missing.err, "File Does Not Exist\n");
  EXPECT_EQ(Dbshift("repository check " + dir_ + "/no/folder.mdb").err, "Invalid File Name.\n");
  EXPECT_EQ(Dbshift("repository").status, 2);
}

TEST_F(CliTest, SessionScanOfNorthwind) {
  std::string northwind = std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";
  if (!std::filesystem::exists(northwind)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  ASSERT_EQ(Dbshift("session create nw").status, 0);
  ASSERT_EQ(Dbshift("session add-database nw '" + northwind + "'").status, 0);
  Outcome scan = Dbshift("scan nw");
  ASSERT_EQ(scan.status, 0) << scan.err;
  Outcome show = Dbshift("session show nw");
  ASSERT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("session 1 scanned=yes"), std::string::npos);
  EXPECT_NE(show.out.find("XandorTableName=Order_Details"), std::string::npos);
  EXPECT_NE(show.out.find("ColumnName=Discount ColumnTypeDesc=Single"), std::string::npos);
  EXPECT_NE(show.out.find("ValidationRule=Between 0 And 1"), std::string::npos);
  EXPECT_NE(show.out.find("Name=T_northwind"), std::string::npos);
  // A second scan of the same session clears it first.
  EXPECT_EQ(Dbshift("scan nw").status, 0);
  Outcome dup = Dbshift("session create nw");
  EXPECT_NE(dup.status, 0);
  EXPECT_EQ(dup.err, "The Session Name already exists in the DS Database.\n");
  Outcome list = Dbshift("session list");
  EXPECT_EQ(list.out, "1\tnw\tscanned=yes\n");
}

}  // namespace

TEST_F(CliTest, GenerateNorthwindAndListItsCommands) {
  std::string northwind = std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";
  if (!std::filesystem::exists(northwind)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  ASSERT_EQ(Dbshift("session create nw").status, 0);
  ASSERT_EQ(Dbshift("session add-database nw '" + northwind + "'").status, 0);
  Outcome unscanned = Dbshift("generate nw");
  EXPECT_EQ(unscanned.status, 1);
  EXPECT_EQ(unscanned.err, "The Session is cleared of schema information.\nRun: dbshift scan nw\n");
  ASSERT_EQ(Dbshift("scan nw").status, 0);
  Outcome generate = Dbshift("generate nw");
  ASSERT_EQ(generate.status, 0) << generate.err;
  EXPECT_EQ(generate.out, "");
  EXPECT_NE(Dbshift("session open nw").out.find("ddl=yes"), std::string::npos);

  Outcome relations = Dbshift("session commands nw --group relation");
  ASSERT_EQ(relations.status, 0) << relations.err;
  EXPECT_EQ(relations.out.rfind("-- 52 Relation Create northwind CategoriesProducts\n"
                                "ALTER TABLE Products ADD CONSTRAINT \n"
                                "CategoriesProducts FOREIGN KEY(CategoryID )\n"
                                "REFERENCES Categories(CategoryID )\n\n",
                                0),
            0u)
      << relations.out;
  size_t headers = 0;
  for (size_t at = relations.out.find("-- "); at != std::string::npos; at = relations.out.find("\n-- ", at + 1))
    ++headers;
  EXPECT_EQ(headers, 7u);

  // The schema users' password stays out of the listing.
  Outcome users = Dbshift("session commands nw --group User");
  EXPECT_NE(users.out.find("CREATE USER northwind IDENTIFIED BY ********\n"), std::string::npos) << users.out;
  EXPECT_EQ(users.out.find("OYAZSK"), std::string::npos);
  EXPECT_NE(Dbshift("session commands nw").out.find("-- 87 User Create - northwind\n"), std::string::npos);

  Outcome missing = Dbshift("generate nope");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err, "");
  EXPECT_EQ(Dbshift("generate").status, 2);
}

TEST_F(CliTest, ConvertForEitherTarget) {
  Outcome xandor = Dbshift("convert --column Qty --type 4 '>0'");
  EXPECT_EQ(xandor.status, 0);
  EXPECT_EQ(xandor.out, "text: :new.[Qty] > 0\nkind: 990\n");
  Outcome pg = Dbshift("convert --target postgresql --column 'Unit Price' --type 5 '>=0 Or Is Null'");
  EXPECT_EQ(pg.status, 0);
  EXPECT_EQ(pg.out, "text: (\"Unit Price\" >= 0) OR (\"Unit Price\" IS NULL)\n");
  Outcome refused = Dbshift("convert --target PostgreSQL --default --column Code --type 10 'Format(1)'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("error: 'Format': Function Could not be converted."), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("error number: 100"), std::string::npos);
  EXPECT_EQ(Dbshift("convert --target oracle '>0'").status, 2);
}

TEST_F(CliTest, PostgresSessionTargetGoesWithCopyAndGeneratesPostgresStatements) {
  EXPECT_EQ(Dbshift("session create pg --target oracle").status, 2);
  ASSERT_EQ(Dbshift("session create pg --target postgresql").status, 0);
  ASSERT_EQ(Dbshift("session create xa").status, 0);
  EXPECT_NE(Dbshift("session open pg").out.find(" target=postgresql"), std::string::npos);
  EXPECT_EQ(Dbshift("session open xa").out.find("target="), std::string::npos);
  ASSERT_EQ(Dbshift("session copy pg pg2").status, 0);
  EXPECT_NE(Dbshift("session open pg2").out.find(" target=postgresql"), std::string::npos);
  ASSERT_EQ(Dbshift("session delete pg2").status, 0);
  ASSERT_EQ(Dbshift("session create pg2").status, 0);  // the name's new session is Xandor's again
  EXPECT_EQ(Dbshift("session open pg2").out.find("target="), std::string::npos);

  std::string northwind = std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";
  if (!std::filesystem::exists(northwind)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  ASSERT_EQ(Dbshift("session add-database pg '" + northwind + "'").status, 0);
  ASSERT_EQ(Dbshift("scan pg").status, 0);
  ASSERT_EQ(Dbshift("generate pg").status, 0);
  Outcome relations = Dbshift("session commands pg --group relation");
  EXPECT_NE(relations.out.find("ON DELETE CASCADE"), std::string::npos) << relations.out;
  EXPECT_NE(relations.out.find("ON UPDATE CASCADE"), std::string::npos) << relations.out;
  Outcome users = Dbshift("session commands pg --group User");
  EXPECT_NE(users.out.find("CREATE SCHEMA IF NOT EXISTS northwind AUTHORIZATION northwind"), std::string::npos)
      << users.out;
  EXPECT_NE(users.out.find(":'schema_password'"), std::string::npos) << users.out;
  Outcome tables = Dbshift("session commands pg --group table");
  EXPECT_NE(tables.out.find("GENERATED BY DEFAULT AS IDENTITY (START WITH 9)"), std::string::npos) << tables.out;
  EXPECT_EQ(Dbshift("session commands pg --group tablespace").out, "");
  Outcome shown = Dbshift("session show pg");
  EXPECT_NE(shown.out.find("no tablespace statements were made"), std::string::npos);
  EXPECT_EQ(shown.out.find("Update Cascade"), std::string::npos) << shown.out;
}

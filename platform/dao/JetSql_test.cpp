/*
 * Checks the translation by comparing whole output strings, so a change in spacing, quoting or
 * constraint order shows up as a failure even where SQLite would accept both forms. The tests call
 * TranslateJetSql and SerialDate directly and open no database. Accepted statements come first,
 * then the fields returned beside the text, the texts that have to be refused, and the calendar.
 */
#include "platform/dao/JetSql.h"

#include <gtest/gtest.h>

#include "platform/errors/Error.h"

namespace dbshift::dao {
namespace {

struct Case {
  const char* jet;
  const char* sqlite;
};

// Compares only the SQL text. The rows also fix what stays as written: bare names are not quoted,
// letter case is kept, and a trailing space survives while a trailing semicolon does not.
TEST(JetSql, TranslatesTheDialect) {
  const Case cases[] = {
      {"PARAMETERS pSessionID Long; SELECT * FROM [tblSession] WHERE ( [idSession] = [pSessionID] );",
       "SELECT * FROM \"tblSession\" WHERE ( \"idSession\" = ?1 )"},
      {"PARAMETERS pSessionID LONG; SELECT DatabaseName FROM tblDatabase WHERE ( idSession = "
       "[pSessionID] and IsApplicationDatabase = TRUE )",
       "SELECT DatabaseName FROM tblDatabase WHERE ( idSession = ?1 and IsApplicationDatabase = -1 )"},
      {"PARAMETERS pA Text, pB LONG; SELECT DISTINCTROW x FROM t WHERE a = pa AND b = [PB]",
       "SELECT x FROM t WHERE a = ?1 AND b = ?2"},
      {"DELETE * FROM tblCommand WHERE idSession = 3", "DELETE FROM tblCommand WHERE idSession = 3"},
      {"DELETE tblCommand.* FROM tblCommand", "DELETE FROM tblCommand"},
      {"SELECT \"it's\" & 'x''y' FROM t", "SELECT 'it''s' || 'x''y' FROM t"},
      {"SELECT Value from [aaa-qvt-SystemTable] where parameter = 'System' ",
       "SELECT Value from \"aaa-qvt-SystemTable\" where parameter = 'System' "},
      {"SELECT TOP 1 a FROM t ORDER BY a DESC", "SELECT a FROM t ORDER BY a DESC LIMIT 1"},
      {"SELECT a Mod 3 FROM t WHERE d = #12/31/1999#", "SELECT a % 3 FROM t WHERE d = 36525"},
      // A time of day before day zero lies further from it: -1.25, -0.5.
      {"SELECT 1 FROM t WHERE d = #1899-12-29 06:00#", "SELECT 1 FROM t WHERE d = -1.25"},
      {"SELECT 1 FROM t WHERE d = #1899-12-30 12:00:00#", "SELECT 1 FROM t WHERE d = 0.5"},
      {"SELECT 1 FROM t WHERE d = #1800-01-01 18:00#", "SELECT 1 FROM t WHERE d = -36522.75"},
      {"SELECT t.True FROM t", "SELECT t.True FROM t"},
      {"SELECT When, Limit FROM t", "SELECT \"When\", \"Limit\" FROM t"},
      {"DROP INDEX DatabaseName ON tblDatabase", "DROP INDEX \"tblDatabase.DatabaseName\""},
      {"CREATE UNIQUE INDEX ix ON [my table] ([a], b DESC)",
       "CREATE UNIQUE INDEX \"my table.ix\" ON \"my table\" (\"a\", b DESC)"},
  };
  for (const auto& c : cases) {
    // Adds the input to a failure message, since all rows share the one expectation below.
    SCOPED_TRACE(c.jet);
    EXPECT_EQ(TranslateJetSql(c.jet).sql, c.sqlite);
  }
}

// Covers the defaults and checks that go with the types: TEXT without a size gets 255, and the
// Null check for idSession comes last although its key is declared before the UNIQUE constraint.
// The unique column Name gets no Null check.
TEST(JetSql, CreateTableMapsTypesAndKeepsConstraints) {
  auto t = TranslateJetSql(
      "CREATE TABLE tblX (idSession LONG, Name TEXT(50), Note TEXT, Big LONGTEXT, F BIT, "
      "S SHORT, B BYTE, W DATE, CONSTRAINT PrimaryKey PRIMARY KEY (idSession), "
      "CONSTRAINT UniqueName UNIQUE (Name));");
  EXPECT_EQ(t.kind, TranslatedSql::Kind::Ddl);
  EXPECT_EQ(t.sql,
            "CREATE TABLE \"tblX\" (\"idSession\" LONG CONSTRAINT \"jet:overflow:idSession\" CHECK "
            "(\"idSession\" BETWEEN -2147483648 AND 2147483647), \"Name\" TEXT(50) COLLATE NOCASE CHECK "
            "(length(\"Name\") <= 50), \"Note\" TEXT(255) COLLATE NOCASE CHECK (length(\"Note\") <= "
            "255), \"Big\" LONGTEXT COLLATE NOCASE, \"F\" BIT, \"S\" SHORT CONSTRAINT "
            "\"jet:overflow:S\" CHECK (\"S\" BETWEEN -32768 AND 32767), \"B\" BYTE CONSTRAINT "
            "\"jet:overflow:B\" CHECK (\"B\" BETWEEN 0 AND 255), \"W\" DATE, "
            "CONSTRAINT PrimaryKey PRIMARY KEY (idSession), CONSTRAINT UniqueName UNIQUE (Name), "
            "CONSTRAINT \"jet:null key\" CHECK (\"idSession\" IS NOT NULL))");
}

TEST(JetSql, ParametersAndKinds) {
  // The parameters are used in the opposite order to their declaration, which shows that
  // placeholders are numbered by declaration: p New is ?2 although it appears first.
  auto t = TranslateJetSql("PARAMETERS pOld LONG, [p New] Text ( 255 ); INSERT INTO t SELECT [p New], x FROM t WHERE id = pOld");
  // An ASSERT, because the lines below index into the vector.
  ASSERT_EQ(t.parameters.size(), 2u);
  EXPECT_EQ(t.parameters[0].name, "pOld");
  EXPECT_EQ(t.parameters[1].name, "p New");
  EXPECT_EQ(t.parameters[1].type, "TEXT(255)");
  EXPECT_EQ(t.kind, TranslatedSql::Kind::Insert);
  EXPECT_EQ(t.sql, "INSERT INTO t SELECT ?2, x FROM t WHERE id = ?1");
}

// The table is reported when WHERE and ORDER BY follow it. A join, a second table after a comma,
// or GROUP BY leaves the field empty.
TEST(JetSql, SingleTableSelectIsRecognised) {
  EXPECT_EQ(TranslateJetSql("SELECT * FROM [tblErrorLog] WHERE idSession = 1 ORDER BY Seq").singleTable,
            "tblErrorLog");
  EXPECT_EQ(TranslateJetSql("SELECT a.x FROM a INNER JOIN b ON a.id = b.id").singleTable, "");
  EXPECT_EQ(TranslateJetSql("SELECT x FROM a, b").singleTable, "");
  EXPECT_EQ(TranslateJetSql("SELECT max(x) FROM a GROUP BY y").singleTable, "");
}

TEST(JetSql, RejectsUnreadableText) {
  // The texts fail at different stages: open quotes and brackets in Tokenize, the month 13 in
  // SerialDate, WIDGET in ColumnType. Without its semicolon, the PARAMETERS clause takes SELECT 1
  // as part of the type and runs out of text.
  const char* bad[] = {"", "   ", "SELECT 'open", "SELECT [open FROM t", "PARAMETERS p LONG SELECT 1",
                       "PARAMETERS ; SELECT 1", "SELECT 1; SELECT 2", "SELECT #13/45/2000#",
                       "CREATE TABLE t (a WIDGET)", "CREATE TABLE t (a LONG"};
  for (const char* s : bad) {
    SCOPED_TRACE(s);
    try {
      TranslateJetSql(s);
      // Reached only if nothing was thrown. It records a failure and lets the loop go on to the
      // next text.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 3129);
    }
  }
}

// The dates sit where the leap year rules differ: 1900 is divisible by 100 and has no 29 February,
// 2000 is divisible by 400 and has one.
TEST(JetSql, SerialDates) {
  double d = 0;
  ASSERT_TRUE(SerialDate(1899, 12, 30, d));
  EXPECT_EQ(d, 0);
  ASSERT_TRUE(SerialDate(1900, 3, 1, d));
  // 1 January 1900 is day 2, and 31 days of January and 28 of February bring 1 March to 61.
  EXPECT_EQ(d, 61);
  ASSERT_TRUE(SerialDate(2000, 2, 29, d));
  EXPECT_EQ(d, 36585);
  EXPECT_FALSE(SerialDate(1900, 2, 29, d));
  EXPECT_FALSE(SerialDate(2001, 13, 1, d));
}

}  // namespace
}  // namespace dbshift::dao

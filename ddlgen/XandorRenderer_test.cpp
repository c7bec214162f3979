// The statement texts of the Xandor dialect, character for character.
#include "ddlgen/XandorRenderer.h"

#include <gtest/gtest.h>

#include "platform/errors/Error.h"

namespace dbshift::ddlgen {
namespace {

// Checks the SQL text the renderer builds from definition structs, down to blanks, line ends and
// trailing spaces. All tests share one constant renderer; CreateTable also hands back the
// positions of columns it found no type for, in a vector the caller passes in. Short statements
// are compared whole, long ones are often searched for the part in question. The later tests vary
// the trigger flags and check which sections and marker lines appear.
const XandorRenderer kRender;

std::string Sp(size_t n) { return std::string(n, ' '); }

ColumnDef Col(std::string name, std::string type, std::optional<int32_t> length,
              std::optional<int32_t> precision, std::optional<int32_t> scale, bool required) {
  return {std::move(name), std::move(type), length, precision, scale, required};
}

// The text of one column's line after its 44 leading characters.
std::string TypeText(const ColumnDef& c) {
  TableDef t{"T", "", {c}};
  std::vector<int32_t> untyped;
  const std::string text = kRender.CreateTable(t, untyped);
  const std::string first = "CREATE TABLE T  ( \r\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  // Cuts off the opening line and the three closing characters, which end the text because the
  // tablespace name is empty.
  const std::string line = text.substr(first.size(), text.size() - first.size() - std::string(" ) ").size());
  // 44 is the indent of 13 plus the name padded to 31, so this helper fits only names of up to 31
  // characters.
  return line.substr(44);
}

TEST(XandorRendererTest, CustomersTableAsTheExampleReadsIt) {
  TableDef t{"Customers", "T_Sales",
             {Col("CustomerID", "NUMBER", {}, 11, 0, true), Col("Company", "VARCHAR2", 40, {}, {}, false)}};
  std::vector<int32_t> untyped;
  // Names are padded to 31 characters: CustomerID has 10 and gets 21 blanks, Company has 7 and
  // gets 24. Precision takes three places and scale two, so 11 and 0 read "( 11, 0)". Both null
  // clauses are nine characters wide, which keeps the line ends aligned.
  EXPECT_EQ(kRender.CreateTable(t, untyped),
            "CREATE TABLE Customers  ( \r\n" + Sp(13) + "CustomerID" + Sp(21) + "NUMBER   ( 11, 0) NOT NULL, \r\n" +
                Sp(13) + "Company" + Sp(24) + "VARCHAR2 (    40)     NULL ) \r\nTABLESPACE T_Sales");
  EXPECT_TRUE(untyped.empty());
  EXPECT_EQ(kRender.DropTable(t), "DROP TABLE Customers CASCADE CONSTRAINTS ");
}

TEST(XandorRendererTest, ColumnTypes) {
  // DATE is filled with 13 blanks to 17 characters, the width of "NUMBER   ( 15, 2)", while LONG,
  // SMALLINT and long raw get no fill. A length is one blank and then at least five places: 12345
  // just fits, and 123456 makes the text one character longer. LONG leaves out the zeros it is
  // given.
  struct Case {
    ColumnDef column;
    std::string text;
  } cases[] = {
      {Col("A", "VARCHAR2", 40, {}, {}, true), "VARCHAR2 (    40) NOT NULL"},
      {Col("A", "LONG", 0, 0, 0, false), "LONG     NULL"},
      {Col("A", "NUMBER", {}, 15, 2, false), "NUMBER   ( 15, 2)     NULL"},
      {Col("A", "NUMBER", {}, 38, 2, false), "NUMBER   ( 38, 2)     NULL"},
      {Col("A", "NUMBER", {}, 1, 0, true), "NUMBER   (  1, 0) NOT NULL"},
      {Col("A", "DATE", {}, {}, {}, true), "DATE" + Sp(13) + " NOT NULL"},
      {Col("A", "DATE", {}, {}, {}, false), "DATE" + Sp(13) + "     NULL"},
      {Col("A", "long raw", {}, {}, {}, false), "long raw     NULL"},  // written as stored
      {Col("A", "CHAR", 12345, {}, {}, false), "CHAR ( 12345)     NULL"},
      {Col("A", "TEXT", 123456, {}, {}, false), "TEXT ( 123456)     NULL"},  // longer numbers whole
      {Col("A", "NUMBER", {}, 100, 10, false), "NUMBER   (100,10)     NULL"},
      {Col("A", "SMALLINT", {}, {}, {}, false), "SMALLINT     NULL"},
      {Col("A", "RAW", 16, {}, {}, true), "RAW (    16) NOT NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeText(c.column), c.text) << c.column.DataType;
}

TEST(XandorRendererTest, NamesPadToThirtyOneCharacters) {
  TableDef t{"T", "", {Col(std::string(35, 'n'), "DATE", {}, {}, {}, false), Col("B", "DATE", {}, {}, {}, false)}};
  std::vector<int32_t> untyped;
  const std::string text = kRender.CreateTable(t, untyped);
  EXPECT_NE(text.find(Sp(13) + std::string(35, 'n') + "DATE"), std::string::npos);
  // B takes one of the 31 places and gets 30 blanks, so the long name before it does not shift
  // this line.
  EXPECT_NE(text.find("\r\n" + Sp(13) + "B" + Sp(30) + "DATE"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), " ) ");  // no tablespace clause
}

TEST(XandorRendererTest, UnknownTypesAreReportedByPosition) {
  TableDef t{"T", "", {Col("A", "DATE", {}, {}, {}, false), Col("B", "BLOB", {}, {}, {}, false),
                       Col("C", "", {}, {}, {}, true)}};
  std::vector<int32_t> untyped;
  const std::string text = kRender.CreateTable(t, untyped);
  // Positions count from 1, so B and C are 2 and 3. An unknown type and an empty one are treated
  // alike: neither throws, and the statement is still built with the type left blank.
  EXPECT_EQ(untyped, (std::vector<int32_t>{2, 3}));
  EXPECT_NE(text.find(Sp(13) + "B" + Sp(30) + "     NULL, \r\n"), std::string::npos);
  EXPECT_NE(text.find(Sp(13) + "C" + Sp(30) + " NOT NULL ) "), std::string::npos);
}

TEST(XandorRendererTest, AnEmptyLengthIsAnInvalidUseOfNull) {
  // One case each for a missing length, precision and scale. Empty is not the same as zero: a
  // scale of 0 is written as 0, but an optional without a value raises error 94.
  for (const ColumnDef& c : {Col("A", "VARCHAR2", {}, {}, {}, false), Col("A", "NUMBER", {}, {}, 0, false),
                             Col("A", "NUMBER", {}, 10, {}, false)}) {
    std::vector<int32_t> untyped;
    try {
      kRender.CreateTable(TableDef{"T", "", {c}}, untyped);
      // Reached only when CreateTable returns, so a missing exception fails the test.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 94);
    }
  }
}

TEST(XandorRendererTest, PrimaryUniqueAndPlainIndexes) {
  // The primary key statement has no place for the index name, so PK_Customers does not appear in
  // the expected text.
  IndexDef pk{IndexKind::Primary, "PK_Customers", "Customers", {"CustomerID"}, "I_Sales"};
  EXPECT_EQ(kRender.CreateIndex(pk),
            "ALTER TABLE Customers\r\nADD PRIMARY KEY  (CustomerID )  USING INDEX TABLESPACE I_Sales");
  // Without an index space the whole USING INDEX clause goes, but the blank after the closing
  // parenthesis stays.
  pk.IndexSpace.clear();
  EXPECT_EQ(kRender.CreateIndex(pk), "ALTER TABLE Customers\r\nADD PRIMARY KEY  (CustomerID ) ");

  // A plain index is a statement of its own with a bare TABLESPACE clause. Primary and unique ones
  // are constraints added to the table, where USING INDEX has to come before the tablespace.
  IndexDef plain{IndexKind::Plain, "AB", "Orders", {"A", "B"}, "I_Sales"};
  EXPECT_EQ(kRender.DropIndex(plain), "DROP INDEX AB");
  EXPECT_EQ(kRender.CreateIndex(plain), "CREATE INDEX AB ON \r\nOrders (A, B )  TABLESPACE I_Sales");

  IndexDef unique{IndexKind::Unique, "UQ_Name", "Orders", {"Name"}, "I_Sales"};
  EXPECT_EQ(kRender.CreateIndex(unique),
            "ALTER TABLE Orders ADD CONSTRAINT UQ_Name \r\nUNIQUE  (Name )  USING INDEX TABLESPACE I_Sales");
}

TEST(XandorRendererTest, ForeignKeys) {
  ForeignKeyDef fk{"CustomersOrders", "Orders", "Customers", {"CustomerID"}, {"CustomerID"}, true};
  EXPECT_EQ(kRender.CreateForeignKey(fk),
            "ALTER TABLE Orders ADD CONSTRAINT \r\nCustomersOrders FOREIGN KEY(CustomerID )\r\n"
            "REFERENCES Customers(CustomerID ) ON DELETE CASCADE");
  // The column lists pair by position, OrderNo with No and Site with Site; the differing names
  // show that each list lands on its own side. The false leaves out ON DELETE CASCADE.
  ForeignKeyDef two{"R", "Lines", "Orders", {"OrderNo", "Site"}, {"No", "Site"}, false};
  EXPECT_EQ(kRender.CreateForeignKey(two),
            "ALTER TABLE Lines ADD CONSTRAINT \r\nR FOREIGN KEY(OrderNo, Site )\r\nREFERENCES Orders(No, Site )");
}

TEST(XandorRendererTest, TableSpacesWithAndWithoutStorage) {
  // With all five storage values empty, DEFAULT STORAGE is left out as a whole.
  TableSpaceDef ts{"T_Sales", "T_Sales", 4, {}, {}, {}, {}, {}};
  EXPECT_EQ(kRender.CreateTableSpace(ts), "CREATE TABLESPACE T_Sales DATAFILE 'T_Sales' SIZE 4M\r\n");
  // One value is enough to open the clause, and the four empty ones add no line.
  ts.Initial = 64;
  EXPECT_EQ(kRender.CreateTableSpace(ts),
            "CREATE TABLESPACE T_Sales DATAFILE 'T_Sales' SIZE 4M\r\nDEFAULT STORAGE (\r\n"
            "         INITIAL     64K\r\n                 ) \r\n");
  // Five different numbers make a swapped field visible. Only INITIAL and NEXT carry the unit K.
  ts = {"X", "x.dbf", 10, 1, 2, 3, 4, 5};
  EXPECT_EQ(kRender.CreateTableSpace(ts),
            "CREATE TABLESPACE X DATAFILE 'x.dbf' SIZE 10M\r\nDEFAULT STORAGE (\r\n"
            "         INITIAL     1K\r\n         NEXT        2K\r\n         MINEXTENTS  3\r\n"
            "         MAXEXTENTS  4\r\n         PCTINCREASE 5\r\n                 ) \r\n");
}

TEST(XandorRendererTest, UserStatements) {
  UserDef u{"Sales", "OYAZSK"};
  EXPECT_EQ(kRender.DropUser(u), "DROP USER Sales CASCADE");
  EXPECT_EQ(kRender.CreateUser(u), "CREATE USER Sales IDENTIFIED BY OYAZSK");
  EXPECT_EQ(kRender.GrantUser(u), "GRANT CONNECT, RESOURCE TO  Sales");
}

// Names taken from file names reach statements run under the privileged
// account; none may end its literal or identifier early.
TEST(XandorRendererTest, QuotesInFileNamesCannotEndANameEarly) {
  // The same name takes two forms. As an identifier it goes in double quotes and its apostrophe
  // stays single; in the DATAFILE literal the apostrophe is the delimiter and is doubled.
  TableSpaceDef ts{"T_O'Brien", "T_O'Brien", 2, {}, {}, {}, {}, {}};
  EXPECT_EQ(kRender.CreateTableSpace(ts), "CREATE TABLESPACE \"T_O'Brien\" DATAFILE 'T_O''Brien' SIZE 2M\r\n");
  // The inner double quote becomes two, which SQL reads as one character of the name, so the
  // semicolon and all after it stay inside the identifier.
  UserDef u{"a\";GRANT DBA TO x;--", "pw"};
  EXPECT_EQ(kRender.DropUser(u), "DROP USER \"a\"\";GRANT DBA TO x;--\" CASCADE");
  // Without quotes the comma would make this a list of two grantees, Sales and DBA.
  EXPECT_EQ(kRender.GrantUser(UserDef{"Sales,DBA", ""}), "GRANT CONNECT, RESOURCE TO  \"Sales,DBA\"");
  EXPECT_EQ(kRender.CreateUser(UserDef{"Sales.Archive", "OYAZSK"}),
            "CREATE USER \"Sales.Archive\" IDENTIFIED BY OYAZSK");
  TableDef t{"T", "T_O'Brien", {Col("A", "DATE", {}, {}, {}, false)}};
  std::vector<int32_t> untyped;
  EXPECT_NE(kRender.CreateTable(t, untyped).find("\r\nTABLESPACE \"T_O'Brien\""), std::string::npos);
  IndexDef pk{IndexKind::Primary, "PK", "T", {"A"}, "I_O'Brien"};
  EXPECT_NE(kRender.CreateIndex(pk).find(" USING INDEX TABLESPACE \"I_O'Brien\""), std::string::npos);
  // Plain names, non-ASCII letters included, stay as they are.
  EXPECT_EQ(XandorRenderer::Identifier("Café_$#1"), "Café_$#1");
}

// Every statement kind writes each name through the one quoting routine.
TEST(XandorRendererTest, NamesNeedingQuotesAreQuotedInEveryStatementKind) {
  const std::string longPlain(35, 'n');
  // The first character has a stricter rule than the rest: 1st and _x are quoted, though the test
  // above accepts a digit and an underscore further in. A # needs no quotes, and length alone does
  // not lead to any.
  struct Case {
    std::string name, written;
  } cases[] = {
      {"Unit Price", "\"Unit Price\""},
      {"Ship#ers", "Ship#ers"},
      {"O'Brien", "\"O'Brien\""},
      {"Say \"Hi\"", "\"Say \"\"Hi\"\"\""},
      {"a;b", "\"a;b\""},
      {"1st", "\"1st\""},
      {"_x", "\"_x\""},
      // Too long for the server, which says so; a bad character after the
      // 30th still cannot end the name early.
      {longPlain, longPlain},
      {std::string(32, 'n') + " x", "\"" + std::string(32, 'n') + " x\""},
      {std::string(31, 'n') + "\";DROP", "\"" + std::string(31, 'n') + "\"\";DROP\""},
      {std::string(28, 'n') + "\xC3\xA9\xC3\xA9 \xC3\xA9", "\"" + std::string(28, 'n') + "\xC3\xA9\xC3\xA9 \xC3\xA9\""},
  };
  for (const Case& c : cases) {
    const std::string& n = c.name;
    const std::string& w = c.written;
    std::vector<int32_t> untyped;
    // With start 0, rfind can match only at the beginning, so a result of 0 means that the
    // statement starts with this text.
    EXPECT_EQ(kRender.CreateTableSpace({n, "f", 1, {}, {}, {}, {}, {}}).rfind("CREATE TABLESPACE " + w + " DATAFILE", 0),
              0u)
        << n;
    EXPECT_EQ(kRender.DropTable({n, "", {}}), "DROP TABLE " + w + " CASCADE CONSTRAINTS ") << n;
    const std::string table = kRender.CreateTable({n, n, {Col(n, "DATE", {}, {}, {}, false)}}, untyped);
    EXPECT_EQ(table.rfind("CREATE TABLE " + w + "  ( \r\n" + Sp(13) + w, 0), 0u) << table;
    EXPECT_NE(table.find("\r\nTABLESPACE " + w), std::string::npos) << table;
    EXPECT_EQ(kRender.DropIndex({IndexKind::Plain, n, n, {n}, ""}), "DROP INDEX " + w) << n;
    EXPECT_EQ(kRender.CreateIndex({IndexKind::Plain, n, n, {n}, n}),
              "CREATE INDEX " + w + " ON \r\n" + w + " (" + w + " )  TABLESPACE " + w)
        << n;
    EXPECT_EQ(kRender.CreateIndex({IndexKind::Unique, n, n, {n}, n}),
              "ALTER TABLE " + w + " ADD CONSTRAINT " + w + " \r\nUNIQUE  (" + w + " )  USING INDEX TABLESPACE " + w)
        << n;
    EXPECT_EQ(kRender.CreateIndex({IndexKind::Primary, n, n, {n}, n}),
              "ALTER TABLE " + w + "\r\nADD PRIMARY KEY  (" + w + " )  USING INDEX TABLESPACE " + w)
        << n;
    EXPECT_EQ(kRender.CreateForeignKey({n, n, n, {n}, {n}, true, false}),
              "ALTER TABLE " + w + " ADD CONSTRAINT \r\n" + w + " FOREIGN KEY(" + w + " )\r\nREFERENCES " + w + "(" +
                  w + " ) ON DELETE CASCADE")
        << n;
    EXPECT_EQ(kRender.DropSequence({n, 1}), "DROP SEQUENCE " + w) << n;
    EXPECT_EQ(kRender.CreateSequence({n, 1}).rfind("CREATE SEQUENCE " + w + "\r\n", 0), 0u) << n;
    TriggerDef named;
    named.Name = n;
    EXPECT_EQ(kRender.DropTrigger(named), "DROP TRIGGER " + w) << n;
    TriggerDef trigger;
    // One name fills all four fields, so each part below has to show the quoted form in its own
    // place.
    trigger.Name = trigger.Table = trigger.Sequence = trigger.CounterColumn = n;
    trigger.HasDefaults = trigger.SessionDefaults = trigger.WriteDefaults = true;
    trigger.Defaults = {{n, "0"}};
    const std::string body = kRender.CreateTrigger(trigger);
    // The parts are searched for one by one, so their order is not checked here; the trigger tests
    // below compare whole texts.
    for (const std::string& part :
         {"CREATE TRIGGER " + w + "\r\n", "BEFORE INSERT OR UPDATE ON " + w + " \r\n",
          "    iCounter " + w + "." + w + "%TYPE; ", "        Select " + w + ".NEXTVAL INTO iCounter FROM Dual; ",
          "        :new." + w + " := iCounter; ", "        IF :new." + w + " IS NULL THEN \r\n",
          "            :new." + w + " := 0;", "        IF NOT (:new." + w + " = :old." + w + ") THEN "})
      EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    EXPECT_EQ(kRender.DropUser({n, "p"}), "DROP USER " + w + " CASCADE") << n;
    // The password follows the identifier rule too: it goes in double quotes when needed, not in
    // single ones.
    EXPECT_EQ(kRender.CreateUser({n, n}), "CREATE USER " + w + " IDENTIFIED BY " + w) << n;
    EXPECT_EQ(kRender.GrantUser({n, ""}), "GRANT CONNECT, RESOURCE TO  " + w) << n;
  }
}

TEST(XandorRendererTest, SequenceOfACounterTable) {
  SequenceDef seq{"SEQ_Orders", 1001};
  EXPECT_EQ(kRender.DropSequence(seq), "DROP SEQUENCE SEQ_Orders");
  EXPECT_EQ(kRender.CreateSequence(seq), "CREATE SEQUENCE SEQ_Orders\r\nINCREMENT BY 1 START WITH 1001");
}

// A trigger with a counter but no defaults or rules. HasDefaults and HasRules are not set, so the
// three switches that are on have nothing to write.
TriggerDef CounterOnly() {
  TriggerDef t;
  t.Name = "TRG_Orders";
  t.Table = "Orders";
  t.Sequence = "SEQ_Orders";
  t.CounterColumn = "OrderID";
  t.SessionDefaults = t.WriteDefaults = t.WriteValidation = true;
  return t;
}

TEST(XandorRendererTest, TriggerOfACounterTableHasLines1To8_10To12_16_18_22_23) {
  EXPECT_EQ(kRender.DropTrigger(CounterOnly()), "DROP TRIGGER TRG_Orders");
  // On insert the sequence value replaces whatever the row brought. On update only a changed value
  // is refused: 7 to 7 passes, while 7 to 8 raises the exception that the last section turns into
  // error -20000. The text ends with a blank after END, without a line break.
  EXPECT_EQ(kRender.CreateTrigger(CounterOnly()),
            "%S%P\r\n"
            "CREATE TRIGGER TRG_Orders\r\n"
            "BEFORE INSERT OR UPDATE ON Orders \r\n"
            "FOR EACH ROW\r\n"
            "DECLARE \r\n"
            "    iCounter Orders.OrderID%TYPE; \r\n"
            "    cannot_change_counter EXCEPTION; \r\n"
            "BEGIN \r\n"
            "    IF INSERTING THEN \r\n"
            "        Select SEQ_Orders.NEXTVAL INTO iCounter FROM Dual; \r\n"
            "        :new.OrderID := iCounter; \r\n"
            "    END IF; \r\n"
            "\r\n"
            "    IF UPDATING THEN \r\n"
            "        IF NOT (:new.OrderID = :old.OrderID) THEN \r\n"
            "            RAISE cannot_change_counter; \r\n"
            "        END IF; \r\n"
            "    END IF; \r\n"
            "\r\n"
            "EXCEPTION \r\n"
            "     WHEN cannot_change_counter THEN \r\n"
            "         raise_application_error(-20000, 'Cannot Change Counter Value'); \r\n"
            "END; ");
}

TEST(XandorRendererTest, DefaultMarkersEncloseTheDefaultsInsideTheInsertBranch) {
  TriggerDef t = CounterOnly();
  t.HasDefaults = true;
  t.Defaults = {{"Qty", "1"}};
  const std::string text = kRender.CreateTrigger(t);
  // The counter has already opened the insert branch, so the default markers sit inside it, after
  // the counter assignment.
  EXPECT_NE(text.find("        :new.OrderID := iCounter; \r\n"
                      "%R%D%B\r\n"
                      "\r\n"
                      "        IF :new.Qty IS NULL THEN \r\n"
                      "            :new.Qty := 1;\r\n"
                      "        END IF;\r\n"
                      "%R%D%E\r\n"
                      "    END IF; \r\n"),
            std::string::npos)
      << text;
}

TEST(XandorRendererTest, DefaultsAndRulesWithoutCounter) {
  // Without a counter the default markers enclose the whole insert branch instead. DECLARE, the
  // update check and EXCEPTION drop out, and the first line is %S%N, not %S%P.
  TriggerDef t;
  t.Name = "TRG_P";
  t.Table = "P";
  t.HasDefaults = t.HasRules = true;
  t.SessionDefaults = t.WriteDefaults = t.WriteValidation = true;
  t.Defaults = {{"Price", "0"}};
  // A rule states what must hold, and the trigger raises on its negation: a Price of -1 makes the
  // rule false, so the NOT is true and the row is refused. Defaults come before rules, so an
  // insert without a Price gets 0 and passes.
  t.ColumnRules = {{"Price", ":new.Price >= 0"}};
  t.TableRule = ":new.A < :new.B";
  EXPECT_EQ(kRender.CreateTrigger(t),
            "%S%N\r\n"
            "CREATE TRIGGER TRG_P\r\n"
            "BEFORE INSERT OR UPDATE ON P \r\n"
            "FOR EACH ROW\r\n"
            "BEGIN \r\n"
            "%R%D%B\r\n"
            "    IF INSERTING THEN \r\n"
            "\r\n"
            "        IF :new.Price IS NULL THEN \r\n"
            "            :new.Price := 0;\r\n"
            "        END IF;\r\n"
            "    END IF; \r\n"
            "%R%D%E\r\n"
            "%R%V%B\r\n"
            "\r\n"
            "    IF NOT (:new.Price >= 0) THEN \r\n"
            "        raise_application_error(-20000,'Check Constraint on Column Price Violated...'); \r\n"
            "    END IF;\r\n"
            "\r\n"
            "    IF NOT ( :new.A < :new.B) THEN \r\n"
            "        raise_application_error(-20000,'Check Constraint Violated...'); \r\n"
            "    END IF;\r\n"
            "%R%V%E\r\n"
            "END; ");
}

TEST(XandorRendererTest, ValidationOffLeavesTheOpeningMarkerAlone) {
  TriggerDef t = CounterOnly();
  t.HasRules = true;
  t.WriteValidation = false;
  t.ColumnRules = {{"X", "1 = 1"}};
  const std::string text = kRender.CreateTrigger(t);
  // HasRules alone writes the opening marker; the rule texts and the closing marker also need
  // WriteValidation.
  EXPECT_NE(text.find("%R%V%B\r\n"), std::string::npos);
  EXPECT_EQ(text.find("%R%V%E"), std::string::npos);
  EXPECT_EQ(text.find("Check Constraint"), std::string::npos);
}

// Without a counter and without a converted default the insert branch would
// be empty, which the server does not compile.
TEST(XandorRendererTest, NoEmptyInsertBranch) {
  TriggerDef t;
  t.Name = "TRG_P";
  t.Table = "P";
  t.HasDefaults = t.HasRules = true;
  t.SessionDefaults = true;
  t.WriteDefaults = false;  // the table's defaults are switched off
  t.WriteValidation = true;
  t.ColumnRules = {{"Price", ":new.Price >= 0"}};
  const std::string text = kRender.CreateTrigger(t);
  EXPECT_EQ(text.find("IF INSERTING"), std::string::npos) << text;
  // Switched-off defaults, unlike switched-off validation, keep both markers, here back to back
  // with nothing between them.
  EXPECT_NE(text.find("BEGIN \r\n%R%D%B\r\n%R%D%E\r\n%R%V%B\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace dbshift::ddlgen

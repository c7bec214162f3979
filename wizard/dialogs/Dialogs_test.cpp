// The wizard's dialogs as a person uses them, on Qt's offscreen platform:
// what they refuse, what they write to the repository, and that the writes
// equal the command line's for the same edits.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QGroupBox>
#include <QAbstractButton>
#include <QHeaderView>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "platform/dao/Database.h"
#include "platform/nls/Nls.h"
#include "wizard/tests/WizardTestSupport.h"
#include "wizard/Page.h"
#include "wizard/Pages.h"
#include "wizard/Wizard.h"
#include "wizard/dialogs/LogonDialog.h"
#include "wizard/dialogs/NameDialog.h"
#include "wizard/dialogs/TextGrid.h"
#include "wizard/dialogs/TypeDialog.h"

using namespace dbshift;
using namespace dbshift::wizard;
namespace fs = std::filesystem;

namespace {

// DBSHIFT_FIXTURES_DIR comes from the build as a string literal. Tests that need a file from this
// directory check for it first and skip when it is absent.
const std::string kFixtures = DBSHIFT_FIXTURES_DIR;

// Types `text` into a cell of `grid` as a person does: the editor opens,
// takes the text and is closed with Enter.
void TypeInto(QTableView* grid, int row, int column, const QString& text) {
  // A closed editor is destroyed through a deferred delete, which processEvents alone need not
  // run. Flushing it here keeps the findChild below from returning the editor of an earlier cell.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QModelIndex index = grid->model()->index(row, column);
  grid->setCurrentIndex(index);
  grid->edit(index);
  // Item views make their editors children of the viewport. The grid itself is searched as a
  // fallback.
  QLineEdit* editor = grid->viewport()->findChild<QLineEdit*>();
  if (!editor) editor = grid->findChild<QLineEdit*>();
  // QVERIFY2 in a helper returns from the helper alone. The failure is recorded, but the calling
  // test runs on to its next statement, so callers check the result of the edit themselves.
  QVERIFY2(editor, "no editor opened on the cell");
  editor->selectAll();
  editor->setText(text);
  // Return, not a direct setData, closes the editor, so the text takes the way through the view's
  // delegate and the dialog's own handling of an edit.
  QTest::keyClick(editor, Qt::Key_Return);
  // The delegate commits in a posted call; the dialog's refresh is posted from there.
  QCoreApplication::processEvents();
  // The first round runs the commit, the second runs the refresh that the commit posted. With one
  // round a test could read the grid before the refresh.
  QCoreApplication::processEvents();
}

// The editor a cell opens, of type T; null when it opens none of that type.
template <typename T>
T* OpenEditor(QTableView* grid, int row, int column) {
  // Editors closed before are gone first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The index is taken from the grid's current model at each call, so it cannot be left over from
  // before a refresh.
  const QModelIndex index = grid->model()->index(row, column);
  grid->setCurrentIndex(index);
  grid->edit(index);
  // The search accepts whichever child of the viewport has type T. With T = QWidget, as in the
  // range test, any editor at all would be found, so null then means that the cell did not open.
  return grid->viewport()->findChild<T*>();
}

// Enters `value` in the spin box of a cell and leaves it with Enter.
void SpinInto(QTableView* grid, int row, int column, int value) {
  // QSpinBox clamps setValue to its range, so this helper cannot enter a number out of range.
  // Tests of refused numbers call setData on the model instead.
  auto* spin = OpenEditor<QSpinBox>(grid, row, column);
  QVERIFY2(spin, "no spin box opened on the cell");
  spin->setValue(value);
  QTest::keyClick(spin, Qt::Key_Return);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// Finds the first row whose column 0 shows `source`, comparing the displayed text with its letter
// case. Gives -1 when there is none, which a caller must rule out before it uses the row.
int RowOf(QAbstractItemModel* model, const QString& source) {
  for (int r = 0; r < model->rowCount(); ++r)
    if (model->index(r, 0).data().toString() == source) return r;
  return -1;
}

// What a session holds that the dialogs and the command line change, as
// sorted lines of FIELD=value; paths, passwords and ids of the session left out.
QStringList Holdings(dao::Database& db, const std::string& session) {
  // These names are in lower case because each field name is lowered before the lookup. An entry
  // with a capital letter would never match.
  static const QStringList kSkipped = {"idsession",  "sessionname",   "databasename", "databasepassword",
                                       "databaseuser", "adminaccount", "odbcconnectstring", "odbcdsn",
                                       "kaplinkconnectstring"};
  // The numeric id is looked up by name because two repositories may number the same session
  // differently. The name is the one thing the compared sessions share.
  auto id = db.OpenRecordset("SELECT idSession FROM tblSession WHERE SessionName = '" + session + "'",
                             dao::RecordsetType::Snapshot);
  // A missing session gives a line of its own rather than an empty list, so that a comparison
  // shows what went wrong.
  if (id->EOF_()) return {"no session " + QString::fromStdString(session)};
  // This condition selects the session's rows in each table read below, so a table added to the
  // list must have an idSession column too.
  const std::string where = " WHERE idSession = " + id->Field(0).AsText();
  // Tablespaces by name: their ids are numbered as the process goes.
  std::map<QString, QString> spaces;
  // Maps each tablespace id to its name, so that references to a tablespace can be compared
  // between repositories that numbered them differently.
  for (auto rs = db.OpenRecordset("SELECT idTableSpace, Name FROM tblTableSpace" + where, dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext())
    spaces[QString::fromStdString(rs->Field(0).AsText())] = QString::fromStdString(rs->Field(1).AsText());
  QStringList lines;
  for (const char* table : {"tblSession", "tblDatabase", "tblTableSpace", "tblTable", "tblColumn", "tblIndex",
                            "tblIndexColumn", "tblRelation", "tblConvert", "tblUser"}) {
    // SELECT * brings in each column the table has, so a column added to the repository takes part
    // in the comparison unless it is named in kSkipped.
    auto rs = db.OpenRecordset(std::string("SELECT * FROM ") + table + where, dao::RecordsetType::Snapshot);
    for (; !rs->EOF_(); rs->MoveNext()) {
      QString line = table;
      for (int i = 0; i < rs->FieldCount(); ++i) {
        const QString name = QString::fromStdString(rs->FieldName(i));
        if (kSkipped.contains(name.toLower())) continue;
        // The id is dropped here, while the tablespace's Name stays in the line and identifies the
        // row.
        if (name.toLower() == "idtablespace") continue;
        const dao::Value v = rs->Field(i);
        // Null is written as a marker of its own, so that a null on one side and an empty text on
        // the other count as a difference.
        QString value = v.IsNull() ? QString("<null>") : QString::fromStdString(v.AsText());
        // References to a tablespace are replaced by its name: id 7 on one side and id 3 on the
        // other both become, say, DATA_A. An id that is not in the map, or a null, comes out as
        // empty text, since operator[] adds a blank entry.
        if (name.toLower() == "defaulttablespace" || name.toLower() == "defaultindexspace") value = spaces[value];
        line += " " + name + "=" + value;
      }
      lines << line;
    }
  }
  // The queries set no order, so the lines are sorted before two lists are compared position by
  // position. Each line starts with its table's name, which keeps the rows of a table near each
  // other.
  lines.sort();
  return lines;
}

// Reads one column from the model rather than the view, so rows that a grid merely hides are
// included.
QStringList Column(TextGridModel* model, int column) {
  QStringList cells;
  for (const auto& row : model->Rows()) cells << row.value(column);
  return cells;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test of the same name. Helpers must therefore stay in the plain private section above the slots.
// Start, ShowPage, Dir, boxes_ and wizard_ come from the base class; boxes_ collects the message
// boxes that would otherwise wait for a person.
class DialogsTest : public dbshift::testing::WizardTestBase {
  Q_OBJECT

 private:
  // One file stands for the common set of fixtures. Tests that use other files, such as the
  // password ones, look for their own.
  bool HaveFixtures() const { return fs::exists(kFixtures + "/indexTestV2000.mdb"); }
  // Tests work on a copy in the test's directory, so the fixture stays as it is, and `as` lets one
  // fixture serve as several databases. An earlier copy of the same name is overwritten.
  std::string Copy(const std::string& name, const std::string& as) {
    const std::string to = Dir() + "/" + as;
    fs::copy_file(kFixtures + "/" + name, to, fs::copy_options::overwrite_existing);
    // A copy can take over the permissions of its source. Write permission is added so that a
    // read-only fixture still gives a writable copy.
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
    return to;
  }
  // A started wizard on the object names page with `files` added and scanned.
  Wizard& Scanned(const std::vector<std::string>& files) {
    // Start makes the wizard, and the reference returned from here is to that object. It must not
    // be used after wizard_ is reset.
    Wizard& w = Start();
    ShowPage(1);
    for (const auto& f : files) static_cast<DatabasePage&>(w.Page(1)).AddDatabase(f);
    ShowPage(3);
    // The click runs the scan before it returns, which is why the outcome can be checked on the
    // next line without waiting.
    w.Page(3).NavButton(kNext)->click();
    // The QVERIFY macros return without a value, which does not fit a function that returns a
    // reference. qFatal stops the whole run instead, since no caller could go on without a scan.
    if (!w.isScanned || w.CurrentSlot() != 4) qFatal("the scan did not run");
    return w;
  }
  std::string One(const std::string& sql) {
    auto rs = wizard_->DbWizard()->OpenRecordset(sql, dao::RecordsetType::Snapshot);
    return rs->EOF_() || rs->Field(0).IsNull() ? "<none>" : rs->Field(0).AsText();
  }

 private slots:
  // A PostgreSQL session makes no tablespaces: the name dialog shows its
  // tables, indexes and schema users without them; a Xandor session keeps them.
  void tablespacesShowForXandorSessionsOnly() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    const std::string a = Copy("indexTestV2000.mdb", "a.mdb");
    // Each target gets a wizard of its own. The same file is added and scanned both times, so the
    // differences in the dialog come from the target alone.
    for (const ServerTarget target : {ServerTarget::Xandor, ServerTarget::PostgreSQL}) {
      Wizard& w = Start();
      // The target is set before the database is added and scanned, so that both steps already run
      // under it.
      w.RetargetSession(target);
      ShowPage(1);
      static_cast<DatabasePage&>(w.Page(1)).AddDatabase(a);
      ShowPage(3);
      w.Page(3).NavButton(kNext)->click();
      QVERIFY(w.isScanned);
      {
        // The inner block destroys the dialog, which holds on to the wizard and its page, before
        // the wizard is shut down and reset below.
        ObjectNameDialog dialog(w, &w.CurrentPage());
        const bool hidden = target == ServerTarget::PostgreSQL;
        // Column 2 of the tables and the indexes grid names the tablespace.
        QCOMPARE(dialog.Grid(ObjectNameDialog::kTables)->isColumnHidden(2), hidden);
        QCOMPARE(dialog.Grid(ObjectNameDialog::kIndexes)->isColumnHidden(2), hidden);
        // Column 0 of the schema grid is the user. Columns 1 to 3 are the tablespace's name, its
        // disk file and its size.
        for (int c = 1; c <= 3; ++c) QCOMPARE(dialog.Grid(ObjectNameDialog::kSchema)->isColumnHidden(c), hidden);
        QVERIFY(!dialog.Grid(ObjectNameDialog::kSchema)->isColumnHidden(0));  // the schema user stays editable
        // One row per schema user (the file's one), not one per tablespace.
        const TextGridModel* schema = dialog.Model(ObjectNameDialog::kSchema);
        // The model keeps one row per tablespace, two for this file, whatever the target. For
        // PostgreSQL the grid merely hides one of them, as the count below shows.
        QCOMPARE(schema->rowCount(), 2);
        int shown = 0;
        // Counts the rows that are in sight: of the two in the model, one is left for PostgreSQL
        // and both for Xandor.
        for (int r = 0; r < schema->rowCount(); ++r) shown += dialog.Grid(ObjectNameDialog::kSchema)->isRowHidden(r) ? 0 : 1;
        QCOMPARE(shown, hidden ? 1 : 2);
        // The tab names only what it shows.
        const QString caption = dialog.findChild<QTabWidget*>()->tabText(ObjectNameDialog::kSchema);
        QCOMPARE(caption.contains("Tablespace"), !hidden);
      }
      // The first wizard is shut down and released before the loop starts the next one, so the two
      // never exist side by side.
      w.SystemShutDown();
      wizard_.reset();
    }
  }

  // What the name check and the uniqueness checks refuse: the box says why,
  // the cell keeps its text and nothing is written.
  void refusedNamesKeepTheOldText() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    // Two copies of one file give two databases with the same object names, so a check that looked
    // beyond the selected database would be noticed.
    const std::string a = Copy("indexTestV2000.mdb", "a.mdb"), b = Copy("indexTestV2000.mdb", "b.mdb");
    Wizard& w = Scanned({a, b});
    // Set by hand, as nothing was generated here. The check at the end then shows that refused
    // edits leave the flag alone.
    w.isDDLGenned = true;
    ObjectNameDialog dialog(w, &w.CurrentPage());
    TextGridModel* tables = dialog.Model(ObjectNameDialog::kTables);
    TextGridModel* columns = dialog.Model(ObjectNameDialog::kColumns);
    QVERIFY(tables->Rows().size() >= 2);
    const QString first = tables->Cell(0, 0), second = tables->Cell(1, 0);
    // The first two columns of the first table.
    int c0 = -1;
    // The first cell of a column row is its table's name. The loop stops at the first row that
    // belongs to the table in row 0 of the tables grid.
    for (int r = 0; r < static_cast<int>(columns->Rows().size()) && c0 < 0; ++r)
      if (columns->Cell(r, 0) == first) c0 = r;
    // The next row must belong to the same table, because the case for a duplicate column needs
    // two columns of one table.
    QVERIFY(c0 >= 0 && columns->Cell(c0 + 1, 0) == first);
    const QString otherColumn = columns->Cell(c0 + 1, 1);

    // One edit and its expected outcome: the cell that is typed into, the text typed, and the box
    // that answers.
    struct Case {
      const char* what;
      ObjectNameDialog::Tab tab;
      int row, column;
      QString text;
      std::string box;  // empty: no box
    };
    const std::string exists = " already exists. Please choose a different name.";
    // The 27 letters are one more than the 26 allowed. Duplicates are typed in another letter
    // case, because the uniqueness check ignores case. A table's own name in other letters is no
    // duplicate of itself: it raises no box, yet the cell keeps its old spelling.
    const Case cases[] = {
        {"reserved word in lower case", ObjectNameDialog::kTables, 0, 0, "select",
         "Not a valid Name. This is a Reserved word in Xandor."},
        {"leading digit", ObjectNameDialog::kTables, 0, 0, "9lives",
         "Not a valid Name. Name starts with invalid character"},
        {"hyphen", ObjectNameDialog::kTables, 0, 0, "ab-cd",
         "Not a valid Name. Name contains invalid character :'-'"},
        {"27 characters", ObjectNameDialog::kTables, 0, 0, QString(27, 'A'),
         "Not a valid Name. Name length exceeds maximum allowed length :26"},
        {"empty", ObjectNameDialog::kTables, 0, 0, "", "Not a valid Name. Value can not be NULL."},
        {"another table, other case", ObjectNameDialog::kTables, 0, 0, second.toLower(), "Table Name" + exists},
        {"another column of the table", ObjectNameDialog::kColumns, c0, 1, otherColumn.toUpper(),
         "Column Name" + exists},
        {"another index of the database", ObjectNameDialog::kIndexes, 0, 1,
         dialog.Model(ObjectNameDialog::kIndexes)->Cell(1, 1), "Index Name" + exists},
        {"letter case only", ObjectNameDialog::kTables, 0, 0, first.toLower(), ""},
        {"a size that shrinks", ObjectNameDialog::kSchema, 0, 3, "0", "*"},
        {"a size that is no number", ObjectNameDialog::kSchema, 0, 3, "big",
         "The size is a whole number, not 'big'."},
    };
    // The number of tables with the first name is taken before the edits and compared afterwards,
    // so a refused edit that still reached the repository would show.
    const std::string before = One("SELECT count(*) FROM tblTable WHERE XandorTableName = '" + first.toStdString() + "'");
    for (const Case& c : cases) {
      boxes_.boxes.clear();
      // A tab other than the edited one is brought to the front first. The later check on the
      // current tab can then pass only if the dialog itself switched to the refused cell.
      dialog.Tabs()->setCurrentIndex(c.tab == ObjectNameDialog::kTables ? ObjectNameDialog::kSchema
                                                                       : ObjectNameDialog::kTables);
      QTableView* grid = dialog.Grid(c.tab);
      // The old text is read anew for each case, so a case does not rely on what the cases before
      // it left.
      const QString old = dialog.Model(c.tab)->Cell(c.row, c.column);
      TypeInto(grid, c.row, c.column, c.text);
      QCoreApplication::processEvents();
      QVERIFY2(dialog.Model(c.tab)->Cell(c.row, c.column) == old, c.what);
      // An edit without a box has no refused cell to go back to, so the checks on the tab and the
      // current cell are passed over.
      if (c.box.empty()) {
        QVERIFY2(boxes_.boxes.empty(), c.what);
        continue;
      }
      QVERIFY2(boxes_.boxes.size() == 1, c.what);
      QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Info);
      // A star stands for any wording: the case then checks that one information box came, not
      // what it says.
      if (c.box != "*") QCOMPARE(boxes_.boxes[0].prompt, c.box);
      // The refused cell's tab is shown, the cell still current.
      QCOMPARE(dialog.Tabs()->currentIndex(), static_cast<int>(c.tab));
      QCOMPARE(grid->currentIndex(), grid->model()->index(c.row, c.column));
    }
    QCOMPARE(One("SELECT count(*) FROM tblTable WHERE XandorTableName = '" + first.toStdString() + "'"), before);
    QVERIFY(w.isDDLGenned);
    QVERIFY(!w.IsShutDown());
  }

  // Accepted edits: written at once, shown in every grid, and the schema
  // statements are generated again.
  void acceptedNamesAreWrittenAndShownEverywhere() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    const std::string a = Copy("indexTestV2000.mdb", "a.mdb"), b = Copy("indexTestV2000.mdb", "b.mdb");
    Wizard& w = Scanned({a, b});
    // Next on the names page leads to the generation page, and Next there generates the statements
    // and goes on to page 6. The edit below can then be seen to clear isDDLGenned.
    w.Page(4).NavButton(kNext)->click();
    w.Page(5).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 6);
    QVERIFY(w.isDDLGenned);
    // Back from page 6 goes straight to the names page, passing over the generation page.
    w.Page(6).NavButton(kBack)->click();
    QCOMPARE(w.CurrentSlot(), 4);
    ObjectNameDialog dialog(w, &w.CurrentPage());
    QCOMPARE(dialog.Databases()->count(), 2);
    // The list shows paths in lower case, so the expected path is lowered too.
    QCOMPARE(dialog.Databases()->itemText(0), QString::fromStdString(a).toLower());
    TextGridModel* tables = dialog.Model(ObjectNameDialog::kTables);
    const QString first = tables->Cell(0, 0), second = tables->Cell(1, 0);

    // The name of a table of the other database is free here.
    dialog.SelectDatabase(1);
    // Database 1 is the copy b. Its grids now stand in the dialog, and row 0 is b's own table, not
    // the one whose name `first` was read from a.
    TypeInto(dialog.Grid(ObjectNameDialog::kTables), 0, 0, "SALES");
    QVERIFY(boxes_.boxes.empty());
    // An accepted name drops the generated statements, since they still carry the old one.
    QVERIFY(!w.isDDLGenned);
    // The columns and indexes grids repeat the table's name, so they must follow a rename made in
    // the tables grid.
    QVERIFY(Column(dialog.Model(ObjectNameDialog::kColumns), 0).contains("SALES"));
    QVERIFY(!Column(dialog.Model(ObjectNameDialog::kColumns), 0).contains(first));
    QVERIFY(Column(dialog.Model(ObjectNameDialog::kIndexes), 0).contains("SALES"));
    dialog.SelectDatabase(0);
    // Back in database a, a table takes the name already given in b. Names have to differ within
    // one database, not across the session.
    TypeInto(dialog.Grid(ObjectNameDialog::kTables), 1, 0, "SALES");
    QVERIFY(boxes_.boxes.empty());
    // Two rows carry the name, one from each database.
    QCOMPARE(One("SELECT count(*) FROM tblTable WHERE XandorTableName = 'SALES'"), std::string("2"));

    // Two columns of different tables may share a name.
    TextGridModel* columns = dialog.Model(ObjectNameDialog::kColumns);
    std::map<QString, int> firstRowOf;
    // Walking from the last row to the first lets the lowest row of each table be the one that
    // stays. With rows T1, T1, T2 the map gets T2=2, then T1=1, then T1=0.
    for (int r = static_cast<int>(columns->Rows().size()) - 1; r >= 0; --r) firstRowOf[columns->Cell(r, 0)] = r;
    QVERIFY(firstRowOf.size() >= 2);
    // The first column of each table gets the same name, which would be refused within one table
    // but not across several.
    for (const auto& [table, row] : firstRowOf) TypeInto(dialog.Grid(ObjectNameDialog::kColumns), row, 1, "KEY_ID");
    QVERIFY(boxes_.boxes.empty());
    // The count equals the number of tables, so each edit was taken and no other column had that
    // name.
    QCOMPARE(static_cast<size_t>(Column(columns, 1).count("KEY_ID")), firstRowOf.size());

    // The user: the database row and the users, both grid rows.
    TextGridModel* schema = dialog.Model(ObjectNameDialog::kSchema);
    // One database has two schema rows here, one per tablespace, and both show the same user.
    QCOMPARE(schema->Rows().size(), size_t{2});
    // Typing into one row must change the user in both, because the name belongs to the database
    // and not to the tablespace.
    TypeInto(dialog.Grid(ObjectNameDialog::kSchema), 0, 0, "SHOPKEEPER");
    QCOMPARE(schema->Cell(0, 0), QString("SHOPKEEPER"));
    QCOMPARE(schema->Cell(1, 0), QString("SHOPKEEPER"));
    QCOMPARE(One("SELECT XandorUser FROM tblDatabase WHERE DatabaseName = '" + a + "'"), std::string("SHOPKEEPER"));
    // The other database keeps its own user.
    QVERIFY(One("SELECT XandorUser FROM tblDatabase WHERE DatabaseName = '" + b + "'") != "SHOPKEEPER");
    // The tablespaces, where tables and indexes name them; the disk file and a larger size.
    const QString space0 = schema->Cell(0, 1);
    TypeInto(dialog.Grid(ObjectNameDialog::kSchema), 0, 1, "SPACE_A");
    TypeInto(dialog.Grid(ObjectNameDialog::kSchema), 0, 2, "/u01/space_a.dbf");
    // The size is raised by 10 from what is shown, because a smaller one is refused, as the test
    // of refused names checks.
    const int size = schema->Cell(0, 3).toInt();
    TypeInto(dialog.Grid(ObjectNameDialog::kSchema), 0, 3, QString::number(size + 10));
    // The message argument may be evaluated even when the check passes, so the first box is read
    // only if there is one.
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    // The row is found by its new name, so the checks below do not depend on where the renamed
    // tablespace stands in the grid.
    const int row = schema->Cell(0, 1) == "SPACE_A" ? 0 : 1;
    QCOMPARE(schema->Cell(row, 1), QString("SPACE_A"));
    QCOMPARE(schema->Cell(row, 2), QString("/u01/space_a.dbf"));
    QCOMPARE(schema->Cell(row, 3), QString::number(size + 10));
    const bool isIndexSpace = Column(dialog.Model(ObjectNameDialog::kIndexes), 2).contains("SPACE_A");
    const bool isDataSpace = Column(tables, 2).contains("SPACE_A");
    // A tablespace holds either tables or indexes in this file, so the new name must turn up in
    // exactly one of the two grids.
    QVERIFY(isIndexSpace != isDataSpace);
    // The old name must be gone from both grids. One that was not refreshed would still show it.
    QVERIFY(!Column(dialog.Model(ObjectNameDialog::kIndexes), 2).contains(space0));
    QVERIFY(!Column(tables, 2).contains(space0));

    // The next Next on the names page leads through the generation page again.
    w.Page(4).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 5);
  }

  // Checks the way in through the page's own button, whereas the other tests build the dialog
  // directly.
  void theCustomizeButtonOpensTheNameDialog() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Scanned({Copy("indexTestV2000.mdb", "a.mdb")});
    auto* customize = w.Page(4).findChild<QPushButton*>("cmdCustomize");
    QVERIFY(customize && customize->isEnabled());
    QString seen;
    // The click below does not return until the dialog is closed. The timer is set beforehand and
    // fires inside the dialog's own event loop, where it reads the title and presses Close.
    QTimer::singleShot(0, [&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->objectName() == "dlgfrmModifyTableNames") {
          seen = d->windowTitle();
          d->findChild<QPushButton*>("cmdClose")->click();
        }
    });
    // If the dialog never appeared, `seen` would stay empty and the comparison below would fail.
    customize->click();
    QCOMPARE(seen, QString::fromStdString(NlsLoadString(628)) + "  -  Change Object Names");
  }

  // A PostgreSQL session's boxes and dialogs speak of PostgreSQL: their
  // titles, texts, buttons, frames, tabs and column headings; a Xandor
  // session's keep the system's texts.
  void aPostgresSessionsBoxesAndDialogsSpeakOfPostgres_data() {
    // Both targets run through the same test, so a text that is right for one and wrong for the
    // other is caught in either direction.
    QTest::addColumn<bool>("postgres");
    QTest::newRow("PostgreSQL") << true;
    QTest::newRow("Xandor") << false;
  }
  void aPostgresSessionsBoxesAndDialogsSpeakOfPostgres() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    QFETCH(bool, postgres);
    Wizard& w = Start();
    if (postgres) w.RetargetSession(ServerTarget::PostgreSQL);
    ShowPage(1);
    static_cast<DatabasePage&>(w.Page(1)).AddDatabase(Copy("indexTestV2000.mdb", "a.mdb"));
    ShowPage(3);
    w.Page(3).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 4);
    // Boxes from the steps before are dropped, so the two messages shown next stand at positions 0
    // and 1.
    boxes_.boxes.clear();
    ShowWarningMessage(NlsLoadString(529));
    ShowInfoMessage(NlsLoadString(514));
    QCOMPARE(boxes_.boxes.size(), size_t{2});
    QCOMPARE(boxes_.boxes[0].prompt,
             std::string(postgres ? "A Critical Error occured. Please report the following text to the maintainers of dbshift:"
                                  : "A Critical Error occured. Please contact Xandor and report the following text:"));
    // Comparing the search result with `postgres` checks both directions: the phrase must be there
    // for PostgreSQL and absent for Xandor.
    QVERIFY2((boxes_.boxes[1].prompt.find("once moved to PostgreSQL.") != std::string::npos) == postgres,
             boxes_.boxes[1].prompt.c_str());

    QStringList texts;
    // Runs inside the event loop of an open dialog and gathers the texts a person can read in it,
    // then rejects the dialog so that the blocking call returns.
    auto collect = [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(top);
        if (!d || !d->isVisible()) continue;
        texts << d->windowTitle();
        for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) texts << b->text();
        for (QGroupBox* g : d->findChildren<QGroupBox*>()) texts << g->title();
        for (QTabWidget* t : d->findChildren<QTabWidget*>())
          for (int i = 0; i < t->count(); ++i) texts << t->tabText(i);
        for (QTableView* v : d->findChildren<QTableView*>())
          for (int c = 0; c < v->model()->columnCount(); ++c)
            texts << v->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // Without this the dialog would stay open and the loop below would never reach the next
        // one.
        d->reject();
      }
    };
    for (auto show : {ShowDataTypeDialog, ShowObjectNameDialog, ShowOptionsDialog}) {
      // The timer has to be set before the dialog is shown, because show() blocks until `collect`
      // has closed it.
      QTimer::singleShot(0, collect);
      show(w, &w.CurrentPage());
    }
    // Guards the search below: if no dialog had been seen, the list would be empty and the check
    // for absent words would pass without testing anything.
    QVERIFY(texts.size() > 20);
    const QString all = texts.join("\n");
    if (postgres) {
      for (const char* word : {"Xandor", "XANDOR", "Kaplink"}) QVERIFY2(!all.contains(word), qPrintable(all));
      QVERIFY2(all.contains("PostgreSQL"), qPrintable(all));
    } else {
      QVERIFY2(all.contains("Xandor8"), qPrintable(all));
    }
  }

  // Each row's characteristics within their ranges; the others are not edited.
  void conversionCellsKeepToTheirRanges() {
    Wizard& w = Start();
    // The conversions belong to the session itself, so no database has to be added or scanned for
    // this dialog.
    DataTypeDialog dialog(w, &w.CurrentPage());
    ConversionModel* model = dialog.Model();
    using M = ConversionModel;
    // A cell and the range its spin box must have. A low of 1 with a high of 0 marks a cell that
    // cannot be edited, as the range is then empty.
    struct Case {
      const char* source;
      int column, low, high;  // low > high: the cell is not edited
    };
    // Example: Text with kLength from 1 to 255 must open a spin box with those limits and refuse
    // both 0 and 256. Double's precision has one permitted value, 38, so 37 and 39 are refused.
    const Case cases[] = {
        {"Boolean", M::kPrecision, 1, 38},  {"Boolean", M::kScale, 0, 12},   {"Boolean", M::kLength, 1, 0},
        {"Byte", M::kPrecision, 3, 38},     {"Byte", M::kScale, 0, 12},      {"Currency", M::kPrecision, 15, 38},
        {"Currency", M::kScale, 0, 12},     {"Currency", M::kLength, 1, 0},  {"Date", M::kLength, 1, 0},
        {"Date", M::kPrecision, 1, 0},      {"Date", M::kScale, 1, 0},       {"Double", M::kPrecision, 38, 38},
        {"Double", M::kScale, 0, 12},       {"Integer", M::kPrecision, 5, 38}, {"Integer", M::kScale, 0, 12},
        {"Long", M::kPrecision, 11, 38},    {"Long", M::kScale, 0, 12},      {"LongBinary", M::kLength, 1, 0},
        {"LongBinary", M::kPrecision, 1, 0}, {"Memo", M::kLength, 1, 2000},  {"Memo", M::kPrecision, 1, 0},
        {"Single", M::kPrecision, 12, 38},  {"Single", M::kScale, 0, 12},    {"Text", M::kLength, 1, 255},
        {"Text", M::kPrecision, 1, 0},      {"Text", M::kType, 1, 0},        {"Long", M::kType, 1, 0},
        {"Text", M::kSource, 1, 0},
        // Rows beyond the eleven follow the column's own characteristics.
        {"BigInt", M::kPrecision, 1, 0},    {"Decimal", M::kScale, 1, 0},    {"GUID", M::kLength, 1, 0},
    };
    // The rows in the order of their Access type.
    QStringList sources;
    for (int r = 0; r < model->rowCount(); ++r) sources << model->index(r, M::kSource).data().toString();
    QStringList sorted = sources;
    sorted.sort();
    QCOMPARE(sources, sorted);
    // Each source type used in the cases must have a row. Otherwise RowOf would give -1 and the
    // checks would run on a cell that does not exist.
    for (const char* source : {"Boolean", "Byte", "Currency", "Date", "Double", "Integer", "Long", "LongBinary", "Memo",
                               "Single", "Text", "BigInt", "Decimal", "GUID"})
      QVERIFY2(sources.contains(source), source);
    for (const Case& c : cases) {
      const QString what = QString("%1 column %2").arg(c.source).arg(c.column);
      const int row = RowOf(model, c.source);
      const QModelIndex index = model->index(row, c.column);
      const QString shown = index.data().toString();
      if (c.low > c.high) {
        // A closed cell has to be closed in three ways: its flags do not allow editing, the model
        // refuses a value, and the grid opens no editor of any kind.
        QVERIFY2(!(model->flags(index) & Qt::ItemIsEditable), qPrintable(what));
        QVERIFY2(!model->setData(index, "7", Qt::EditRole), qPrintable(what));
        QVERIFY2(!OpenEditor<QWidget>(dialog.Grid(), row, c.column), qPrintable(what));
        continue;
      }
      // The limits are read from the editor a person gets. The model's own refusal is checked
      // separately below, since it must not rely on the spin box.
      auto* spin = OpenEditor<QSpinBox>(dialog.Grid(), row, c.column);
      QVERIFY2(spin, qPrintable(what));
      QCOMPARE(spin->minimum(), c.low);
      QCOMPARE(spin->maximum(), c.high);
      // Escape closes the editor without committing, so the cell still has its first value when
      // the refusals are tested.
      QTest::keyClick(spin, Qt::Key_Escape);
      // Typed past either end, the cell does not take it.
      QVERIFY2(!model->setData(index, QString::number(c.low - 1), Qt::EditRole), qPrintable(what));
      QVERIFY2(!model->setData(index, QString::number(c.high + 1), Qt::EditRole), qPrintable(what));
      // A refused value must leave the shown text as it was.
      QCOMPARE(model->index(row, c.column).data().toString(), shown);
    }
    // Numbers out of range are refused silently, unlike refused names, which bring up a box.
    QVERIFY(boxes_.boxes.empty());
  }

  // The dialog's edge cases on a scanned session: the limits, a value equal
  // to the one shown, and the scan that follows a change.
  void conversionChangesLeadThroughTheScanAgain() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Scanned({Copy("indexTestV2000.mdb", "a.mdb")});
    // Back from the names page leads to the data type page, passing over the scan page.
    w.Page(4).NavButton(kBack)->click();
    QCOMPARE(w.CurrentSlot(), 2);
    DataTypeDialog dialog(w, &w.CurrentPage());
    ConversionModel* model = dialog.Model();
    // Looks up the row at each call, so that no index is kept across a refresh of the model.
    auto cell = [&](const char* source, int column) { return model->index(RowOf(model, source), column); };
    const QString currency = cell("Currency", ConversionModel::kPrecision).data().toString();
    // Currency's precision runs from 15 to 38 and Text's length ends at 255, so 14, 39 and 256 are
    // the nearest values outside.
    QVERIFY(!model->setData(cell("Currency", ConversionModel::kPrecision), "14", Qt::EditRole));
    QVERIFY(!model->setData(cell("Currency", ConversionModel::kPrecision), "39", Qt::EditRole));
    QVERIFY(!model->setData(cell("Text", ConversionModel::kLength), "256", Qt::EditRole));
    // The value shown again: nothing changes, the scan stays done.
    SpinInto(dialog.Grid(), RowOf(model, "Currency"), ConversionModel::kPrecision, currency.toInt());
    QVERIFY(w.isScanned);
    QVERIFY(boxes_.boxes.empty());
    SpinInto(dialog.Grid(), RowOf(model, "Text"), ConversionModel::kLength, 100);
    // A real change makes the scan's results out of date, whereas entering the value already shown
    // did not.
    QVERIFY(!w.isScanned);
    // Memo goes up to its upper limit of 2000, and Currency visits both ends of its range, 38 and
    // then 15. The last value of each is what must be stored.
    for (int memo : {1000, 2000}) SpinInto(dialog.Grid(), RowOf(model, "Memo"), ConversionModel::kLength, memo);
    for (int precision : {38, 15})
      SpinInto(dialog.Grid(), RowOf(model, "Currency"), ConversionModel::kPrecision, precision);
    QVERIFY(boxes_.boxes.empty());
    // The stored conversions are read back from the session, by source type, to check that what
    // the grid shows was written as well.
    std::map<std::string, scanner::DataConversion> rows;
    for (const auto& r : w.CurrentSession()->DataTypeConversions()) rows[r.SourceType] = r;
    QCOMPARE(rows["Memo"].Length, std::optional<int32_t>(2000));
    QCOMPARE(rows["Text"].Length, std::optional<int32_t>(100));
    QCOMPARE(rows["Currency"].Precision, std::optional<int32_t>(15));
    QCOMPARE(cell("Currency", ConversionModel::kPrecision).data().toString(), QString("15"));
    // With the scan undone, Next stops at the scan page.
    w.Page(2).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 3);
  }

  // A type changed after the statements were generated: Next goes through
  // the scan and the generation again, the pages say so until it has run,
  // and the new statements carry the new type.
  void aTypeChangeAfterGenerationMakesTheStatementsAgain() {
    if (!fs::exists(kFixtures + "/currencyV2016.accdb")) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    w.RetargetSession(ServerTarget::PostgreSQL);
    ShowPage(1);
    static_cast<DatabasePage&>(w.Page(1)).AddDatabase(Copy("currencyV2016.accdb", "money.accdb"));
    // Walks from the database page through the generation page. The slot is checked before each
    // click, so a page that was passed over or refused to go on is named by its number.
    for (int slot : {1, 2, 3, 4, 5}) {
      QCOMPARE(w.CurrentSlot(), slot);
      w.Page(slot).NavButton(kNext)->click();
    }
    QCOMPARE(w.CurrentSlot(), 6);
    QVERIFY(w.isDDLGenned);
    // Joins the session's generated commands into one text. It queries at each call, so the same
    // lambda serves before and after the change.
    auto statements = [&] {
      std::string all;
      for (auto rs = w.DbWizard()->OpenRecordset(
               "SELECT Command FROM tblCommand WHERE idSession = " + std::to_string(w.sessionId),
               dao::RecordsetType::Snapshot);
           !rs->EOF_(); rs->MoveNext())
        all += rs->Field(0).AsText() + "\n";
      return all;
    };
    // This is Currency's type before the change, and it must be in the first statements for the
    // later comparison to mean something.
    QVERIFY2(statements().find("numeric(19,4)") != std::string::npos, statements().c_str());
    w.Page(6).NavButton(kBack)->click();
    w.Page(4).NavButton(kBack)->click();
    QCOMPARE(w.CurrentSlot(), 2);
    // isHidden tells whether the note itself was hidden. isVisible would also be false when merely
    // a parent is not on screen.
    QVERIFY(w.Page(2).RemakeNote()->isHidden());
    {
      DataTypeDialog dialog(w, &w.CurrentPage());
      // The precision alone changes from 19 to 25. The scale of 4 stays, hence numeric(25,4)
      // below.
      SpinInto(dialog.Grid(), RowOf(dialog.Model(), "Currency"), ConversionModel::kPrecision, 25);
    }
    QVERIFY(!w.isScanned);
    QVERIFY(!w.isDDLGenned);
    // The dialog was opened here directly and not through the page, so the page is asked to bring
    // its note up to date.
    w.Page(2).ShowRemakeNote();
    QVERIFY(!w.Page(2).RemakeNote()->isHidden());
    QVERIFY(w.Page(2).RemakeNote()->text().contains("generated again"));
    w.Page(2).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 3);
    // The pages are gone through one by one again: the scan, the names, then the generation.
    w.Page(3).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 4);
    w.Page(4).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 5);
    // The scan has run again by now, but the statements have not been made, so the note still
    // stands on the generation page.
    QVERIFY(!w.Page(5).RemakeNote()->isHidden());
    w.Page(5).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 6);
    // The generation clears the flag, which ends the reminder.
    QVERIFY(!w.remakeStatements);
    QVERIFY2(statements().find("numeric(25,4)") != std::string::npos, statements().c_str());
    // The old type must be gone, which shows that the new statements replaced the earlier ones and
    // were not added to them.
    QVERIFY2(statements().find("numeric(19,4)") == std::string::npos, statements().c_str());
    QVERIFY(boxes_.boxes.empty());
  }

  // The wizard starts with the server chosen last: a PostgreSQL user's
  // first pages speak of PostgreSQL too.
  void theServerChosenLastIsTheNextStartsServer() {
    {
      Wizard& w = Start();
      QCOMPARE(w.CurrentSession()->Target(), ServerTarget::Xandor);
      w.RetargetSession(ServerTarget::PostgreSQL);
      // The first wizard is shut down and released before the second starts, so the choice can
      // only have reached the second through what was stored.
      w.SystemShutDown();
      wizard_.reset();
    }
    Wizard& w = Start();
    QCOMPARE(w.CurrentSession()->Target(), ServerTarget::PostgreSQL);
    for (int slot : {0, 1}) {
      WizardPage& page = w.Page(slot);
      // The pages are shown first, so that texts set at showing are in place before they are read.
      page.show();
      for (QLabel* l : page.findChildren<QLabel*>())
        QVERIFY2(!l->text().contains("Xandor"), qPrintable(l->text()));
      QVERIFY2(!page.windowTitle().contains("Xandor"), qPrintable(page.windowTitle()));
    }
  }

  // The generation page greys the tablespace step of a PostgreSQL session,
  // which makes none.
  void theGenerationPageGreysTablespacesForPostgres() {
    Wizard& w = Start();
    WizardPage& page = w.Page(5);
    // PostgreSQL comes first and Xandor second, so the test also shows that a greyed step is
    // enabled again when the target changes back.
    for (const ServerTarget target : {ServerTarget::PostgreSQL, ServerTarget::Xandor}) {
      w.RetargetSession(target);
      // The page is hidden and shown again, so that it goes through its showing once more under
      // the new target.
      page.hide();
      page.show();
      auto* step = page.findChild<QLabel*>("lblDDLGenTablespaces");
      QVERIFY(step);
      QCOMPARE(step->isEnabled(), target == ServerTarget::Xandor);
      // The table schema step is made for both servers. It shows that the one label is greyed and
      // not the whole page.
      QVERIFY(page.findChild<QLabel*>("lblDDLGenTableSchema")->isEnabled());
    }
  }

  // The data type page shows each type whole, "double precision" too, with
  // every column inside the grid.
  void theDataTypePageShowsEachTypeWhole() {
    Wizard& w = Start();
    w.RetargetSession(ServerTarget::PostgreSQL);
    ShowPage(2);
    auto& page = static_cast<DataTypePage&>(w.Page(2));
    page.show();
    QCoreApplication::processEvents();
    // Refreshed again once the page is on screen and the grid has its real size.
    page.Refresh();
    QTableView* grid = page.Grid();
    QAbstractItemModel* model = grid->model();
    const int dbl = RowOf(model, "Double");
    QVERIFY(dbl >= 0);
    QCOMPARE(model->index(dbl, 1).data().toString(), QString("double precision"));
    // Columns 0 and 1 hold the Access type and the server's type, the two texts that must not be
    // cut off.
    for (int c = 0; c < 2; ++c)
      for (int r = 0; r < model->rowCount(); ++r) {
        const QString text = model->index(r, c).data().toString();
        // The column must have room for the text as the grid's font draws it, plus 6 pixels for
        // the cell's margins.
        QVERIFY2(grid->columnWidth(c) >= grid->fontMetrics().horizontalAdvance(text) + 6,
                 qPrintable(QString("%1: %2 < %3").arg(text).arg(grid->columnWidth(c)).arg(grid->fontMetrics().horizontalAdvance(text))));
      }
    QHeaderView* header = grid->horizontalHeader();
    // The right end of column 4 is its start plus its width, and it must not pass the viewport. A
    // start of 300 with a width of 80 ends at 380 and fits a viewport of 400.
    QVERIFY(header->sectionViewportPosition(4) + header->sectionSize(4) <= grid->viewport()->width());
  }

  // A PostgreSQL session chooses a row's type among the ones it offers.
  void postgresRowsOfferTheirTypes() {
    Wizard& w = Start();
    w.RetargetSession(ServerTarget::PostgreSQL);
    DataTypeDialog dialog(w, &w.CurrentPage());
    ConversionModel* model = dialog.Model();
    QCOMPARE(model->headerData(ConversionModel::kType, Qt::Horizontal, Qt::DisplayRole).toString(),
             QString("PostgreSQL Datatype"));
    // Text is a row with a choice of types, Date a row without one.
    const int text = RowOf(model, "Text"), date = RowOf(model, "Date");
    // Currency is numeric(19,4): both characteristics show.
    const int currency = RowOf(model, "Currency");
    QCOMPARE(model->index(currency, ConversionModel::kPrecision).data().toString(), QString("19"));
    QCOMPARE(model->index(currency, ConversionModel::kScale).data().toString(), QString("4"));
    // Each heading and the widest cell of its column are in sight, the last
    // column inside the grid.
    dialog.show();
    QCoreApplication::processEvents();
    QHeaderView* header = dialog.Grid()->horizontalHeader();
    for (int c = 0; c < model->columnCount(); ++c) {
      const QFontMetrics fm(header->font());
      // The heading is measured in the header's font and the cells in the grid's, as the two may
      // differ. Each gets 8 pixels of margin, and the widest decides.
      int widest = fm.horizontalAdvance(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + 8;
      for (int r = 0; r < model->rowCount(); ++r)
        widest = std::max(widest, dialog.Grid()->fontMetrics().horizontalAdvance(model->index(r, c).data().toString()) + 8);
      QVERIFY2(header->sectionSize(c) >= widest, qPrintable(QString("column %1: %2 < %3").arg(c).arg(header->sectionSize(c)).arg(widest)));
    }
    const int scaleEnd = header->sectionViewportPosition(ConversionModel::kScale) + header->sectionSize(ConversionModel::kScale);
    QVERIFY2(scaleEnd <= dialog.Grid()->viewport()->width(),
             qPrintable(QString("%1 > %2").arg(scaleEnd).arg(dialog.Grid()->viewport()->width())));
    QVERIFY(!(model->flags(model->index(date, ConversionModel::kType)) & Qt::ItemIsEditable));
    QCOMPARE(model->index(text, ConversionModel::kType).data().toString(), QString("varchar"));
    auto* spin = OpenEditor<QSpinBox>(dialog.Grid(), text, ConversionModel::kLength);
    QVERIFY(spin);
    // The limit follows the server: the same cell ends at 255 in a Xandor session.
    QCOMPARE(spin->maximum(), 10485760);
    QTest::keyClick(spin, Qt::Key_Escape);
    auto* types = OpenEditor<QComboBox>(dialog.Grid(), text, ConversionModel::kType);
    QVERIFY(types);
    QStringList offered;
    for (int i = 0; i < types->count(); ++i) offered << types->itemText(i);
    QCOMPARE(offered, (QStringList{"varchar", "text"}));
    // A type of the other server is refused by the model itself, whatever the list offers.
    QVERIFY(!model->setData(model->index(text, ConversionModel::kType), "VARCHAR2", Qt::EditRole));
    // Position 1 is "text", the second of the two types offered. Return then commits it as a
    // person would.
    types->setCurrentIndex(1);
    QTest::keyClick(types, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(boxes_.boxes.empty());
    QCOMPARE(model->index(text, ConversionModel::kType).data().toString(), QString("text"));
    // A text has no length.
    QCOMPARE(model->index(text, ConversionModel::kLength).data().toString(), QString());
    QVERIFY(!(model->flags(model->index(text, ConversionModel::kLength)) & Qt::ItemIsEditable));
    // The field named XandorType holds the chosen type for a PostgreSQL session as well.
    for (const auto& r : w.CurrentSession()->DataTypeConversions())
      if (r.SourceType == "Text") QCOMPARE(r.XandorType, std::string("text"));
  }

  void logonDialogAsksForWhatIsMissing() {
    // No wizard is started in this test, so the collector for message boxes is installed here.
    SetMessageUi(&boxes_);
    {
      // With false the dialog asks for a password alone, with true for a user name too.
      LogonDialog dialog(nullptr, false);
      QCOMPARE(dialog.windowTitle(), QString("User Name and Password"));
      QCOMPARE(dialog.Prompt()->text(), QString("Please Enter Password"));
      // The dialog is never shown, so isHidden is asked. It reports what the dialog did with the
      // field, whereas isVisible would be false for both fields.
      QVERIFY(dialog.UserName()->isHidden());
      QVERIFY(!dialog.Password()->isHidden());
      QCOMPARE(dialog.Password()->echoMode(), QLineEdit::Password);
      // The password takes the first row.
      QCOMPARE(dialog.Password()->y(), dialog.UserName()->y());
    }
    LogonDialog dialog(nullptr, true);
    QCOMPARE(dialog.Prompt()->text(), QString("Please Enter User Name and Password"));
    QVERIFY(!dialog.UserName()->isHidden());
    // The user name starts as a single space, not as empty text. The cases below therefore set the
    // field themselves.
    QCOMPARE(dialog.UserName()->text(), QString(" "));
    QVERIFY(dialog.Password()->y() > dialog.UserName()->y() + dialog.UserName()->height());
    struct Case {
      const char* what;
      QString user, password;
      std::string title, prompt;  // empty: accepted
    };
    const Case cases[] = {
        {"user name cleared", "", "secret", "Invalid : No User Name Specified", "You must specify a User Name"},
        {"both empty: the user name first", "", "", "Invalid : No User Name Specified", "You must specify a User Name"},
        {"no password", "admin", "", "Invalid : No Password Specified", "You must specify a Password"},
        {"both given", "admin", "secret", "", ""},
    };
    for (const Case& c : cases) {
      boxes_.boxes.clear();
      // -1 is neither Accepted (1) nor Rejected (0). If it is still there after the click on OK,
      // the dialog did not close.
      dialog.setResult(-1);
      dialog.UserName()->setText(c.user);
      dialog.Password()->setText(c.password);
      dialog.findChild<QPushButton*>("cmdOK")->click();
      if (c.title.empty()) {
        QVERIFY2(boxes_.boxes.empty(), c.what);
        QCOMPARE(dialog.result(), static_cast<int>(QDialog::Accepted));
        continue;
      }
      QVERIFY2(boxes_.boxes.size() == 1, c.what);
      QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Warning);
      QCOMPARE(boxes_.boxes[0].title, c.title);
      QCOMPARE(boxes_.boxes[0].prompt, c.prompt);
      // Still open, asking again.
      QCOMPARE(dialog.result(), -1);
    }
  }

  // The database page adds a protected database once its password is given.
  void aProtectedDatabaseIsAddedWithItsPassword_data() {
    QTest::addColumn<QString>("file");
    // The steps are used up across however many dialogs appear. An empty password leaves the
    // dialog open with a warning, so the next step is entered in that same dialog.
    QTest::addColumn<QStringList>("steps");  // per dialog shown: the password typed, "<cancel>" for Cancel
    QTest::addColumn<QStringList>("boxes");  // the boxes shown, in order: their first lines
    QTest::addColumn<bool>("added");
    const QString wrong = "Error : Wrong Password";
    QTest::newRow("right password") << "passwordV2000.mdb" << QStringList{"password"} << QStringList{} << true;
    QTest::newRow("wrong, then right") << "passwordV2003.mdb" << QStringList{"guess", "password"}
                                       << QStringList{wrong} << true;
    // Two boxes come here: the dialog's own warning about the missing password, then the page's,
    // which treats Cancel like a wrong password.
    QTest::newRow("no password, then Cancel")
        << "passwordV2000.mdb" << QStringList{"", "<cancel>"} << QStringList{"You must specify a Password", wrong}
        << false;
    QTest::newRow("Cancel") << "passwordV2000.mdb" << QStringList{"<cancel>"} << QStringList{wrong} << false;
    // Access's own encryption: no password is asked for, none would help.
    QTest::newRow("encrypted: no password opens it")
        << "encryptedV2010.accdb" << QStringList{}
        << QStringList{QString::fromStdString(NlsLoadString(559))} << false;
  }
  void aProtectedDatabaseIsAddedWithItsPassword() {
    QFETCH(QString, file);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, boxes);
    QFETCH(bool, added);
    if (!fs::exists(kFixtures + "/" + file.toStdString())) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    auto& page = static_cast<DatabasePage&>(w.Page(1));
    // `step` counts the steps used and `extra` the dialogs that came after the steps ran out. Both
    // are checked at the end, so a dialog too many and one too few are each noticed.
    int step = 0, extra = 0;
    QTimer driver;
    driver.setInterval(5);
    // AddDatabase blocks while a password dialog is open, and the number of dialogs differs from
    // row to row. A repeating timer answers whichever one is open at the moment.
    connect(&driver, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() != "dlgfrmPasswd" || !top->isVisible()) continue;
        auto* dialog = static_cast<LogonDialog*>(top);
        // An unexpected dialog is rejected so that the test cannot hang on it, and counted so that
        // the test fails.
        if (step >= steps.size()) {
          ++extra;
          dialog->reject();
          return;
        }
        const QString s = steps[step++];
        if (s == "<cancel>") {
          dialog->findChild<QPushButton*>("cmdCancel")->click();
        } else {
          dialog->Password()->setText(s);
          dialog->findChild<QPushButton*>("cmdOK")->click();
        }
        // One step is entered per tick. The list of windows was taken before the click and may be
        // out of date after it.
        return;
      }
    });
    driver.start();
    const std::string path = Copy(file.toStdString(), file.toStdString());
    page.AddDatabase(path);
    driver.stop();
    QCOMPARE(extra, 0);
    QCOMPARE(step, static_cast<int>(steps.size()));
    QStringList shown;
    // Keeps the first line of each box, as the lines after it hold details that the expected list
    // leaves out.
    for (const auto& b : boxes_.boxes) shown << QString::fromStdString(b.prompt).section("\r\n", 0, 0);
    QCOMPARE(shown, boxes);
    // Why a password cannot help is said.
    if (file.startsWith("encrypted")) QVERIFY(boxes_.boxes.back().prompt.find("whatever the password") != std::string::npos);
    QCOMPARE(page.Model()->rowCount(), added ? 1 : 0);
    QVERIFY(!w.IsShutDown());
    if (added) {
      QCOMPARE(page.Model()->Rows()[0].name, path);
      // Kept for the scan, never in the clear.
      const std::string stored = One("SELECT DatabasePassword FROM tblDatabase");
      QVERIFY(stored != "<none>");
      // The right password in these fixtures is the word "password" itself, so finding it in the
      // stored text would mean that it was kept as typed.
      QVERIFY(stored.find("password") == std::string::npos);
      // The database reads: the scan goes through.
      ShowPage(3);
      w.Page(3).NavButton(kNext)->click();
      QCOMPARE(w.CurrentSlot(), 4);
    }
  }

  // A protected database added a second time is said to be selected
  // already, before any password is asked for.
  void theSameProtectedDatabaseTwiceAsksNothing() {
    if (!fs::exists(kFixtures + "/passwordV2000.mdb")) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    auto& page = static_cast<DatabasePage&>(w.Page(1));
    // Counts how often a password was asked for. It must stay at 1 however often the same file is
    // added.
    int asked = 0;
    QTimer driver;
    driver.setInterval(5);
    connect(&driver, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() != "dlgfrmPasswd" || !top->isVisible()) continue;
        auto* dialog = static_cast<LogonDialog*>(top);
        ++asked;
        dialog->Password()->setText("password");
        dialog->findChild<QPushButton*>("cmdOK")->click();
      }
    });
    driver.start();
    const std::string path = Copy("passwordV2000.mdb", "protected.mdb");
    page.AddDatabase(path);
    QCOMPARE(asked, 1);
    QCOMPARE(page.Model()->rowCount(), 1);
    QVERIFY(boxes_.boxes.empty());
    // The same file, also by another spelling of its path.
    for (const std::string& again : {path, Dir() + "/./protected.mdb"}) {
      boxes_.boxes.clear();
      page.AddDatabase(again);
      // The count has not moved, so the duplicate was noticed before the dialog would have opened.
      QCOMPARE(asked, 1);
      QCOMPARE(boxes_.boxes.size(), size_t{1});
      QCOMPARE(boxes_.boxes[0].prompt, std::string("The database is already selected."));
      QCOMPARE(page.Model()->rowCount(), 1);
    }
    driver.stop();
  }

  // A file that is no Access database is called so, by its name.
  void aFileThatIsNoAccessDatabaseIsCalledSo_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << QByteArray("name,amount\nbolts,12\n");
    // The length of 10 is given because the bytes contain zeros. Without it the array would end at
    // the first of them.
    QTest::newRow("zip archive") << QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + QByteArray(4096, 'z');
    QTest::newRow("no bytes") << QByteArray();
  }
  void aFileThatIsNoAccessDatabaseIsCalledSo() {
    QFETCH(QByteArray, content);
    Wizard& w = Start();
    ShowPage(1);
    auto& page = static_cast<DatabasePage&>(w.Page(1));
    // The name ends in .mdb whatever the content, so the file has to be judged by its bytes and
    // not by its extension.
    const std::string path = Dir() + "/orders.mdb";
    // The stream is a temporary and closes at the end of the statement, so the file is fully
    // written before it is added.
    std::ofstream(path, std::ios::binary).write(content.constData(), content.size());
    page.AddDatabase(path);
    QCOMPARE(page.Model()->rowCount(), 0);
    QVERIFY(!w.IsShutDown());
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QVERIFY2(boxes_.boxes[0].prompt.find("'orders.mdb' is not a Microsoft Access database") != std::string::npos,
             boxes_.boxes[0].prompt.c_str());
  }

  // The same edits through the dialogs and through the command line leave
  // the same rows in the repository.
  void dialogsWriteWhatTheCommandLineWrites() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    const std::string a = Copy("indexTestV2000.mdb", "a.mdb");
    Wizard& w = Scanned({a});
    {
      ObjectNameDialog names(w, &w.CurrentPage());
      // Finds a row by the text it has in one column. `table` narrows the search for columns,
      // whose names may recur in several tables; left empty, the first match counts.
      auto rowOf = [&](ObjectNameDialog::Tab tab, int column, const QString& text, const QString& table = {}) {
        TextGridModel* m = names.Model(tab);
        for (int r = 0; r < static_cast<int>(m->Rows().size()); ++r)
          if (m->Cell(r, column) == text && (table.isEmpty() || m->Cell(r, 0) == table)) return r;
        return -1;
      };
      struct Edit {
        ObjectNameDialog::Tab tab;
        int column;
        QString old, table, text;
      };
      // The edits come in the same order as the commands below. Each one looks for the text the
      // scan gave: the disk file is still found as "T_a" after the tablespace became DATA_A,
      // because renaming leaves the file as it was.
      const Edit edits[] = {
          {ObjectNameDialog::kTables, 0, "Table2", "", "ORDERS"},
          {ObjectNameDialog::kColumns, 1, "data", "Table1", "PAYLOAD"},
          {ObjectNameDialog::kIndexes, 1, "PK_Table1", "", "PK_MAIN"},
          {ObjectNameDialog::kSchema, 0, "a", "", "OWNER_A"},
          {ObjectNameDialog::kSchema, 1, "T_a", "", "DATA_A"},
          {ObjectNameDialog::kSchema, 2, "T_a", "", "/u01/data_a.dbf"},
          {ObjectNameDialog::kSchema, 3, "2", "", "50"},
      };
      for (const Edit& e : edits) {
        // The grids are filled anew before each lookup, so the row is found among the rows as they
        // stand after the edit before.
        names.FormRefresh();
        const int row = rowOf(e.tab, e.column, e.old, e.table);
        QVERIFY2(row >= 0, qPrintable(e.old));
        TypeInto(names.Grid(e.tab), row, e.column, e.text);
        QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
      }
    }
    {
      DataTypeDialog types(w, &w.CurrentPage());
      SpinInto(types.Grid(), RowOf(types.Model(), "Text"), ConversionModel::kLength, 100);
      // The scale is left at 2, so together with the precision of 20 this matches NUMBER(20,2) on
      // the command line.
      SpinInto(types.Grid(), RowOf(types.Model(), "Currency"), ConversionModel::kPrecision, 20);
    }
    {
      OptionsDialog options(w, &w.CurrentPage());
      // Box 1 is the CnvRI option, the same one that the last command sets to no.
      options.Box(1)->setCheckState(Qt::Unchecked);
      options.accept();
    }
    QVERIFY(boxes_.boxes.empty());

    const std::string cli = Dir() + "/cli.mdb";
    // Both repositories use the same session name, so Holdings can look up either with one
    // argument.
    const std::string session = kDefaultSession;
    // The order matters: the repository and the session must exist before the database is added,
    // the scan makes the objects to be renamed, and the tablespace command already uses the new
    // name DATA_A.
    const std::vector<QStringList> commands = {
        {"repository", "create", QString::fromStdString(cli)},
        {"session", "create", QString::fromStdString(session)},
        {"session", "add-database", QString::fromStdString(session), QString::fromStdString(a)},
        {"scan", QString::fromStdString(session)},
        {"session", "rename-object", QString::fromStdString(session), "table", "Table2", "ORDERS"},
        {"session", "rename-object", QString::fromStdString(session), "column", "Table1.data", "PAYLOAD"},
        {"session", "rename-object", QString::fromStdString(session), "index", "PK_Table1", "PK_MAIN"},
        {"session", "rename-object", QString::fromStdString(session), "user", "a", "OWNER_A"},
        {"session", "rename-object", QString::fromStdString(session), "tablespace", "T_a", "DATA_A"},
        {"session", "tablespace", QString::fromStdString(session), "DATA_A", "--file", "/u01/data_a.dbf", "--size",
         "50"},
        {"session", "types", QString::fromStdString(session), "--set", "Text=VARCHAR2(100)", "--set",
         "Currency=NUMBER(20,2)"},
        {"session", "options", QString::fromStdString(session), "--set", "CnvRI=no"},
    };
    for (const QStringList& args : commands) {
      // Each command runs as a process of its own, so what one leaves for the next has to be in
      // the repository file. A command that fails or takes longer than 120 seconds ends the test
      // with its error text.
      QProcess p;
      p.start(DBSHIFT_BIN_DIR "/dbshift", QStringList{"--repository", QString::fromStdString(cli)} + args);
      QVERIFY(p.waitForFinished(120000));
      QVERIFY2(p.exitCode() == 0, qPrintable(args.join(' ') + ": " + p.readAllStandardError()));
    }
    auto fromCli = dao::OpenDatabase(cli, false, true);
    const QStringList expected = Holdings(*fromCli, session);
    const QStringList actual = Holdings(*w.DbWizard(), session);
    // The edits are in both.
    QVERIFY(expected.filter("XandorTableName=ORDERS").size() == 1);
    // Makes sure the edits are present on the command line's side. Two sides that had both missed
    // them would otherwise compare as equal.
    QVERIFY(expected.filter("DiskFile=/u01/data_a.dbf").size() == 1);
    // Runs to the end of the longer list. value() gives empty text past the end, so a surplus row
    // on either side shows up as a difference.
    for (int i = 0; i < std::max(expected.size(), actual.size()); ++i)
      QCOMPARE(actual.value(i), expected.value(i));
  }

  // Help opens the help file at a section that is there.
  void helpOpensTheDialogsSection() {
    Wizard& w = Start();
    ObjectNameDialog names(w, &w.CurrentPage());
    DataTypeDialog types(w, &w.CurrentPage());
    OptionsDialog options(w, &w.CurrentPage());
    // The help file is read whole and at once by a lambda called on the spot, so that `html` can
    // be const.
    const std::string html = [&] {
      std::ifstream in(w.helpFile);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    QVERIFY(!html.empty());
    QSet<QString> sections;
    // The list holds base class pointers because the three dialogs have different types.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&names, &types, &options}) {
      dialog->findChild<QPushButton*>("cmdHelp")->click();
      // Found again for each dialog, as the help window is a top-level window and not a child of
      // the dialog.
      QTextBrowser* help = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "HelpWindow") help = static_cast<QTextBrowser*>(top);
      QVERIFY(help && help->isVisible());
      // The fragment is the part of the address after the '#', and must be the id of an element in
      // the help file.
      const QString section = help->source().fragment();
      QVERIFY2(html.find("id=\"" + section.toStdString() + "\"") != std::string::npos, qPrintable(section));
      sections << section;
    }
    // Each dialog its own.
    QCOMPARE(sections.size(), 3);
  }

  void optionsShowNullGreyAndWriteWhatChanged() {
    Wizard& w = Start();
    Session& s = *w.CurrentSession();
    // Prepares one option of each state: CnvRI false through the session, CnvValidation null
    // through the repository, and the other two left as they were, on.
    s.SetMigrationOptions({{"CnvRI", false}});
    w.DbWizard()->Execute("UPDATE tblSession SET CnvValidation = NULL WHERE idSession = " +
                              std::to_string(w.sessionId),
                          dao::dbFailOnError);
    // The session's row is read anew.
    s.CloseSession();
    s.OpenSession(kDefaultSession);
    {
      OptionsDialog dialog(w, &w.CurrentPage());
      QCOMPARE(dialog.Box(0)->checkState(), Qt::Checked);
      QCOMPARE(dialog.Box(1)->checkState(), Qt::Unchecked);
      QCOMPARE(dialog.Box(2)->checkState(), Qt::Checked);
      // Null shows as the third state of the box, distinct from both on and off.
      QCOMPARE(dialog.Box(3)->checkState(), Qt::PartiallyChecked);
      QCOMPARE(dialog.Box(3)->text(), QString("&Validation Rules"));
      // Two boxes change in opposite directions, and the other two stay as they are. The checks
      // below cover all four.
      dialog.Box(0)->setCheckState(Qt::Unchecked);
      dialog.Box(1)->setCheckState(Qt::Checked);
      dialog.findChild<QPushButton*>("cmdClose")->click();
    }
    auto options = s.MigrationOptions();
    QCOMPARE(options[0].Value, std::optional<bool>(false));
    QCOMPARE(options[1].Value, std::optional<bool>(true));
    QCOMPARE(options[2].Value, std::optional<bool>(true));
    // An untouched grey box must stay null in the repository and not turn into False.
    QVERIFY(!options[3].Value.has_value());
    // The wizard's own flags have no third state: a null option counts as off there.
    QVERIFY(!w.cnvIndex && w.cnvRI && w.cnvDefault && !w.cnvValidation);
    // Leaving a grey box grey and closing writes nothing; ticking it writes True.
    {
      OptionsDialog dialog(w, &w.CurrentPage());
      QCOMPARE(dialog.Box(3)->checkState(), Qt::PartiallyChecked);
      // Rejecting the dialog also writes what changed, as the next block shows, so this is a real
      // test that a grey box left alone changes nothing.
      dialog.reject();
    }
    QVERIFY(!s.MigrationOptions()[3].Value.has_value());
    {
      OptionsDialog dialog(w, &w.CurrentPage());
      dialog.Box(3)->setCheckState(Qt::Checked);
      dialog.reject();
    }
    // The tick was kept although the dialog was rejected: there is no way of leaving it that
    // discards the edit.
    QCOMPARE(s.MigrationOptions()[3].Value, std::optional<bool>(true));
    QVERIFY(w.cnvValidation);
    QVERIFY(boxes_.boxes.empty());
  }
};

// Makes the application object and runs the slots above. The .moc file below is needed because the
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(DialogsTest)
#include "Dialogs_test.moc"

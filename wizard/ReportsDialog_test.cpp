// The reports dialog and the report window: the dialog's start, its
// controls, each destination, and every error box of a report run.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "reports/Render.h"
#include "wizard/tests/WizardTestSupport.h"
#include "wizard/ReportViewer.h"
#include "wizard/ReportsDialog.h"

using namespace dbshift;
using namespace dbshift::wizard;

namespace fs = std::filesystem;

namespace {

using dbshift::testing::ReadFile;
using dbshift::testing::RecordedBoxes;

const std::string kNorthwind = std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";
const std::string kDefinitions = std::string(DBSHIFT_SOURCE_DIR) + "/reports/resources";

}  // namespace

// Runs the dialog against one real session, made in initTestCase and shared by the tests, with
// files going to the `out` folder under dir_. Qt Test calls the slots in the order they stand
// here, and files stay between them: a name that may already exist is removed before it is
// written, since an existing file is refused.
class ReportsDialogTest : public QObject {
  Q_OBJECT

  std::string dir_;
  Server server_;
  DS ds_;
  std::unique_ptr<Session> session_;
  // Passed as `messages` in each context, so a refusal is recorded here and no modal box stops the
  // run.
  RecordedBoxes boxes_;
  std::vector<int> helpAsked_;

  ReportContext Context() {
    ReportContext c;
    c.repo = ds_.Database();
    c.sessionId = session_->SessionID();
    c.definitionFolder = kDefinitions;
    c.printFolder = dir_ + "/out";
    c.appTitle = "dbshift test";
    c.messages = &boxes_;
    c.openHelp = [this](int context) { helpAsked_.push_back(context); };
    return c;
  }
  // Generates with destination `dest` and file `file`; the boxes it showed.
  std::vector<RecordedBoxes::Box> Generate(ReportsDialog& d, int option, int dest, const std::string& file) {
    boxes_.boxes.clear();
    // The option comes before the file name: checking it makes ChooseReport overwrite the field,
    // which would lose `file`.
    d.Option(option)->setChecked(true);
    d.Destinations()->setCurrentIndex(dest);
    d.FileName()->setText(QString::fromStdString(file));
    QTest::mouseClick(d.GenerateButton(), Qt::LeftButton);
    return boxes_.boxes;
  }

 private slots:
  void initTestCase() {
    // A skip in initTestCase passes over the other tests too; the session below cannot be made
    // without this file.
    if (!fs::exists(kNorthwind)) QSKIP("no Northwind in the fixtures folder");
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/reports_dialog_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ + "/out");
    // Set before the server starts, so settings and data looked up through these variables go to
    // the test folder and not the user's own.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    server_.Initialize();
    ds_.CreateDS(dir_ + "/ds.mdb");
    ds_.OpenDS(dir_ + "/ds.mdb");
    session_ = ds_.NewSession();
    session_->CreateSession("Dialog NW");
    session_->OpenSession("Dialog NW");
    session_->AddApplicationDatabase(kNorthwind);
    // The reports read from this session, so the scan and the generated scripts must be in place
    // before a test runs one; "Order Details", looked for below, comes from the scanned database.
    session_->Scan();
    session_->GenerateDDLScripts();
  }
  void cleanupTestCase() {
    // The session goes before the store it came from is closed, and the folder with the store's
    // file goes last.
    session_.reset();
    ds_.CloseDS();
    // Still empty when the set-up skipped before making the folder.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void startsOnTheLogToTheWindow() {
    ReportsDialog d(Context());
    QCOMPARE(d.windowTitle(), QString("Xandor Migration Assistant for Microsoft Access  -  View Migration Reports"));
    QVERIFY(d.Option(0)->isChecked());
    QCOMPARE(d.Option(0)->text(), QString("Migration Log"));
    QCOMPARE(d.Option(3)->text(), QString("Relations"));
    QCOMPARE(d.Destinations()->currentText(), QString("Window"));
    // The name is filled in although the field is disabled, since the start calls ChooseReport as
    // well as ChooseDestination.
    QCOMPARE(d.FileName()->text().toStdString(), dir_ + "/out/error.rep");
    QVERIFY(!d.FileName()->isEnabled());
    QVERIFY(!d.FileNameLabel()->isEnabled());
    QVERIFY(d.GenerateButton()->isDefault());
    auto* help = d.findChild<QPushButton*>("cmdHelp");
    QVERIFY(help);
    QTest::mouseClick(help, Qt::LeftButton);
    QCOMPARE(helpAsked_.back(), kReportsHelpContext);
  }

  // Save As in a report window: a name without an extension takes the
  // chosen type's; one of the offered types is kept as typed.
  void saveAsTakesTheChosenType_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written");
    QTest::newRow("bare name, PDF") << "/tmp/r/log" << "PDF (*.pdf)" << "/tmp/r/log.pdf";
    QTest::newRow("bare name, text") << "/tmp/r/log" << "Text (*.txt)" << "/tmp/r/log.txt";
    QTest::newRow("own extension kept") << "/tmp/r/log.html" << "PDF (*.pdf)" << "/tmp/r/log.html";
    QTest::newRow("upper case kept") << "/tmp/r/LOG.PDF" << "Text (*.txt)" << "/tmp/r/LOG.PDF";
    QTest::newRow("a dot in the folder") << "/tmp/r.d/log" << "HTML (*.html)" << "/tmp/r.d/log.html";
    // 2027 is not one of the offered types, so it counts as part of the name and .pdf is added
    // after it: log.2027 becomes log.2027.pdf.
    QTest::newRow("another extension") << "/tmp/r/log.2027" << "PDF (*.pdf)" << "/tmp/r/log.2027.pdf";
    QTest::newRow("hidden name") << "/tmp/r/.log" << "Text (*.txt)" << "/tmp/r/.log.txt";
  }
  void saveAsTakesTheChosenType() {
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QCOMPARE(QString::fromStdString(PathForChosenType(typed.toStdString(), filter.toStdString())), written);
  }

  void optionsPutTheirFileAndDestinationsEnableIt_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("file");
    QTest::newRow("log") << 0 << "error.rep";
    QTest::newRow("scripts") << 1 << "script.rep";
    QTest::newRow("tables") << 2 << "table.rep";
    QTest::newRow("relations") << 3 << "Relation.rep";
    QTest::newRow("queries") << 4 << "queries.rep";
  }
  void optionsPutTheirFileAndDestinationsEnableIt() {
    QFETCH(int, option);
    QFETCH(QString, file);
    ReportsDialog d(Context());
    // Another option is checked first, because option 0 is checked from the start and checking it
    // again would send no toggled signal.
    d.Option(option == 0 ? 1 : 0)->setChecked(true);
    d.Option(option)->setChecked(true);
    QCOMPARE(d.FileName()->text(), QString::fromStdString(dir_ + "/out/") + file);
    d.Destinations()->setCurrentIndex(2);
    QVERIFY(d.FileName()->isEnabled());
    QVERIFY(d.FileNameLabel()->isEnabled());
    // Printer greys the name and keeps it.
    d.FileName()->setText("kept.pdf");
    d.Destinations()->setCurrentIndex(1);
    QVERIFY(!d.FileName()->isEnabled());
    QCOMPARE(d.FileName()->text(), QString("kept.pdf"));
  }

  void fileDestinationWritesTheChosenReport() {
    ReportsDialog d(Context());
    const std::string path = dir_ + "/out/tables.html";
    const auto shown = Generate(d, 2, 2, path);
    QVERIFY2(shown.empty(), shown.empty() ? "" : shown[0].prompt.c_str());
    const std::string html = ReadFile(path);
    QVERIFY(html.find("<h1>Tables</h1>") != std::string::npos);
    QVERIFY(html.find("Order Details") != std::string::npos);
    // The default .rep name is the text form.
    fs::remove(dir_ + "/out/script.rep");
    QVERIFY(Generate(d, 1, 2, dir_ + "/out/script.rep").empty());
    const std::string text = ReadFile(dir_ + "/out/script.rep");
    // rfind with position 0 matches at the start alone, so the title must open the file,
    // underlined by as many signs as it has characters: 11.
    QVERIFY(text.rfind("SQL Scripts\n===========\n", 0) == 0);
  }

  void errorBoxesLeaveTheDialogOpen_data() {
    QTest::addColumn<int>("dest");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("prompt");
    const QString out = QString::fromStdString(dir_ + "/out");
    QTest::newRow("exists") << 2 << out + "/taken.txt" << "File already exists :'" + out + "/taken.txt'";
    QTest::newRow("cannot create") << 2 << out + "/no/folder/r.txt"
                                   << "File could not be created :'" + out + "/no/folder/r.txt'";
    QTest::newRow("a folder") << 2 << out << "Invaid file name.";
    QTest::newRow("no extension") << 2 << out + "/report" << "Invaid file name.";
    QTest::newRow("empty") << 2 << "" << "Invaid file name.";
  }
  void errorBoxesLeaveTheDialogOpen() {
    QFETCH(int, dest);
    QFETCH(QString, file);
    QFETCH(QString, prompt);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // dialog tries the name. The last check reads it back to prove that the row did not change it.
    std::ofstream(dir_ + "/out/taken.txt") << "the user's own";
    ReportsDialog d(Context());
    // Shown so that isVisible() below can tell a dialog left open from one that closed.
    d.show();
    const auto shown = Generate(d, 1, dest, file.toStdString());
    QCOMPARE(int(shown.size()), 1);
    QCOMPARE(QString::fromStdString(shown[0].prompt), prompt);
    QVERIFY(shown[0].icon == MessageUi::Icon::Info);
    QVERIFY(d.isVisible());
    QCOMPARE(ReadFile(dir_ + "/out/taken.txt"), std::string("the user's own"));
  }

  void noPrinterSays848() {
    // With a default printer the run would print a real report in place of the box.
    if (!QPrinterInfo::defaultPrinter().isNull()) QSKIP("this machine has a default printer");
    ReportsDialog d(Context());
    const auto shown = Generate(d, 0, 1, "");
    QCOMPARE(int(shown.size()), 1);
    QCOMPARE(shown[0].prompt, NlsText848());
    QCOMPARE(shown[0].title, std::string("dbshift test"));
  }

  void aMissingDefinitionNamesItsFullPath() {
    ReportContext c = Context();
    // The folder is never made, so loading the definition fails before a window opens.
    c.definitionFolder = dir_ + "/nowhere";
    ReportsDialog d(c);
    auto shown = Generate(d, 3, 0, "");
    QCOMPARE(int(shown.size()), 1);
    QCOMPARE(shown[0].prompt, "Report file not found :'" + dir_ + "/nowhere/Relation.rpt'");
    // The Summary button puts a blank before the name.
    boxes_.boxes.clear();
    // ShowSummary handles this failure itself: one box, then null, with nothing raised.
    QVERIFY(ShowSummary(c) == nullptr);
    QCOMPARE(int(boxes_.boxes.size()), 1);
    QCOMPARE(boxes_.boxes[0].prompt, "Report file not found : '" + dir_ + "/nowhere/verify.rpt'");
  }

  void otherFailuresShowTheirNumberAndText() {
    fs::create_directories(dir_ + "/broken");
    // A section with neither query nor source is what gets rejected here. The error's number has
    // no case in ReportFailureText, so the general form with number and description is expected.
    std::ofstream(dir_ + "/broken/error.rpt") << "title Broken\nsection S\n";
    ReportContext c = Context();
    c.definitionFolder = dir_ + "/broken";
    ReportsDialog d(c);
    const auto shown = Generate(d, 0, 0, "");
    QCOMPARE(int(shown.size()), 1);
    const std::string expected = "Err Number : " + std::to_string(reports::kReportBadDefinition) + "\r\nError : '";
    QVERIFY2(shown[0].prompt.rfind(expected, 0) == 0, shown[0].prompt.c_str());
    QVERIFY(shown[0].prompt.find("needs a query or a source") != std::string::npos);
    // The Summary raises it again for the final page's shared error path.
    std::ofstream(dir_ + "/broken/verify.rpt") << "title Broken\n";
    // Stays false both when nothing is raised and when another report error is, so the check needs
    // kReportBadDefinition itself, which ShowReportWindow has no case for and throws on.
    bool raised = false;
    try {
      ShowSummary(c);
    } catch (const reports::ReportError& e) {
      raised = e.number() == reports::kReportBadDefinition;
    }
    QVERIFY(raised);
  }

  // The fifth option is the Saved Queries report; a title given for the
  // session heads it instead of the session's name.
  void savedQueriesAndTheSessionTitle() {
    ReportContext c = Context();
    ReportsDialog plain(c);
    QCOMPARE(plain.Option(4)->text(), QString("Saved Queries"));
    fs::remove(dir_ + "/out/queries.txt");
    QVERIFY(Generate(plain, 4, 2, dir_ + "/out/queries.txt").empty());
    const std::string named = ReadFile(dir_ + "/out/queries.txt");
    QVERIFY(named.rfind("Saved Queries\n=============\n", 0) == 0);
    QVERIFY(named.find("Session           Dialog NW\n") != std::string::npos);
    c.sessionTitle = "this wizard migration";
    ReportsDialog titled(c);
    fs::remove(dir_ + "/out/queries-titled.txt");
    QVERIFY(Generate(titled, 4, 2, dir_ + "/out/queries-titled.txt").empty());
    const std::string text = ReadFile(dir_ + "/out/queries-titled.txt");
    QVERIFY(text.find("Session           this wizard migration\n") != std::string::npos);
    // The session's real name must be gone from the whole text, which holds when RunReport
    // replaced both the report's session and its "Session" fact.
    QVERIFY2(text.find("Dialog NW") == std::string::npos, text.c_str());
    ReportViewer* s = ShowSummary(c);
    QVERIFY(s);
    QCOMPARE(s->windowTitle(), QString("Migration Summary - this wizard migration"));
    s->close();
  }

  void windowShowsTheReport() {
    ReportsDialog d(Context());
    QVERIFY(Generate(d, 2, 0, "").empty());
    ReportViewer* v = d.LastViewer();
    QVERIFY(v);
    QVERIFY(v->isVisible());
    QCOMPARE(v->windowTitle(), QString("Tables - Dialog NW"));
    const QString shown = v->Text()->toPlainText();
    QVERIFY(shown.contains("Order Details"));
    QVERIFY(shown.contains("Dialog NW"));
    // Saving refuses a file that is there, as the dialog does.
    boxes_.boxes.clear();
    // taken.txt was left by errorBoxesLeaveTheDialogOpen, so this test counts on that one having
    // run before it. The box arrives through the handler RunReport gave the viewer.
    v->SaveAs(dir_ + "/out/taken.txt");
    QCOMPARE(int(boxes_.boxes.size()), 1);
    QCOMPARE(boxes_.boxes[0].prompt, "File already exists :'" + dir_ + "/out/taken.txt'");
    v->SaveAs(dir_ + "/out/from-window.pdf");
    // Still 1: the list was not cleared, so the PDF save added no box.
    QCOMPARE(int(boxes_.boxes.size()), 1);
    QVERIFY(ReadFile(dir_ + "/out/from-window.pdf").rfind("%PDF", 0) == 0);
    v->close();
    // The Summary opens its own window.
    ReportViewer* s = ShowSummary(Context());
    QVERIFY(s);
    QCOMPARE(s->Shown().title, std::string("Migration Summary"));
    s->close();
  }

  // A report sent to Window from the modal dialog comes on top of it and
  // takes the input; any report window opens over the window it belongs to.
  void aReportWindowOpensOverTheWizardAndAboveTheDialog() {
    QWidget wizardPage;
    wizardPage.setGeometry(300, 200, 600, 430);
    wizardPage.show();
    ReportContext c = Context();
    c.viewerParent = &wizardPage;
    ReportViewer* fromDialog = nullptr;
    bool modalSeen = false;
    ReportsDialog d(c, &wizardPage);
    // exec() blocks until the dialog closes, so the steps are queued to run inside its event loop,
    // while the dialog is the active modal widget; RunReport tests for that to make the report
    // modal.
    QTimer::singleShot(0, [&] {
      Generate(d, 0, 0, "");
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "ReportViewer" && top->isVisible()) fromDialog = static_cast<ReportViewer*>(top);
      modalSeen = fromDialog && QApplication::activeModalWidget() == fromDialog;
      // The viewer closes first, being modal over the dialog; reject() then ends exec() and lets
      // the test go on.
      if (fromDialog) fromDialog->close();
      d.reject();
    });
    d.exec();
    QVERIFY(fromDialog);
    QVERIFY(modalSeen);
    // From the final page itself: not modal, and centred over the page.
    ReportViewer* summary = ShowSummary(c);
    QVERIFY(summary);
    // The dialog is gone and no modal widget is active, so RunReport leaves the modality alone.
    QCOMPARE(summary->windowModality(), Qt::NonModal);
    const QPoint centre = summary->frameGeometry().center(), page = wizardPage.frameGeometry().center();
    // Distances in x and y are added: 5 across and 9 down make 14 and pass, 12 and 8 make 20 and
    // fail.
    QVERIFY2((centre - page).manhattanLength() < 20,
             qPrintable(QString("%1,%2 against %3,%4").arg(centre.x()).arg(centre.y()).arg(page.x()).arg(page.y())));
    summary->close();
  }

 private:
  // The literal text, not a call to NlsLoadString, so that a changed message 848 fails the test.
  static std::string NlsText848() {
    return "Reports require a default printer to be installed on your computer. Please install a printer before "
           "continuing...";
  }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include follows the class
// because Q_OBJECT stands in a .cpp file.
QTEST_MAIN(ReportsDialogTest)
#include "ReportsDialog_test.moc"

// The migration steps as a person drives them, on Qt's offscreen platform:
// the migration type, the connection test against the throwaway PostgreSQL
// cluster through unixODBC data sources of a test odbcinst.ini, and whole
// migrations through the pages onto the in-process fake server and onto
// PostgreSQL, compared with what `dbshift migrate` makes of the same choices.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "mover/tests/FakeServer.h"
#include "platform/dao/Database.h"
#include "platform/nls/Nls.h"
#include "platform/settings/Settings.h"
#include "wizard/tests/WizardTestSupport.h"
#include "wizard/BlockBar.h"
#include "wizard/Page.h"
#include "wizard/Pages.h"
#include "wizard/PagesMigrate.h"
#include "wizard/ServerWords.h"
#include "wizard/ReportViewer.h"
#include "wizard/Wizard.h"

using namespace dbshift;
using namespace dbshift::wizard;
namespace fs = std::filesystem;

namespace {

using dbshift::testing::ReadFile;

// "export NAME='value'" from the cluster's env file.
std::string EnvValue(const std::string& env, const std::string& name) {
  const std::string key = "export " + name + "='";
  size_t p = env.find(key);
  if (p == std::string::npos) return {};
  p += key.size();
  return env.substr(p, env.find('\'', p) - p);
}

struct Cluster {
  std::string dir, user, password, envFile;
};

// The cluster ctest started, when it did.
std::optional<Cluster> FindCluster() {
  const QByteArray dir = qgetenv("DBSHIFT_PG_DIR");
  if (dir.isEmpty()) return std::nullopt;
  Cluster c;
  c.dir = dir.toStdString();
  c.envFile = c.dir + "/env";
  const std::string env = ReadFile(c.envFile);
  c.user = EnvValue(env, "PGUSER");
  c.password = ReadFile(c.dir + "/password");
  while (!c.password.empty() && (c.password.back() == '\n' || c.password.back() == '\r')) c.password.pop_back();
  if (c.user.empty() || c.password.empty()) return std::nullopt;
  return c;
}

// psql -At against the cluster; fails the test when psql does.
std::string Psql(const Cluster& c, const std::string& sql) {
  QProcess p;
  p.start("bash", {"-c", QString::fromStdString(". '" + c.envFile + "' && psql -X -q -At -v ON_ERROR_STOP=1 -c \"$1\""),
                   "psql", QString::fromStdString(sql)});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    qWarning("psql failed on %s: %s", sql.c_str(), p.readAllStandardError().constData());
    return "<psql failed>";
  }
  QString out = QString::fromUtf8(p.readAllStandardOutput());
  if (out.endsWith('\n')) out.chop(1);
  return out.toStdString();
}

// What a schema of the cluster holds: its columns with their types, then
// every table's rows in a fixed order.
std::string ServerContents(const Cluster& c, const std::string& schema) {
  std::string out = Psql(c, "SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable "
                            "FROM information_schema.columns WHERE table_schema = '" + schema +
                            "' ORDER BY table_name, ordinal_position");
  const std::string tables = Psql(c, "SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                                         schema + "' ORDER BY table_name");
  std::istringstream names(tables);
  for (std::string t; std::getline(names, t);)
    out += "\n" + t + ": " +
           Psql(c, "SELECT coalesce(string_agg(r::text, ' | ' ORDER BY r::text), '') FROM \"" + schema + "\".\"" + t +
                       "\" r");
  out += "\nindexes: " + Psql(c, "SELECT count(*) FROM pg_indexes WHERE schemaname = '" + schema + "'");
  return out;
}

// The statements a session's build sent, with what became of them, and its
// error log entries: the repository side of a build.
std::string RepositoryContents(dao::Database& db, int32_t sessionId) {
  std::string out;
  const std::string id = std::to_string(sessionId);
  for (auto rs = db.OpenRecordset("SELECT [Seq], [XandorUser], [Group], [CmdType], [ObjectName], [Command], "
                                  "[SentToXandor], [AcceptedByXandor] FROM [tblCommand] WHERE [idSession] = " +
                                      id + " ORDER BY [Seq]",
                                  dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext()) {
    for (int f = 0; f < 8; ++f) {
      const dao::Value v = rs->Field(f);
      out += v.IsNull() ? std::string("<null>") : v.AsText();
      out += '\t';
    }
    out += '\n';
  }
  for (auto rs = db.OpenRecordset("SELECT [SubSystem], [ErrorMessage] FROM [tblErrorLog] WHERE [idSession] = " + id +
                                      " ORDER BY [Seq]",
                                  dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext())
    out += "log: " + rs->Field(0).AsText() + ": " + rs->Field(1).AsText() + "\n";
  return out;
}

const std::string kFixtures = DBSHIFT_FIXTURES_DIR;
// A small database: four tables, one with rows.
const char* const kSmall = "testV1997.mdb";

}  // namespace

class PagesMigrateTest : public dbshift::testing::WizardTestBase {
  Q_OBJECT

 private:
  QTemporaryDir odbcDir_;
  std::optional<Cluster> cluster_;
  // Takes connections into its backlog and never reads them: the server of
  // data source xandor_silent. Open until the end, so that the driver
  // logons a test leaves behind end then.
  int silent_ = -1;

  bool HaveFixtures() const { return fs::exists(kFixtures + "/" + kSmall); }
  ConnectionPage& Connection() { return static_cast<ConnectionPage&>(wizard_->Page(8)); }
  MigrationPage& Migration() { return static_cast<MigrationPage&>(wizard_->Page(9)); }
  std::string Url() const { return "postgresql:///postgres?host=" + cluster_->dir; }

  // A fixture added, retargeted when asked, scanned and generated by the
  // pages' own buttons, leaving the wizard on the options page.
  void ThroughGeneration(const std::string& file, bool postgres) {
    Wizard& w = *wizard_;
    ShowPage(1);
    static_cast<DatabasePage&>(w.Page(1)).AddDatabase(Copy(file));
    w.Page(1).NavButton(kNext)->click();
    if (postgres) Answer(QMessageBox::Yes, [&] { static_cast<DataTypePage&>(w.Page(2)).ChangeTarget(1); });
    for (int slot : {2, 3, 4, 5}) {
      QCOMPARE(w.CurrentSlot(), slot);
      w.Page(slot).NavButton(kNext)->click();
    }
    QCOMPARE(w.CurrentSlot(), 6);
  }

  // The connection page filled in Kaplink8 mode and its Next pressed.
  void Connect(const std::string& connection, const std::string& account, const std::string& password) {
    Connection().ConnectString()->setText(QString::fromStdString(connection));
    Connection().Account()->setText(QString::fromStdString(account));
    Connection().Password()->setText(QString::fromStdString(password));
    Connection().NavButton(kNext)->click();
  }

 private slots:
  void initTestCase() {
    cluster_ = FindCluster();
    // The driver manager reads its own files from here: a driver whose
    // description names Xandor, and the PostgreSQL driver itself.
    const std::string d = odbcDir_.path().toStdString();
    // Found in the driver manager's own folder, as the system's file names it.
    const std::string driver = "psqlodbcw.so";
    std::ofstream(d + "/odbcinst.ini") << "[XANDOR Test Driver]\nDriver=" << driver
                                       << "\n\n[PostgreSQL Unicode]\nDriver=" << driver << "\n";
    std::ofstream ini(d + "/odbc.ini");
    const std::string server = cluster_ ? cluster_->dir : "/nonexistent";
    for (const auto& [name, drv] : std::vector<std::pair<std::string, std::string>>{
             {"xandor_one", "XANDOR Test Driver"}, {"plain_pg", "PostgreSQL Unicode"}, {"xandor_two", "XANDOR Test Driver"}})
      ini << "[" << name << "]\nDriver=" << drv << "\nServername=" << server << "\nPort=5432\nDatabase=postgres\n\n";
    silent_ = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(silent_ >= 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(silent_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
    QVERIFY(::listen(silent_, 16) == 0);
    socklen_t len = sizeof at;
    QVERIFY(::getsockname(silent_, reinterpret_cast<sockaddr*>(&at), &len) == 0);
    ini << "[xandor_silent]\nDriver=XANDOR Test Driver\nServername=127.0.0.1\nPort=" << ntohs(at.sin_port)
        << "\nDatabase=postgres\n\n";
    ini.close();
    qputenv("ODBCSYSINI", QByteArray::fromStdString(d));
    qputenv("ODBCINI", QByteArray::fromStdString(d + "/odbc.ini"));
  }

  void cleanupTestCase() {
    if (silent_ >= 0) ::close(silent_);
  }

  void driverOutputIsReadAsTheConnectionTestReadsIt_data() {
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::newRow("DBQ, password last without ;") << "DSN=a;DBQ=host1;UID=u1;PWD=se;cret" << "a" << "host1" << "u1"
                                                  << "se";
    QTest::newRow("DBQ, password runs to the end") << "DSN=a;UID=u1;DBQ=host1;PWD=p w=1" << "a" << "host1" << "u1"
                                                   << "p w=1";
    QTest::newRow("SERVER, password last") << "DSN=pg;DATABASE=x;SERVER=/tmp/s;UID=me;PWD=pw" << "pg" << "/tmp/s"
                                           << "me" << "pw";
    QTest::newRow("SERVER overrides DBQ") << "DSN=d;DBQ=first;SERVER=second;UID=u;PWD=p;" << "d" << "second" << "u"
                                          << "p";
    QTest::newRow("lower-case keys, DSN last") << "uid=u;server=s;pwd=p;dsn=z" << "z" << "s" << "u" << "p";
    // SERVERNAME= is another attribute, and a key inside a value is no key.
    QTest::newRow("SERVERNAME is not SERVER") << "DSN=d;SERVERNAME=h;UID=u;PWD=x" << "" << "" << "" << "";
    QTest::newRow("neither DBQ nor SERVER") << "DSN=d;UID=u;PWD=p;" << "" << "" << "" << "";
  }
  void driverOutputIsReadAsTheConnectionTestReadsIt() {
    QFETCH(QString, out);
    const DriverOutput r = ParseDriverOutput(out.toStdString());
    QTEST(QString::fromStdString(r.dsn), "dsn");
    QTEST(QString::fromStdString(r.server), "server");
    QTEST(QString::fromStdString(r.account), "account");
    QTEST(QString::fromStdString(r.password), "password");
  }

  void migrationTypePageSetsAndShowsTheChoices() {
    Wizard& w = Start();
    ShowPage(7);
    auto& page = static_cast<MigrationTypePage&>(w.Page(7));
    QVERIFY(w.structureAndData && !w.structureOnly && !w.modifyAccess);
    QVERIFY(page.StructureAndData()->isChecked());
    QVERIFY(!page.StructureOnly()->isChecked());
    page.StructureOnly()->click();
    QVERIFY(w.structureOnly && !w.structureAndData);
    page.ModifyAccess()->click();
    QVERIFY(w.modifyAccess);
    page.StructureAndData()->click();
    QVERIFY(!w.structureOnly && w.structureAndData);
    // The page shows the wizard's state each time it comes back.
    w.structureOnly = true;
    w.structureAndData = false;
    w.modifyAccess = false;
    page.Activated();
    QVERIFY(page.StructureOnly()->isChecked());
    QVERIFY(!page.ModifyAccess()->isChecked());
    QCOMPARE(page.windowTitle().toStdString(), NlsLoadString(628) + NlsLoadString(685));
  }

  // The application's server, login and driver belong to a PostgreSQL
  // session's relink: a Xandor link takes its data source instead.
  void theApplicationsFieldsShowOnlyForAPostgresRelink_data() {
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("modify");
    QTest::newRow("PostgreSQL, Modify") << true << true;
    QTest::newRow("PostgreSQL, no Modify") << true << false;
    QTest::newRow("Xandor, Modify") << false << true;
  }
  void theApplicationsFieldsShowOnlyForAPostgresRelink() {
    QFETCH(bool, postgres);
    QFETCH(bool, modify);
    Wizard& w = Start();
    if (postgres) w.RetargetSession(ServerTarget::PostgreSQL);
    ShowPage(7);
    auto& page = static_cast<MigrationTypePage&>(w.Page(7));
    QVERIFY(page.AppServer()->isHidden());
    if (modify) page.ModifyAccess()->click();
    const bool shown = postgres && modify;
    for (QLineEdit* box : {page.AppServer(), page.AppAccount(), page.AppDriver()})
      QCOMPARE(box->isVisible(), shown);
    // The defaults: the build's address, each schema user, the 64-bit driver.
    QVERIFY(page.AppServer()->text().isEmpty());
    QVERIFY(page.AppAccount()->text().isEmpty());
    QCOMPARE(page.AppDriver()->text(), QString("PostgreSQL Unicode(x64)"));
    // Unticked again, they go.
    if (modify) page.ModifyAccess()->click();
    QVERIFY(page.AppServer()->isHidden());
  }

  void anAddressTheAccessMachinesCannotReachIsRefused_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("words");  // empty: taken
    const QString socketBuild = "Driver={PostgreSQL Unicode};Servername=/run/postgresql;Port=5432;UID=admin;";
    const QString loopbackBuild = "Driver={PostgreSQL Unicode};Servername=127.0.0.1;Port=5432;UID=admin;";
    QTest::newRow("host and port") << "db.example.org:6543" << socketBuild << "";
    QTest::newRow("IPv6 host and port") << "[2001:db8::5]:5433" << "" << "";
    QTest::newRow("localhost typed on purpose") << "localhost" << socketBuild << "";
    QTest::newRow("nothing known yet") << "" << "" << "";
    QTest::newRow("derived network name") << "" << "Driver={x};Server=pg.internal;Port=5432;" << "";
    QTest::newRow("typed socket folder") << "/run/postgresql" << "" << "is a socket folder: only programs on this";
    QTest::newRow("not a port") << "db:fivefour" << "" << "is not a host or host:port";
    QTest::newRow("empty port") << "db:" << "" << "is not a host or host:port";
    QTest::newRow("attribute smuggled in") << "db;UID=postgres" << "" << "is not a host or host:port";
    QTest::newRow("derived socket folder") << "" << socketBuild
                                           << "at /run/postgresql, as this wizard does: that is a socket folder";
    QTest::newRow("derived loopback") << "" << loopbackBuild << "at 127.0.0.1, as this wizard does: that is this "
                                                                "computer's own address";
  }
  void anAddressTheAccessMachinesCannotReachIsRefused() {
    QFETCH(QString, typed);
    QFETCH(QString, build);
    QFETCH(QString, words);
    const std::string why = AppServerProblemText(typed.toStdString(), build.toStdString());
    if (words.isEmpty()) {
      QVERIFY2(why.empty(), why.c_str());
      return;
    }
    QVERIFY2(why.find(words.toStdString()) != std::string::npos, why.c_str());
    // Each refusal says what to type, and where.
    QVERIFY2(why.find("Type in \"Server address for Access\"") != std::string::npos, why.c_str());
    QVERIFY2(why.find("db.example.org:5432") != std::string::npos, why.c_str());
    if (typed.isEmpty()) QVERIFY2(why.find("type localhost there") != std::string::npos, why.c_str());
  }

  // On the page: a typed socket folder, a bad driver, and the loopback
  // address of a connection tested earlier stay with their box.
  void theMigrationTypePageRefusesWhatNoLinkCanUse_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("tested");
    QTest::addColumn<QString>("words");
    QTest::newRow("socket folder") << "/tmp" << "PostgreSQL Unicode(x64)" << "" << "is a socket folder";
    QTest::newRow("braces in the driver") << "db1" << "x}; Server=evil" << "" << "cannot be named in a link";
    QTest::newRow("tested on this machine") << "" << "PostgreSQL Unicode(x64)"
                                            << "Driver={PostgreSQL Unicode};Servername=localhost;Port=5432;UID=a;"
                                            << "this computer's own address";
  }
  void theMigrationTypePageRefusesWhatNoLinkCanUse() {
    QFETCH(QString, server);
    QFETCH(QString, driver);
    QFETCH(QString, tested);
    QFETCH(QString, words);
    Wizard& w = Start();
    w.RetargetSession(ServerTarget::PostgreSQL);
    ShowPage(7);
    if (!tested.isEmpty()) {
      w.connected = true;
      w.odbcConnect = tested.toStdString();
    }
    auto& page = static_cast<MigrationTypePage&>(w.Page(7));
    page.ModifyAccess()->click();
    page.AppServer()->setText(server);
    page.AppDriver()->setText(driver);
    page.NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 7);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Warning);
    QVERIFY2(boxes_.boxes[0].prompt.find(words.toStdString()) != std::string::npos, boxes_.boxes[0].prompt.c_str());
    // Unticked, nothing of it is checked: the page moves on.
    boxes_.boxes.clear();
    page.ModifyAccess()->click();
    page.NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 8);
    QVERIFY(boxes_.boxes.empty());
  }

  void everyStepHasItsHelpSection_data() {
    QTest::addColumn<bool>("modify");
    QTest::newRow("connect string") << false;
    QTest::newRow("data source") << true;
  }
  void everyStepHasItsHelpSection() {
    QFETCH(bool, modify);
    Wizard& w = Start();
    w.modifyAccess = modify;
    const std::string help = ReadFile(w.helpFile);
    QVERIFY(!help.empty());
    std::set<int> contexts;
    for (int slot = 6; slot < kPageCount; ++slot) {
      if (slot == 8) Connection().Activated();
      contexts.insert(w.Page(slot).HelpContext());
      const std::string id = "id=\"context-" + std::to_string(w.Page(slot).HelpContext()) + "\"";
      QVERIFY2(help.find(id) != std::string::npos, (w.Page(slot).Name() + ": no " + id).c_str());
    }
    QCOMPARE(contexts.size(), size_t{5});
  }

  void connectionPageModes_data() {
    QTest::addColumn<bool>("modify");
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("connect string") << false << false << QStringList{};
    QTest::newRow("Xandor sources") << true << false << QStringList{"xandor_one", "xandor_silent", "xandor_two"};
    // A PostgreSQL session's links come from its address: no list of sources.
    QTest::newRow("PostgreSQL, modify") << true << true << QStringList{};
  }
  void connectionPageModes() {
    QFETCH(bool, modify);
    QFETCH(bool, postgres);
    QFETCH(QStringList, listed);
    settings::WriteValue("KAPLINK", "saved-connect");
    Wizard& w = Start();
    if (postgres) w.RetargetSession(ServerTarget::PostgreSQL);
    w.modifyAccess = modify;
    ShowPage(8);
    ConnectionPage& page = Connection();
    page.Activated();
    const bool odbc = modify && !postgres;
    QCOMPARE(page.OdbcMode(), odbc);
    QCOMPARE(page.DsnList()->isVisible(), odbc);
    QCOMPARE(page.ConnectString()->isVisible(), !odbc);
    // The data sources of each kind are still told apart.
    QCOMPARE(QStringList(DataSourcesFor(ServerTarget::PostgreSQL).front().c_str()), QStringList{"plain_pg"});
    QCOMPARE(DataSourcesFor(ServerTarget::PostgreSQL).size(), size_t{1});
    // A PostgreSQL session's page says its texts in PostgreSQL's words.
    const ServerTarget target = postgres ? ServerTarget::PostgreSQL : ServerTarget::Xandor;
    QCOMPARE(page.ConnectionInformation()->text().toStdString(), SpokenOf(target, NlsLoadString(odbc ? 731 : 759)));
    QCOMPARE(page.HelpContext(), odbc ? 772 : 701);
    QCOMPARE(page.ConnectString()->text(), QString("saved-connect"));
    QCOMPARE(page.Account()->text(), QString(postgres ? "postgres" : "system"));
    QCOMPARE(page.Password()->echoMode(), QLineEdit::Password);
    if (!odbc) return;
    QStringList got;
    for (int i = 0; i < page.DsnList()->count(); ++i) got << page.DsnList()->itemText(i);
    got.sort();
    QCOMPARE(got, listed);
    QCOMPARE(page.DsnList()->currentIndex(), 0);
  }

  void emptyFieldsAndAnEmptyListStayWithABox_data() {
    QTest::addColumn<bool>("modify");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("message");
    QTest::newRow("no account") << false << "  " << "pw" << 772;
    QTest::newRow("blank password") << false << "system" << "   " << 771;
    QTest::newRow("no data source") << true << "system" << "pw" << 767;
  }
  void emptyFieldsAndAnEmptyListStayWithABox() {
    QFETCH(bool, modify);
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(int, message);
    Wizard& w = Start();
    w.modifyAccess = modify;
    ShowPage(8);
    Connection().Activated();
    // A list without sources: a PostgreSQL session finds none in a Xandor-only list.
    if (modify) Connection().DsnList()->clear();
    Connection().Account()->setText(account);
    Connection().Password()->setText(password);
    Connection().NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 8);
    QVERIFY(!w.connected);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Info);
    QCOMPARE(boxes_.boxes[0].prompt, NlsLoadString(message));
  }

  void connectionTestThroughAXandorSourceOnTheCluster() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    settings::WriteValue("Debug", "TRUE");
    Wizard& w = Start();
    w.modifyAccess = true;
    ShowPage(8);
    ConnectionPage& page = Connection();
    page.Activated();
    // The second source, so that coming back must find it rather than take the first.
    const int second = page.DsnList()->findText("xandor_two");
    QVERIFY(second > 0);
    page.DsnList()->setCurrentIndex(second);
    page.Account()->setText(QString::fromStdString(cluster_->user));
    page.Password()->setText(QString::fromStdString(cluster_->password));
    page.NavButton(kNext)->click();
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 9);
    QVERIFY(w.connected);
    QCOMPARE(w.dsn, std::string("xandor_two"));
    QCOMPARE(w.serverConnect, std::string("xandor_two"));
    QCOMPARE(w.privAccount, cluster_->user);
    QCOMPARE(w.privPassword, cluster_->password);
    // The driver's completed string, kept for the Access rewrite, without the password.
    QVERIFY2(w.odbcConnect.find("DSN=xandor_two") != std::string::npos, w.odbcConnect.c_str());
    QVERIFY2(w.odbcConnect.find(cluster_->password) == std::string::npos, w.odbcConnect.c_str());

    // Back to the page: the tested source is selected; going back from it
    // clears the password box.
    w.Page(9).NavButton(kBack)->click();
    QCOMPARE(w.CurrentSlot(), 8);
    page.DsnList()->setCurrentIndex(0);
    page.Account()->setText("someone else");
    page.Activated();
    QCOMPARE(page.DsnList()->currentText(), QString("xandor_two"));
    QCOMPARE(page.Password()->text(), QString::fromStdString(cluster_->password));
    // The account box keeps what was typed in it, as the password box does.
    QCOMPARE(page.Account()->text(), QString("someone else"));
    page.Account()->setText(QString::fromStdString(cluster_->user));
    page.NavButton(kBack)->click();
    QCOMPARE(w.CurrentSlot(), 7);
    QVERIFY(page.Password()->text().isEmpty());
    QVERIFY(w.connected);

    w.SystemShutDown();
    const std::string ini = ReadFile(Dir() + "/cfg/XANDOR/DBSHFT80.ini");
    QVERIFY2(ini.find("ODBC=xandor_two") != std::string::npos, ini.c_str());
    QVERIFY2(ini.find("UID=" + cluster_->user) != std::string::npos, ini.c_str());
    QVERIFY2(ini.find(cluster_->password) == std::string::npos, ini.c_str());
    const std::string log = ReadFile(Dir() + "/data/dbshift/DEBUG.LOG");
    QVERIFY2(log.find("Connect string : xandor_two") != std::string::npos, log.c_str());
    QVERIFY2(log.find(cluster_->password) == std::string::npos, log.c_str());
    QVERIFY(w.privPassword.empty());
  }

  void aRefusedLogonStaysWithItsBox_data() {
    QTest::addColumn<bool>("modify");
    QTest::addColumn<int>("message");
    // The connect string reaches the server objects, which are refused;
    // a data source is refused by its driver first.
    QTest::newRow("connect string") << false << 830;
    QTest::newRow("data source") << true << 768;
  }
  void aRefusedLogonStaysWithItsBox() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    QFETCH(bool, modify);
    QFETCH(int, message);
    settings::WriteValue("Debug", "TRUE");
    Wizard& w = Start();
    w.modifyAccess = modify;
    // A PostgreSQL address needs a PostgreSQL session to reach its logon.
    if (!modify) w.RetargetSession(ServerTarget::PostgreSQL);
    ShowPage(8);
    Connection().Activated();
    const std::string wrong = "not-" + cluster_->password;
    Connect(Url(), cluster_->user, wrong);
    QCOMPARE(w.CurrentSlot(), 8);
    QVERIFY(!w.connected);
    QVERIFY(w.privPassword.empty());
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Warning);
    // The wizard's words of the failure lead, worded for the session's server.
    const std::string head = SpokenOf(w.CurrentSession()->Target(), NlsLoadString(message));
    QVERIFY2(boxes_.boxes[0].prompt.rfind(head, 0) == 0, boxes_.boxes[0].prompt.c_str());
    w.SystemShutDown();
    const std::string log = ReadFile(Dir() + "/data/dbshift/DEBUG.LOG");
    QVERIFY2(log.find(wrong) == std::string::npos, log.c_str());
    if (!modify) QVERIFY2(log.find("Last xo4o Error : ") != std::string::npos, log.c_str());
  }

  // A logon that fails says why, in the wizard's words and PostgreSQL's
  // name, with what the server said; the password shows nowhere.
  void connectionFailuresSayTheCause_data() {
    QTest::addColumn<QString>("address");  // %1: the cluster's URL
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("cause");
    QTest::newRow("wrong password") << "%1" << true << "The server refused the account or its password";
    QTest::newRow("refused port") << "postgresql://127.0.0.1:1/postgres" << false
                                  << "Nothing answers at that address and port";
    QTest::newRow("host and port alone") << "127.0.0.1:1" << false << "Nothing answers at that address and port";
    QTest::newRow("empty address") << "" << false << "Enter the server's address, e.g. postgresql://host:5432/database";
    QTest::newRow("password in the address") << "postgresql://me:sec-ret@127.0.0.1:1/db" << false
                                             << "The address holds a password: leave it out of the address";
  }
  void connectionFailuresSayTheCause() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    QFETCH(QString, address);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, cause);
    Wizard& w = Start();
    w.RetargetSession(ServerTarget::PostgreSQL);
    ShowPage(8);
    Connection().Activated();
    const std::string password = wrongPassword ? "not-" + cluster_->password : cluster_->password;
    Connect(address.arg(QString::fromStdString(Url())).toStdString(), cluster_->user, password);
    QCOMPARE(w.CurrentSlot(), 8);
    QVERIFY(!w.connected);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Warning);
    const std::string& prompt = boxes_.boxes[0].prompt;
    QVERIFY2(prompt.rfind("Error connecting to the PostgreSQL server.\r\r" + cause.toStdString(), 0) == 0,
             prompt.c_str());
    for (const char* word : {"Xandor", "Kaplink", "--password", "sec-ret"})
      QVERIFY2(prompt.find(word) == std::string::npos, prompt.c_str());
    QVERIFY2(prompt.find(password) == std::string::npos, prompt.c_str());
    // A logon the server answered has its own words after the wizard's.
    if (wrongPassword) QVERIFY2(prompt.find("The server said: ") != std::string::npos, prompt.c_str());
    QVERIFY(Connection().NavButton(kNext)->isEnabled());
    w.SystemShutDown();
  }

  // A server that takes the connection and never answers: the window stays
  // live, the test ends at its time limit with a box, or at once on Cancel
  // without one.
  void aServerThatNeverAnswersEndsByTimeOrCancel_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("time limit") << false;
    QTest::newRow("Cancel") << true;
  }
  void aServerThatNeverAnswersEndsByTimeOrCancel() {
    QFETCH(bool, cancel);
    // Connections queue in the backlog; nothing ever reads them.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(silent >= 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
    QVERIFY(::listen(silent, 8) == 0);
    socklen_t len = sizeof at;
    QVERIFY(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len) == 0);
    const int port = ntohs(at.sin_port);
    Wizard& w = Start();
    w.RetargetSession(ServerTarget::PostgreSQL);
    ShowPage(8);
    ConnectionPage& page = Connection();
    page.Activated();
    page.connectSeconds = cancel ? 3600 : 1;
    QString waitingText;
    bool cancelShown = false, pressed = false;
    QTimer press;
    press.setInterval(20);
    connect(&press, &QTimer::timeout, [&] {
      if (!page.IsFrozen() || pressed) return;
      waitingText = page.Status()->text();
      cancelShown = page.NavButton(kCancel)->isVisible() && page.NavButton(kCancel)->isEnabled();
      if (cancel) {
        pressed = true;
        page.NavButton(kCancel)->click();
      }
    });
    press.start();
    Connect("127.0.0.1:" + std::to_string(port), "postgres", "pw");
    press.stop();
    ::close(silent);
    QVERIFY(cancelShown);
    QVERIFY2(waitingText.startsWith("Connecting to PostgreSQL...") && waitingText.contains(" s left"),
             qPrintable(waitingText));
    QCOMPARE(w.CurrentSlot(), 8);
    QVERIFY(!w.connected);
    QVERIFY(!page.IsFrozen());
    QVERIFY(page.NavButton(kCancel)->isHidden());
    QVERIFY(page.NavButton(kNext)->isEnabled());
    if (cancel) {
      QVERIFY(pressed);
      QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    } else {
      QCOMPARE(boxes_.boxes.size(), size_t{1});
      QVERIFY2(boxes_.boxes[0].prompt.find("The server did not answer in time") != std::string::npos,
               boxes_.boxes[0].prompt.c_str());
    }
    w.SystemShutDown();
  }

  // The same for the driver's logon through a Xandor data source, whose
  // server takes the connection and never answers.
  void aDataSourceThatNeverAnswersEndsByTimeOrCancel_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("time limit") << false;
    QTest::newRow("Cancel") << true;
  }
  void aDataSourceThatNeverAnswersEndsByTimeOrCancel() {
    QFETCH(bool, cancel);
    Wizard& w = Start();
    w.modifyAccess = true;
    ShowPage(8);
    ConnectionPage& page = Connection();
    page.Activated();
    const int silentAt = page.DsnList()->findText("xandor_silent");
    QVERIFY(silentAt >= 0);
    page.DsnList()->setCurrentIndex(silentAt);
    page.connectSeconds = cancel ? 3600 : 1;
    QString waitingText;
    bool cancelShown = false, pressed = false;
    int turns = 0;
    QTimer press;
    press.setInterval(20);
    connect(&press, &QTimer::timeout, [&] {
      // Timers fire while the test waits: the window's loop is running.
      if (page.IsFrozen()) ++turns;
      if (!page.IsFrozen() || pressed || turns < 3) return;
      waitingText = page.Status()->text();
      cancelShown = page.NavButton(kCancel)->isVisible() && page.NavButton(kCancel)->isEnabled();
      if (cancel) {
        pressed = true;
        page.NavButton(kCancel)->click();
      }
    });
    press.start();
    page.Account()->setText("system");
    page.Password()->setText("pw");
    page.NavButton(kNext)->click();
    press.stop();
    QVERIFY(turns >= 3);
    QVERIFY(cancelShown);
    QVERIFY2(waitingText.startsWith("Connecting to Xandor...") && waitingText.contains(" s left"),
             qPrintable(waitingText));
    QCOMPARE(w.CurrentSlot(), 8);
    QVERIFY(!w.connected);
    QVERIFY(!page.IsFrozen());
    QVERIFY(page.NavButton(kCancel)->isHidden());
    QVERIFY(page.NavButton(kNext)->isEnabled());
    if (cancel) {
      QVERIFY(pressed);
      QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    } else {
      QCOMPARE(boxes_.boxes.size(), size_t{1});
      QVERIFY2(boxes_.boxes[0].prompt.find("The server did not answer in time") != std::string::npos,
               boxes_.boxes[0].prompt.c_str());
      QVERIFY2(boxes_.boxes[0].prompt.find("pw") == std::string::npos, boxes_.boxes[0].prompt.c_str());
    }
    w.SystemShutDown();
  }

  // The target of the data type page and the server must agree: a Xandor
  // session is not sent to a PostgreSQL address, and nothing is tried.
  void aServerOfTheOtherKindStaysWithItsBox() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    Wizard& w = Start();
    ShowPage(8);
    Connection().Activated();
    Connect(Url(), cluster_->user, cluster_->password);
    QCOMPARE(w.CurrentSlot(), 8);
    QVERIFY(!w.connected);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Warning);
    const std::string& prompt = boxes_.boxes[0].prompt;
    QVERIFY2(prompt.find("is PostgreSQL, not Xandor. The session migrates to Xandor") != std::string::npos,
             prompt.c_str());
    QVERIFY(w.privPassword.empty());
    w.SystemShutDown();
  }

  // Every page of a PostgreSQL session speaks of PostgreSQL: no Xandor,
  // Kaplink or Xandor's account; a Xandor session keeps its texts.
  void aPostgresSessionsPagesSpeakOfPostgres() {
    Wizard& w = Start();
    auto texts = [&](int slot) {
      WizardPage& page = w.Page(slot);
      page.show();
      QStringList all{page.windowTitle()};
      for (QLabel* l : page.findChildren<QLabel*>()) all << l->text();
      for (QAbstractButton* b : page.findChildren<QAbstractButton*>()) all << b->text();
      for (QGroupBox* g : page.findChildren<QGroupBox*>()) all << g->title();
      for (QLineEdit* e : page.findChildren<QLineEdit*>()) all << e->text();
      return all;
    };
    ShowPage(8);
    Connection().Activated();
    QVERIFY(texts(8).join("\n").contains("Kaplink8"));
    QCOMPARE(Connection().Account()->text(), QString("system"));
    w.RetargetSession(ServerTarget::PostgreSQL);
    for (int slot = 0; slot <= 10; ++slot) {
      for (const QString& t : texts(slot)) {
        QVERIFY2(!t.contains("Xandor", Qt::CaseInsensitive) && !t.contains("Kaplink"),
                 qPrintable(QString("page %1: %2").arg(slot).arg(t)));
      }
    }
    Connection().Activated();
    QCOMPARE(Connection().Account()->text(), QString("postgres"));
    QVERIFY(texts(8).join("\n").contains("PostgreSQL address, e.g. postgresql://host/db:"));
    // Back to Xandor, the texts it was given come back.
    w.RetargetSession(ServerTarget::Xandor);
    QVERIFY(texts(8).join("\n").contains("Kaplink8"));
    w.SystemShutDown();
  }

  void aConnectStringWithAPasswordIsRefused_data() {
    QTest::addColumn<QString>("connection");
    QTest::newRow("URL") << "postgresql://me:sec-ret@localhost/db";
    QTest::newRow("URL parameter") << "postgresql:///db?host=/tmp&password=sec-ret";
    QTest::newRow("connection string") << "Driver={PostgreSQL Unicode};Servername=h;PWD=sec-ret";
    QTest::newRow("connection string, long key") << "Driver=x;password=sec-ret;Port=1";
  }
  void aConnectStringWithAPasswordIsRefused() {
    QFETCH(QString, connection);
    settings::WriteValue("Debug", "TRUE");
    Wizard& w = Start();
    ShowPage(8);
    Connection().Activated();
    Connect(connection.toStdString(), "me", "pw");
    QCOMPARE(w.CurrentSlot(), 8);
    QVERIFY(!w.connected);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QVERIFY(boxes_.boxes[0].prompt.rfind(NlsLoadString(830), 0) == 0);
    w.SystemShutDown();
    const std::string log = ReadFile(Dir() + "/data/dbshift/DEBUG.LOG");
    QVERIFY2(log.find("sec-ret") == std::string::npos, log.c_str());
    const std::string ini = ReadFile(Dir() + "/cfg/XANDOR/DBSHFT80.ini");
    QVERIFY2(ini.find("sec-ret") == std::string::npos, ini.c_str());
  }

  void migrationPageGreysTheStepsThatWillNotRun_data() {
    QTest::addColumn<bool>("data");
    QTest::addColumn<bool>("modify");
    QTest::addColumn<bool>("index");
    QTest::addColumn<bool>("ri");
    QTest::addColumn<bool>("defaults");
    QTest::addColumn<bool>("validation");
    QTest::newRow("everything") << true << true << true << true << true << true;
    QTest::newRow("nothing optional") << false << false << false << false << false << false;
    QTest::newRow("validation only") << true << false << false << true << false << true;
    QTest::newRow("defaults only") << false << true << true << false << true << false;
  }
  void migrationPageGreysTheStepsThatWillNotRun() {
    QFETCH(bool, data);
    QFETCH(bool, modify);
    QFETCH(bool, index);
    QFETCH(bool, ri);
    QFETCH(bool, defaults);
    QFETCH(bool, validation);
    Wizard& w = Start();
    w.structureAndData = data;
    w.structureOnly = !data;
    w.modifyAccess = modify;
    w.cnvIndex = index;
    w.cnvRI = ri;
    w.cnvDefault = defaults;
    w.cnvValidation = validation;
    ShowPage(9);
    MigrationPage& page = Migration();
    page.Activated();
    QCOMPARE(page.StepLabel("lblMoveData")->isEnabled(), data);
    QCOMPARE(page.StepLabel("lblModifyAccess")->isEnabled(), modify);
    QCOMPARE(page.StepLabel("lblCreateIndexes")->isEnabled(), index);
    QCOMPARE(page.StepLabel("lblCreateRelationships")->isEnabled(), ri);
    QCOMPARE(page.StepLabel("lblCreateRI")->isEnabled(), defaults || validation);
    for (const char* always : {"lblDropRI", "lblDropTables", "lblCreateUsers", "lblCreateTables", "lblCreateFunctions"})
      QVERIFY2(page.StepLabel(always)->isEnabled(), always);
    QCOMPARE(page.StepLabel("lblCreateTables")->text().toStdString(), NlsLoadString(782));
    // Freezing greys everything; unfreezing brings back the same choice.
    page.FormFreeze();
    QVERIFY(!page.StepLabel("lblCreateTables")->isEnabled());
    page.FormUnFreeze();
    QVERIFY(page.StepLabel("lblCreateTables")->isEnabled());
    QCOMPARE(page.StepLabel("lblMoveData")->isEnabled(), data);
  }

  void fullMigrationOntoTheFakeServer_data() {
    QTest::addColumn<bool>("data");
    QTest::addColumn<bool>("indexes");
    QTest::newRow("structure and data") << true << true;
    QTest::newRow("structure only, no indexes") << false << false;
  }
  void fullMigrationOntoTheFakeServer() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    QFETCH(bool, data);
    QFETCH(bool, indexes);
    testing::FakeServer fake;
    fake.AddAccount("SYSTEM", "manager");
    Wizard& w = Start();
    ThroughGeneration("northwind.mdb", false);
    w.cnvIndex = indexes;
    w.Page(6).NavButton(kNext)->click();
    auto& type = static_cast<MigrationTypePage&>(w.Page(7));
    (data ? type.StructureAndData() : type.StructureOnly())->click();
    type.NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 8);
    Connect("fakeserver", "system", "manager");
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 9);

    // What the page shows while the build runs.
    MigrationPage& page = Migration();
    std::set<std::string> pointed;
    int most = 0;
    QTimer probe;
    probe.setInterval(0);
    connect(&probe, &QTimer::timeout, [&] {
      most = std::max(most, page.Progress()->Filled());
      if (!page.Pointer()->isVisible()) return;
      for (QLabel* l : page.findChildren<QLabel*>())
        if (l->objectName().startsWith("lbl") && l->geometry().top() <= page.Pointer()->geometry().center().y() &&
            l->geometry().bottom() >= page.Pointer()->geometry().center().y() &&
            l->geometry().left() == page.Pointer()->geometry().right() + 1)
          pointed.insert(l->objectName().toStdString());
    });
    probe.start();
    page.NavButton(kNext)->click();
    probe.stop();
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 10);
    QVERIFY(most > 0);
    QVERIFY(pointed.count("lblCreateTables"));
    QCOMPARE(pointed.count("lblMoveData") > 0, data);
    QCOMPARE(pointed.count("lblCreateIndexes") > 0, indexes);

    // The server got Northwind's tables, with their rows only with the data.
    testing::FakeServer::Table* orders = fake.FindTable("NORTHWIND", "ORDERS");
    QVERIFY(orders);
    QCOMPARE(orders->rows.size(), size_t{data ? 830u : 0u});
    size_t indexCount = 0;
    for (const auto& [schema, s] : fake.schemas) indexCount += s.indexes.size();
    QCOMPARE(indexCount > 0, indexes);
    QCOMPARE(fake.log.at(0), std::string("LOGON SYSTEM"));

    // The final page: Next stays off; no Access file was changed.
    WizardPage& last = w.Page(10);
    QVERIFY(!last.NavButton(kNext)->isEnabled());
    QVERIFY(!static_cast<FinalPage&>(last).ModifiedLabel()->isVisible());
    QSignalSpy summary(&static_cast<FinalPage&>(last), &FinalPage::summaryRequested);
    static_cast<FinalPage&>(last).SummaryButton()->click();
    QCOMPARE(summary.count(), 1);
    last.NavButton(kBack)->click();
    QCOMPARE(w.CurrentSlot(), 8);
  }

  // The final page says how the build ended: the congratulation only for a
  // build without problems, else what went wrong, with the counts and the
  // error log a press away. Northwind's 3202 rows are counted with mdb-export.
  void finalPageSaysHowTheBuildEnded_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("refused");  // statements starting so are refused; empty: none
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("log");
    QTest::newRow("clean") << "currencyV2016.accdb" << ""
                           << "Congratulations! Migration from Access to Xandor8 has been completed!" << false;
    // Northwind's cascading updates are logged: problems even with nothing refused.
    QTest::newRow("a logged problem")
        << "northwind.mdb" << ""
        << "Migration from Access to Xandor8 has ended with problems: the server accepted 53 of the 53 statements "
           "sent, 3202 of 3202 rows were moved. 1 problem is in the error log: press Error Log to read them."
        << true;
    QTest::newRow("indexes refused")
        << "northwind.mdb" << "CREATE INDEX"
        << "Migration from Access to Xandor8 has ended with problems: the server accepted " << true;
    QTest::newRow("everything refused")
        << "northwind.mdb" << "CREATE"
        << "Migration from Access to Xandor8 has failed: the server accepted none of the " << true;
  }
  void finalPageSaysHowTheBuildEnded() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    QFETCH(QString, file);
    QFETCH(QString, refused);
    QFETCH(QString, expected);
    QFETCH(bool, log);
    testing::FakeServer fake;
    fake.AddAccount("SYSTEM", "manager");
    const std::string prefix = refused.toStdString();
    if (!prefix.empty())
      fake.refuse = [&](const std::string& sql) -> std::optional<std::string> {
        if (sql.rfind(prefix, 0) == 0) return std::string("ORA-01031: insufficient privileges");
        return std::nullopt;
      };
    Wizard& w = Start();
    ThroughGeneration(file.toStdString(), false);
    w.Page(6).NavButton(kNext)->click();
    w.Page(7).NavButton(kNext)->click();
    Connect("fakeserver", "system", "manager");
    QCOMPARE(w.CurrentSlot(), 9);
    Migration().NavButton(kNext)->click();
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 10);
    auto& last = static_cast<FinalPage&>(w.Page(10));
    const QString text = last.OutcomeLabel()->text();
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    QCOMPARE(last.LogButton()->isVisible(), log);
    if (refused == "CREATE INDEX") {
      QVERIFY2(text.contains(" refused), 3202 of 3202 rows were moved. "), qPrintable(text));
      QVERIFY2(text.contains("in the error log: press Error Log to read them."), qPrintable(text));
    }
    if (refused == "CREATE") QVERIFY2(text.contains(" sent, no rows were moved. "), qPrintable(text));
    if (!log) return;
    // Error Log opens the log report in a window.
    auto viewers = [] {
      int n = 0;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && dynamic_cast<ReportViewer*>(top)) ++n;
      return n;
    };
    const int before = viewers();
    last.LogButton()->click();
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(viewers(), before + 1);
  }

  void cancelDuringTheBuildStaysOnTheMigrationPage() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    testing::FakeServer fake;
    fake.AddAccount("SYSTEM", "manager");
    Wizard& w = Start();
    ThroughGeneration("northwind.mdb", false);
    w.Page(6).NavButton(kNext)->click();
    w.Page(7).NavButton(kNext)->click();
    Connect("fakeserver", "system", "manager");
    QCOMPARE(w.CurrentSlot(), 9);
    MigrationPage& page = Migration();
    // Pressed once the first rows reach the server.
    bool pressed = false;
    fake.beforeRow = [&](const std::string&, int64_t) {
      if (pressed) return;
      pressed = true;
      QVERIFY(page.NavButton(kCancel)->isVisible());
      page.NavButton(kCancel)->click();
      // The page says it is cancelling, and the engine's next look sees it
      // without waiting for a progress step.
      QVERIFY2(page.Status()->text().startsWith("Cancelling"), qPrintable(page.Status()->text()));
      QVERIFY(!page.NavButton(kCancel)->isEnabled());
      QVERIFY(w.Callback().CancelServer());
    };
    page.NavButton(kNext)->click();
    QVERIFY(pressed);
    QCOMPARE(w.CurrentSlot(), 9);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Warning);
    QVERIFY2(boxes_.boxes[0].prompt.find("cancelled at your request") != std::string::npos,
             boxes_.boxes[0].prompt.c_str());
    QVERIFY(!w.IsShutDown());
    QVERIFY(page.NavButton(kCancel)->isHidden());
    QVERIFY(page.NavButton(kNext)->isEnabled());
    QCOMPARE(page.Status()->text(), QString::fromStdString(NlsLoadString(742)));
    // The same choice shows again: the data movement was not greyed by the freeze.
    QVERIFY(page.StepLabel("lblMoveData")->isEnabled());
    // Next builds again, now to the end.
    page.NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 10);
    QCOMPARE(fake.FindTable("NORTHWIND", "ORDERS")->rows.size(), size_t{830});
  }

  // Closing the window while the data moves, by the window manager or the
  // title bar (both arrive as a close event): the wizard asks, cancels as
  // Cancel does, and closes only once the build has returned.
  void closingTheWindowDuringTheBuildCancelsThenCloses_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << true;
    QTest::newRow("declined") << false;
  }
  void closingTheWindowDuringTheBuildCancelsThenCloses() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    QFETCH(bool, confirm);
    auto cleanServer = [&] {
      Psql(*cluster_, "DROP SCHEMA IF EXISTS northwind CASCADE; DROP SCHEMA IF EXISTS dbshift_new_northwind CASCADE");
    };
    cleanServer();
    Wizard& w = Start();
    int shutDowns = 0;
    bool runningAtShutDown = false;
    MigrationPage* page = nullptr;
    w.onShutDown = [&] {
      ++shutDowns;
      runningAtShutDown = w.EngineRunning() || (page && page->NavButton(kCancel)->isVisible());
    };
    ThroughGeneration("northwind.mdb", true);
    w.Page(6).NavButton(kNext)->click();
    w.Page(7).NavButton(kNext)->click();
    Connect(Url(), cluster_->user, cluster_->password);
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 9);
    page = &Migration();
    const QRect moveData = page->StepLabel("lblMoveData")->geometry();
    // Once the pointer stands at the data movement, the window is closed;
    // twice, as an impatient person does: the second asks nothing more.
    int closes = 0, questions = 0;
    std::string question;
    // The question is answered by a timer of its own: the one that closed
    // the window waits in its close.
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (!box || !box->isVisible() || !box->button(QMessageBox::Yes)) continue;
        ++questions;
        question = box->text().toStdString();
        box->button(confirm ? QMessageBox::Yes : QMessageBox::No)->click();
      }
    });
    QTimer probe;
    probe.setInterval(0);
    connect(&probe, &QTimer::timeout, [&] {
      if (closes >= 2 || !page->NavButton(kCancel)->isVisible()) return;
      if (closes == 0) {
        if (!page->Pointer()->isVisible()) return;
        const int y = page->Pointer()->geometry().center().y();
        if (y < moveData.top() || y > moveData.bottom()) return;
      }
      ++closes;
      page->close();
    });
    answer.start();
    probe.start();
    page->NavButton(kNext)->click();
    probe.stop();
    answer.stop();
    QCOMPARE(closes, 2);
    if (!confirm) {
      // Declined both times: the build goes on to its end.
      QCOMPARE(questions, 2);
      QCOMPARE(shutDowns, 0);
      QVERIFY(!w.IsShutDown());
      QCOMPARE(w.CurrentSlot(), 10);
      QCOMPARE(Psql(*cluster_, "SELECT count(*) FROM northwind.orders"), std::string("830"));
      cleanServer();
      return;
    }
    QCOMPARE(questions, 1);
    QVERIFY2(question.find("Cancel") != std::string::npos, question.c_str());
    QCOMPARE(shutDowns, 1);
    QVERIFY(w.IsShutDown());
    QVERIFY(!runningAtShutDown);
    // No "cancelled" box in the way of the close, and no page left open.
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    for (int slot = 0; slot < kPageCount; ++slot) QVERIFY(!w.Page(slot).isVisible());
    // The server keeps neither a staging schema nor a half-built copy, and
    // the build's connections are gone.
    QCOMPARE(Psql(*cluster_, "SELECT count(*) FROM pg_namespace WHERE nspname LIKE 'dbshift\\_new\\_%'"),
             std::string("0"));
    QCOMPARE(Psql(*cluster_, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'northwind'"),
             std::string("0"));
    QTRY_COMPARE_WITH_TIMEOUT(Psql(*cluster_, "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client "
                                              "backend' AND pid <> pg_backend_pid() AND query ILIKE 'COPY%'"),
                              std::string("0"), 10000);
    cleanServer();
  }

  // Back from the final page to the connection page, then Next twice:
  // the logon is tested again and the build runs again to the final page.
  void backFromTheFinalPageThenNextBuildsAgain() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    const std::string schema = "testv1997";
    Psql(*cluster_, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    Wizard& w = Start();
    ThroughGeneration(kSmall, true);
    w.Page(6).NavButton(kNext)->click();
    w.Page(7).NavButton(kNext)->click();
    Connection().Activated();
    Connect(Url(), cluster_->user, cluster_->password);
    QCOMPARE(w.CurrentSlot(), 9);
    Migration().NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 10);
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    w.Page(10).NavButton(kBack)->click();
    QCOMPARE(w.CurrentSlot(), 8);
    Connection().Activated();
    QCOMPARE(Connection().Account()->text().toStdString(), cluster_->user);
    Connection().NavButton(kNext)->click();
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 9);
    Migration().NavButton(kNext)->click();
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 10);
    QCOMPARE(w.lastBuild.kind, Wizard::BuildOutcome::Success);
    QVERIFY2(ServerContents(*cluster_, schema).find("table1: ") != std::string::npos,
             ServerContents(*cluster_, schema).c_str());
    w.SystemShutDown();
    Psql(*cluster_, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  }

  // Modify with a PostgreSQL session: no data source is asked for, the
  // links are made from the address, and the final page names the script
  // written instead of saying Access was changed.
  void modifyInAPostgresSessionNeedsNoDataSource() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    const std::string schema = "testv1997";
    Psql(*cluster_, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    Wizard& w = Start();
    ThroughGeneration(kSmall, true);
    w.Page(6).NavButton(kNext)->click();
    static_cast<MigrationTypePage&>(w.Page(7)).ModifyAccess()->setChecked(true);
    // The cluster's socket folder reaches no Access machine.
    static_cast<MigrationTypePage&>(w.Page(7)).AppServer()->setText("db.example.org");
    w.Page(7).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 8);
    Connection().Activated();
    QVERIFY(!Connection().OdbcMode());
    QVERIFY(Connection().DsnList()->isHidden());
    QVERIFY(!Connection().ConnectString()->isHidden());
    Connect(Url(), cluster_->user, cluster_->password);
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 9);
    QVERIFY(w.dsn.empty());
    QVERIFY2(w.odbcConnect.find("UID=" + cluster_->user + ";") != std::string::npos, w.odbcConnect.c_str());
    QVERIFY2(w.odbcConnect.find(cluster_->dir) != std::string::npos, w.odbcConnect.c_str());
    QVERIFY2(w.odbcConnect.find(cluster_->password) == std::string::npos, w.odbcConnect.c_str());
    QVERIFY2(w.odbcConnect.find("DSN=") == std::string::npos, w.odbcConnect.c_str());
    Migration().NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 10);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    const std::string script = "relink-testV1997.js";
    QVERIFY2(boxes_.boxes[0].prompt.find("cscript //nologo " + script) != std::string::npos,
             boxes_.boxes[0].prompt.c_str());
    QVERIFY(fs::exists(Dir() + "/data/dbshift/" + script));
    const QString said = static_cast<FinalPage&>(w.Page(10)).ModifiedLabel()->text();
    QVERIFY2(said.contains(QString::fromStdString(script)) && !said.contains("You can now use"), qPrintable(said));
    for (const auto& b : boxes_.boxes)
      QVERIFY2(b.prompt.find("Xandor") == std::string::npos && b.prompt.find("ODBC Administrator") == std::string::npos,
               b.prompt.c_str());
    w.SystemShutDown();
    Psql(*cluster_, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  }

  // What the migration type page was given reaches the links of the
  // relink script and the plan, and the final page tells it; left empty
  // over a socket folder, nothing is built.
  void theApplicationsLoginAndAddressReachTheRelinkScript_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("driver");  // empty: the box as it starts
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::newRow("all three typed")
        << "db.example.org:6543" << "clerk" << "PostgreSQL Unicode"
        << "\"ODBC;Driver={PostgreSQL Unicode};Server=db.example.org;Port=6543;Database=postgres;UID=clerk;"
        << "relink-testV1997.js logs on as clerk to db.example.org:6543/postgres through PostgreSQL Unicode\n"
        << "  GRANT USAGE ON SCHEMA \"testv1997\" TO \"clerk\";";
    QTest::newRow("login and driver by default")
        << "pg.internal:5544" << "" << ""
        << "\"ODBC;Driver={PostgreSQL Unicode(x64)};Server=pg.internal;Port=5544;Database=postgres;UID=testv1997;"
        << "relink-testV1997.js logs on as testv1997 to pg.internal:5544/postgres through PostgreSQL Unicode(x64)\n"
        << "  \\password \"testv1997\"";
    QTest::newRow("this machine on purpose")
        << "localhost:5432" << "" << "" << "Server=localhost;Port=5432;Database=postgres;UID=testv1997;"
        << "logs on as testv1997 to localhost:5432/postgres" << "  \\password \"testv1997\"";
  }
  void theApplicationsLoginAndAddressReachTheRelinkScript() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    QFETCH(QString, server);
    QFETCH(QString, account);
    QFETCH(QString, driver);
    QFETCH(QString, link);
    QFETCH(QString, login);
    QFETCH(QString, password);
    const std::string schema = "testv1997";
    Psql(*cluster_, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    Wizard& w = Start();
    ThroughGeneration(kSmall, true);
    w.Page(6).NavButton(kNext)->click();
    auto& type = static_cast<MigrationTypePage&>(w.Page(7));
    type.StructureOnly()->click();
    type.ModifyAccess()->click();
    type.AppServer()->setText(server);
    type.AppAccount()->setText(account);
    if (!driver.isEmpty()) type.AppDriver()->setText(driver);
    type.NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 8);
    Connect(Url(), cluster_->user, cluster_->password);
    QCOMPARE(w.CurrentSlot(), 9);
    Migration().NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 10);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    const std::string folder = Dir() + "/data/dbshift";
    const std::string script = ReadFile(folder + "/relink-testV1997.js");
    const std::string plan = ReadFile(folder + "/relink-plan.txt");
    QVERIFY2(script.find(link.toStdString()) != std::string::npos, script.c_str());
    QVERIFY2(plan.find(link.mid(1).toStdString()) != std::string::npos, plan.c_str());
    for (const std::string* text : {&script, &plan}) {
      QVERIFY(text->find(cluster_->dir) == std::string::npos);
      QVERIFY(text->find(cluster_->password) == std::string::npos);
    }
    // The final page and the box after the build say who logs on where,
    // and how that login gets its password.
    const QString said = static_cast<FinalPage&>(w.Page(10)).RelinkLogin()->toPlainText();
    QVERIFY(static_cast<FinalPage&>(w.Page(10)).RelinkLogin()->isVisible());
    QVERIFY2(said.startsWith(QString::fromStdString("The relinked Access application (relink-plan.txt in " + folder +
                                                    "):\n")),
             qPrintable(said));
    QVERIFY2(said.contains("\n\nThe Access databases here are not changed: the relink scripts relink-testV1997.js"),
             qPrintable(said));
    QVERIFY2(said.contains(login), qPrintable(said));
    QVERIFY2(said.contains(password), qPrintable(said));
    QVERIFY2(said.contains("\n  the script asks for the password when it runs and saves it in the links only if told "
                           "to\n"),
             qPrintable(said));
    // The wizard's session goes when it closes: no dbshift command can set the password then.
    QVERIFY2(!said.contains("dbshift session password"), qPrintable(said));
    for (const QString& told : {login, password})
      QVERIFY2(boxes_.boxes[0].prompt.find(told.toStdString()) != std::string::npos, boxes_.boxes[0].prompt.c_str());
    w.SystemShutDown();
    Psql(*cluster_, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  }

  // The connection page gave a socket folder and no address was typed: the
  // migration page refuses before anything is built, saying what to type.
  void aSocketFolderLeftForTheLinksStopsBeforeTheBuild() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    const std::string schema = "testv1997";
    Psql(*cluster_, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    Wizard& w = Start();
    ThroughGeneration(kSmall, true);
    w.Page(6).NavButton(kNext)->click();
    static_cast<MigrationTypePage&>(w.Page(7)).ModifyAccess()->click();
    w.Page(7).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 8);
    Connect(Url(), cluster_->user, cluster_->password);
    QCOMPARE(w.CurrentSlot(), 9);
    Migration().NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 9);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    const std::string& why = boxes_.boxes[0].prompt;
    QVERIFY2(why.find("at " + cluster_->dir + ", as this wizard does: that is a socket folder of this computer") !=
                 std::string::npos,
             why.c_str());
    QVERIFY2(why.find("Go Back to the migration type page") != std::string::npos, why.c_str());
    QVERIFY2(why.find("type localhost there") != std::string::npos, why.c_str());
    QCOMPARE(Psql(*cluster_, "SELECT count(*) FROM pg_namespace WHERE nspname = '" + schema + "'"), std::string("0"));
    QVERIFY(!fs::exists(Dir() + "/data/dbshift/relink-testV1997.js"));
    QVERIFY(!w.accessModified);
    w.SystemShutDown();
  }

  void fullMigrationOntoPostgresMatchesTheCommandLine() {
    if (!cluster_) QSKIP("no PostgreSQL cluster started");
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    const std::string schema = "testv1997";  // the file's name as PostgreSQL names are written
    Psql(*cluster_, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    Wizard& w = Start();
    ThroughGeneration(kSmall, true);
    w.cnvIndex = false;
    w.Page(6).NavButton(kNext)->click();
    w.Page(7).NavButton(kNext)->click();
    Connect(Url(), cluster_->user, cluster_->password);
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 9);
    QCOMPARE(Migration().StepLabel("lblCreateUsers")->text(), QString("Create PostgreSQL Users"));
    QVERIFY(!Migration().StepLabel("lblDropTables")->isEnabled());
    QVERIFY(!Migration().StepLabel("lblCreateTablespaces")->isEnabled());
    Migration().NavButton(kNext)->click();
    QVERIFY2(boxes_.boxes.empty(), boxes_.boxes.empty() ? "" : boxes_.boxes[0].prompt.c_str());
    QCOMPARE(w.CurrentSlot(), 10);
    const std::string wizardRepository = RepositoryContents(*w.DbWizard(), w.sessionId);
    const std::string wizardServer = ServerContents(*cluster_, schema);
    QVERIFY2(wizardServer.find("table1: ") != std::string::npos, wizardServer.c_str());
    QVERIFY2(wizardServer.find("indexes: 0") != std::string::npos, wizardServer.c_str());
    w.SystemShutDown();

    // The command line, with the same choices, in a repository of its own.
    Psql(*cluster_, "DROP SCHEMA " + schema + " CASCADE");
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(Dir() + "/cli-cfg"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(Dir() + "/cli-data"));
    env.insert("DBSHIFT_TEST_PW", QString::fromStdString(cluster_->password));
    cli.setProcessEnvironment(env);
    cli.start(DBSHIFT_BIN_DIR "/dbshift",
              {"migrate", QString::fromStdString(Copy(kSmall)), "--session", "cli", "--target", "postgresql",
               "--no-indexes", "--server", QString::fromStdString(Url()), "--account",
               QString::fromStdString(cluster_->user), "--password-env", "DBSHIFT_TEST_PW", "--quiet"});
    QVERIFY(cli.waitForFinished(300000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    const std::string cliServer = ServerContents(*cluster_, schema);
    QVERIFY2(cliServer == wizardServer, ("wizard:\n" + wizardServer + "\ncommand line:\n" + cliServer).c_str());

    Server server;
    server.Initialize();
    DS& ds = *server.DSInterface();
    ds.OpenDS(Dir() + "/cli-data/dbshift/ds.mdb");
    auto session = ds.NewSession();
    session->OpenSession("cli");
    const std::string cliRepository = RepositoryContents(*ds.Database(), session->SessionID());
    session->CloseSession();
    ds.CloseDS();
    QVERIFY(!cliRepository.empty());
    QVERIFY2(wizardRepository == cliRepository,
             ("wizard:\n" + wizardRepository + "\ncommand line:\n" + cliRepository).c_str());
  }
};

QTEST_MAIN(PagesMigrateTest)
#include "PagesMigrate_test.moc"

/*
 * Carries the wizard from the migration options through the logon test and the build on the server
 * to the report of how it went. The pages hand data on through the shared Wizard object: the type
 * page sets what to migrate and relink, the connection page stores the tested account, password
 * and connect strings, the migration page builds with them and records the outcome, and the final
 * page words it. The connection test must therefore have succeeded before the build starts. Logons
 * run on detached threads that share an attempt object with the page, while a nested event loop
 * keeps the window responsive.
 */
#include "wizard/PagesMigrate.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QTimer>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "mover/ServerAddress.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/ServerTarget.h"
#include "engine/DS.h"
#include "engine/Session.h"
#include "mover/Mover.h"
#include "mover/ServerObjects.h"
#include "platform/nls/Nls.h"
#include "platform/settings/Settings.h"
#include "repository/MigrationSummary.h"
#include "rewriter/QueryMap.h"
#include "wizard/BlockBar.h"
#include "wizard/Pages.h"
#include "wizard/ReportsDialog.h"
#include "wizard/ServerWords.h"
#include "wizard/Wizard.h"
#include "wizard/dialogs/NameDialog.h"

namespace dbshift::wizard {

namespace {

QString Text(int message) { return QString::fromStdString(NlsLoadString(message)); }

// Nothing is put between the parts, so a space needed between two sentences has to be in the
// messages themselves.
std::string Joined(std::initializer_list<int> messages) {
  std::string s;
  for (int m : messages) s += NlsLoadString(m);
  return s;
}

// Blanks here are spaces and tabs; line breaks stay. For "  a b\t" the first kept position is 2
// and the last is 4, which gives the three characters "a b". Text of blanks alone gives an empty
// string.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, and a char above 127 may be negative, hence the cast
  // to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// clear() alone only resets the length and leaves the characters in the buffer, so they are
// overwritten first. Other copies are not reached: each string that held a password needs its own
// call.
void Wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

void Wipe(QLineEdit* box) {
  // The old text is overwritten in the box's buffer before it is dropped.
  box->setText(QString(box->text().size(), QChar(' ')));
  box->clear();
}

// The pointer waits until the engine's call gives it back.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  }
};

// An attribute value of an ODBC connect string, braced when it holds a
// character that would end it or change the attributes.
std::string OdbcValue(const std::string& v) {
  // A value with a space at either end is braced too, because such a space could otherwise be
  // lost. An empty value stays as it is; the test for empty must come before front() and back(),
  // which need a character.
  if (v.find_first_of(";{}=") == std::string::npos && (v.empty() || (v.front() != ' ' && v.back() != ' ')))
    return v;
  std::string out = "{";
  // Inside braces a closing brace is written twice so that it does not end the value: p;w}1
  // becomes {p;w}}1}.
  for (char c : v) out += c == '}' ? std::string("}}") : std::string(1, c);
  return out + "}";
}

// Where `key` (with its "=") starts an attribute of `s`, letter case ignored.
size_t FindAttribute(const std::string& s, const std::string& key) {
  // The search runs on lower-case copies. Lower keeps the length, so a position found there is
  // valid in `s` as well.
  const std::string lower = Lower(s), k = Lower(key);
  // A hit counts only at the start or right after a ";", so a key is not found inside a longer
  // one. In "DSN=a;MYUID=b;UID=c" the key "UID=" first turns up at 8, behind a "Y", and is passed
  // over; the hit at 14 follows a ";" and is returned.
  for (size_t at = lower.find(k); at != std::string::npos; at = lower.find(k, at + 1))
    if (at == 0 || s[at - 1] == ';') return at;
  return std::string::npos;
}

// The value after `key` up to the next ";" or the end of the string.
std::string AttributeValue(const std::string& s, const std::string& key) {
  // A missing attribute and one with an empty value both give an empty string; a caller that must
  // tell them apart has to ask FindAttribute.
  const size_t at = FindAttribute(s, key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  const size_t end = s.find(';', from);
  return s.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The connect string without its password attribute.
std::string WithoutPassword(const std::string& s) {
  std::string out;
  size_t start = 0;
  // Each part that is kept gets a closing ";", and empty parts are dropped: "DSN=a;;PWD=x;UID=u"
  // becomes "DSN=a;UID=u;". TestConnection relies on that last ";" when it appends another
  // attribute.
  while (start < s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    const std::string part = s.substr(start, end - start);
    // The comparison ignores letter case and blanks around the part, so " Pwd=x" is removed too.
    // Both spellings of the key are tested because drivers and people use either.
    if (Lower(Trimmed(part)).rfind("pwd=", 0) != 0 && Lower(Trimmed(part)).rfind("password=", 0) != 0 &&
        !part.empty())
      out += part + ";";
    start = end + 1;
  }
  return out;
}

// The own-range error of a page's engine operation shown as a warning.
bool OwnRange(const Error& e) { return IsAppErrorNumber(e.number()); }

}  // namespace

// Options page.

void OptionsPage::LoadTextFromResFile() {
  AddLabel(671, 200, 700);
  AddLabelText(Joined({672, 673}), 930, 760);
  AddLabel(674, 1710, 500);
  customize_ = AddButton(620, 3270, 1600, 340);
  customize_->setObjectName("cmdCustomize");
}

void OptionsPage::SubclassFormLoad() {
  // The button is made in LoadTextFromResFile, which therefore has to run before this.
  connect(customize_, &QPushButton::clicked, this, [this] { ShowOptionsDialog(wizard_, this); });
}

// Migration type page.

void MigrationTypePage::LoadTextFromResFile() {
  AddLabelText(Joined({679, 680, 681}), 195, 1050);
  frame_ = new QGroupBox(Text(726), this);
  frame_->setObjectName("Frame1");
  frame_->setGeometry(Tw(kTextLeft), Tw(1290), Tw(3915), Tw(1245));
  // Both radio buttons are children of the frame. That makes them exclude each other, and it means
  // their positions count from the frame's corner and not from the page's.
  schema_ = new QRadioButton(Text(724), frame_);
  schema_->setObjectName("optMigrateSchema");
  schema_->setGeometry(Tw(240), Tw(300), Tw(3500), Tw(300));
  schemaAndData_ = new QRadioButton(Text(725), frame_);
  schemaAndData_->setObjectName("optMigrateSchemaAndData");
  schemaAndData_->setGeometry(Tw(240), Tw(720), Tw(3500), Tw(300));
  AddLabel(682, 2670, 500);
  AddLabel(683, 3180, 500, 2280);
  modify_ = new QCheckBox(Text(727), this);
  modify_->setObjectName("chkModifyAccess");
  modify_->setGeometry(Tw(kTextLeft), Tw(3840), Tw(kPageWidth - 300 - kTextLeft), Tw(300));
  // Under the check box they belong to, in the room above the buttons.
  auto field = [this](const char* caption, const char* name, int top, const char* hint) {
    const int labelLeft = kTextLeft + 300, boxLeft = 5100;
    auto* label = new QLabel(caption, this);
    label->setObjectName(QString("lbl") + name);
    label->setGeometry(Tw(labelLeft), Tw(top + 30), Tw(boxLeft - labelLeft - 60), Tw(240));
    auto* box = new QLineEdit(this);
    box->setObjectName(QString("txt") + name);
    box->setGeometry(Tw(boxLeft), Tw(top), Tw(kPageWidth - 300 - boxLeft), Tw(300));
    box->setPlaceholderText(hint);
    // With a buddy set, the letter after "&" in the caption becomes a shortcut that moves the
    // focus to the box.
    label->setBuddy(box);
    // Label and box go into the same list, so that ShowAppFields shows or hides the pair together.
    appFields_.push_back(label);
    appFields_.push_back(box);
    return box;
  };
  appServer_ = field("Server &address for Access:", "AppServer", 4230,
                     "host or host:port, as the Access machines reach the server");
  appAccount_ = field("Application &login:", "AppAccount", 4620, "empty: each database's schema user");
  appDriver_ = field("ODBC dri&ver:", "AppDriver", 5010, rewriter::kDefaultPsqlOdbcDriver);
  // The default is set as real text and not just as the placeholder, so a person who leaves the
  // box alone still passes a driver name on.
  appDriver_->setText(rewriter::kDefaultPsqlOdbcDriver);
}

void MigrationTypePage::SubclassFormLoad() {
  connect(schema_, &QRadioButton::toggled, this, [this](bool on) {
    // toggled also fires for the button that goes off. Letting only the one that goes on write
    // both flags keeps them opposite, in whichever order the two signals arrive.
    if (!on) return;
    wizard_.structureOnly = true;
    wizard_.structureAndData = false;
  });
  connect(schemaAndData_, &QRadioButton::toggled, this, [this](bool on) {
    if (!on) return;
    wizard_.structureOnly = false;
    wizard_.structureAndData = true;
  });
  connect(modify_, &QCheckBox::toggled, this, [this](bool on) {
    wizard_.modifyAccess = on;
    ShowAppFields();
  });
  // This comes after the connections so that checking a button also runs its handler: when both
  // flags are still false, schema_ gets checked and structureOnly becomes true.
  Activated();
}

// Only a PostgreSQL session's links are made from an address: a Xandor
// link uses the data source of the connection page.
void MigrationTypePage::ShowAppFields() {
  // The target can change on the data type page, so this is worked out again on each activation
  // and not just when the check box is clicked.
  const bool shown = wizard_.modifyAccess && wizard_.Target() == ServerTarget::PostgreSQL;
  for (QWidget* w : appFields_) w->setVisible(shown);
}

bool MigrationTypePage::SubclassNextClick() {
  // The three values are stored before any check and even when their boxes are hidden; the checks
  // below read them from the wizard.
  wizard_.appServer = Trimmed(appServer_->text().toStdString());
  wizard_.appAccount = Trimmed(appAccount_->text().toStdString());
  wizard_.appDriver = Trimmed(appDriver_->text().toStdString());
  if (!wizard_.modifyAccess || wizard_.Target() != ServerTarget::PostgreSQL) return true;
  // The address of a connection tested earlier is known; otherwise the
  // migration page checks it once the connection page gave it.
  std::string why = AppServerProblemText(wizard_.appServer, wizard_.connected ? wizard_.odbcConnect : "");
  // The address is checked first and the driver only when the address passed, so one warning shows
  // at a time and the focus goes to the box it speaks of.
  QLineEdit* wrong = appServer_;
  if (why.empty()) {
    why = AppDriverProblemText(wizard_.appDriver);
    wrong = appDriver_;
  }
  if (why.empty()) return true;
  ShowWarningMessage(why);
  wrong->setFocus();
  wrong->selectAll();
  return false;
}

// The pages that only show the wizard's state show it from the moment they
// appear, before the window system activates them.
void MigrationTypePage::showEvent(QShowEvent* event) {
  Activated();
  WizardPage::showEvent(event);
}

// Brings the controls in line with the wizard's flags. structureAndData decides alone: whenever it
// is false, the schema button is checked, whatever structureOnly says.
void MigrationTypePage::Activated() {
  modify_->setChecked(wizard_.modifyAccess);
  ShowAppFields();
  if (wizard_.structureAndData)
    schemaAndData_->setChecked(true);
  else
    schema_->setChecked(true);
}

// An empty result means that the address can be used. `typed` is what the person entered, and
// `build` is the connect string the links would otherwise take their host from; `build` counts
// only when nothing was typed.
std::string AppServerProblemText(const std::string& typed, const std::string& build) {
  static const std::string kWhatToType =
      "Type in \"Server address for Access\" the server's name or address on the network as the Access machines "
      "reach it, with its port when that is not 5432 (e.g. db.example.org:5432).";
  // The slash is tested before the host and port are split, because a folder path deserves its own
  // explanation and not the general one about the form of an address.
  const std::string t = Trimmed(typed);
  std::string host, port;
  if (!t.empty() && t.find('/') != std::string::npos)
    return "The server address for Access " + t + " is a socket folder: only programs on this computer reach the "
           "server through it, never the Access machines. " + kWhatToType;
  if (!t.empty() && !rewriter::SplitAppServer(t, host, port))
    return "The server address for Access " + t + " is not a host or host:port. " + kWhatToType;
  // Typed, this computer's own address is linked on purpose.
  if (!t.empty() || Trimmed(build).empty()) return {};
  // Nothing was typed, so the links would take the host of the wizard's own connection. That works
  // from other machines unless the host means this computer: a build on localhost is refused here,
  // one on another host passes.
  const std::string derived = rewriter::PgAddressOf(build).host;
  if (!rewriter::IsLocalHost(derived)) return {};
  // PostgreSQL clients read a host that starts with "/" as a socket folder and one that starts
  // with "@" as an abstract socket. An empty host is worded like a socket as well.
  const bool socket = derived.empty() || derived[0] == '/' || derived[0] == '@';
  return "The relinked Access databases would reach the server at " +
         (derived.empty() ? std::string("the driver's default") : derived) + ", as this wizard does: that is " +
         (socket ? "a socket folder of this computer" : "this computer's own address") +
         ", which the Access machines cannot reach. Go Back to the migration type page. " + kWhatToType +
         " To link to this computer on purpose, type localhost there.";
}

std::string AppDriverProblemText(const std::string& driver) {
  // These characters delimit a driver name or end an attribute in a connect string, so
  // "{psqlODBC}" typed with its braces is refused. An empty name passes.
  if (driver.find_first_of("{};") == std::string::npos) return {};
  return "The ODBC driver " + driver + " cannot be named in a link: a driver name holds no braces or \";\". Type "
         "the name of the psqlODBC driver on the Access machines, " + std::string(rewriter::kDefaultPsqlOdbcDriver) +
         " (64-bit Office) or PostgreSQL Unicode (32-bit).";
}

// Connection page.

DriverOutput ParseDriverOutput(const std::string& out) {
  DriverOutput r;
  // The attributes are the same for both kinds of driver except for the one that names the server,
  // so only that key is passed in.
  auto read = [&](const char* serverKey) {
    r.dsn = AttributeValue(out, "DSN=");
    r.server = AttributeValue(out, serverKey);
    r.account = AttributeValue(out, "UID=");
    r.password = AttributeValue(out, "PWD=");
  };
  // When the string holds both keys, SERVER= is read last and wins. When it holds neither, all
  // fields stay empty, the account and password too, and TestConnection falls back on what was
  // typed.
  if (FindAttribute(out, "DBQ=") != std::string::npos) read("DBQ=");
  if (FindAttribute(out, "SERVER=") != std::string::npos) read("SERVER=");
  return r;
}

namespace {

// The text must already be in lower case and so must the words, since the comparison is exact. One
// match is enough.
bool Says(const std::string& lowerText, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (lowerText.find(w) != std::string::npos) return true;
  return false;
}

// The driver's text on one line per message, without the driver manager's
// bracketed prefixes.
std::string Tidied(std::string text) {
  // Prefixes go one at a time: "[a][b]text" becomes "[b]text" and then "text". The test for "]" is
  // needed to end the loop, because npos + 1 is 0 and erasing nothing would repeat for ever on an
  // unclosed bracket.
  for (size_t at; (at = text.find('[')) == 0 && text.find(']') != std::string::npos;) text.erase(0, text.find(']') + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Builds the warning from three parts: the general message, a cause guessed from the words in
// `said`, and the text itself with the password masked. LogOn's and ODBCConnect's time limits come
// through here as well, worded by LateText.
std::string ConnectionFailureText(ServerTarget target, const std::string& said, const std::string& password) {
  const std::string t = Lower(said);
  std::string why;
  // The first group that matches wins, so the narrower causes must stay ahead of the general one
  // at the end. "does not exist" is said of databases and of roles alike, which is why those cases
  // also look for the word with its opening quote.
  if (Says(t, {"password authentication failed", "authentication failed", "ora-01017", "invalid username",
               "no password supplied", "28p01"}))
    why = "The server refused the account or its password: check both and try again.";
  else if (Says(t, {"connection refused"}))
    why = "Nothing answers at that address and port: check that the server runs and that it listens on that port"
          " (PostgreSQL's is 5432 unless it was set otherwise).";
  else if (Says(t, {"timeout expired", "timed out", "did not answer"}))
    why = "The server did not answer in time: check the address, and that no firewall stands in the way.";
  else if (Says(t, {"could not translate host name", "name or service not known", "no route to host",
                    "network is unreachable", "temporary failure in name resolution"}))
    why = "The server's host cannot be reached: check its name or address.";
  else if (Says(t, {"no such file or directory"}) && Says(t, {"socket"}))
    why = "No server listens on that socket folder: check the host= folder and that the server runs.";
  else if (Says(t, {"database \""}) && Says(t, {"does not exist"}))
    why = "The server has no database of that name: check the name after the address's last \"/\".";
  else if (Says(t, {"role \""}) && Says(t, {"does not exist"}))
    why = "The server has no account of that name: check the account.";
  else if (Says(t, {"data source name not found", "im002"}))
    why = "No ODBC data source of that name is configured on this computer.";
  else
    why = "The server could not be reached with that address and account.";
  std::string text = SpokenOf(target, NlsLoadString(830)) + "\r\r" + why;
  std::string server = Tidied(said);
  // An empty password would be found at every position, hence the test. The search goes on four
  // characters further, behind the asterisks just written; otherwise a password of "*" would be
  // found in its own mask without end.
  if (!password.empty())
    for (size_t at = server.find(password); at != std::string::npos; at = server.find(password, at + 4))
      server.replace(at, password.size(), "****");
  if (!server.empty()) text += "\r\rThe server said: " + server;
  return text;
}

// Blank input is handled first, with an example of what to enter, because the parser's reason
// would help little there. The password case is recognised by words in that reason: if the
// parser's wording changes, the general message takes over and quotes the reason.
std::string AddressProblemText(ServerTarget target, const std::string& address, const std::string& reason) {
  std::string why;
  if (Trimmed(address).empty())
    why = target == ServerTarget::PostgreSQL
              ? "Enter the server's address, e.g. postgresql://host:5432/database, or host:port."
              : "Enter the connect string of the server.";
  else if (reason.find("holds a password") != std::string::npos)
    why = "The address holds a password: leave it out of the address and enter it in the Password box, so that "
          "it is neither kept in the settings nor written to a log.";
  else
    why = "The address cannot be read: " + reason + ".";
  return SpokenOf(target, NlsLoadString(830)) + "\r\r" + why;
}

std::string PostgresAddress(const std::string& text) {
  const std::string t = Trimmed(text);
  // URLs and connect strings, known by "://" or by "=", ";" or a space, are left to the parser.
  // The original text is returned with its blanks; only an address that gets the prefix is
  // trimmed.
  if (t.empty() || t.find("://") != std::string::npos || t.find_first_of("=; ") != std::string::npos) return text;
  // A data source of that name stays one.
  for (const xo::DataSource& s : xo::DataSources())
    if (Lower(s.name) == Lower(t)) return text;
  const bool hostLike = t.find(':') != std::string::npos || t.find('/') != std::string::npos ||
                        t.find('.') != std::string::npos || Lower(t) == "localhost";
  if (!hostLike) return text;
  // A trial parse whose result is dropped. On failure the typed text goes back unchanged, so that
  // the caller's own parse reports the problem in terms of what the person entered.
  try {
    xo::ParseServerAddress("postgresql://" + t);
  } catch (const xo::BadServerAddress&) {
    return text;
  }
  // The result contains "://", so a second call returns it unchanged. That matters because
  // SubclassNextClick and TestConnection both call this on the same string.
  return "postgresql://" + t;
}

std::vector<std::string> DataSourcesFor(ServerTarget target) {
  std::vector<std::string> names;
  // A data source is listed by the kind of its driver, so a PostgreSQL session is not offered the
  // sources of another server.
  for (const xo::DataSource& s : xo::DataSources())
    if (xo::DriverKind(s.driver) == target) names.push_back(s.name);
  return names;
}

void ConnectionPage::LoadTextFromResFile() {
  AddLabel(686, 210, 500);
  // Left empty here, because the wording depends on the mode that Activated works out.
  info_ = AddLabelText("", 840, 240);
  info_->setObjectName("lblConnectionInformation");
  // The list and the connect string box share one place on the page; Activated shows one and hides
  // the other.
  dsn_ = new QComboBox(this);
  dsn_->setObjectName("cmbODBCDSN");
  dsn_->setGeometry(Tw(kTextLeft), Tw(1080), Tw(3525), Tw(300));
  connect_ = new QLineEdit(this);
  connect_->setObjectName("txtConnectString");
  // As wide as the frame below: an address is a URL.
  connect_->setGeometry(Tw(kTextLeft), Tw(1080), Tw(5745), Tw(300));
  frame_ = new QGroupBox(Text(687), this);
  frame_->setObjectName("Frame1");
  frame_->setGeometry(Tw(kTextLeft), Tw(1950), Tw(5745), Tw(1905));
  auto* accountLabel = new QLabel(Text(732), frame_);
  accountLabel->setObjectName("lblAdminAccount");
  accountLabel->setGeometry(Tw(240), Tw(330), Tw(3465), Tw(240));
  account_ = new QLineEdit(frame_);
  account_->setObjectName("txtAccount");
  account_->setGeometry(Tw(240), Tw(585), Tw(3465), Tw(300));
  accountLabel->setBuddy(account_);
  auto* passwordLabel = new QLabel(Text(733), frame_);
  passwordLabel->setObjectName("lblAdminPassword");
  passwordLabel->setGeometry(Tw(240), Tw(1065), Tw(3465), Tw(240));
  password_ = new QLineEdit(frame_);
  password_->setObjectName("txtPasswd");
  password_->setGeometry(Tw(240), Tw(1305), Tw(3465), Tw(300));
  password_->setEchoMode(QLineEdit::Password);
  // Each character shows as "*", as the account boxes always did.
  password_->setStyleSheet("lineedit-password-character: 42;");
  passwordLabel->setBuddy(password_);
}

void ConnectionPage::SubclassFormLoad() {
  // The saved data source and account are only remembered here. Activated applies them, since the
  // account depends on the session's server and the source has to be looked up in a list filled
  // there.
  savedConnect_ = settings::ReadValue("KAPLINK", "");
  savedDsn_ = settings::ReadValue("ODBC", "");
  savedAccount_ = settings::ReadValue("UID", "");
  connect_->setText(QString::fromStdString(savedConnect_));
}

void ConnectionPage::Activated() {
  // A PostgreSQL session's links are made from its address: no data source
  // needs to be configured for them.
  odbcMode_ = wizard_.modifyAccess && Target() != ServerTarget::PostgreSQL;
  LoadHelpIDs();
  info_->setText(Text(odbcMode_ ? 731 : 759));
  dsn_->setVisible(odbcMode_);
  connect_->setVisible(!odbcMode_);
  // The privileged account a server of the session's kind has by default.
  const Session* session = wizard_.CurrentSession();
  const bool postgres = session && session->Target() == ServerTarget::PostgreSQL;
  // What was typed here stays on the next visit; the other server's
  // default account gives way to this one's.
  const std::string other = postgres ? "system" : "postgres";
  // With a PostgreSQL session a box that still says "system" is replaced by the saved account, and
  // if that is empty or "system" too, by "postgres". A name such as "ann" is left alone.
  std::string account = Trimmed(account_->text().toStdString());
  if (account.empty() || account == other) account = savedAccount_;
  if (account.empty() || account == other) account = postgres ? "postgres" : "system";
  account_->setText(QString::fromStdString(account));
  SpeakOfServer(*this, postgres ? ServerTarget::PostgreSQL : ServerTarget::Xandor);
  if (!odbcMode_) return;
  FillDSNList(*dsn_);
  // After a successful test the source that was tested comes first, otherwise the one from the
  // settings.
  const std::string wanted = wizard_.connected ? wizard_.dsn : savedDsn_;
  if (!wanted.empty()) {
    const int at = dsn_->findText(QString::fromStdString(wanted), Qt::MatchExactly);
    // A source that is no longer configured is not found, and the first entry chosen by
    // FillDSNList stays.
    if (at >= 0) dsn_->setCurrentIndex(at);
  }
}

void ConnectionPage::FillDSNList(QComboBox& list) {
  list.clear();
  const Session* session = wizard_.CurrentSession();
  // Without a session the target counts as Xandor, here and in the other methods that ask for it.
  const ServerTarget target = session ? session->Target() : ServerTarget::Xandor;
  for (const std::string& name : DataSourcesFor(target)) list.addItem(QString::fromStdString(name));
  if (list.count() > 0) list.setCurrentIndex(0);
}

// Checks the input step by step, from missing fields over an unreadable address to the wrong kind
// of server, and tries the logon last because it can take the whole time limit. False keeps the
// person on this page.
bool ConnectionPage::SubclassNextClick() {
  WaitCursor wait;
  std::string connection;
  if (odbcMode_) {
    if (dsn_->count() == 0) {
      ShowInfoMessage(NlsLoadString(767));
      return false;
    }
    connection = dsn_->currentText().toStdString();
  } else {
    connection = connect_->text().toStdString();
  }
  const std::string account = Trimmed(account_->text().toStdString());
  // The password is used exactly as typed, unlike the account, since blanks at its ends may belong
  // to it. Trimming below serves just to refuse one made of blanks.
  std::string password = password_->text().toStdString();
  if (account.empty()) {
    ShowInfoMessage(NlsLoadString(772));
    return false;
  }
  if (Trimmed(password).empty()) {
    ShowInfoMessage(NlsLoadString(771));
    return false;
  }
  const Session* current = wizard_.CurrentSession();
  const ServerTarget target = current ? current->Target() : ServerTarget::Xandor;
  // A connect string that carries a password is refused before it can reach the log.
  if (!odbcMode_) {
    if (target == ServerTarget::PostgreSQL) connection = PostgresAddress(connection);
    try {
      // The parsed address is dropped here: this call only tests whether the text can be read, and
      // TestConnection parses it again for its own use.
      xo::ParseServerAddress(Trimmed(connection));
    } catch (const xo::BadServerAddress& bad) {
      // From the point where the password is read, the exits that hold one wipe this local copy
      // first.
      Wipe(password);
      ShowWarningMessage(AddressProblemText(target, connection, bad.what()));
      return false;
    }
    // The session's statements are written for the target chosen on the
    // data type page; another kind of server would refuse them all.
    if (const Session* session = wizard_.CurrentSession()) {
      // An empty answer means that the address suits the session's target; otherwise it is the
      // reason, which becomes the start of the warning.
      if (std::string why = xo::TargetMismatch(session->Target(), Trimmed(connection)); !why.empty()) {
        Wipe(password);
        const std::string wanted(ServerTargetTitle(session->Target()));
        // A PostgreSQL session's boxes name no other server.
        if (session->Target() == ServerTarget::PostgreSQL)
          why = "the server '" + Trimmed(connection) + "' is not a PostgreSQL server";
        ShowWarningMessage(NlsLoadString(830) + "\r\r" + why + ". The session migrates to " + wanted +
                           " (chosen on the data type page): give a " + wanted +
                           " server here, or go back and choose the other server there.");
        return false;
      }
    }
  }
  if (wizard_.debug) DebugWriteLine("Connect string : " + connection);
  try {
    // The result replaces that of an earlier test, so a later test that returns false also takes
    // back the "connected" state which MigrationTypePage reads.
    wizard_.connected = TestConnection(connection, account, password);
  } catch (const Error& e) {
    Wipe(password);
    // Errors outside the application's own number range are not for this page to explain: they go
    // on to the caller, after the password has been wiped.
    if (!OwnRange(e)) throw;
    ShowWarningMessage(e.info().Description);
    return false;
  }
  Wipe(password);
  return wizard_.connected;
}

bool ConnectionPage::SubclassBackClick() {
  // The typed password does not stay in the box when the person leaves by Back; the account and
  // the address do.
  Wipe(password_);
  return true;
}

bool ConnectionPage::TestConnection(const std::string& connection, const std::string& account,
                                    const std::string& password) {
  // The server object is made before any logon, so a missing component is reported at once and not
  // after a wait for the server.
  std::unique_ptr<xo::ServerSession> session;
  try {
    session = xo::CreateServerObject(xo::kSessionProgId);
  } catch (const Error& e) {
    // A separate message tells that the object could not be created at all; other failures share
    // the second one.
    ShowCriticalMessage(NlsLoadString(e.number() == kFaultObjectCreate ? 776 : 777));
    return false;
  }
  OdbcResult odbc;
  std::string server;
  if (odbcMode_) {
    // With a data source there are two logons: the driver's here and the server object's below.
    // ODBCConnect has already shown its own message when it fails.
    if (!ODBCConnect(connection, account, password, odbc)) return false;
    // The server objects log on through ODBC: they are given the data
    // source itself, not the host its driver names.
    server = connection;
  } else {
    try {
      const Session* current = wizard_.CurrentSession();
      const std::string typed = current && current->Target() == ServerTarget::PostgreSQL
                                    ? PostgresAddress(connection)
                                    : connection;
      // What is stored is the parser's normal form of the address, not the typed text; the build
      // later connects with it.
      server = xo::ParseServerAddress(Trimmed(typed)).connect;
    } catch (const xo::BadServerAddress& bad) {
      ShowWarningMessage(AddressProblemText(Target(), connection, bad.what()));
      return false;
    }
  }
  // The driver's completed string may name an account and password of its own, and these come
  // first. In address mode `odbc` is still empty, so the typed ones are used.
  const std::string logonAccount = odbc.account.empty() ? account : odbc.account;
  std::string logonPassword = odbc.password.empty() ? password : odbc.password;
  Wipe(odbc.password);
  // An empty answer is success, kStopped means that the person cancelled, and anything else is the
  // text of the failure.
  const std::string said = LogOn(std::move(session), Trimmed(server), logonAccount, logonPassword);
  if (!said.empty()) {
    // A cancelled test is neither logged nor shown, because the person already knows why it ended.
    const bool stopped = said == kStopped;
    if (wizard_.debug && !stopped) DebugWriteLine("Last xo4o Error : " + said);
    if (!stopped) ShowWarningMessage(ConnectionFailureText(Target(), said, logonPassword));
    Wipe(logonPassword);
    return false;
  }
  // The wizard is changed only from here on, after the logon worked: a failed test leaves the
  // account, password and addresses of the last good one in place.
  wizard_.privAccount = logonAccount;
  // The old password is wiped before the assignment, which might move to a new buffer and leave
  // the old characters behind.
  Wipe(wizard_.privPassword);
  wizard_.privPassword = logonPassword;
  Wipe(logonPassword);
  wizard_.dsn = odbcMode_ ? connection : std::string();
  wizard_.serverConnect = Trimmed(server);
  // In address mode `odbc.complete` is empty and so is this; the block below fills it for
  // PostgreSQL.
  wizard_.odbcConnect = WithoutPassword(odbc.complete);
  // Without a data source, the links name the driver, server and account
  // the address gave; Access asks for the password when it opens them.
  if (!odbcMode_ && Target() == ServerTarget::PostgreSQL) {
    std::string links = WithoutPassword(wizard_.serverConnect);
    // WithoutPassword ends its result with ";", so the account can follow directly.
    // "SERVER=db1;PWD=x" with the account a;b gives "SERVER=db1;UID={a;b};".
    wizard_.odbcConnect = links + "UID=" + OdbcValue(logonAccount) + ";";
  }
  Wipe(odbc.complete);
  return true;
}

ServerTarget ConnectionPage::Target() const {
  const Session* session = wizard_.CurrentSession();
  return session ? session->Target() : ServerTarget::Xandor;
}

// Runs the logon on a thread of its own and waits for it in AwaitAttempt. Returns an empty string
// on success, kStopped after Cancel, otherwise a text that says what went wrong.
std::string ConnectionPage::LogOn(std::unique_ptr<xo::ServerSession> session, const std::string& server,
                                  const std::string& account, const std::string& password) {
  // The attempt owns what its thread uses: a server that never answers keeps
  // the thread, not the window, and it ends on its own later.
  struct Attempt {
    std::unique_ptr<xo::ServerSession> session;
    std::string server, credentials, said;
    std::atomic<bool> done{false};
  };
  // The page and the thread each hold a share, so the object lives until the later of them is done
  // with it, even if the page has long given up.
  auto attempt = std::make_shared<Attempt>();
  attempt->session = std::move(session);
  attempt->server = server;
  attempt->credentials = account + "/" + password;
  // All exceptions are caught inside the thread, because one that left its function would end the
  // whole program.
  std::thread([attempt] {
    try {
      attempt->session->OpenDatabase(attempt->server, attempt->credentials, 0);
    } catch (const std::exception& e) {
      // The server's own words come first, then the exception's, then a fixed text. `said` must
      // not stay empty after a failure, since the caller takes empty for success.
      attempt->said = attempt->session->LastServerErrText();
      if (attempt->said.empty()) attempt->said = e.what();
      if (attempt->said.empty()) attempt->said = "the logon failed";
    } catch (...) {
      attempt->said = "the logon failed";
    }
    // Wiped on the thread, because the page may no longer be waiting when the logon ends.
    Wipe(attempt->credentials);
    // Must be the last step. The release store pairs with the acquire load in AwaitAttempt, so
    // that once the page sees `done`, `said` is completely written.
    attempt->done.store(true, std::memory_order_release);
  }).detach();

  // After Stopped or Late the thread may still be writing to `said`, so the page leaves it alone
  // and returns a text of its own.
  switch (AwaitAttempt(attempt->done)) {
    case Waited::Stopped: return kStopped;
    case Waited::Late: return LateText();
    case Waited::Done: break;
  }
  return attempt->said;
}

// Starts with "timeout expired" so that ConnectionFailureText picks its time limit case. The limit
// is at least 1 second, as in AwaitAttempt, so a setting of 0 reads "1 seconds" here.
std::string ConnectionPage::LateText() const {
  return "timeout expired: the server did not answer within " + std::to_string(std::max(1, connectSeconds)) +
         " seconds";
}

// Keeps the window alive while another thread works, until `done` is set, the person cancels or
// the limit is reached. The exits from the loop are breaks and not returns, so that the form is
// unfrozen again.
ConnectionPage::Waited ConnectionPage::AwaitAttempt(const std::atomic<bool>& done) {
  FormFreeze();
  // The steady clock is used because a change of the computer's time must neither cut the wait
  // short nor stretch it.
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(std::max(1, connectSeconds));
  Waited how = Waited::Done;
  while (!done.load(std::memory_order_acquire)) {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (IsCanceled()) {
      how = Waited::Stopped;
      break;
    }
    if (waited >= limit) {
      how = Waited::Late;
      break;
    }
    // The division cuts off the fraction and the 1 rounds it up again: with 14.95 s left the text
    // says 15, with half a second left it says 1 and not 0.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(limit - waited).count() + 1;
    // Once Cancel has put its own text there, the countdown must not write over it.
    if (!Status()->text().startsWith(kCancelling))
      Status()->setText(QString::fromStdString(SpokenOf(Target(), "Connecting to Xandor...")) +
                        QString(" %1 s left; Cancel stops the test.").arg(left));
    // The whole limit goes first and the elapsed time second, both in milliseconds, so that the
    // bar moves evenly even with a short limit.
    Progress()->Advance(static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()),
                        static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    // A local event loop runs for 50 ms on each pass. It handles clicks, Cancel and repainting,
    // and it means that a finished logon is noticed about that soon.
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  FormUnFreeze();
  return how;
}

namespace {

// One driver logon of the connection test. Whoever lets go of it last frees
// its handles: the page when the driver answered in time, else the thread.
struct DriverAttempt {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // Both strings live here and not on the page's stack, because the driver reads one and writes
  // the other from the thread, perhaps after the page has returned.
  std::string in, out;
  SQLSMALLINT outLength = 0;
  // Starts as an error, so that the destructor does not disconnect a connection that was never
  // made.
  SQLRETURN rc = SQL_ERROR;
  std::atomic<bool> done{false};
  DriverAttempt() = default;
  // A copy would free the same handles a second time.
  DriverAttempt(const DriverAttempt&) = delete;
  DriverAttempt& operator=(const DriverAttempt&) = delete;
  // ODBC wants this order: disconnect, then the connection handle, then the environment it belongs
  // to. The strings are wiped first because both can hold the password.
  ~DriverAttempt() {
    Wipe(in);
    Wipe(out);
    if (dbc) {
      if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

}  // namespace

// Logs on through the driver, logs off again and returns what the driver's completed connect
// string says. The connection serves only as a test; the server object makes its own afterwards.
bool ConnectionPage::ODBCConnect(const std::string& dsn, const std::string& account, const std::string& password,
                                 OdbcResult& result) {
  auto attempt = std::make_shared<DriverAttempt>();
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &attempt->env))) {
    // Set back to null after a failure, so that the destructor does not try to free a handle that
    // was not allocated.
    attempt->env = SQL_NULL_HENV;
    ShowCriticalMessage(NlsLoadString(769));
    return false;
  }
  // The ODBC version has to be set before a connection handle is allocated from the environment;
  // the driver manager refuses the allocation otherwise.
  SQLSetEnvAttr(attempt->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, attempt->env, &attempt->dbc))) {
    attempt->dbc = SQL_NULL_HDBC;
    ShowCriticalMessage(NlsLoadString(769));
    return false;
  }
  // A driver that honours it gives up by itself, so that a thread left
  // behind by Cancel or the time limit does not wait for ever.
  SQLSetConnectAttr(attempt->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(std::max(1, connectSeconds))), 0);
  // Empty values are left out, so the data source can supply its own. The source shop with the
  // account ann and the password a;b gives "DSN=shop;UID=ann;PWD={a;b};".
  std::string& in = attempt->in;
  if (!dsn.empty()) in += "DSN=" + OdbcValue(dsn) + ";";
  if (!account.empty()) in += "UID=" + OdbcValue(account) + ";";
  if (!password.empty()) in += "PWD=" + OdbcValue(password) + ";";
  // psqlODBC's driver logs are off, as in every connection the engine makes:
  // Debian turns them on, and they would keep this logon's password in /tmp.
  if (xo::DriverKind(xo::DataSourceDriver(dsn)) == ServerTarget::PostgreSQL) in += "CommLog=0;Debug=0;";
  // Drivers complete their strings with every attribute they know: more
  // room than the classic 255 characters.
  attempt->out.assign(4096, '\0');
  // A driver that never hears from its server keeps the thread, not the window.
  std::thread([attempt] {
    // NOPROMPT together with the null window keeps the driver from opening a dialog of its own on
    // this thread: what is missing from the string becomes an error.
    attempt->rc = SQLDriverConnect(attempt->dbc, nullptr, reinterpret_cast<SQLCHAR*>(attempt->in.data()),
                                   static_cast<SQLSMALLINT>(attempt->in.size()),
                                   reinterpret_cast<SQLCHAR*>(attempt->out.data()),
                                   static_cast<SQLSMALLINT>(attempt->out.size()), &attempt->outLength,
                                   SQL_DRIVER_NOPROMPT);
    Wipe(attempt->in);
    attempt->done.store(true, std::memory_order_release);
  }).detach();
  const Waited waited = AwaitAttempt(attempt->done);
  // Returning just drops the page's share; the thread's share keeps the handles and strings valid
  // until the driver comes back.
  if (waited == Waited::Stopped) return false;
  if (waited == Waited::Late) {
    ShowWarningMessage(ConnectionFailureText(Target(), LateText(), password));
    return false;
  }
  // `rc` may be read only now, after Done, because until then the thread can still write it.
  if (!SQL_SUCCEEDED(attempt->rc)) {
    ShowWarningMessage(NlsLoadString(768));
    return false;
  }
  // The handles are the page's now: each release that fails says so.
  SQLHDBC dbc = std::exchange(attempt->dbc, SQLHDBC{});
  SQLHENV env = std::exchange(attempt->env, SQLHENV{});
  bool released = true;
  // Each release needs the one before it, since a handle that is still connected cannot be freed.
  // The chain therefore stops at the first failure, with a message for that step.
  if (!SQL_SUCCEEDED(SQLDisconnect(dbc))) {
    ShowCriticalMessage(NlsLoadString(773));
    released = false;
  } else if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, dbc))) {
    ShowCriticalMessage(NlsLoadString(774));
    released = false;
  } else if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_ENV, env))) {
    ShowCriticalMessage(NlsLoadString(775));
    released = false;
  }
  // A connection that cannot be released counts as a failed test, even though the logon itself
  // worked.
  if (!released) return false;
  std::string& out = attempt->out;
  // The buffer was filled with 4096 zero characters, so the driver's text ends at the first one: a
  // reply of 60 characters leaves a string of 60. Without any zero the whole buffer is kept.
  out.resize(out.find('\0') == std::string::npos ? out.size() : out.find('\0'));
  DriverOutput parsed = ParseDriverOutput(out);
  // This still holds the password, as does `result.password`; the caller has to wipe both.
  result.complete = out;
  result.server = parsed.server;
  result.dsn = parsed.dsn;
  result.account = parsed.account;
  result.password = parsed.password;
  Wipe(parsed.password);
  return true;
}

void ConnectionPage::FormShutDown() {
  Wipe(password_);
  auto store = [](const char* key, const std::string& value) {
    // A blank value is not written, so the setting saved earlier survives an empty box.
    if (!Trimmed(value).empty()) settings::WriteValue(key, value);
  };
  // Only a connect string without a password is kept.
  const std::string typed = connect_->text().toStdString();
  try {
    xo::ParseServerAddress(Trimmed(typed));
    store("KAPLINK", typed);
  } catch (const xo::BadServerAddress&) {
  }
  // The list is filled only in this mode; otherwise it has no choice worth keeping.
  if (odbcMode_) store("ODBC", dsn_->currentText().toStdString());
  store("UID", account_->text().toStdString());
}

// Migration page.

namespace {

// One font for every step label, narrowed, then made smaller, until each
// caption fits its label: the labels keep the mover's exact titles, so none
// can be cut, and none stands out in a font of its own.
void FitCaptions(const std::vector<QLabel*>& labels) {
  if (labels.empty()) return;
  // The size starts from the page's font and not from a label's, which an earlier call may have
  // made smaller. So shorter captions can grow back to full size.
  QFont f = labels.front()->parentWidget()->font();
  auto fits = [&] {
    for (QLabel* l : labels)
      if (QFontMetrics(f).horizontalAdvance(l->text()) > l->width()) return false;
    return true;
  };
  // Narrowing is tried first, down to 75 percent, because it costs less legibility than a smaller
  // size. If even that is too wide, the loop below takes off half a point at a time: 9 becomes
  // 8.5, then 8, and it stops at 6 whether the captions fit or not.
  for (int stretch : {100, 93, 87, 81, 75}) {
    f.setStretch(stretch);
    if (fits()) break;
  }
  while (!fits() && f.pointSizeF() > 6) f.setPointSizeF(f.pointSizeF() - 0.5);
  for (QLabel* l : labels) l->setFont(f);
}

}  // namespace

void MigrationPage::LoadTextFromResFile() {
  AddLabel(691, 200, 300);
  AddLabelText(Joined({692, 693}), 510, 780);
  // A line's room between the paragraph above and the warning.
  AddLabel(694, 1400, 680);
  // The order fixes the layout, since the first seven go into the left column, and the names are
  // what GreySteps and StepLabel look for: renaming one here means changing it there too. The
  // label pointers stay null until the loop below.
  steps_ = {{"lblDropRI", 787, nullptr},           {"lblDropRelationships", 786, nullptr},
            {"lblDropIndexes", 785, nullptr},      {"lblDropTables", 788, nullptr},
            {"lblCreateTablespaces", 783, nullptr}, {"lblCreateUsers", 784, nullptr},
            {"lblCreateFunctions", 778, nullptr},  {"lblCreateTables", 782, nullptr},
            {"lblMoveData", 790, nullptr},         {"lblCreateIndexes", 779, nullptr},
            {"lblCreateRelationships", 780, nullptr}, {"lblCreateRI", 781, nullptr},
            {"lblModifyAccess", 728, nullptr}};
  for (size_t i = 0; i < steps_.size(); ++i) {
    const bool left = i < 7;
    // Row numbers start again at 0 in the right column. lblMoveData has index 8, so it gets row 1
    // and stands at 2115 + 270 = 2385, level with lblDropRelationships on the left.
    const int row = static_cast<int>(left ? i : i - 7);
    // The columns start left of where they were drawn for Windows' fonts so
    // that the longest captions fit on the page in this system's.
    const int x = left ? 2400 : 5760;
    QLabel* l = AddLabel(steps_[i].message, 2115 + 270 * row, 270, x, std::min(3480, kPageWidth - 60 - x));
    // FitCaptions measures a caption as a single line, so the label must not wrap it.
    l->setWordWrap(false);
    l->setObjectName(steps_[i].name);
    steps_[i].label = l;
  }
  SetStatusText(742);
  AddPointer();
}

QLabel* MigrationPage::StepLabel(const char* name) const {
  // The names are compared as strings, because comparing the two char pointers would only compare
  // addresses. An unknown name gives null.
  for (const Step& s : steps_)
    if (std::string(s.name) == name) return s.label;
  return nullptr;
}

void MigrationPage::Activated() {
  // The labels carry the mover's phase titles, worded for the session's server.
  const Session* session = wizard_.CurrentSession();
  const ServerTarget target = session ? session->Target() : ServerTarget::Xandor;
  std::vector<QLabel*> labels;
  // The texts have to be set before FitCaptions runs, since the wording for the server changes
  // their widths.
  for (const Step& s : steps_) {
    s.label->setText(QString::fromStdString(ServerWording(target, NlsLoadString(s.message))));
    labels.push_back(s.label);
  }
  FitCaptions(labels);
  GreySteps();
}

void MigrationPage::showEvent(QShowEvent* event) {
  Activated();
  WizardPage::showEvent(event);
}

void MigrationPage::GreySteps() {
  const Session* session = wizard_.CurrentSession();
  const bool postgres = session && session->Target() == ServerTarget::PostgreSQL;
  const Wizard& w = wizard_;
  for (const Step& s : steps_) {
    const std::string name = s.name;
    // A step counts as running unless a case below says otherwise, so the labels for users,
    // functions and tables stay enabled.
    bool runs = true;
    if (name == "lblMoveData") runs = w.structureAndData;
    else if (name == "lblModifyAccess") runs = w.modifyAccess;
    else if (name == "lblCreateIndexes") runs = w.cnvIndex;
    else if (name == "lblCreateRelationships") runs = w.cnvRI;
    else if (name == "lblCreateRI") runs = w.cnvDefault || w.cnvValidation;
    // A PostgreSQL build makes its tables in new schemas: nothing is deleted first.
    else if (name.rfind("lblDrop", 0) == 0) runs = !postgres;
    // Nor are tablespaces made: they are folders on the server's host.
    else if (name == "lblCreateTablespaces") runs = !postgres;
    s.label->setEnabled(runs);
  }
}

// Worked out again when a freeze ends, so that the labels once more show which steps a build would
// run.
void MigrationPage::SubclassFormUnFreeze() { GreySteps(); }

// Builds on the server with the tested connection, records the outcome and, if asked for, writes
// the relink scripts. Any failure from the application's own range is shown here and keeps the
// person on the page.
bool MigrationPage::SubclassNextClick() {
  // A session must exist by now, as it is dereferenced without a test.
  Session& session = *wizard_.CurrentSession();
  const bool postgres = session.Target() == ServerTarget::PostgreSQL;
  // Refused before the build: scripts no Access machine can use are no relink.
  if (wizard_.modifyAccess && postgres) {
    // The type page could check the address only if a connection had been tested before it. Now
    // odbcConnect is known, so an empty address that would lead to this computer is caught here.
    if (const std::string why = AppServerProblemText(wizard_.appServer, wizard_.odbcConnect); !why.empty()) {
      ShowWarningMessage(why);
      return false;
    }
  }
  FormFreeze();
  // Results of an earlier build are cleared before this one starts, so that the final page does
  // not show old relink instructions if it fails.
  wizard_.accessModified = false;
  wizard_.relinkLogin.clear();
  try {
    // A reference to the mover's own options: the choices take effect through these assignments,
    // which must therefore come before the build.
    mover::RunOptions& o = mover::Options();
    o.CnvIndex = wizard_.cnvIndex;
    o.CnvRI = wizard_.cnvRI;
    o.CnvDefault = wizard_.cnvDefault;
    o.CnvValidation = wizard_.cnvValidation;
    if (wizard_.structureAndData)
      session.BuildSchemaAndMoveDataToServer(wizard_.serverConnect, wizard_.privAccount, wizard_.privPassword);
    else if (wizard_.structureOnly)
      session.BuildSchemaOnServer(wizard_.serverConnect, wizard_.privAccount, wizard_.privPassword);
    // Recorded before the relink step, so the counts of the build are kept even if writing the
    // scripts fails.
    RecordOutcome(session);
    if (wizard_.modifyAccess) {
      // The Access files here stay as they are: the relink scripts carry
      // the change out where Access runs.
      std::error_code ec;
      // This form reports through `ec` and does not throw, and a folder that already exists is no
      // error.
      std::filesystem::create_directories(ScriptFolder(), ec);
      rewriter::AppOptions app;
      if (postgres) {
        app.server = wizard_.appServer;
        app.account = wizard_.appAccount;
        app.driver = wizard_.appDriver;
      }
      // The wizard's session is deleted when it closes, and the password with it.
      app.sessionKept = false;
      const rewriter::QueryMapPlan plan = session.BuildAccessQueryMap(wizard_.odbcConnect, ScriptFolder(), app);
      // Set only once the scripts are written: an exception above leaves it false, and the final
      // page then says nothing of relinking.
      wizard_.accessModified = true;
      wizard_.relinkScripts.clear();
      for (const auto& d : plan.databases) wizard_.relinkScripts.push_back(d.script);
      wizard_.relinkLogin = RelinkLoginText(plan, ScriptFolder());
      // While the wizard is closing no message box is opened, as it would hold the closing up; the
      // catch block below does the same.
      if (!wizard_.CloseRequested())
        ShowInfoMessage(RelinkText(wizard_.relinkScripts, ScriptFolder()) +
                        (wizard_.relinkLogin.empty() ? "" : "\n\n" + wizard_.relinkLogin));
    }
  } catch (const Error& e) {
    // Unfrozen first, because the error may be thrown on from here, and otherwise the warning
    // would appear over a frozen page.
    FormUnFreeze();
    if (!OwnRange(e)) throw;
    if (wizard_.CloseRequested()) return false;
    ShowWarningMessage(e.info().Description);
    return false;
  }
  FormUnFreeze();
  return true;
}

std::string RelinkText(const std::vector<std::string>& scripts, const std::string& folder) {
  std::string names;
  for (const auto& n : scripts) names += (names.empty() ? "" : ", ") + n;
  // The command line uses the first real script as its example and falls back on a pattern when
  // there is none.
  const std::string example = scripts.empty() ? std::string("relink-NAME.js") : scripts.front();
  return "The Access databases here are not changed: " +
         (scripts.empty() ? std::string("no relink script was written") : "the relink scripts " + names) +
         " and their plan (relink-plan.txt) are in " + folder +
         ". Run each where Microsoft Access runs, on a copy of the database or after a backup:\r\r"
         "cscript //nologo " + example + " \"path of the database\"";
}

std::string RelinkLoginText(const rewriter::QueryMapPlan& plan, const std::string& folder) {
  // An empty text means that there is nothing to say about logons; the callers test for it to
  // leave the section out.
  if (plan.databases.empty()) return {};
  std::string out = rewriter::AppLoginHeading(folder);
  for (const auto& d : plan.databases) {
    const auto lines = rewriter::AppLoginLines(d.path, d.script, d.login);
    // The first line of each database is indented by two spaces and its further lines by four, so
    // the databases stand out from their details.
    for (size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "\n  " : "\n    ") + lines[i];
  }
  return out + "\n  " + rewriter::kAppPasswordNote;
}

// Condenses the repository's summary into the few numbers the final page shows. `kind` is written
// only for a failure or for problems; otherwise its initial value stands.
void MigrationPage::RecordOutcome(Session& session) {
  Wizard::BuildOutcome o;
  o.dataMoved = wizard_.structureAndData;
  const MigrationSummary s = ReadMigrationSummary(*wizard_.Store()->Database(), session.SessionID(), o.dataMoved);
  for (const auto& g : s.commands) {
    o.sent += g.sent;
    o.accepted += g.accepted;
  }
  o.rejected = s.RejectedCount();
  o.problems = s.ProblemEntryCount();
  for (const auto& t : s.tables)
    if (t.moveData) {
      o.rowsInAccess += t.rowsInAccess;
      o.rowsMoved += t.rowsMoved.value_or(0);
    }
  // There may be no last build on record; then the counts alone decide. With 40 statements sent
  // and 0 accepted the result is a failure, while 0 sent is not a failure by that test.
  const auto last = session.LastBuild();
  // A build that did not run to its end, or that the server took nothing
  // of, made no usable copy.
  if ((last && !last->Finished()) || (o.sent > 0 && o.accepted == 0))
    o.kind = Wizard::BuildOutcome::Failure;
  else if (s.HasProblems())
    o.kind = Wizard::BuildOutcome::Problems;
  wizard_.lastBuild = o;
}

// Final page.

namespace {

std::string Counted(int64_t n, const char* one, const char* many) {
  // Just 1 takes the singular: "1 row", but "0 rows" and "2 rows".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// With 38 of 40 statements accepted, 2 rejected, 900 of 1000 rows moved and 3 problems, the text
// after the heading reads "the server accepted 38 of the 40 statements sent (2 refused), 900 of
// 1000 rows were moved. 3 problems are in the error log: press Error Log to read them."
std::string BuildOutcomeText(const Wizard::BuildOutcome& o, ServerTarget target) {
  using Kind = Wizard::BuildOutcome::Kind;
  if (o.kind == Kind::Success) return ServerWording(target, NlsLoadString(697));
  const std::string sent = Counted(o.sent, "statement", "statements") + " sent";
  std::string statements = o.accepted == 0 ? "the server accepted none of the " + sent
                                           : "the server accepted " + std::to_string(o.accepted) + " of the " + sent;
  // When nothing was accepted the sentence already says so, and a number of refusals would only
  // repeat it.
  if (o.rejected > 0 && o.accepted > 0) statements += " (" + std::to_string(o.rejected) + " refused)";
  std::string rows;
  if (o.dataMoved)
    rows = o.rowsMoved == 0 ? ", no rows were moved"
                            : ", " + std::to_string(o.rowsMoved) + " of " + Counted(o.rowsInAccess, "row", "rows") +
                                  (o.rowsMoved == 1 ? " was moved" : " were moved");
  const std::string log = o.problems > 0 ? Counted(o.problems, "problem is", "problems are") +
                                               " in the error log: press Error Log to read them."
                                         : "Press Error Log for the details.";
  const std::string head = o.kind == Kind::Failure ? "Migration from Access to Xandor8 has failed: "
                                                   : "Migration from Access to Xandor8 has ended with problems: ";
  // The texts are written for one server and reworded at the end, so a PostgreSQL session reads
  // about its own.
  return ServerWording(target, head + statements + rows + ". " + log);
}

void FinalPage::LoadTextFromResFile() {
  // Room for the counts of a build that went wrong, down to the next label.
  outcome_ = AddLabel(697, 315, 585);
  outcome_->setObjectName("Label1");
  modified_ = AddLabel(698, 900, 500);
  modified_->setObjectName("Label2");
  AddLabel(699, 1485, 500);
  summary_ = AddButton(740, 2040, 1600, 340);
  summary_->setObjectName("cmdVerify");
  // Stands beside the summary button, 240 units behind its width of 1600. It is made with the same
  // message and gets its own caption in the next line.
  log_ = AddButton(740, 2040, 1600, 340, kTextLeft + 1600 + 240);
  log_->setText("Error &Log");
  log_->setObjectName("cmdErrorLog");
  // Hidden until Activated finds that the last build was not a success.
  log_->hide();
  AddLabel(700, 2550, 500);
  reports_ = AddButton(739, 3360, 1600, 340);
  reports_->setObjectName("cmdReports");
  AddLabel(701, 3960, 300);
  // How the relinked application logs on: as long as its databases make it.
  login_ = new QPlainTextEdit(this);
  login_->setObjectName("txtRelinkLogin");
  // Read-only text can still be selected, so the person can copy the commands and logon details
  // from the box.
  login_->setReadOnly(true);
  login_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  login_->setGeometry(Tw(kTextLeft), Tw(4320), Tw(kPageWidth - 300 - kTextLeft), Tw(1440));
  login_->hide();
}

void FinalPage::SubclassFormLoad() {
  NavButton(kNext)->setEnabled(false);
  // The click is passed on as a signal of the page, and the page's own handler listens to that
  // signal. Other code can thus ask for the summary without going through the button.
  connect(summary_, &QPushButton::clicked, this, &FinalPage::summaryRequested);
  connect(reports_, &QPushButton::clicked, this, &FinalPage::reportsRequested);
  connect(this, &FinalPage::summaryRequested, this, [this] { ShowSummary(Reports()); });
  connect(log_, &QPushButton::clicked, this, [this] {
    try {
      ShowReportWindow(reports::ReportKind::Log, Reports());
    } catch (...) {
      // An exception must not travel through Qt's event handling, so whatever the report window
      // throws is turned into a reported error here.
      SharedErrorPath("cmdErrorLog_Click");
    }
  });
  connect(this, &FinalPage::reportsRequested, this, [this] {
    ReportsDialog dialog(Reports(), this);
    dialog.exec();
  });
}

// Built anew for each report, so it carries the present session and store; both must exist. The
// help callback holds `this`, so the context must not outlive the page.
ReportContext FinalPage::Reports() {
  ReportContext context;
  context.repo = wizard_.Store()->Database();
  context.sessionId = wizard_.CurrentSession()->SessionID();
  context.printFolder = ScriptFolder();
  context.appTitle = wizard_.appTitle;
  context.messages = wizard_.messageUi;
  context.openHelp = [this](int help) { wizard_.OpenHelp(help); };
  context.viewerParent = this;
  context.sessionTitle = kWizardSessionTitle;
  return context;
}

void FinalPage::Activated() {
  modified_->setVisible(wizard_.accessModified);
  // During a freeze the box stays hidden, because the progress area is using its place.
  login_->setVisible(wizard_.accessModified && !IsFrozen());
  // Only scripts were written: the page says where, not that Access changed.
  // The label keeps its two lines; the box below holds the whole of it.
  if (wizard_.accessModified) {
    const auto& scripts = wizard_.relinkScripts;
    modified_->setText(QString::fromStdString(
        "The Access databases here are not changed: run " +
        (scripts.size() == 1 ? scripts.front() : "the " + std::to_string(scripts.size()) + " relink scripts") +
        " where Microsoft Access runs, as the box below says."));
    // Who logs on where first: that is what the person must act on.
    std::string run = RelinkText(scripts, ScriptFolder());
    // RelinkText separates its paragraphs with "\r" as message texts do; the text box gets line
    // feeds instead.
    std::replace(run.begin(), run.end(), '\r', '\n');
    const std::string text = wizard_.relinkLogin.empty() ? run : wizard_.relinkLogin + "\n\n" + run;
    login_->setPlainText(QString::fromStdString(text));
  }
  const Session* session = wizard_.CurrentSession();
  const ServerTarget target = session ? session->Target() : ServerTarget::Xandor;
  outcome_->setText(QString::fromStdString(BuildOutcomeText(wizard_.lastBuild, target)));
  // The log is offered only when there is something to look up, that is after a failure or a build
  // with problems.
  log_->setVisible(wizard_.lastBuild.kind != Wizard::BuildOutcome::Success);
}

void FinalPage::showEvent(QShowEvent* event) {
  Activated();
  WizardPage::showEvent(event);
}

// The progress area of a running report takes the text box's place.
void FinalPage::SubclassFormFreeze() {
  // This is the last page, so Next stays off. It is set here and again when the freeze ends, so
  // that it does not depend on what freezing does to the buttons.
  NavButton(kNext)->setEnabled(false);
  login_->hide();
}
void FinalPage::SubclassFormUnFreeze() {
  NavButton(kNext)->setEnabled(false);
  login_->setVisible(wizard_.accessModified);
}

}  // namespace dbshift::wizard

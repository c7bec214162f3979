#include "wizard/Pages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/ServerTarget.h"
#include "engine/Session.h"
#include "platform/dao/Database.h"
#include "platform/nls/Nls.h"
#include "platform/settings/Settings.h"
#include "wizard/BlockBar.h"
#include "wizard/PagesMigrate.h"
#include "wizard/Wizard.h"
#include "wizard/dialogs/LogonDialog.h"
#include "wizard/dialogs/NameDialog.h"
#include "wizard/dialogs/TextGrid.h"
#include "wizard/dialogs/TypeDialog.h"

namespace dbshift::wizard {

namespace {

QString Text(int message) { return QString::fromStdString(NlsLoadString(message)); }

// Nothing is put between the parts, so any space or line break must be in the messages themselves.
std::string Joined(std::initializer_list<int> messages) {
  std::string s;
  for (int m : messages) s += NlsLoadString(m);
  return s;
}

// A grid as the pages show them: whole rows selected, columns widened by hand.
QTableView* MakeGrid(QWidget* parent, QAbstractItemModel* model) {
  // setModel does not take ownership; the callers make the page the model's parent, so both go
  // with the page.
  auto* grid = new QTableView(parent);
  grid->setModel(model);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // The last column takes up the spare width, so callers set widths only for the columns before
  // it.
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->verticalHeader()->setDefaultSectionSize(Tw(270));
  grid->horizontalHeader()->setHighlightSections(false);
  // Long paths keep their file name in sight.
  grid->setWordWrap(false);
  grid->setTextElideMode(Qt::ElideMiddle);
  QPalette pal = grid->palette();
  pal.setColor(QPalette::Base, Qt::white);
  grid->setPalette(pal);
  return grid;
}

// The own-range error of a page's engine operation shown as a warning.
bool OwnRange(const Error& e) { return IsAppErrorNumber(e.number()); }

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const auto ca = std::filesystem::weakly_canonical(a, ec1), cb = std::filesystem::weakly_canonical(b, ec2);
  return ec1 || ec2 ? a == b : ca == cb;
}

// Jet and ACE files name their engine at byte 4 of the first page.
bool LooksLikeAccessFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[19] = {};
  if (!in.read(head, sizeof head)) return false;
  const std::string name(head + 4, 15);
  return name == "Standard Jet DB" || name == "Standard ACE DB";
}

}  // namespace

std::string ScriptFolder() { return settings::DataFolder(); }

Splash::Splash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("frmSplash");
  setFixedSize(Tw(8205), Tw(4665));
  setStyleSheet("background: white;");
  auto* panel = new QFrame(this);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setGeometry(Tw(120), Tw(120), Tw(8205 - 240), Tw(4665 - 240));
  auto* picture = new QFrame(panel);
  picture->setFrameStyle(QFrame::Box | QFrame::Plain);
  picture->setGeometry(Tw(240), Tw(240), Tw(2400), Tw(3900));
  // The same two blues as the picture on the pages, (0, 40, 120) at the top and (0, 110, 160) at
  // the bottom. This style sheet overrides the white one set on the window.
  picture->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #002878, stop:1 #006ea0);");
  QFont big(Text(836), Text(837).toInt());
  int top = 300;
  for (int m = 707; m <= 712; ++m) {
    auto* l = new QLabel(Text(m), panel);
    QFont f = big;
    f.setItalic(m >= 710);
    l->setFont(f);
    l->setGeometry(Tw(2900), Tw(top), Tw(4900), Tw(500));
    top += 500;
  }
  auto* line = new QLabel(Text(706) + "\n" + Text(765) + " " + Text(766) + " - 64", panel);
  line->setFont(QFont(Text(832), Text(833).toInt()));
  line->setGeometry(Tw(2900), Tw(top + 100), Tw(4900), Tw(700));
}

// Database page's grid.

DatabaseListModel::DatabaseListModel(QObject* parent) : QAbstractTableModel(parent) {}
DatabaseListModel::~DatabaseListModel() = default;

// Keeps the query with the session as a parameter, so that Populate can run it again after each
// change. The inner join leaves out a database whose default tablespace has no row in the same
// session. Populate reads just the name and the attached flag.
void DatabaseListModel::Prepare(dao::Database& db) {
  query_ = db.CreateQueryDef(
      "", std::string("       PARAMETERS pSessionID LONG; ") +
              "SELECT DISTINCTROW DatabaseName, IsDatabaseAttached, tblDatabase.idSession, DatabaseUser, "
              "DatabasePassword, IsApplicationDatabase, ConvertDatabase, tblDatabase.XandorUser, tblTablespace.Name " +
              "From (tblDatabase INNER JOIN tblTableSpace ON (tblDatabase.idSession = tblTableSpace.idSession) And "
              "(tblDatabase.DefaultTableSpace = tblTableSpace.idTableSpace)) " +
              "Where ((tblDatabase.idSession = [pSessionID])) " + "ORDER BY DatabaseName; ");
}

void DatabaseListModel::Populate(int32_t sessionId) {
  // The reset calls bracket the change so that views drop their indexes into the old rows.
  beginResetModel();
  rows_.clear();
  if (query_) {
    // Without a prepared query this is skipped and the list ends up empty.
    query_->SetParameter("pSessionID", dao::Value(static_cast<int64_t>(sessionId)));
    auto rs = query_->OpenRecordset(dao::RecordsetType::Snapshot);
    for (; !rs->EOF_(); rs->MoveNext())
      rows_.push_back({rs->Field("DatabaseName").AsText(), rs->Field("IsDatabaseAttached").AsInt() != 0});
    rs->Close();
  }
  endResetModel();
}

// A valid parent asks for the children of a cell; a table has none, so the answer is 0.
int DatabaseListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int DatabaseListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant DatabaseListModel::data(const QModelIndex& index, int role) const {
  // The tooltip gives the same text as the cell, so a path shortened in the middle can still be
  // read in full.
  if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid()) return {};
  const Row& r = rows_.at(static_cast<size_t>(index.row()));
  if (index.column() == 0) return QString::fromStdString(r.name);
  return r.attached ? QStringLiteral("Yes") : QStringLiteral("No");
}

QVariant DatabaseListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Sections count from 0 and the row numbers shown from 1.
  if (orientation == Qt::Vertical) return section + 1;
  return Text(section == 0 ? 621 : 607);
}

// Welcome page.

void WelcomePage::LoadTextFromResFile() {
  AddLabel(713, 200, 480);
  AddLabel(714, 720, 1000);
  AddLabel(715, 1740, 800);
  AddLabel(716, 2580, 1200);
  AddLabel(717, 3840, 700);
  show_ = new QCheckBox(this);
  show_->setObjectName("chkShowWelcomeScreen");
  show_->setGeometry(Tw(kTextLeft), Tw(4560), Tw(240), Tw(240));
  QLabel* text = AddLabel(757, 4560, 500, kTextLeft + 300, kPageWidth - 600 - kTextLeft);
  // The check box has no text of its own because its caption is a wrapped label; the buddy link
  // lets an Alt key in the caption reach the box.
  text->setBuddy(show_);
  NavButton(kNext)->setText(Text(608));
}

void WelcomePage::SubclassFormLoad() {
  NavButton(kBack)->hide();
  NavButton(kBack)->setEnabled(false);
  // Set before connecting, so that the initial value is not written back to the wizard.
  show_->setChecked(wizard_.showWelcome);
  connect(show_, &QCheckBox::toggled, this, [this](bool on) { wizard_.showWelcome = on; });
}

void WelcomePage::SubclassFormFreeze() { NavButton(kBack)->setEnabled(false); }
// FormUnFreeze enables Back just before it calls this hook, so it has to be disabled again.
void WelcomePage::SubclassFormUnFreeze() { NavButton(kBack)->setEnabled(false); }

// Database selection page.

void DatabasePage::LoadTextFromResFile() {
  AddLabel(629, 200, 500);
  AddLabel(630, 780, 500);
  AddLabel(631, 1320, 800);
  add_ = AddButton(606, 2160, 1605, 345);
  AddLabel(632, 2610, 600);
  remove_ = AddButton(744, 3240, 1605, 345);
  model_ = new DatabaseListModel(this);
  grid_ = MakeGrid(this, model_);
  grid_->setObjectName("spdDB");
  grid_->setGeometry(Tw(kTextLeft), Tw(3825), Tw(6045), Tw(1380));
  grid_->setColumnWidth(0, Tw(4200));
}

void DatabasePage::SubclassFormLoad() {
  // In the page table Back from slot 1 leads to slot 1 itself, so the button stays off here and
  // after each freeze.
  NavButton(kBack)->setEnabled(false);
  connect(add_, &QPushButton::clicked, this, [this] { AddClicked(); });
  connect(remove_, &QPushButton::clicked, this, [this] {
    try {
      RemoveDatabase();
    } catch (...) {
      SharedErrorPath("cmdRemoveDatabase_Click");
    }
  });
  // The model is still empty at this point, so Remove and Next start out disabled until
  // FormRefresh finds rows.
  FormSetButtons();
}

void DatabasePage::SubclassFormFreeze() { NavButton(kBack)->setEnabled(false); }
void DatabasePage::SubclassFormUnFreeze() { NavButton(kBack)->setEnabled(false); }

// Runs as the first step of FormIncrInit. Without a wizard database the model has no query and
// shows no rows.
void DatabasePage::Prepare() {
  if (wizard_.DbWizard()) model_->Prepare(*wizard_.DbWizard());
}

void DatabasePage::FormRefresh() {
  // The list must be read first, because FormSetButtons goes by its row count.
  model_->Populate(wizard_.sessionId);
  FormSetButtons();
}

void DatabasePage::FormSetButtons() {
  const bool any = model_->rowCount() > 0;
  remove_->setEnabled(any);
  NavButton(kNext)->setEnabled(any);
}

// A failure of the file dialog is only shown and the wizard goes on, while an error that escapes
// AddDatabase takes the shared error path and ends it.
void DatabasePage::AddClicked() {
  QString path;
  try {
    path = QFileDialog::getOpenFileName(this, Text(624), QString(),
                                        "Access Database (*.mdb *.accdb);;Access 97-2003 (*.mdb);;Access 2007+ (*.accdb)",
                                        nullptr, QFileDialog::ReadOnly);
  } catch (...) {
    ErrorInfo e = CaptureError();
    ShowCriticalMessage(NlsLoadString(529) + "\r\r" + Name() + ".cmdAddDatabase_Click" + "\r\r" + e.Description);
    return;
  }
  // The path is empty when the user cancels the dialog.
  if (path.isEmpty()) return;
  try {
    AddDatabase(path.toStdString());
  } catch (...) {
    SharedErrorPath("cmdAddDatabase_Click");
  }
}

void DatabasePage::AddDatabase(const std::string& path) {
  // A database already in the list is said so before its password is asked for.
  for (const auto& row : model_->Rows())
    if (SamePath(row.name, path)) {
      ShowInfoMessage(NlsLoadString(586));
      return;
    }
  Session& session = *wizard_.CurrentSession();
  if (session.IsScanned()) session.ClearSession();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    Wizard::EngineRun run(wizard_);
    session.AddApplicationDatabase(path);
  } catch (const Error& e) {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    static constexpr int kShown[] = {530, 532, 534, 535, 536, 537, 540, 542, 553, 554, 586, 847};
    int message = MessageOf(e.number());
    if (message == 844) message = 559;
    // Access's own encryption: no password helps, so none is asked for.
    if (message == 559 && e.info().Description.find("whatever the password") != std::string::npos) {
      ShowInfoMessage(e.info().Description);
      return;
    }
    // A protected database: ask for its password and add it with that.
    if (message == 559) {
      if (!GetUserNameAndPassword(this, session, path, false)) return;
      wizard_.StatementsStale(true);
      FormRefresh();
      return;
    }
    if (message == 553 && !LooksLikeAccessFile(path)) {
      ShowInfoMessage("'" + std::filesystem::path(path).filename().string() +
                      "' is not a Microsoft Access database: choose an .mdb or .accdb file made by Access.");
      return;
    }
    for (int known : kShown) {
      if (message == known) {
        ShowInfoMessage(NlsLoadString(message));
        return;
      }
    }
    throw;
  }
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  wizard_.StatementsStale(true);
  FormRefresh();
}

void DatabasePage::RemoveDatabase() {
  if (model_->rowCount() == 0) return;
  const QModelIndex current = grid_->currentIndex();
  const int row = current.isValid() ? current.row() : 0;
  const DatabaseListModel::Row& r = model_->Rows().at(static_cast<size_t>(row));
  if (r.attached) {
    ShowInfoMessage(NlsLoadString(580));
    return;
  }
  const std::string name = r.name;
  Session& session = *wizard_.CurrentSession();
  if (session.IsScanned()) session.ClearSession();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct Restore {
    ~Restore() {
      while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
  } restore;
  session.RemoveApplicationDatabase(name);
  wizard_.StatementsStale(true);
  FormRefresh();
}

// Data type page.

void MappingModel::SetRows(std::vector<Row> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}
int MappingModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int MappingModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }
QVariant MappingModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const Row& r = rows_.at(static_cast<size_t>(index.row()));
  // The order must match kHeadings below and the count of 5 in columnCount.
  const std::string* cells[] = {&r.source, &r.server, &r.length, &r.precision, &r.scale};
  return QString::fromStdString(*cells[index.column()]);
}
QVariant MappingModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  static const char* const kHeadings[] = {"Access type", "Server type", "Length", "Precision", "Scale"};
  return QString(kHeadings[section]);
}

void DataTypePage::LoadTextFromResFile() {
  AddLabel(634, 195, 760);
  AddLabel(635, 975, 700);
  AddLabel(636, 1710, 300);
  auto* targetLabel = AddLabelText("&Target server:", 2085, 300, kTextLeft, 1300);
  targetLabel->setWordWrap(false);
  target_ = new QComboBox(this);
  target_->setObjectName("cboTarget");
  target_->addItem(QString::fromUtf8(ServerTargetTitle(ServerTarget::Xandor).data()));
  target_->addItem(QString::fromUtf8(ServerTargetTitle(ServerTarget::PostgreSQL).data()));
  target_->setGeometry(Tw(kTextLeft + 1350), Tw(2040), Tw(2200), Tw(330));
  targetLabel->setBuddy(target_);
  customize_ = AddButton(620, 2040, 1600, 340, kPageWidth - 300 - 1600);
  customize_->setObjectName("cmdCustomize");
  model_ = new MappingModel(this);
  grid_ = MakeGrid(this, model_);
  grid_->setObjectName("grdDatatypes");
  grid_->setGeometry(Tw(kTextLeft), Tw(2460), Tw(kPageWidth - 300 - kTextLeft), Tw(5200 - 2460));
  grid_->horizontalHeader()->setStretchLastSection(false);
  connect(model_, &QAbstractItemModel::modelReset, grid_, [this] { FitColumns(*grid_); });
  AddRemakeNote(5250, 480);
}

void DataTypePage::SubclassFormLoad() {
  connect(customize_, &QPushButton::clicked, this, [this] {
    ShowDataTypeDialog(wizard_, this);
    ShowRemakeNote();
    try {
      Refresh();
    } catch (...) {
      SharedErrorPath("cmdCustomize_Click");
    }
  });
  connect(target_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    try {
      ChangeTarget(index);
    } catch (...) {
      SharedErrorPath("cboTarget_Click");
    }
  });
}

void DataTypePage::Refresh() {
  Session* session = wizard_.CurrentSession();
  // Without a ready session the box and the grid keep what they show.
  if (!session || !session->IsReady()) return;
  target_->setCurrentIndex(session->Target() == ServerTarget::PostgreSQL ? 1 : 0);
  std::vector<MappingModel::Row> rows;
  // A missing value becomes an empty cell, which keeps it apart from a real 0.
  auto text = [](const std::optional<int32_t>& v) { return v ? std::to_string(*v) : std::string(); };
  for (const auto& c : session->DataTypeConversions())
    rows.push_back({c.SourceType, c.XandorType, text(c.Length), text(c.Precision), text(c.Scale)});
  model_->SetRows(std::move(rows));
}

void DataTypePage::ChangeTarget(int index) {
  const ServerTarget target = index == 1 ? ServerTarget::PostgreSQL : ServerTarget::Xandor;
  Session* session = wizard_.CurrentSession();
  // Choosing the current target again asks nothing and keeps the mapping.
  if (!session || session->Target() == target) return;
  const auto answer = QMessageBox::question(
      this, QString::fromStdString(wizard_.appTitle),
      QString("Migrate to %1 instead?\n\nThe data type mapping goes back to %1's defaults and the databases "
              "will be scanned again.")
          .arg(QString::fromUtf8(ServerTargetTitle(target).data())));
  if (answer != QMessageBox::Yes) {
    // The box already shows the new choice, so Refresh sets it back to the session's target.
    Refresh();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct Restore {
    ~Restore() {
      while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
  } restore;
  // Refresh then asks the wizard for the session afresh and shows the new target's mapping; the
  // local pointer is not used after this call.
  wizard_.RetargetSession(target);
  Refresh();
}

void DataTypePage::mouseDoubleClickEvent(QMouseEvent* event) {
  // The shortcut straight through scan and generation, without freezing.
  if (childAt(event->position().toPoint())) return;
  try {
    Session& session = *wizard_.CurrentSession();
    Wizard::EngineRun run(wizard_);
    session.Scan();
    session.GenerateDDLScripts();
  } catch (const Error& e) {
    if (wizard_.CloseRequested()) return;
    if (!OwnRange(e)) {
      SharedErrorPath("Form_DblClick");
      return;
    }
    ShowWarningMessage(e.info().Description);
  } catch (...) {
    SharedErrorPath("Form_DblClick");
  }
}

// Scan page.

void ScanPage::LoadTextFromResFile() {
  AddLabelText(Joined({642, 643, 644}), 195, 1700);
  AddStepLabel(651, 2130)->setObjectName("lblScanForTableInformation");
  AddStepLabel(650, 2385)->setObjectName("lblScanForRelationshipInformation");
  AddStepLabel(649, 2625)->setObjectName("lblScanForAttachmentsInformation");
  SetStatusText(743);
  AddPointer();
}

bool ScanPage::SubclassNextClick() {
  if (wizard_.isScanned) return true;
  Session& session = *wizard_.CurrentSession();
  FormFreeze();
  try {
    if (session.IsScanned()) session.ClearSession();
    session.Scan();
    wizard_.isDDLGenned = session.IsDDLGenned();
    wizard_.isScanned = session.IsScanned();
  } catch (const Error& e) {
    FormUnFreeze();
    if (!OwnRange(e)) throw;
    if (wizard_.CloseRequested()) return false;
    if (e.number() == MessageErrorNumber(0xBCD)) {
      ShowWarningMessage("*The database contains an attached Table that cannot be connected to*");
      throw;
    }
    ShowWarningMessage(e.info().Description);
    return false;
  }
  FormUnFreeze();
  return true;
}

// Object names page.

void NamesPage::LoadTextFromResFile() {
  AddLabelText(Joined({652, 653, 654}), 195, 1100);
  AddLabel(655, 1320, 700);
  AddLabel(656, 2040, 300);
  QPushButton* customize = AddButton(620, 3270, 1600, 340);
  customize->setObjectName("cmdCustomize");
  connect(customize, &QPushButton::clicked, this, [this] {
    ShowObjectNameDialog(wizard_, this);
    ShowRemakeNote();
  });
  AddRemakeNote(3800, 480);
}

// Schema generation page.

void GeneratePage::LoadTextFromResFile() {
  AddLabelText(Joined({662, 663, 664, 665, 666}), 180, 1900);
  tablespaces_ = AddStepLabel(524, 2130);
  tablespaces_->setObjectName("lblDDLGenTablespaces");
  AddStepLabel(523, 2400)->setObjectName("lblDDLGenTableSchema");
  AddStepLabel(517, 2670)->setObjectName("lblDDLGenIndexSchema");
  AddStepLabel(518, 2940)->setObjectName("lblDDLGenRelationSchema");
  AddStepLabel(525, 3210)->setObjectName("lblDDLGenUsers");
  SetStatusText(741);
  AddPointer();
  AddRemakeNote(3600, 480);
}

void GeneratePage::GreySteps() {
  const Session* session = wizard_.CurrentSession();
  tablespaces_->setEnabled(!(session && session->Target() == ServerTarget::PostgreSQL));
}

void GeneratePage::showEvent(QShowEvent* event) {
  GreySteps();
  WizardPage::showEvent(event);
}

bool GeneratePage::SubclassNextClick() {
  if (wizard_.isDDLGenned) return true;
  Session& session = *wizard_.CurrentSession();
  FormFreeze();
  try {
    session.GenerateDDLScripts();
    wizard_.isDDLGenned = session.IsDDLGenned();
    wizard_.isScanned = session.IsScanned();
    if (wizard_.isDDLGenned) wizard_.remakeStatements = false;
    std::error_code ec;
    std::filesystem::create_directories(ScriptFolder(), ec);
    session.SaveDDLScripts(ScriptFolder());
  } catch (const Error& e) {
    FormUnFreeze();
    if (!OwnRange(e)) throw;
    if (wizard_.CloseRequested()) return false;
    ShowWarningMessage(e.info().Description);
    return false;
  }
  FormUnFreeze();
  return true;
}

// The position in the array is the slot number the page table uses: from page 2 a scanned session
// goes to 4, the names page, and passes over 3, the scan page. A new page needs its place here,
// its row in the table and a higher kPageCount. The pages are created without a parent, so Qt does
// not delete them through one.
std::array<WizardPage*, kPageCount> CreatePages(Wizard& wizard) {
  return {new WelcomePage(wizard),
          new DatabasePage(wizard),
          new DataTypePage(wizard),
          new ScanPage(wizard),
          new NamesPage(wizard),
          new GeneratePage(wizard),
          new OptionsPage(wizard),
          new MigrationTypePage(wizard),
          new ConnectionPage(wizard),
          new MigrationPage(wizard),
          new FinalPage(wizard)};
}

}  // namespace dbshift::wizard

/*
 * Runs two modal dialogs on the wizard's current session: one edits migrated object names and
 * tablespace storage, the other edits four migration options. In the name dialog, GridInit lists
 * the session's databases and prepares one query per grid, SelectDatabase fixes the database, and
 * FormRefresh reads the four grids for it. An edited cell goes from its grid model through Edit to
 * WriteEdit, which hands it to the Session, and a successful write queues a fresh FormRefresh. The
 * options dialog loads its boxes while it is built and writes back the changed ones when it
 * closes. The grids, their queries and their specs share one index, so their order must stay the
 * same everywhere.
 */
#include "wizard/dialogs/NameDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/ObjectNames.h"
#include "engine/Session.h"
#include "platform/dao/Database.h"
#include "platform/errors/Error.h"
#include "platform/nls/Nls.h"
#include "wizard/Page.h"
#include "wizard/Wizard.h"
#include "wizard/ServerWords.h"
#include "wizard/dialogs/TextGrid.h"

namespace dbshift::wizard {

namespace {

constexpr int kNamesHelp = 1141;
constexpr int kOptionsHelp = 1161;

// The grids' queries, each as its literal pieces.
const char* const kDatabasesSql =
    "       PARAMETERS pSessionID LONG; "
    "SELECT DISTINCTROW idSession, idDatabase, DatabaseName "
    "FROM tblDatabase "
    "Where ((tblDatabase.idSession = [pSessionID])) "
    "ORDER BY tblDatabase.DatabaseName; ";

// Indexed like kGrids. FormRefresh reads the cells by field name, so each name in a grid's
// `fields` must stay in its select list. The last query joins on the default tablespace or the
// default indexspace: a database with two different ones gives two rows with the same XandorUser,
// and one where both are the same gives a single row.
const char* const kGridSql[] = {
    "       PARAMETERS pSessionID LONG, pDatabaseID LONG; "
    "SELECT DISTINCTROW tblTable.idSession, tblTable.idTable, tblTable.CnvTableStruct, tblTable.CnvMoveData, "
    "tblTable.CnvRI, tblTable.CnvValidation, tblTable.CnvDefault, tblTable.AttachTableBackToAccess, "
    "tblTable.SavePassword, tblTable.CnvMakeUpdateable, tblTable.RetainLocalCopy, tblTable.SyncWithServer, "
    "tblTable.TableSpace, tblTable.NumberOfRows, tblTable.XandorTableName "
    "FROM tblTable "
    "Where ((tblTable.idSession = [pSessionID]) AND (tblTable.idDatabase = [pDatabaseID])) "
    "ORDER BY tblTable.XandorTableName; ",

    "       PARAMETERS pSessionID Long, pDatabaseID LONG; "
    "SELECT DISTINCTROW tblColumn.idTable, tblColumn.idSession, tblTable.XandorTableName, tblColumn.XandorColumnName "
    "FROM (tblColumn INNER JOIN tblTable ON (tblColumn.idSession = tblTable.idSession) AND (tblColumn.idTable = "
    "tblTable.idTable)) INNER JOIN tblDatabase ON (tblTable.idSession = tblDatabase.idSession) AND "
    "(tblTable.idDatabase = tblDatabase.idDatabase) "
    "WHERE ((tblColumn.idSession=[pSessionID]) AND (tblTable.idDatabase = [pDatabaseID])) "
    "ORDER BY tblTable.XandorTableName, tblColumn.ColumnOrdinalPosition; ",

    "       PARAMETERS pSessionID Long, pDatabaseID LONG; "
    "SELECT DISTINCTROW tblIndex.idIndex, tblIndex.idSession, tblIndex.XandorIndexName, tblIndex.IndexSpace, "
    "tblIndex.CnvIndex, tblIndex.IsPrimary, tblIndex.IsUnique, tblIndex.IsForeign, tblIndex.IsRequired, "
    "tblDatabase.DatabaseName, tblTable.XandorTableName "
    "FROM (tblTable INNER JOIN tblDatabase ON (tblTable.idSession = tblDatabase.idSession) AND (tblTable.idDatabase "
    "= tblDatabase.idDatabase)) INNER JOIN tblIndex ON (tblTable.idSession = tblIndex.idSession) AND "
    "(tblTable.idTable = tblIndex.idTable) "
    "WHERE ((tblIndex.idSession=[pSessionID]) AND (tblTable.idDatabase = [pDatabaseID])) "
    "ORDER BY tblDatabase.DatabaseName, tblTable.XandorTableName, tblIndex.XandorIndexName; ",

    "       PARAMETERS pSessionID LONG, pDatabaseID LONG; "
    "SELECT DISTINCTROW tblTableSpace.idTableSpace, tblTableSpace.idSession, tblTableSpace.Name, "
    "tblTableSpace.DiskFile, tblTableSpace.Size, tblDatabase.XandorUser "
    "FROM tblTableSpace INNER JOIN tblDatabase ON tblTableSpace.idSession = tblDatabase.idSession "
    "Where (((tblTableSpace.idSession) = [pSessionID]) And ((tblDatabase.idDatabase) = [pDatabaseID])) And "
    "(tblDatabase.DefaultTablespace = tblTableSpace.idTablespace Or tblDatabase.DefaultIndexspace = "
    "tblTableSpace.idTablespace) "
    "ORDER BY tblTableSpace.Name; ",
};

// Per grid: its tab caption, headings with their bound fields, the edited columns.
struct GridSpec {
  int caption;
  std::vector<int> headings;
  // In the order of `headings`. The position is also the column number that WriteEdit relies on:
  // it takes the table name from column 0 of the column grid and the tablespace name from column 1
  // of the schema grid.
  std::vector<const char*> fields;
  // Column numbers counted from 0. A column added here also needs a branch in WriteEdit, which for
  // the first three grids takes the edited cell to be the object's name whatever its column.
  std::set<int> edited;
  const char* leaveCell;  // the operation named in an error box
};

// The position of a row is its Tab value, because the constructor casts the loop counter to Tab.
const GridSpec kGrids[] = {
    {761, {760, 755, 762}, {"XandorTableName", "NumberOfRows", "TableSpace"}, {0}, "spdTable_LeaveCell"},
    {615, {760, 614}, {"XandorTableName", "XandorColumnName"}, {1}, "spdColumn_LeaveCell"},
    {722, {760, 721, 762}, {"XandorTableName", "XandorIndexName", "IndexSpace"}, {1}, "spdIndex_LeaveCell"},
    {763, {735, 762, 625, 758}, {"XandorUser", "Name", "DiskFile", "Size"}, {0, 1, 2, 3}, "spdSchema_LeaveCell"},
};

// Null is tested before AsText and becomes an empty cell, so a table without a tablespace shows a
// blank.
QString Field(dao::Recordset& rs, const char* name) {
  const dao::Value v = rs.Field(name);
  return v.IsNull() ? QString() : QString::fromStdString(v.AsText());
}

std::string S(const QString& s) { return s.toStdString(); }

// Messages of a refused edit: shown, and the old text stays.
bool IsRefusal(int message) { return (message >= 599 && message <= 604) || message == 826 || message == 828; }

// Call it from within a catch block: CaptureError is given no argument and has to find the error
// being handled. `form` brings its own trailing dot, since the two names are joined without a
// separator.
void ShowFailure(const char* form, const std::string& operation) {
  const ErrorInfo e = CaptureError();
  ShowCriticalMessage(NlsLoadString(529) + "\r\r" + form + operation + "\r\r" + e.Description);
}

// All buttons share one size, so callers give only the corner. Close at 5580 ends at 5580 + 1215 =
// 6795, which leaves 105 before Help at 6900.
QPushButton* AddButton(QWidget* parent, int message, int left, int top) {
  auto* b = new QPushButton(Msg(message), parent);
  b->setGeometry(Tw(left), Tw(top), Tw(1215), Tw(345));
  return b;
}

QLabel* AddLabel(QWidget* parent, int message, int left, int top, int width, int height) {
  auto* l = new QLabel(Msg(message), parent);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setGeometry(Tw(left), Tw(top), Tw(width), Tw(height));
  return l;
}

}  // namespace

// The models, grids and callbacks must exist before GridInit runs, because it selects the first
// database and so fills the grids at once.
ObjectNameDialog::ObjectNameDialog(Wizard& wizard, QWidget* parent) : QDialog(parent), wizard_(wizard) {
  TraceScope trace("dlgfrmModifyTableNames.FormInit");
  setObjectName("dlgfrmModifyTableNames");
  setWindowTitle(Msg(628) + Msg(661));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(Tw(8355), Tw(5595));
  SetDialogFont(*this);
  AddLabel(this, 659, 120, 90, 8115, 700)->setObjectName("Label1");
  AddLabel(this, 660, 120, 840, 8115, 500)->setObjectName("Label2");
  auto* dbLabel = AddLabel(this, 622, 120, 1470, 2520, 300);
  dbLabel->setObjectName("lblDBName");
  dbLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  databases_ = new QComboBox(this);
  databases_->setObjectName("cmbDB");
  databases_->setGeometry(Tw(2760), Tw(1410), Tw(5400), Tw(330));
  dbLabel->setBuddy(databases_);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("sstPostScan");
  tabs_->setGeometry(Tw(120), Tw(1800), Tw(8115), Tw(3255));
  for (int t = 0; t < 4; ++t) {
    const GridSpec& grid = kGrids[t];
    models_[t] = new TextGridModel(grid.headings, grid.edited, this);
    grids_[t] = MakeDialogGrid(tabs_, models_[t]);
    grids_[t]->setObjectName(QString("spd%1").arg(QStringList{"Table", "Column", "Index", "Schema"}[t]));
    tabs_->addTab(grids_[t], Msg(grid.caption));
    // Captured by value, so each model's callback keeps the tab it was made for.
    const Tab tab = static_cast<Tab>(t);
    models_[t]->SetEdit([this, tab](int row, int column, const QString& old, const QString& text) {
      return Edit(tab, row, column, old, text);
    });
  }
  grids_[kTables]->setColumnWidth(0, Tw(3600));
  grids_[kTables]->setColumnWidth(1, Tw(1300));
  grids_[kColumns]->setColumnWidth(0, Tw(3600));
  grids_[kIndexes]->setColumnWidth(0, Tw(2800));
  grids_[kIndexes]->setColumnWidth(1, Tw(2800));
  grids_[kSchema]->setColumnWidth(0, Tw(1900));
  grids_[kSchema]->setColumnWidth(1, Tw(1900));
  grids_[kSchema]->setColumnWidth(2, Tw(2600));
  // A PostgreSQL build makes no tablespaces: its session shows none, only
  // the schema users.
  if (const Session* session = wizard_.CurrentSession(); session && session->Target() == ServerTarget::PostgreSQL) {
    // The columns are hidden, not removed: the models keep all their cells, and the column numbers
    // used by WriteEdit stay valid.
    grids_[kTables]->setColumnHidden(2, true);
    grids_[kIndexes]->setColumnHidden(2, true);
    for (int c = 1; c <= 3; ++c) grids_[kSchema]->setColumnHidden(c, true);
    tabs_->setTabText(kSchema, "&Usernames");
  }
  auto* close = AddButton(this, 611, 5580, 5130);
  close->setObjectName("cmdClose");
  close->setDefault(true);
  close->setAutoDefault(true);
  auto* help = AddButton(this, 720, 6900, 5130);
  help->setObjectName("cmdHelp");
  // In a QDialog an auto-default button takes over the Enter key when it has the focus; switching
  // this off leaves Enter to Close.
  help->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this, [this] { wizard_.OpenHelp(kNamesHelp); });
  // `activated` comes only from a choice by the person, not from setCurrentIndex. SelectDatabase
  // can therefore set the index without being called again, and GridInit has to call it explicitly
  // for the first database.
  connect(databases_, qOverload<int>(&QComboBox::activated), this, [this](int index) { SelectDatabase(index); });
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0 && index < 4) grids_[static_cast<size_t>(index)]->viewport()->update();
  });
  GridInit();
  if (const Session* session = wizard_.CurrentSession()) SpeakOfServer(*this, session->Target());
}

ObjectNameDialog::~ObjectNameDialog() = default;

void ObjectNameDialog::GridInit() {
  dao::Database* db = wizard_.DbWizard();
  // Without a wizard database rows_ stays empty, so SelectDatabase turns down every index and no
  // query is opened.
  if (!db) return;
  auto databases = db->CreateQueryDef("", kDatabasesSql);
  databases->SetParameter("pSessionID", dao::Value(static_cast<int64_t>(wizard_.sessionId)));
  for (auto rs = databases->OpenRecordset(dao::RecordsetType::Snapshot); !rs->EOF_(); rs->MoveNext()) {
    // rows_ and the combo box grow together, so an index in one is an index in the other. The box
    // shows the name in lower case; rows_ keeps the stored spelling, which WriteEdit passes to the
    // session.
    rows_.push_back({static_cast<int32_t>(rs->Field("idDatabase").AsInt()), rs->Field("DatabaseName").AsText()});
    databases_->addItem(QString::fromStdString(rows_.back().name).toLower());
  }
  // The session stays the same for the life of the dialog and is bound once here; pDatabaseID is
  // bound at each refresh.
  for (size_t t = 0; t < queries_.size(); ++t) {
    queries_[t] = db->CreateQueryDef("", kGridSql[t]);
    queries_[t]->SetParameter("pSessionID", dao::Value(static_cast<int64_t>(wizard_.sessionId)));
  }
  if (!rows_.empty()) {
    databases_->setCurrentIndex(0);
    SelectDatabase(0);
  }
}

void ObjectNameDialog::SelectDatabase(int index) {
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  const int32_t id = rows_[static_cast<size_t>(index)].id;
  if (databases_->currentIndex() != index) databases_->setCurrentIndex(index);
  // Choosing the database already shown does not read the grids again.
  if (id == heldDatabase_) return;
  heldDatabase_ = id;
  FormRefresh();
}

void ObjectNameDialog::FormRefresh() {
  // Cleared before anything can return or fail, so the next edit can always queue another refresh.
  refreshQueued_ = false;
  if (!heldDatabase_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    for (size_t t = 0; t < queries_.size(); ++t) {
      // The current cell is kept by row and column number, not by name. If a rename sorts row 2
      // down to row 5, the cell at row 2 is current afterwards.
      const QModelIndex current = grids_[t]->currentIndex();
      queries_[t]->SetParameter("pDatabaseID", dao::Value(static_cast<int64_t>(heldDatabase_)));
      std::vector<QStringList> rows;
      for (auto rs = queries_[t]->OpenRecordset(dao::RecordsetType::Snapshot); !rs->EOF_(); rs->MoveNext()) {
        QStringList cells;
        for (const char* field : kGrids[t].fields) cells << Field(*rs, field);
        rows.push_back(cells);
      }
      models_[t]->SetRows(std::move(rows));
      if (current.isValid()) grids_[t]->setCurrentIndex(models_[t]->index(current.row(), current.column()));
    }
    // Without tablespaces a schema user is one row, not one per tablespace.
    if (const Session* session = wizard_.CurrentSession(); session && session->Target() == ServerTarget::PostgreSQL) {
      QStringList seen;
      for (int r = 0; r < models_[kSchema]->rowCount(); ++r) {
        const QString user = models_[kSchema]->Cell(r, 0);
        // Set for each row, true or false, so a row hidden by an earlier refresh comes back when
        // it is no longer a repeat. Users APP, APP, HR show rows 0 and 2 and hide row 1.
        grids_[kSchema]->setRowHidden(r, seen.contains(user));
        seen << user;
      }
    }
  } catch (...) {
    // A failure at one grid ends the loop: that grid and those after it keep their former rows.
    ShowFailure("frmModifyTableNames.", "dlgfrmModifyTableName.FormRefresh");
  }
  // Reached after success and failure alike, which keeps Qt's stack of override cursors balanced.
  QApplication::restoreOverrideCursor();
}

bool ObjectNameDialog::Edit(Tab tab, int row, int column, const QString& old, const QString& text) {
  // A change of letter case only is no change.
  if (old.compare(text, Qt::CaseInsensitive) == 0) return false;
  try {
    if (!WriteEdit(tab, row, column, old, text)) return false;
  } catch (const Error& e) {
    // Only the refusal messages get the mild information box and a return to the cell; any other
    // error gets the critical box. The 828 thrown by WriteEdit for a bad size is among the
    // refusals.
    if (!IsRefusal(MessageOf(e.number()))) {
      ShowFailure("frmModifyTableNames.", kGrids[tab].leaveCell);
      return false;
    }
    // The tab comes forward first, so the refused cell is in view while its message is read.
    tabs_->setCurrentIndex(tab);
    grids_[tab]->setCurrentIndex(models_[tab]->index(row, column));
    ShowInfoMessage(e.info().Description);
    return false;
  } catch (...) {
    ShowFailure("frmModifyTableNames.", kGrids[tab].leaveCell);
    return false;
  }
  // The schema statements no longer match the names; names appear in the other grids.
  wizard_.StatementsStale(false);
  // Edit runs inside the model's own callback, and FormRefresh replaces that model's rows, so the
  // refresh waits for the event loop. The flag folds several edits made before then into one
  // refresh. With `this` as context, Qt drops the call if the dialog is destroyed first.
  if (!refreshQueued_) {
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { FormRefresh(); }, Qt::QueuedConnection);
  }
  return true;
}

// Needs a current session, which is dereferenced unchecked. Returns the session's answer; refusals
// and failures arrive as exceptions and are sorted out in Edit.
bool ObjectNameDialog::WriteEdit(Tab tab, int row, int column, const QString& old, const QString& text) {
  Session& session = *wizard_.CurrentSession();
  std::string database;
  for (const auto& d : rows_)
    if (d.id == heldDatabase_) database = d.name;
  using K = XandorObjectKind;
  switch (tab) {
    case kTables: return session.RenameXandorObject(K::Table, S(old), S(text), database);
    case kColumns:
      // The old name is qualified by its table, the new one is not: renaming Id of Orders to
      // OrderNo passes "Orders.Id" and "OrderNo".
      return session.RenameXandorObject(K::Column, S(models_[tab]->Cell(row, 0)) + "." + S(old), S(text), database);
    case kIndexes: return session.RenameXandorObject(K::Index, S(old), S(text), database);
    case kSchema: break;
  }
  // Names the tablespace whose file or size is edited; the row's own cell is the only link to it.
  const std::string tablespace = S(models_[tab]->Cell(row, 1));
  switch (column) {
    case 0: return session.RenameXandorObject(K::User, S(old), S(text), database);
    case 1: return session.RenameXandorObject(K::Tablespace, S(old), S(text), database);
    // Exactly one of file and size is given; nullopt stands for the one that was not edited.
    case 2: return session.SetTablespaceStorage(tablespace, S(text), std::nullopt, database);
    default: {
      bool ok = false;
      // Surrounding blanks are dropped, so " 50 " gives 50. Empty text, "12.5" and "3000000000",
      // which exceeds an int, all leave `ok` false and are refused.
      const int size = text.trimmed().toInt(&ok);
      if (!ok)
        throw Error(MessageErrorNumber(828), "dlgfrmModifyTableNames.spdSchema_LeaveCell",
                    "The " + Msg(758).toLower().toStdString() + " is a whole number, not '" + S(text) + "'.");
      return session.SetTablespaceStorage(tablespace, std::nullopt, size, database);
    }
  }
}

// Errors while the dialog is built end in a message box and no dialog. The unique_ptr deletes the
// dialog on return, rather than leaving it to the parent until that is destroyed.
void ShowObjectNameDialog(Wizard& wizard, QWidget* parent) {
  std::unique_ptr<ObjectNameDialog> dialog;
  try {
    dialog = std::make_unique<ObjectNameDialog>(wizard, parent);
  } catch (...) {
    ShowFailure("frmModifyTableNames.", "dlgfrmModifyTableNames.FormInit");
    return;
  }
  dialog->exec();
}

// Options dialog.

OptionsDialog::OptionsDialog(Wizard& wizard, QWidget* parent) : QDialog(parent), wizard_(wizard) {
  TraceScope trace("dlgfrmModifySchemaNames.FormInit");
  setObjectName("dlgfrmModifySchemaNames");
  setWindowTitle(Msg(628) + Msg(678));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(Tw(8355), Tw(2955));
  SetDialogFont(*this);
  AddLabel(this, 610, 240, 240, 7845, 400)->setObjectName("lblChkOptions");
  auto* frame = new QGroupBox(Msg(726), this);
  frame->setObjectName("Frame1");
  frame->setGeometry(Tw(240), Tw(690), Tw(7845), Tw(1485));
  // The order is shared with boxes_, shown_, the session's options and the two arrays in FormSave.
  // Moving one entry alone would tie a box to another option's field.
  struct {
    const char* name;
    int message, left, top;
  } const boxes[] = {{"chkCnvIndex", 616, 270, 450},
                     {"chkCnvRI", 617, 270, 930},
                     {"chkCnvDefault", 618, 3690, 450},
                     {"chkCnvValidation", 619, 3690, 930}};
  for (size_t i = 0; i < boxes_.size(); ++i) {
    boxes_[i] = new QCheckBox(Msg(boxes[i].message), frame);
    boxes_[i]->setObjectName(boxes[i].name);
    boxes_[i]->setGeometry(Tw(boxes[i].left), Tw(boxes[i].top), Tw(3200), Tw(330));
  }
  // The session row's four first options, in the boxes' order.
  const std::vector<MigrationOption> options = wizard_.CurrentSession()->MigrationOptions();
  for (size_t i = 0; i < boxes_.size() && i < options.size(); ++i) {
    // An option without a value shows grey: true, Null, false gives checked, grey, unchecked.
    const Qt::CheckState state = !options[i].Value ? Qt::PartiallyChecked
                                 : *options[i].Value ? Qt::Checked
                                                     : Qt::Unchecked;
    // Only a box that starts grey can be clicked back to grey; one with a stored value switches
    // between on and off.
    boxes_[i]->setTristate(state == Qt::PartiallyChecked);
    boxes_[i]->setCheckState(state);
    // The starting state, against which FormSave finds the changes.
    shown_[i] = state;
  }
  auto* close = AddButton(this, 611, 5580, 2475);
  close->setObjectName("cmdClose");
  close->setDefault(true);
  auto* help = AddButton(this, 720, 6900, 2475);
  help->setObjectName("cmdHelp");
  help->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this, [this] { wizard_.OpenHelp(kOptionsHelp); });
  if (const Session* session = wizard_.CurrentSession()) SpeakOfServer(*this, session->Target());
}

// QDialog brings Close, Escape and the title bar's close button all through here, so every way out
// saves and none discards.
void OptionsDialog::done(int result) {
  FormSave();
  QDialog::done(result);
}

void OptionsDialog::FormSave() {
  static const char* const kFields[] = {"CnvIndex", "CnvRI", "CnvDefault", "CnvValidation"};
  bool* const flags[] = {&wizard_.cnvIndex, &wizard_.cnvRI, &wizard_.cnvDefault, &wizard_.cnvValidation};
  std::vector<std::pair<std::string, bool>> changes;
  for (size_t i = 0; i < boxes_.size(); ++i) {
    const Qt::CheckState state = boxes_[i]->checkState();
    // A grey box leaves the field Null: nothing asked it on.
    *flags[i] = state == Qt::Checked;
    // Only boxes that differ from their starting state are written. Grey to checked on the second
    // box adds ("CnvRI", true); a box left or put back to grey adds nothing.
    if (state != shown_[i] && state != Qt::PartiallyChecked) changes.emplace_back(kFields[i], state == Qt::Checked);
  }
  if (changes.empty()) return;
  try {
    wizard_.CurrentSession()->SetMigrationOptions(changes);
  } catch (...) {
    // The error ends here, so `done` goes on to close the dialog even when the write failed.
    ShowFailure("frmModifySchemaName.", "dlgfrmModifySchemaName.FormSave");
  }
}

// The constructor reads the options from the session, so a failure there is reported and the
// dialog never opens.
void ShowOptionsDialog(Wizard& wizard, QWidget* parent) {
  std::unique_ptr<OptionsDialog> dialog;
  try {
    dialog = std::make_unique<OptionsDialog>(wizard, parent);
  } catch (...) {
    ShowFailure("frmModifySchemaName.", "dlgfrmModifySchemaNames");
    return;
  }
  dialog->exec();
}

}  // namespace dbshift::wizard

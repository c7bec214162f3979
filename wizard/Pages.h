// The wizard's first pages: Welcome, database selection, data types, scan,
// object names and schema generation (the migration steps: PagesMigrate.h).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QWidget>

#include "wizard/Navigation.h"
#include "wizard/Page.h"

// Forward declarations are enough here because the header holds these classes only through
// pointers and references. A source file that calls their members must include the Qt headers
// itself.
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace dbshift::dao {
class Database;
class QueryDef;
}  // namespace dbshift::dao

namespace dbshift::wizard {

// The window shown while the wizard starts.
class Splash : public QWidget {
 public:
  Splash();
};

// The databases of a session, read through the database page's query.
class DatabaseListModel : public QAbstractTableModel {
 public:
  struct Row {
    std::string name;
    bool attached = false;
  };
  explicit DatabaseListModel(QObject* parent);
  // dao::QueryDef is incomplete in this header and a unique_ptr needs the full class to delete it,
  // so the destructor has to be defined in a source file that includes QueryDef's header.
  ~DatabaseListModel() override;
  // Builds the query on `db` once.
  void Prepare(dao::Database& db);
  void Populate(int32_t sessionId);
  // Hands out a reference to the model's own vector: copy the rows if they must outlive the model
  // or its next change.
  const std::vector<Row>& Rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  // The model owns its query, so the query is freed together with the model.
  std::unique_ptr<dao::QueryDef> query_;
  std::vector<Row> rows_;
};

class WelcomePage : public WizardPage {
 public:
  // The number after the wizard is the page's place: it runs from 0 here to 5 for GeneratePage, in
  // the order the classes stand in this header.
  explicit WelcomePage(Wizard& w) : WizardPage(w, 0, "frmFormW", 718) {}
  // Returns the box itself, not its state, and null as long as show_ has not been set.
  QCheckBox* ShowWelcome() const { return show_; }

 protected:
  void LoadHelpIDs() override { SetHelpContext(1103); }
  void LoadTextFromResFile() override;
  void SubclassFormLoad() override;
  void SubclassFormFreeze() override;
  void SubclassFormUnFreeze() override;

 private:
  QCheckBox* show_ = nullptr;
};

class DatabasePage : public WizardPage {
 public:
  explicit DatabasePage(Wizard& w) : WizardPage(w, 1, "frmForm0", 633) {}
  void FormRefresh();
  void FormSetButtons();
  // What Add Database does with the chosen file.
  void AddDatabase(const std::string& path);
  void RemoveDatabase();
  QTableView* Grid() const { return grid_; }
  DatabaseListModel* Model() const { return model_; }
  QPushButton* RemoveButton() const { return remove_; }
  // The buttons are set again on each activation, so a change made while another page was in front
  // shows when this one comes back.
  void Activated() override { FormSetButtons(); }

 protected:
  void Prepare() override;
  void LoadHelpIDs() override { SetHelpContext(1110); }
  void LoadTextFromResFile() override;
  void SubclassFormLoad() override;
  void SubclassFormFreeze() override;
  void SubclassFormUnFreeze() override;

 private:
  void AddClicked();
  // These start as null, and the class has no destructor that deletes through them, so they are
  // references to the widgets and not owners.
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QTableView* grid_ = nullptr;
  DatabaseListModel* model_ = nullptr;
};

// The session's data type mapping, as the engine reports it.
class MappingModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  struct Row {
    // Length, precision and scale are text like the type names, so a type without one of them can
    // leave it blank.
    std::string source, server, length, precision, scale;
  };
  // The rows are taken by value: a caller that has finished with its vector can move it in and
  // save the copy.
  void SetRows(std::vector<Row> rows);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<Row> rows_;
};

class DataTypePage : public WizardPage {
 public:
  explicit DataTypePage(Wizard& w) : WizardPage(w, 2, "frmForm1", 638) {}
  // The grid is refreshed on activation, because the session or its target may have changed since
  // the page was last in front.
  void Activated() override { Refresh(); }
  void Refresh();
  QComboBox* TargetBox() const { return target_; }
  QTableView* Grid() const { return grid_; }
  // Changes the session's target after the person confirmed it.
  void ChangeTarget(int index);

 protected:
  void LoadHelpIDs() override { SetHelpContext(1120); }
  void LoadTextFromResFile() override;
  void SubclassFormLoad() override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QComboBox* target_ = nullptr;
  QTableView* grid_ = nullptr;
  MappingModel* model_ = nullptr;
  QPushButton* customize_ = nullptr;
};

class ScanPage : public WizardPage {
 public:
  explicit ScanPage(Wizard& w) : WizardPage(w, 3, "frmForm2", 648) {}

 protected:
  void LoadHelpIDs() override { SetHelpContext(1130); }
  void LoadTextFromResFile() override;
  bool SubclassNextClick() override;
};

class NamesPage : public WizardPage {
 public:
  explicit NamesPage(Wizard& w) : WizardPage(w, 4, "frmForm3", 658) {}

 protected:
  void LoadHelpIDs() override { SetHelpContext(1140); }
  void LoadTextFromResFile() override;
};

class GeneratePage : public WizardPage {
 public:
  explicit GeneratePage(Wizard& w) : WizardPage(w, 5, "frmForm4", 670) {}
  // The greying depends on the session's target, which can change between visits, so it is worked
  // out again here and once more when a freeze ends.
  void Activated() override { GreySteps(); }

 protected:
  void LoadHelpIDs() override { SetHelpContext(1150); }
  void LoadTextFromResFile() override;
  bool SubclassNextClick() override;
  void SubclassFormUnFreeze() override { GreySteps(); }
  void showEvent(QShowEvent* event) override;

 private:
  // A PostgreSQL session generates no tablespace statements.
  void GreySteps();
  QLabel* tablespaces_ = nullptr;
};

// The array's length is fixed by kPageCount at compile time, so adding a page means raising that
// constant as well as creating the page.
std::array<WizardPage*, kPageCount> CreatePages(Wizard& wizard);

// The folder scripts are written to (the user's data folder).
std::string ScriptFolder();

}  // namespace dbshift::wizard

// The object name dialog: per Access database of the session, the server
// names of its tables, columns and indexes, its user and its two
// tablespaces, edited cell by cell. Every accepted edit is written at once
// through the session's edit operations; the grids only show the rows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QTabWidget;
class QTableView;

namespace dbshift::dao {
class QueryDef;
}

namespace dbshift::wizard {

class TextGridModel;
class Wizard;

class ObjectNameDialog : public QDialog {
 public:
  enum Tab { kTables = 0, kColumns = 1, kIndexes = 2, kSchema = 3 };

  ObjectNameDialog(Wizard& wizard, QWidget* parent);
  ~ObjectNameDialog() override;

  QComboBox* Databases() const { return databases_; }
  QTabWidget* Tabs() const { return tabs_; }
  QTableView* Grid(Tab tab) const { return grids_[tab]; }
  TextGridModel* Model(Tab tab) const { return models_[tab]; }
  // The database chosen in the list (its index in the query's order).
  void SelectDatabase(int index);
  // Reads the four grids again for the held database.
  void FormRefresh();

 private:
  struct Database {
    int32_t id;
    std::string name;
  };
  void GridInit();
  bool Edit(Tab tab, int row, int column, const QString& old, const QString& text);
  bool WriteEdit(Tab tab, int row, int column, const QString& old, const QString& text);

  Wizard& wizard_;
  QComboBox* databases_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::array<QTableView*, 4> grids_{};
  std::array<TextGridModel*, 4> models_{};
  std::array<std::unique_ptr<dao::QueryDef>, 4> queries_;
  std::vector<Database> rows_;
  int32_t heldDatabase_ = 0;
  bool refreshQueued_ = false;
};

// The options dialog: the session's four conversion switches; a field that
// holds Null shows a grey box. Closing writes the boxes the user changed.
class OptionsDialog : public QDialog {
 public:
  OptionsDialog(Wizard& wizard, QWidget* parent);
  // The boxes in the order indexes, relationships, default values,
  // validation rules.
  QCheckBox* Box(int i) const { return boxes_[static_cast<size_t>(i)]; }
  void done(int result) override;

 private:
  void FormSave();
  Wizard& wizard_;
  std::array<QCheckBox*, 4> boxes_{};
  std::array<int, 4> shown_{};  // Qt::CheckState when opened
};

// Customize on the object names page and on the options page.
void ShowObjectNameDialog(Wizard& wizard, QWidget* parent);
void ShowOptionsDialog(Wizard& wizard, QWidget* parent);

}  // namespace dbshift::wizard

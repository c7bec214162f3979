// The dialogs' grids: rows of texts read from the repository, shown by a
// QTableView. A cell the user edits goes to the dialog's edit function,
// which writes it through the engine; the cell shows the new text only
// when that accepts it.
#pragma once

#include <functional>
#include <set>
#include <vector>

#include <QAbstractTableModel>
#include <QStringList>

class QTableView;
class QWidget;

namespace dbshift::wizard {

class TextGridModel : public QAbstractTableModel {
 public:
  // Answers whether the change was written; false puts the old text back.
  using Edit = std::function<bool(int row, int column, const QString& old, const QString& text)>;

  TextGridModel(std::vector<int> headings, std::set<int> edited, QObject* parent);
  void SetEdit(Edit edit) { edit_ = std::move(edit); }
  void SetRows(std::vector<QStringList> rows);
  const std::vector<QStringList>& Rows() const { return rows_; }
  QString Cell(int row, int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  std::vector<int> headings_;  // message numbers
  std::set<int> edited_;
  std::vector<QStringList> rows_;
  Edit edit_;
};

// A grid as the dialogs show them: one cell at a time, edited on a double
// click, a key or F2.
QTableView* MakeDialogGrid(QWidget* parent, QAbstractItemModel* model);

// Message `message` of the language library.
QString Msg(int message);
// The dialogs' font: message 834 at size 835.
void SetDialogFont(QWidget& dialog);

// Each column of `grid` as wide as its heading and widest value, the last
// one taking what room is left; when they do not all fit, the widest give
// way first (their values then end in "...").
void FitColumns(QTableView& grid);

}  // namespace dbshift::wizard

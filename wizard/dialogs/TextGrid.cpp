#include "wizard/dialogs/TextGrid.h"

#include <algorithm>
#include <vector>

#include <QHeaderView>
#include <QTableView>

#include "platform/nls/Nls.h"
#include "wizard/Page.h"

namespace dbshift::wizard {

QString Msg(int message) { return QString::fromStdString(NlsLoadString(message)); }

void SetDialogFont(QWidget& dialog) { dialog.setFont(QFont(Msg(834), Msg(835).toInt())); }

TextGridModel::TextGridModel(std::vector<int> headings, std::set<int> edited, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)), edited_(std::move(edited)) {}

void TextGridModel::SetRows(std::vector<QStringList> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

QString TextGridModel::Cell(int row, int column) const {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return {};
  return rows_[static_cast<size_t>(row)].value(column);
}

int TextGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int TextGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant TextGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return Cell(index.row(), index.column());
}

QVariant TextGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  if (section < 0 || static_cast<size_t>(section) >= headings_.size()) return {};
  return Msg(headings_[static_cast<size_t>(section)]);
}

Qt::ItemFlags TextGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && edited_.count(index.column())) f |= Qt::ItemIsEditable;
  return f;
}

bool TextGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !edited_.count(index.column())) return false;
  const QString old = Cell(index.row(), index.column());
  const QString text = value.toString();
  if (text == old || !edit_ || !edit_(index.row(), index.column(), old, text)) return false;
  // The edit may have read the rows again.
  if (static_cast<size_t>(index.row()) < rows_.size() && Cell(index.row(), index.column()) == old) {
    rows_[static_cast<size_t>(index.row())][index.column()] = text;
    emit dataChanged(index, index);
  }
  return true;
}

QTableView* MakeDialogGrid(QWidget* parent, QAbstractItemModel* model) {
  auto* grid = new QTableView(parent);
  grid->setModel(model);
  grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->horizontalHeader()->setHighlightSections(false);
  // The columns are sized to fit, the last one filling the rest.
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->verticalHeader()->setDefaultSectionSize(Tw(270));
  grid->setWordWrap(false);
  QPalette pal = grid->palette();
  pal.setColor(QPalette::Base, Qt::white);
  grid->setPalette(pal);
  return grid;
}

void FitColumns(QTableView& grid) {
  const int columns = grid.model() ? grid.model()->columnCount() : 0;
  // The room is known once the grid is laid out on the screen.
  if (columns == 0 || !grid.isVisible()) return;
  std::vector<int> width(static_cast<size_t>(columns));
  int total = 0;
  for (int c = 0; c < columns; ++c) {
    grid.resizeColumnToContents(c);
    total += width[static_cast<size_t>(c)] = grid.columnWidth(c);
  }
  const int room = grid.viewport()->width();
  if (room <= 0) return;
  while (total > room) {
    auto widest = std::max_element(width.begin(), width.end());
    auto next = width.begin();
    for (auto it = width.begin(); it != width.end(); ++it)
      if (it != widest && *it > *next) next = it;
    if (next == widest) next = width.end();
    // Down to the next widest, or by what is too much.
    const int floor = next == width.end() ? *widest / 2 : std::max(*next, *widest - (total - room));
    const int cut = std::min(*widest - floor, total - room);
    if (cut <= 0) break;
    *widest -= cut;
    total -= cut;
  }
  if (total < room) width.back() += room - total;
  for (int c = 0; c < columns; ++c) grid.setColumnWidth(c, width[static_cast<size_t>(c)]);
}

}  // namespace dbshift::wizard

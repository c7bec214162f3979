// The data type conversion dialog: the session's conversion rows, with the
// characteristics each row's type has edited within their ranges. A
// PostgreSQL session also chooses each row's type among those its
// statements can be written with. Changes are written as they are made and
// apply at the next scan.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QStyledItemDelegate>

#include "engine/Session.h"

class QTableView;

namespace dbshift::wizard {

class Wizard;

class ConversionModel : public QAbstractTableModel {
 public:
  enum Column { kSource = 0, kType = 1, kLength = 2, kPrecision = 3, kScale = 4 };
  // The lowest and highest value of a characteristic's cell, and the types
  // a type cell offers.
  static constexpr int kLowRole = Qt::UserRole, kHighRole = Qt::UserRole + 1, kTypesRole = Qt::UserRole + 2;

  ConversionModel(Wizard& wizard, QObject* parent);
  void Reload();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  const std::optional<std::pair<int32_t, int32_t>>* RangeOf(const QModelIndex& index) const;
  bool Write(const scanner::DataConversion& change);

  Wizard& wizard_;
  bool postgres_ = false;
  scanner::DataConversions rows_;
  std::vector<ConversionChoice> choices_;
  bool reloadQueued_ = false;
};

// Spin boxes limited to a cell's range, a list for a type cell.
class ConversionDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class DataTypeDialog : public QDialog {
 public:
  DataTypeDialog(Wizard& wizard, QWidget* parent);
  QTableView* Grid() const { return grid_; }
  ConversionModel* Model() const { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FitColumns();
  QTableView* grid_ = nullptr;
  ConversionModel* model_ = nullptr;
};

// Customize on the data type page.
void ShowDataTypeDialog(Wizard& wizard, QWidget* parent);

}  // namespace dbshift::wizard

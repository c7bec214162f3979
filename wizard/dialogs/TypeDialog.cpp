#include "wizard/dialogs/TypeDialog.h"

#include <algorithm>
#include <memory>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/nls/Nls.h"
#include "wizard/Page.h"
#include "wizard/Wizard.h"
#include "wizard/dialogs/TextGrid.h"

namespace dbshift::wizard {

namespace {

constexpr int kTypesHelp = 1121;

QString Number(const std::optional<int32_t>& v) { return v ? QString::number(*v) : QString(); }

void ShowFailure(const std::string& operation) {
  const ErrorInfo e = CaptureError();
  ShowCriticalMessage(NlsLoadString(529) + "\r\r" + "frmDataConversions." + operation + "\r\r" + e.Description);
}

}  // namespace

ConversionModel::ConversionModel(Wizard& wizard, QObject* parent) : QAbstractTableModel(parent), wizard_(wizard) {
  Reload();
}

void ConversionModel::Reload() {
  reloadQueued_ = false;
  Session& session = *wizard_.CurrentSession();
  beginResetModel();
  postgres_ = session.Target() == ServerTarget::PostgreSQL;
  rows_ = session.DataTypeConversions();
  choices_ = session.DataTypeChoices();
  endResetModel();
}

int ConversionModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int ConversionModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

const std::optional<std::pair<int32_t, int32_t>>* ConversionModel::RangeOf(const QModelIndex& index) const {
  const ConversionChoice& c = choices_.at(static_cast<size_t>(index.row()));
  switch (index.column()) {
    case kLength: return &c.Length;
    case kPrecision: return &c.Precision;
    case kScale: return &c.Scale;
    default: return nullptr;
  }
}

QVariant ConversionModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return {};
  const scanner::DataConversion& r = rows_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::EditRole) {
    switch (index.column()) {
      case kSource: return QString::fromStdString(r.SourceType);
      case kType: return QString::fromStdString(r.XandorType);
      case kLength: return Number(r.Length);
      case kPrecision: return Number(r.Precision);
      case kScale: return Number(r.Scale);
    }
  }
  if (role == kTypesRole && index.column() == kType) {
    QStringList types;
    for (const auto& t : choices_[static_cast<size_t>(index.row())].Types) types << QString::fromStdString(t);
    return types;
  }
  if (role == kLowRole || role == kHighRole) {
    const auto* range = RangeOf(index);
    if (!range || !*range) return {};
    return role == kLowRole ? (*range)->first : (*range)->second;
  }
  if (role == Qt::TextAlignmentRole && index.column() >= kLength)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant ConversionModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  if (section == kType && postgres_) return QString("PostgreSQL Datatype");
  static const int kHeadings[] = {605, 734, 723, 736, 756};
  return section >= 0 && section < 5 ? Msg(kHeadings[section]) : QVariant();
}

Qt::ItemFlags ConversionModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (!index.isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return f;
  const auto* range = RangeOf(index);
  // A Xandor session keeps the type of each row; a PostgreSQL one chooses.
  const bool editable = range ? range->has_value()
                              : index.column() == kType && postgres_ &&
                                    choices_[static_cast<size_t>(index.row())].Types.size() > 1;
  return editable ? f | Qt::ItemIsEditable : f;
}

bool ConversionModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  const scanner::DataConversion& row = rows_[static_cast<size_t>(index.row())];
  scanner::DataConversion change{row.SourceType, "", {}, {}, {}};
  if (index.column() == kType) {
    const QString type = value.toString();
    if (!data(index, kTypesRole).toStringList().contains(type)) return false;
    if (type.toStdString() == row.XandorType) return false;
    change.XandorType = type.toStdString();
  } else {
    bool ok = false;
    const int n = value.toString().trimmed().toInt(&ok);
    const auto& range = *RangeOf(index);
    // The grid does not take a value outside the cell's range.
    if (!ok || n < range->first || n > range->second) return false;
    const std::optional<int32_t> shown =
        index.column() == kLength ? row.Length : index.column() == kPrecision ? row.Precision : row.Scale;
    if (shown == n) return false;
    (index.column() == kLength ? change.Length : index.column() == kPrecision ? change.Precision : change.Scale) = n;
  }
  if (!Write(change)) return false;
  // The scan reads the mapping: it and the generation run again.
  wizard_.StatementsStale(true);
  if (!reloadQueued_) {
    reloadQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { Reload(); }, Qt::QueuedConnection);
  }
  return true;
}

bool ConversionModel::Write(const scanner::DataConversion& change) {
  try {
    return wizard_.CurrentSession()->SetDataTypeConversions({change});
  } catch (const Error& e) {
    if (MessageOf(e.number()) == 828) {
      ShowInfoMessage(e.info().Description);
      return false;
    }
    ShowFailure("spdConvert_LeaveCell");
  } catch (...) {
    ShowFailure("spdConvert_LeaveCell");
  }
  return false;
}

QWidget* ConversionDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  if (index.column() == ConversionModel::kType) {
    auto* box = new QComboBox(parent);
    box->addItems(index.data(ConversionModel::kTypesRole).toStringList());
    return box;
  }
  const QVariant low = index.data(ConversionModel::kLowRole), high = index.data(ConversionModel::kHighRole);
  if (!low.isValid() || !high.isValid()) return QStyledItemDelegate::createEditor(parent, option, index);
  auto* spin = new QSpinBox(parent);
  spin->setRange(low.toInt(), high.toInt());
  spin->setAlignment(Qt::AlignRight);
  return spin;
}

DataTypeDialog::DataTypeDialog(Wizard& wizard, QWidget* parent) : QDialog(parent) {
  TraceScope trace("dlgfrmDataConversions.FormInit");
  setObjectName("dlgfrmCustomizeDatatypeConversion");
  setWindowTitle(Msg(628) + Msg(641));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(Tw(7155), Tw(5010));
  SetDialogFont(*this);
  auto label = [this](int message, int top, int height, const char* name) {
    auto* l = new QLabel(Msg(message), this);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setGeometry(Tw(240), Tw(top), Tw(6630), Tw(height));
  };
  label(639, 195, 500, "Label1");
  label(640, 720, 500, "Label2");
  model_ = new ConversionModel(wizard, this);
  grid_ = MakeDialogGrid(this, model_);
  grid_->setObjectName("spdConvert");
  grid_->setItemDelegate(new ConversionDelegate(grid_));
  grid_->setGeometry(Tw(240), Tw(1320), Tw(6630), Tw(2895));
  grid_->horizontalHeader()->setStretchLastSection(false);
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { FitColumns(); });
  auto* close = new QPushButton(Msg(611), this);
  close->setObjectName("cmdClose");
  close->setGeometry(Tw(4455), Tw(4530), Tw(1095), Tw(345));
  close->setDefault(true);
  auto* help = new QPushButton(Msg(720), this);
  help->setObjectName("cmdHelp");
  help->setAutoDefault(false);
  help->setGeometry(Tw(5775), Tw(4530), Tw(1095), Tw(345));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this, [&wizard] { wizard.OpenHelp(kTypesHelp); });
}

void DataTypeDialog::FitColumns() { wizard::FitColumns(*grid_); }

void DataTypeDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FitColumns();
}

void ShowDataTypeDialog(Wizard& wizard, QWidget* parent) {
  std::unique_ptr<DataTypeDialog> dialog;
  try {
    dialog = std::make_unique<DataTypeDialog>(wizard, parent);
  } catch (...) {
    const ErrorInfo e = CaptureError();
    ShowCriticalMessage(NlsLoadString(595) + "\r\r" + "frmDataConversions.dlgfrmDataConversions.FormInit" + "\r\r" +
                        e.Description);
    return;
  }
  dialog->exec();
}

}  // namespace dbshift::wizard

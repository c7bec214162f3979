#include "wizard/ReportViewer.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "reports/Render.h"
#include "reports/Reports.h"

namespace dbshift::wizard {

void PrintReport(const reports::Report& report) {
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) reports::RaiseReportError(reports::kReportNoPrinter, "");
  QPrinter printer(info, QPrinter::HighResolution);
  printer.setDocName(QString::fromStdString(report.title + " - " + report.session));
  reports::PaintPages(report, printer, info.printerName().toStdString());
}

ReportViewer::ReportViewer(reports::Report report, std::function<void(const std::exception_ptr&)> showError,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), report_(std::move(report)), showError_(std::move(showError)) {
  setObjectName("ReportViewer");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(report_.title + " - " + report_.session));
  auto* layout = new QVBoxLayout(this);
  text_ = new QTextBrowser(this);
  text_->setObjectName("reportText");
  text_->setOpenLinks(false);
  // The tables are as wide as the window: long names wrap inside their
  // cells rather than push the page sideways.
  text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setHtml(QString::fromStdString(reports::RenderHtml(report_)));
  layout->addWidget(text_);
  auto* buttons = new QHBoxLayout;
  auto* print = new QPushButton("&Print", this);
  print->setObjectName("cmdPrint");
  auto* save = new QPushButton("&Save As...", this);
  save->setObjectName("cmdSave");
  auto* close = new QPushButton("&Close", this);
  close->setObjectName("cmdClose");
  buttons->addStretch();
  buttons->addWidget(print);
  buttons->addWidget(save);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(print, &QPushButton::clicked, this, [this] { Print(); });
  connect(save, &QPushButton::clicked, this, [this] {
    // An existing file is refused as the reports dialog refuses it, not
    // confirmed here.
    const QString path = QFileDialog::getSaveFileName(this, "Save Report", QString(),
                                                      "PDF (*.pdf);;HTML (*.html);;Text (*.txt)", nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty()) SaveAs(path.toStdString());
  });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  resize(900, 700);
}

void ReportViewer::Print() {
  try {
    PrintReport(report_);
  } catch (...) {
    showError_(std::current_exception());
  }
}

void ReportViewer::SaveAs(const std::string& path) {
  try {
    reports::WriteReport(report_, path, reports::FormatOfFile(path), false);
  } catch (...) {
    showError_(std::current_exception());
  }
}

}  // namespace dbshift::wizard

/*
 * Shows a finished report in its own window and lets the user print it or save it to disk. The
 * constructor renders the held report to HTML once for display, while printing and saving go back
 * to the report itself rather than to the displayed text. A save first settles the file's
 * extension from the typed name and the chosen filter, because the output format is then derived
 * from the path. Failures in either action are caught and handed to the callback given at
 * construction.
 */
#include "wizard/ReportViewer.h"

#include <cctype>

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
  // A null info means the system has no default printer, so this check comes before a QPrinter is
  // built from it.
  if (info.isNull()) reports::RaiseReportError(reports::kReportNoPrinter, "");
  QPrinter printer(info, QPrinter::HighResolution);
  printer.setDocName(QString::fromStdString(report.title + " - " + report.session));
  reports::PaintPages(report, printer, info.printerName().toStdString());
}

ReportViewer::ReportViewer(reports::Report report, std::function<void(const std::exception_ptr&)> showError,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), report_(std::move(report)), showError_(std::move(showError)) {
  setObjectName("ReportViewer");
  // Closing the window deletes it, so it must be created with new, and pointers kept to it dangle
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  // Reads report_ because the parameter has already been moved from.
  setWindowTitle(QString::fromStdString(report_.title + " - " + report_.session));
  auto* layout = new QVBoxLayout(this);
  text_ = new QTextBrowser(this);
  text_->setObjectName("reportText");
  // Clicking a link must not replace the report with another page.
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
    QString chosen;
    const QString path = QFileDialog::getSaveFileName(this, "Save Report", QString(),
                                                      "PDF (*.pdf);;HTML (*.html);;Text (*.txt)", &chosen,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty()) SaveAs(PathForChosenType(path.toStdString(), chosen.toStdString()));
  });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  resize(900, 700);
}

// Runs from a Qt signal, and exceptions must not escape into the event loop; showError_ must
// therefore hold a callable.
void ReportViewer::Print() {
  try {
    PrintReport(report_);
  } catch (...) {
    showError_(std::current_exception());
  }
}

// Keeps a path that already ends in a known extension, in any letter case; otherwise appends the
// filter's. "/tmp/q1.v2" with "PDF (*.pdf)" gives "/tmp/q1.v2.pdf", since ".v2" is not known.
std::string PathForChosenType(const std::string& path, const std::string& filter) {
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const size_t slash = path.find_last_of('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".pdf" counts as having none.
  const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : lower(name.substr(dot));
  for (const char* known : {".pdf", ".html", ".htm", ".txt"})
    if (extension == known) return path;
  const size_t star = filter.find("(*.");
  const size_t close = filter.find(')', star == std::string::npos ? 0 : star);
  if (star == std::string::npos || close == std::string::npos || name.empty()) return path;
  // Skips "(*" and stops before ")": with star 4 and close 10, four characters from index 6 give
  // ".pdf".
  return path + filter.substr(star + 2, close - star - 2);
}

void ReportViewer::SaveAs(const std::string& path) {
  try {
    // The format follows the path alone, so the extension must be settled before this call.
    reports::WriteReport(report_, path, reports::FormatOfFile(path), false);
  } catch (...) {
    showError_(std::current_exception());
  }
}

}  // namespace dbshift::wizard

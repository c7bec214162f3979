// The report window: one report of the session on screen, to read, print
// on the default printer or save as a file.
#pragma once

#include <functional>
#include <string>

#include <QWidget>

#include "reports/ReportData.h"

class QTextBrowser;

namespace dbshift::wizard {

class ReportViewer : public QWidget {
 public:
  // `showError` shows a report engine error (the dialog's boxes).
  ReportViewer(reports::Report report, std::function<void(const std::exception_ptr&)> showError,
               QWidget* parent = nullptr);
  const reports::Report& Shown() const { return report_; }
  QTextBrowser* Text() const { return text_; }
  // Print on the default printer; kReportNoPrinter when there is none.
  void Print();
  // Save to `path`, the format by its extension; an existing file is kept.
  void SaveAs(const std::string& path);

 private:
  reports::Report report_;
  std::function<void(const std::exception_ptr&)> showError_;
  QTextBrowser* text_ = nullptr;
};

// The default printer's pages; kReportNoPrinter when no printer is set up.
void PrintReport(const reports::Report& report);

// The path Save As writes: a name without an extension of the kinds offered
// gets the one of the type chosen (`filter`, as "PDF (*.pdf)").
std::string PathForChosenType(const std::string& path, const std::string& filter);

}  // namespace dbshift::wizard

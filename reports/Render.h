// A report as text, as HTML, and on pages (PDF or a printer), and written
// to a file. Text and HTML need nothing more; pages need Qt GUI, which
// OffscreenGui provides where no application object is there yet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "reports/ReportData.h"
#include "reports/Reports.h"

#include <QtGlobal>

class QGuiApplication;
class QPagedPaintDevice;

namespace dbshift::reports {

// Plain text, lines of at most kTextWidth characters.
inline constexpr int kTextWidth = 100;
std::string RenderText(const Report& report);

// One HTML document, standalone (no outside files), UTF-8.
std::string RenderHtml(const Report& report);

// Lays the report out on A4 pages of `device` (landscape when its
// definition asks): a running head with the
// title, the session and the date, and "Page i of n" at the foot. Returns
// the number of pages; raises kReportCannotCreate when the device cannot
// be painted on.
int PaintPages(const Report& report, QPagedPaintDevice& device, const std::string& deviceName);

// The PDF file's bytes.
std::string RenderPdf(const Report& report);

// Writes the report to `path` in `format`, whole or not at all. An existing
// file is kept and refused (kReportFileExists) unless `overwrite`; a name
// that is no file name raises kReportInvalidName, a file that cannot be
// written kReportCannotCreate.
void WriteReport(const Report& report, const std::string& path, OutputFormat format, bool overwrite);

// A Qt GUI application object for the life of this one, on the offscreen
// platform, when the process has none (the command line); otherwise nothing.
class OffscreenGui {
 public:
  OffscreenGui();
  ~OffscreenGui();
  OffscreenGui(const OffscreenGui&) = delete;
  OffscreenGui& operator=(const OffscreenGui&) = delete;

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  QtMessageHandler previous_ = nullptr;
  std::unique_ptr<QGuiApplication> app_;
};

}  // namespace dbshift::reports

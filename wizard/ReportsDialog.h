// The reports dialog of the final page (pick one of four reports and send
// it to a window, the printer or a file) and the Summary button's report.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include <QDialog>

#include "diagnostics/ErrorRoutines.h"
#include "reports/Reports.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace dbshift {
namespace dao {
class Database;
}
}  // namespace dbshift

namespace dbshift::wizard {

class ReportViewer;

// What a report run needs from the wizard.
// What heads the wizard's reports: it works in one session of its own, gone
// when it closes, whose internal name is no name for people.
inline constexpr const char* kWizardSessionTitle = "this wizard migration";

struct ReportContext {
  dao::Database* repo = nullptr;
  int32_t sessionId = 0;
  std::string definitionFolder = reports::ReportFolder();
  std::string printFolder;  // where the default print files go
  std::string appTitle;     // the title of the no-printer box
  MessageUi* messages = nullptr;  // QMessageBox boxes when null
  std::function<void(int)> openHelp;
  QWidget* viewerParent = nullptr;  // report windows outlive the dialog
  // Heads the reports instead of the session's name (the wizard's own
  // session has an internal one); empty: the session's name.
  std::string sessionTitle;
};

enum class Destination { Window = 0, Printer = 1, File = 2 };

// Runs report `kind` to `destination` (`file` for File); raises what the
// report engine raises. A window is returned for Window, else null.
ReportViewer* RunReport(reports::ReportKind kind, Destination destination, const std::string& file,
                        const ReportContext& context);

// The words the reports dialog shows for a failure of a report run.
std::string ReportFailureText(const std::exception_ptr& failure);

// The Summary button: the verification report in a window. Its own known
// failures (missing definition, memory, no printer) are shown; any other is
// raised again for the final page's shared error path.
ReportViewer* ShowSummary(const ReportContext& context);
// The same for any report shown in a window (the final page's error log).
ReportViewer* ShowReportWindow(reports::ReportKind kind, const ReportContext& context);

class ReportsDialog : public QDialog {
 public:
  ReportsDialog(ReportContext context, QWidget* parent = nullptr);

  // The controls, by their designer names.
  QRadioButton* Option(int i) const { return options_[i]; }
  QComboBox* Destinations() const { return dest_; }
  QLineEdit* FileName() const { return file_; }
  QLabel* FileNameLabel() const { return fileLabel_; }
  QPushButton* GenerateButton() const { return generate_; }
  ReportViewer* LastViewer() const { return viewer_; }

  void Generate();

 private:
  void ChooseReport(int option);
  void ChooseDestination(int index);

  ReportContext context_;
  QRadioButton* options_[5] = {};
  QComboBox* dest_ = nullptr;
  QLineEdit* file_ = nullptr;
  QLabel* fileLabel_ = nullptr;
  QPushButton* generate_ = nullptr;
  int chosen_ = 0;
  ReportViewer* viewer_ = nullptr;
};

// The help context of the dialog in the help file.
inline constexpr int kReportsHelpContext = 1210;

}  // namespace dbshift::wizard

/*
 * Produces a migration report and sends it to a window, the default printer or a file, and puts up
 * the dialog where the person picks which. RunReport is the common path: it loads the definition,
 * produces the report from the session in the repository, then hands it to the destination,
 * letting failures out as exceptions. The dialog's Generate turns a failure into a box through
 * ReportFailureText, while ShowReportWindow words some failures itself and raises the rest again.
 */
#include "wizard/ReportsDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "platform/nls/Nls.h"
#include "reports/Render.h"
#include "reports/ReportData.h"
#include "reports/ReportDefinition.h"
#include "wizard/Page.h"
#include "wizard/ReportViewer.h"

namespace dbshift::wizard {

namespace {

QString Text(int message) { return QString::fromStdString(NlsLoadString(message)); }

// With a MessageUi set, `parent` is not used and no box of Qt's own opens, which lets a test or an
// unattended run record the text instead of waiting in exec().
void ShowInfo(const ReportContext& c, const std::string& text, QWidget* parent) {
  if (c.messages) {
    c.messages->Show(MessageUi::Icon::Info, c.appTitle, text);
    return;
  }
  QMessageBox box(QMessageBox::Information, QString::fromStdString(c.appTitle), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  box.setObjectName("ReportMessageBox");
  box.exec();
}

// The hourglass for as long as this lives, on every way out.
class BusyPointer {
 public:
  BusyPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyPointer() { QApplication::restoreOverrideCursor(); }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;
};

}  // namespace

ReportViewer* RunReport(reports::ReportKind kind, Destination destination, const std::string& file,
                        const ReportContext& c) {
  const reports::ReportEntry& entry = reports::EntryOf(kind);
  // The whole report is built before the destination is looked at, so a failure here leaves no
  // window opened and no file begun.
  reports::Report report = reports::ProduceReport(
      reports::LoadReportDefinition(reports::DefinitionPath(entry, c.definitionFolder)), entry.selection, *c.repo,
      c.sessionId);
  // The session's name stands in two places, the report's own field and the fact named "Session";
  // both are replaced, or the internal name could still show in one of them.
  if (!c.sessionTitle.empty()) {
    report.session = c.sessionTitle;
    for (auto& [name, value] : report.facts)
      if (name == "Session") value = c.sessionTitle;
  }
  switch (destination) {
    case Destination::Window: {
      // The handler captures the context by value because the viewer stays open after this call
      // and may outlive the dialog that owned it; what the context points to, such as `messages`,
      // must live as long as the viewer.
      auto* viewer = new ReportViewer(
          report, [c](const std::exception_ptr& e) { ShowInfo(c, ReportFailureText(e), nullptr); }, c.viewerParent);
      // Opened from a modal dialog, it is modal itself: on top of the dialog
      // and taking the input, not blocked behind it.
      if (QApplication::activeModalWidget()) viewer->setWindowModality(Qt::ApplicationModal);
      // Over the wizard, not at the screen's corner.
      if (c.viewerParent) {
        // Half the viewer's size is taken off the centre of the parent's top-level window: a
        // centre of (599, 414) and a viewer of 400 by 300 give a corner at (399, 264).
        const QRect over = c.viewerParent->window()->frameGeometry();
        viewer->move(over.center() - QPoint(viewer->width() / 2, viewer->height() / 2));
      }
      viewer->show();
      viewer->raise();
      viewer->activateWindow();
      return viewer;
    }
    case Destination::Printer: PrintReport(report); return nullptr;
    case Destination::File:
      reports::WriteReport(report, file, reports::FormatOfFile(file), false);
      return nullptr;
  }
  return nullptr;
}

// Rethrows the stored exception to sort it by type, so `failure` must not be null. std::bad_alloc
// has to be caught before std::exception, its base, or the memory message would never be chosen.
std::string ReportFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const reports::ReportError& e) {
    // The dialog's own words, without the system's reason the command line adds.
    const std::string quoted = "'" + e.file() + "'";
    switch (e.number()) {
      case reports::kReportFileExists: return NlsLoadString(804) + quoted;
      case reports::kReportCannotCreate: return NlsLoadString(803) + quoted;
      case reports::kReportNoPrinter: return NlsLoadString(848);
      case reports::kReportInvalidName: return NlsLoadString(805);
      case reports::kReportFileNotFound: return NlsLoadString(806) + quoted;
      default: break;
    }
    return "Err Number : " + std::to_string(e.number()) + "\r\nError : '" + e.info().Description + "'";
  } catch (const Error& e) {
    return "Err Number : " + std::to_string(e.number()) + "\r\nError : '" + e.info().Description + "'";
  } catch (const std::bad_alloc&) {
    return NlsLoadString(573);
  } catch (const std::exception& e) {
    return std::string("Err Number : 0\r\nError : '") + e.what() + "'";
  }
}

ReportViewer* ShowSummary(const ReportContext& c) { return ShowReportWindow(reports::ReportKind::Summary, c); }

ReportViewer* ShowReportWindow(reports::ReportKind kind, const ReportContext& c) {
  try {
    // Declared inside the try, so unwinding has put the normal pointer back before a handler below
    // shows its box.
    BusyPointer busy;
    return RunReport(kind, Destination::Window, {}, c);
  } catch (const reports::ReportError& e) {
    switch (e.number()) {
      case reports::kReportFileNotFound: ShowInfo(c, NlsLoadString(806) + " '" + e.file() + "'", nullptr); break;
      case reports::kReportOutOfMemory: ShowInfo(c, NlsLoadString(573), nullptr); break;
      case reports::kReportNoPrinter: ShowInfo(c, NlsLoadString(848), nullptr); break;
      default: throw;
    }
  } catch (const std::bad_alloc&) {
    ShowInfo(c, NlsLoadString(573), nullptr);
  }
  return nullptr;
}

ReportsDialog::ReportsDialog(ReportContext context, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      context_(std::move(context)) {
  setObjectName("DlgfrmReports");
  setWindowTitle(Text(628) + Text(627));
  setFixedSize(Tw(8460), Tw(4890));
  QFont f(Text(834), Text(835).toInt());
  f.setStyleHint(QFont::SansSerif);
  setFont(f);
  // Report windows get the dialog's parent, not the dialog, so closing the dialog leaves them
  // open. With no parent either, RunReport does not place the window.
  if (!context_.viewerParent) context_.viewerParent = parent;

  auto label = [&](const char* name, int message, int left, int top, int width, int height) {
    auto* l = new QLabel(Text(message), this);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setGeometry(Tw(left), Tw(top), Tw(width), Tw(height));
    return l;
  };
  label("lblTitle", 764, 315, 180, 7800, 285);
  auto* frame = new QGroupBox(Text(719), this);
  frame->setObjectName("frameRepName");
  frame->setGeometry(Tw(270), Tw(480), Tw(2670), Tw(2400));
  const int optionText[4] = {751, 753, 754, 752};
  // Five options where there were four: each its description beside it, 435 twips apart.
  const int optionTop[5] = {315, 750, 1185, 1620, 2055};
  // Index i is also the position in ReportCatalogue(), which ChooseReport and Generate rely on, so
  // a reordered option needs the catalogue reordered too. optionText holds four entries, hence the
  // test on i for the fifth.
  for (int i = 0; i < 5; ++i) {
    // The Saved Queries report came after the message table: its name is its definition's.
    options_[i] = new QRadioButton(i < 4 ? Text(optionText[i]) : QString("Saved Queries"), frame);
    options_[i]->setObjectName(QString("optRepName%1").arg(i));
    options_[i]->setGeometry(Tw(200), Tw(optionTop[i]), Tw(2300), Tw(300));
    // toggled also comes from the button being switched off; without the test, its file name could
    // replace the new one's.
    connect(options_[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) ChooseReport(i);
    });
  }
  label("lblRepDescMigrationLog", 745, 3090, 630, 5100, 430);
  label("lblRepDescSQLScript", 747, 3090, 1065, 5100, 430);
  label("lblRepDescTables", 748, 3090, 1500, 5100, 430);
  label("lblRepDescRelations", 746, 3090, 1935, 5100, 430);
  auto* queries = new QLabel("Each saved query: the view or function it became, or why it was left out, with its "
                             "Access SQL.", this);
  queries->setObjectName("lblRepDescQueries");
  queries->setWordWrap(true);
  queries->setGeometry(Tw(3090), Tw(2370), Tw(5100), Tw(430));
  label("lblPressRep", 737, 3700, 2955, 4500, 450);
  label("lblRepDest", 749, 270, 2955, 3255, 200);
  dest_ = new QComboBox(this);
  dest_->setObjectName("cmbDest");
  // The order must match the values of Destination, since Generate casts the index to it.
  dest_->addItems({"Window", "Printer", "File"});
  dest_->setGeometry(Tw(270), Tw(3150), Tw(3255), Tw(315));
  generate_ = new QPushButton(Text(613), this);
  generate_->setObjectName("cmdGenRep");
  generate_->setDefault(true);
  generate_->setGeometry(Tw(5400), Tw(3480), Tw(1575), Tw(375));
  fileLabel_ = label("lblPrintFileName", 750, 270, 3660, 3255, 200);
  file_ = new QLineEdit(this);
  file_->setObjectName("txtFile");
  file_->setGeometry(Tw(270), Tw(3870), Tw(3255), Tw(285));
  auto* close = new QPushButton(Text(612), this);
  close->setObjectName("cmdClose");
  close->setGeometry(Tw(5960), Tw(4410), Tw(1125), Tw(375));
  auto* help = new QPushButton(Text(720), this);
  help->setObjectName("cmdHelp");
  help->setGeometry(Tw(7155), Tw(4410), Tw(1125), Tw(375));

  connect(dest_, &QComboBox::currentIndexChanged, this, [this](int i) { ChooseDestination(i); });
  connect(generate_, &QPushButton::clicked, this, [this] { Generate(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this, [this] {
    if (context_.openHelp) context_.openHelp(kReportsHelpContext);
  });

  // At start: the window, and the first report with its file name.
  dest_->setCurrentIndex(0);
  // Called directly because filling the empty box already made index 0 current, so
  // setCurrentIndex(0) changes nothing and sends no signal.
  ChooseDestination(0);
  options_[0]->setChecked(true);
  ChooseReport(0);
}

// Puts the report's default file name in the field, replacing whatever was typed there: option 3
// gives printFolder + "/Relation.rep".
void ReportsDialog::ChooseReport(int option) {
  chosen_ = option;
  file_->setText(QString::fromStdString(context_.printFolder + "/" +
                                        reports::ReportCatalogue()[static_cast<size_t>(option)].printFile));
}

void ReportsDialog::ChooseDestination(int index) {
  const bool toFile = index == static_cast<int>(Destination::File);
  file_->setEnabled(toFile);
  fileLabel_->setEnabled(toFile);
}

void ReportsDialog::Generate() {
  try {
    BusyPointer busy;
    // The file name is passed whatever the destination, and RunReport uses it for File alone.
    // viewer_ becomes null after printing or writing a file, and keeps its former value when the
    // run throws.
    viewer_ = RunReport(reports::ReportCatalogue()[static_cast<size_t>(chosen_)].kind,
                        static_cast<Destination>(dest_->currentIndex()), file_->text().toStdString(), context_);
  } catch (...) {
    // The pointer is the arrow again before the box shows; the dialog stays.
    ShowInfo(context_, ReportFailureText(std::current_exception()), this);
  }
}

}  // namespace dbshift::wizard

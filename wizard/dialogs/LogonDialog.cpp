/*
 * Asks for the credentials of a database and keeps trying to add it to the session with them.
 * GetUserNameAndPassword loops: it runs a fresh LogonDialog, copies the typed text out, destroys
 * the dialog and then calls the session. The number of the error from a failed call decides
 * whether the loop asks again, shows a message and gives up, or rethrows. LogonDialog itself tests
 * just that the boxes it asks for are not empty; whether the credentials are right is learned from
 * the session's answer.
 */
#include "wizard/dialogs/LogonDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/Session.h"
#include "platform/nls/Nls.h"
#include "wizard/Page.h"
#include "wizard/dialogs/TextGrid.h"

namespace dbshift::wizard {

namespace {

// Rows of the dialog, in twips: the second row is the password's when a
// user name is asked, else the password takes the first.
constexpr int kFirstRow = 600, kSecondRow = 1080, kButtonsBelow = 600;

}  // namespace

LogonDialog::LogonDialog(QWidget* parent, bool askUserName) : QDialog(parent), askUserName_(askUserName) {
  setObjectName("dlgfrmPasswd");
  setWindowTitle(Msg(839));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  SetDialogFont(*this);
  prompt_ = new QLabel(Msg(askUserName ? 842 : 843), this);
  prompt_->setObjectName("lblPrompt");
  prompt_->setGeometry(Tw(360), Tw(120), Tw(3255), Tw(375));
  // The user name widgets are created in both modes and merely hidden when no name is asked, so
  // UserName() is a valid pointer either way.
  auto* userLabel = new QLabel(Msg(840), this);
  userLabel->setObjectName("lblUser");
  user_ = new QLineEdit(" ", this);
  user_->setObjectName("txtUserName");
  userLabel->setBuddy(user_);
  auto* passwordLabel = new QLabel(Msg(841), this);
  passwordLabel->setObjectName("lblPassword");
  password_ = new QLineEdit(this);
  password_->setObjectName("txtPassword");
  password_->setEchoMode(QLineEdit::Password);
  passwordLabel->setBuddy(password_);
  // The rest of the layout hangs on this value. With a user name it is 1080, which puts the
  // buttons at 1680 and makes the dialog 2310 twips high; without one the figures are 600, 1200
  // and 1830.
  const int passwordTop = askUserName ? kSecondRow : kFirstRow;
  userLabel->setGeometry(Tw(120), Tw(kFirstRow + 30), Tw(1050), Tw(300));
  user_->setGeometry(Tw(1200), Tw(kFirstRow), Tw(2325), Tw(345));
  userLabel->setVisible(askUserName);
  user_->setVisible(askUserName);
  passwordLabel->setGeometry(Tw(120), Tw(passwordTop + 30), Tw(1050), Tw(300));
  password_->setGeometry(Tw(1200), Tw(passwordTop), Tw(2325), Tw(345));
  auto* ok = new QPushButton(Msg(838), this);
  ok->setObjectName("cmdOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton(Msg(609), this);
  cancel->setObjectName("cmdCancel");
  const int buttonsTop = passwordTop + kButtonsBelow;
  ok->setGeometry(Tw(240), Tw(buttonsTop), Tw(1140), Tw(390));
  cancel->setGeometry(Tw(2400), Tw(buttonsTop), Tw(1140), Tw(390));
  setFixedSize(Tw(3795), Tw(buttonsTop + 390 + 240));
  connect(ok, &QPushButton::clicked, this, &LogonDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  (askUserName ? user_ : password_)->setFocus();
}

LogonDialog::~LogonDialog() {
  // The typed password does not outlive the dialog in its box.
  password_->clear();
}

// Returning before the base call keeps the dialog open with the typed text in place; the base
// accept is what ends exec() with Accepted.
void LogonDialog::accept() {
  if (askUserName_ && user_->text().isEmpty()) {
    CurrentMessageUi().Show(MessageUi::Icon::Warning, "Invalid : No User Name Specified",
                            "You must specify a User Name");
    user_->setFocus();
    return;
  }
  if (password_->text().isEmpty()) {
    CurrentMessageUi().Show(MessageUi::Icon::Warning, "Invalid : No Password Specified", "You must specify a Password");
    password_->setFocus();
    return;
  }
  QDialog::accept();
}

bool GetUserNameAndPassword(QWidget* parent, Session& session, const std::string& path, bool askUserName) {
  TraceScope trace("UIMain.GetUserNameAndPassword");
  static constexpr int kShown[] = {530, 532, 534, 535, 536, 537, 540, 542, 553, 554, 586, 847};
  for (;;) {
    std::string user, password;
    {
      // This scope ends the dialog, and its password box, before the session is called. The two
      // strings outside it carry the input on and start empty on each pass.
      LogonDialog dialog(parent, askUserName);
      // Any result but Accepted leaves the loop, with the same message that a wrong password
      // shows.
      if (dialog.exec() != QDialog::Accepted) {
        ShowInfoMessage(NlsLoadString(844));
        return false;
      }
      // Only a user name asked for is passed; the hidden box's space is not one.
      if (askUserName) user = dialog.UserName()->text().trimmed().toStdString();
      password = dialog.Password()->text().toStdString();
    }
    try {
      session.AddApplicationDatabase(path, user, password);
      return true;
    } catch (const Error& e) {
      const int message = MessageOf(e.number());
      // A wrong password is said, then asked for again.
      if (message == 844) {
        ShowInfoMessage(NlsLoadString(844));
        continue;
      }
      // Still secure with a password given: no password opens it here.
      if (message == 559) {
        ShowInfoMessage(e.info().Description.empty() ? NlsLoadString(559) : e.info().Description);
        return false;
      }
      // Messages 844 and 559 have been dealt with above, so the list does not hold them.
      for (int known : kShown) {
        if (message == known) {
          ShowInfoMessage(NlsLoadString(message));
          return false;
        }
      }
      // A bare throw passes on the exception being handled, so the caller gets its number and
      // description unchanged.
      throw;
    }
  }
}

}  // namespace dbshift::wizard

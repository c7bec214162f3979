// The logon dialog of a protected Access database and the driver that asks
// for the credentials until the database is added or the person gives up.
// The password lives only in the dialog and the call that adds the
// database; the session keeps it protected (engine).
#pragma once

#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;

namespace dbshift {
class Session;
}

namespace dbshift::wizard {

class LogonDialog : public QDialog {
 public:
  // Asks for a user name as well as the password when `askUserName`.
  LogonDialog(QWidget* parent, bool askUserName);
  ~LogonDialog() override;
  QLineEdit* UserName() const { return user_; }
  QLineEdit* Password() const { return password_; }
  QLabel* Prompt() const { return prompt_; }
  // OK: a missing user name or password is warned about and asked again.
  void accept() override;

 private:
  bool askUserName_;
  QLabel* prompt_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
};

// Asks for the credentials of `path` and adds it to `session` with them.
// A wrong password is said and asked again; Cancel ends with "Error : Wrong
// Password". Errors of the addition with a message of their own are shown;
// others are thrown. True when the database was added.
bool GetUserNameAndPassword(QWidget* parent, Session& session, const std::string& path, bool askUserName);

}  // namespace dbshift::wizard

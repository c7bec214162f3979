// A migration session: the rows of one migration in the repository, keyed
// by idSession. Created by DS::NewSession; the session operations grow here.
#pragma once

#include <memory>

#include "engine/ErrorLog.h"

namespace dbshift {

class DS;

class Session {
 public:
  explicit Session(DS& ds);
  ~Session();

  DS& DataStore() const { return ds_; }
  clsErrorLog& ErrorLog() const { return *log_; }

 private:
  DS& ds_;
  std::unique_ptr<clsErrorLog> log_;
};

}  // namespace dbshift

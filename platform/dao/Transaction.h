// One transaction on a database: begun on construction, rolled back on
// every way out unless committed.
#pragma once

#include "platform/dao/Database.h"

namespace dbshift::dao {

class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.BeginTrans(); }
  ~Transaction() {
    if (!open_) return;
    try {
      db_.Rollback();
    } catch (...) {
      // The failure that led here is the one to report.
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit() {
    db_.CommitTrans();
    open_ = false;
  }

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace dbshift::dao

// The per-session error log in tblErrorLog: problems that do not stop a run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dao/Database.h"

namespace dbshift {

// Entries under this subsystem inform (what was left out by design); they are
// not problems a run completes with.
inline constexpr const char* kNoteSubSystem = "NOTE";

class clsErrorLog {
 public:
  explicit clsErrorLog(dao::Database& db);
  ~clsErrorLog();

  // Binds the log to a session; a failure leaves it unbound, silently.
  void SessionID(int32_t id);
  bool IsBound() const { return bound_; }

  // Appends one row; the ids are Null and the rule " " when not given.
  void Error(const std::string& SubSystem, const std::string& ErrorMessage,
             std::optional<int32_t> DatabaseID = {}, std::optional<int32_t> TableID = {},
             std::optional<int32_t> ColumnID = {}, std::optional<std::string> Rule = {},
             std::optional<int32_t> CommandSequence = {});

  // Deletes every row of the bound session and binds again.
  void ClearErrorLog();

 private:
  dao::Database& db_;
  std::unique_ptr<dao::QueryDef> query_;
  std::unique_ptr<dao::Recordset> rows_;
  int32_t session_ = 0;
  int32_t next_ = 0;
  bool bound_ = false;
};

}  // namespace dbshift

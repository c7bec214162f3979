// Test-only: an in-process server behind the server automation objects, as
// small as the mover's tests need. It keeps accounts, a catalogue per schema
// of the objects the generated statements create and drop, the rows that
// arrive (checked against NOT NULL, text length and number precision), and a
// log of every logon and statement.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mover/ServerObjects.h"

namespace dbshift::testing {

class FakeServer {
 public:
  struct Column {
    std::string name;
    std::string type;   // upper case: NUMBER, VARCHAR2, DATE, LONG, ...
    int length = 0;     // text length, or number precision (0 = none)
    int scale = 0;
    bool notNull = false;
  };
  struct Table {
    std::vector<Column> columns;
    std::vector<std::vector<dao::Value>> rows;
  };
  struct Schema {
    std::map<std::string, Table> tables;
    std::set<std::string> indexes, constraints, sequences, triggers, functions;
  };

  FakeServer();
  ~FakeServer();  // puts back the implementation it replaced

  void AddAccount(const std::string& name, const std::string& password);
  bool HasAccount(const std::string& name) const;
  bool CheckLogon(const std::string& user, const std::string& password) const;

  // Catalogue by schema (account name in upper case).
  std::map<std::string, Schema> schemas;
  std::set<std::string> tablespaces;

  // "LOGON user", "user: statement", "ROWS table n" (a commit), "ROLLBACK".
  std::vector<std::string> log;

  // Hooks: refuse a statement (returns the server's text, or nothing to go
  // on); called before each row is stored; fail every logon (not 1017).
  std::function<std::optional<std::string>(const std::string& sql)> refuse;
  std::function<void(const std::string& table, int64_t row)> beforeRow;
  bool serverDown = false;
  bool createFails = false;  // creation of the session object fails (429)

  // Pieces appended per long column of the last row stored.
  std::map<std::string, int> lastPieces;

  // Statement handling (used by the fake objects).
  std::optional<std::string> Execute(const std::string& user, const std::string& sql);
  std::optional<std::string> Insert(const std::string& user, const std::string& table,
                                    const std::map<std::string, dao::Value>& values,
                                    const std::map<std::string, int>& pieces);
  Table* FindTable(const std::string& user, const std::string& name);
  void Begin();
  void Commit();
  void Rollback();

 private:
  std::map<std::string, std::string> accounts_;  // upper-case name -> password
  xo::ServerObjectFactory previous_;
  bool inTrans_ = false;
  std::vector<std::pair<std::pair<std::string, std::string>, std::vector<dao::Value>>> staged_;
};

}  // namespace dbshift::testing

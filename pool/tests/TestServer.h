// A small stand-in for the server objects, enough for the pool: counted
// logons that can be made to fail, database objects that know which logon
// made them, and a record of statements and of any two borrowers using one
// database at the same moment. Installed under the session identifier for
// the life of a TestServer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mover/ServerObjects.h"
#include "platform/errors/Error.h"

namespace dbshift::testing {

struct ServerState {
  std::mutex mu;
  int logons = 0;
  int fail_at_logon = 0;  // the logon (counted from 1) that is refused; 0 none
  std::string last_name, last_connect;
  int last_options = -1;
  std::vector<std::string> log;  // "logon N", "sql N: ...", "end session", "end database N"
  std::atomic<int> overlaps{0};  // ExecuteSQL calls that found their database busy
  void Log(std::string line) {
    std::lock_guard lock(mu);
    log.push_back(std::move(line));
  }
};

class TestDatabase : public xo::ServerDatabase {
 public:
  TestDatabase(std::shared_ptr<ServerState> s, int logon) : s_(std::move(s)), logon_(logon) {}
  ~TestDatabase() override { s_->Log("end database " + std::to_string(logon_)); }
  int logon() const { return logon_; }
  void ExecuteSQL(const std::string& sql) override {
    if (busy_.exchange(true)) s_->overlaps.fetch_add(1);
    s_->Log("sql " + std::to_string(logon_) + ": " + sql);
    busy_.store(false);
  }
  std::string LastServerErrText() const override { return {}; }
  void LastServerErrReset() override {}
  std::unique_ptr<xo::ServerDynaset> CreateDynaset(const std::string&, int) override { return nullptr; }

 private:
  std::shared_ptr<ServerState> s_;
  int logon_;
  std::atomic<bool> busy_{false};
};

class TestSession : public xo::ServerSession {
 public:
  explicit TestSession(std::shared_ptr<ServerState> s) : s_(std::move(s)) {}
  ~TestSession() override { s_->Log("end session"); }
  std::shared_ptr<xo::ServerDatabase> OpenDatabase(const std::string& n, const std::string& c, int o) override {
    return DbOpenDatabase(n, c, o);
  }
  std::shared_ptr<xo::ServerDatabase> DbOpenDatabase(const std::string& name, const std::string& connect,
                                                     int options) override {
    int n;
    {
      std::lock_guard lock(s_->mu);
      n = ++s_->logons;
      s_->last_name = name;
      s_->last_connect = connect;
      s_->last_options = options;
    }
    if (n == s_->fail_at_logon) throw Error(xo::kServerErrLogonRefused, "TestSession.DbOpenDatabase", "refused");
    s_->Log("logon " + std::to_string(n));
    return std::make_shared<TestDatabase>(s_, n);
  }
  std::string VersionNumber() const override { return "test 1.0"; }
  int32_t LastServerErr() const override { return 0; }
  std::string LastServerErrText() const override { return {}; }
  void LastServerErrReset() override {}
  void BeginTrans() override {}
  void CommitTrans() override {}
  void Rollback() override {}

 private:
  std::shared_ptr<ServerState> s_;
};

// Puts the stand-in in place of whatever is registered, and back after.
class TestServer {
 public:
  TestServer() : state(std::make_shared<ServerState>()) {
    previous_ = xo::RegisterServerObject(xo::kSessionProgId,
                                         [s = state] { return std::make_unique<TestSession>(s); });
  }
  ~TestServer() { xo::RegisterServerObject(xo::kSessionProgId, std::move(previous_)); }
  std::shared_ptr<ServerState> state;

 private:
  xo::ServerObjectFactory previous_;
};

inline int LogonOf(const std::shared_ptr<xo::ServerDatabase>& db) {
  auto* t = dynamic_cast<TestDatabase*>(db.get());
  return t ? t->logon() : 0;
}

}  // namespace dbshift::testing

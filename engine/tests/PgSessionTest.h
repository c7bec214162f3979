// The start of a test that drives sessions onto the throwaway PostgreSQL
// cluster: the cluster found (else the test skips, saying so), a folder of
// its own as the configuration home, the Server started and a repository
// created and open in that folder. The tests of verification, COPY and
// whole migrations share it.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ddlgen/PostgresRenderer.h"
#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/tests/PgCluster.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"

namespace dbshift::testing {

// A real Access file of the fixtures folder.
inline std::string Fixture(const std::string& name) { return std::string(DBSHIFT_FIXTURES_DIR) + "/" + name; }

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Access's reading of a day number as the server prints a timestamp: the
// integer part (toward zero) is the day from 1899-12-30, the fraction's
// absolute value the time of day.
inline std::string Timestamp(double serial) {
  using namespace std::chrono;
  const double whole = std::trunc(serial);
  const sys_seconds t = sys_days{year{1899} / December / 30} + days{static_cast<int64_t>(whole)} +
                        seconds{std::llround(std::fabs(serial - whole) * 86400.0)};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return buf;
}

class PgSessionTest : public ::testing::Test {
 protected:
  // `name` names the test's folder under /tmp; the test skips unless every
  // file of `fixtures` is in the fixtures folder. `callback`, when given, is
  // registered with the Server for the test's length.
  explicit PgSessionTest(std::string name, std::vector<std::string> fixtures = {},
                         StatusCallback* callback = nullptr)
      : name_(std::move(name)), fixtures_(std::move(fixtures)), callback_of_(callback) {}

  // A test that adds its own steps calls this first and returns when
  // IsSkipped().
  void SetUp() override {
    auto c = FindPgCluster();
    if (!c) GTEST_SKIP() << kNoPgCluster;
    for (const auto& f : fixtures_) {
      if (!Exists(Fixture(f))) GTEST_SKIP() << "no Access fixtures at " << DBSHIFT_FIXTURES_DIR;
    }
    pg_ = *c;
    std::string tmpl = "/tmp/" + name_ + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) FAIL() << "cannot make a folder " << tmpl;
    dir_ = tmpl;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    server_.Initialize();
    if (callback_of_) {
      server_.RegisterStatusCallback(callback_of_);
      registered_ = true;
    }
    ds_.CreateDS(dir_ + "/ds.mdb");
    ds_.OpenDS(dir_ + "/ds.mdb");
  }

  // Lets the session and the repository go, drops the schemas and roles of
  // DropOnTearDown and removes the folder. A test with steps of its own runs
  // them first.
  void TearDown() override {
    if (dir_.empty()) return;
    if (registered_) server_.UnregisterStatusCallback(callback_of_);
    registered_ = false;
    // The session's connections end before their schemas go.
    session_.reset();
    ds_.CloseDS();
    for (const auto& role : dropped_) DropRole(role);
    std::filesystem::remove_all(dir_);
  }

  // The schema and role `role` (a server identifier), and the schema that
  // stages its rows, gone from the cluster.
  void DropRole(const std::string& role) {
    pg_.Psql("DROP SCHEMA IF EXISTS " + role + " CASCADE; DROP SCHEMA IF EXISTS " +
             ddlgen::PostgresRenderer::RoleIdentifier(ddlgen::StagingSchemaName(role)) + " CASCADE; DROP ROLE IF EXISTS " +
             role);
  }
  // Dropped now, in case a run before left them, and again at TearDown.
  void DropOnTearDown(const std::string& role) {
    dropped_.push_back(role);
    DropRole(role);
  }

  dao::Database& Repo() { return *ds_.Database(); }
  // The first value of a query on the repository; "" for none or Null.
  std::string One(const std::string& sql) {
    auto rs = Repo().OpenRecordset(sql, dao::RecordsetType::Snapshot);
    return rs->EOF_() || rs->Field(0).IsNull() ? std::string() : rs->Field(0).AsText();
  }
  std::string Id() const { return std::to_string(session_->SessionID()); }

  // Creates, scans, generates and builds one PostgreSQL session for `files`;
  // users_ and databases_ hold each file's role and repository id.
  void Migrate(const std::vector<std::string>& files) {
    session_ = ds_.NewSession();
    session_->CreateSession("pg", ServerTarget::PostgreSQL);
    session_->OpenSession("pg");
    ASSERT_EQ(session_->Target(), ServerTarget::PostgreSQL);
    for (const auto& f : files) session_->AddApplicationDatabase(f);
    session_->Scan();
    for (auto rs = Repo().OpenRecordset("SELECT XandorUser, idDatabase FROM tblDatabase WHERE idSession = " + Id() +
                                            " ORDER BY idDatabase",
                                        dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext()) {
      users_.push_back(ddlgen::PostgresRenderer::RoleIdentifier(rs->Field(0).AsText()));
      databases_.push_back(static_cast<int>(rs->Field(1).AsInt()));
      DropOnTearDown(users_.back());
    }
    session_->GenerateDDLScripts();
    session_->BuildSchemaAndMoveDataToServer(pg_.odbc, pg_.user, pg_.password);
  }

  PgCluster pg_;
  std::string dir_;
  Server server_;
  DS ds_;
  std::unique_ptr<Session> session_;
  std::vector<std::string> users_;
  std::vector<int> databases_;

 private:
  std::string name_;
  std::vector<std::string> fixtures_;
  StatusCallback* callback_of_;
  bool registered_ = false;
  std::vector<std::string> dropped_;
};

}  // namespace dbshift::testing

// The scan of real Access files into a repository, beside mdb-export of all
// their tables: the scan reads every row of the Text, Memo and Long Binary
// columns once, so the export is the yardstick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/ErrorLog.h"
#include "platform/dao/Database.h"
#include "repository/ReferenceData.h"
#include "repository/Schema.h"
#include "scanner/Scan.h"
#include "scanner/XandorNames.h"

namespace {

using namespace dbshift;

const std::string kFixtures = DBSHIFT_FIXTURES_DIR;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A repository with one session holding `file`, its tablespaces made.
class Repository {
 public:
  explicit Repository(const std::string& file) {
    dir_ = std::filesystem::temp_directory_path() / ("dbshift-scan-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = dao::CreateDatabase((dir_ / "ds.mdb").string());
    db_->BeginTrans();
    repository::DSCreateSchema(*db_);
    repository::InsertNewSessionRows(*db_, 1, "bench");
    db_->Execute("INSERT INTO tblDatabase (idSession, idDatabase, DatabaseName, IsApplicationDatabase, "
                 "IsDatabaseAttached, ConvertDatabase, XandorUser) VALUES (1, 1, '" + file +
                     "', TRUE, FALSE, TRUE, '" + scanner::sGetXandorUser(file) + "')",
                 dao::dbFailOnError);
    Run([](scan::ScanContext& c) {
      scan::DoScanForAttachedDatabases(c);
      scan::DoCreateTableSpaces(c);
    });
    db_->CommitTrans();
  }
  ~Repository() {
    db_->Close();
    std::filesystem::remove_all(dir_);
  }

  template <typename F>
  void Run(F&& f) {
    auto session = db_->OpenRecordset("SELECT * FROM tblSession WHERE idSession = 1");
    clsErrorLog log(*db_);
    log.SessionID(1);
    scan::ScanContext ctx{*db_, 1, *session, log, dao::access::FileWorkspace(), next_};
    f(ctx);
  }

  // One scan, rolled back so that the next one starts from the same rows.
  void Scan() {
    db_->BeginTrans();
    Run([](scan::ScanContext& c) { scan::DoScan(c); });
    db_->Rollback();
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<dao::Database> db_;
  int32_t next_ = 1;  // the last database id given out
};

// DBSHIFT_BENCH_ACCESS_FILE names a file to use instead of `name`.
std::string BenchFile(const std::string& name) {
  const char* other = std::getenv("DBSHIFT_BENCH_ACCESS_FILE");
  return other ? std::string(other) : kFixtures + "/" + name;
}

void ScanFile(benchmark::State& state, const std::string& name) {
  const std::string file = BenchFile(name);
  if (!Exists(file)) {
    state.SkipWithError("no Access fixtures");
    return;
  }
  Repository repo(file);
  for (auto _ : state) repo.Scan();
}

// Every table of the file exported by mdb-export, in one shell run.
void ExportFile(benchmark::State& state, const std::string& name) {
  const std::string file = BenchFile(name);
  if (!Exists(file) || std::system("command -v mdb-export >/dev/null 2>&1") != 0) {
    state.SkipWithError("no Access fixtures or no mdb-export");
    return;
  }
  const std::string command = "mdb-tables -1 '" + file + "' | while IFS= read -r t; do mdb-export '" + file +
                              "' \"$t\"; done >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("mdb-export failed");
      return;
    }
  }
}

// The scan of a file when nothing is known of it yet: the trial parse in a
// child process included.
void ScanFileFirstOpen(benchmark::State& state, const std::string& name) {
  const std::string file = BenchFile(name);
  if (!Exists(file)) {
    state.SkipWithError("no Access fixtures");
    return;
  }
  Repository repo(file);
  for (auto _ : state) {
    dao::access::ForgetFileVerdicts();
    repo.Scan();
  }
}

// Northwind is the largest fixture; testV2000.mdb the largest of the others.
BENCHMARK_CAPTURE(ScanFileFirstOpen, northwind, "northwind.mdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanFile, northwind, "northwind.mdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExportFile, northwind, "northwind.mdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanFile, testV2000, "testV2000.mdb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExportFile, testV2000, "testV2000.mdb")->Unit(benchmark::kMillisecond);

}  // namespace

// A folder migrated into the throwaway PostgreSQL cluster, two files at
// once: one schema a file, the damaged file named, the others whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/MigrateTestSupport.h"
#include "diagnostics/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

TEST_F(MigrateTest, MigrateFolderInParallelGivesEachFileItsSchema) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  const std::string url = "postgresql:///postgres?host=" + pg->dir + "&port=5432";
  std::ofstream(dir_ + "/pw") << pg->password << "\n";
  const std::string fixtures = DBSHIFT_FIXTURES_DIR;
  fs::create_directories(dir_ + "/share/sub");
  fs::copy_file(fixtures + "/northwind.mdb", dir_ + "/share/estnw.mdb");
  fs::copy_file(fixtures + "/longtextV2016.accdb", dir_ + "/share/sub/estlong.accdb");
  fs::copy_file(fixtures + "/testV2000.mdb", dir_ + "/share/sub/estcut.mdb");
  fs::resize_file(dir_ + "/share/sub/estcut.mdb", 4096);
  pg->Psql("DROP SCHEMA IF EXISTS estnw CASCADE; DROP ROLE IF EXISTS estnw; DROP SCHEMA IF EXISTS estlong CASCADE; "
           "DROP ROLE IF EXISTS estlong");
  Outcome m = Dbshift("migrate share --recursive --jobs 2 --target postgresql --server '" + url + "' --account " +
                      pg->user + " --password-file pw --force --json");
  EXPECT_EQ(m.status, 3) << m.out << m.err;
  EXPECT_EQ(Jq(m.out, ".files[] | (.path | split(\"/\") | last) + \" \" + .outcome"),
            "estnw.mdb migrated\nestcut.mdb failed\nestlong.accdb migrated\n")
      << m.out << m.err;
  // Each file's session is in a repository of its own, named in the summary.
  EXPECT_EQ(Jq(m.out, "[.files[] | select(.outcome == \"migrated\") | .repository] | unique | length"), "2\n");
  // One schema a file, holding that file's tables and rows (mdb-tables: northwind's 8, longtext's 1).
  EXPECT_EQ(pg->Psql("SELECT string_agg(table_schema || ' ' || n, ',' ORDER BY table_schema) FROM (SELECT "
                     "table_schema, count(*) AS n FROM information_schema.tables WHERE table_type = 'BASE TABLE' AND "
                     "table_schema IN ('estnw', 'estlong') GROUP BY table_schema) AS s"),
            "estlong 1,estnw 8");
  EXPECT_EQ(pg->Psql("SELECT count(*) FROM estnw.orders"), "830");
  pg->Psql("DROP SCHEMA IF EXISTS estnw CASCADE; DROP ROLE IF EXISTS estnw; DROP SCHEMA IF EXISTS estlong CASCADE; "
           "DROP ROLE IF EXISTS estlong");
}

}  // namespace

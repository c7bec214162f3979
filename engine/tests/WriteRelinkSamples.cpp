// Writes relink scripts of fixed plans into the folder given, for the
// script tests that run them under Node with a DAO fake.
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"
#include "platform/settings/PrivateFile.h"
#include "rewriter/QueryMap.h"

namespace {

using dbshift::rewriter::DatabasePlan;
using dbshift::rewriter::TableRewrite;

// Fills one table's entry and derives the two names from it: "Orders" becomes the local "Orders_L"
// and the link "Orders_R". The suffixes are added without regard to length, so a caller with a
// long name sets both names itself afterwards.
TableRewrite Rewrite(const std::string& name, bool attached, const std::string& source,
                     const std::string& sql, std::vector<std::string> warnings = {}) {
  TableRewrite r;
  r.name = name;
  r.attached = attached;
  r.localName = name + "_L";
  r.linkName = name + "_R";
  r.connect = "ODBC;DSN=XANDOR;UID=SALES";
  r.sourceTable = source;
  r.sql = sql;
  r.warnings = std::move(warnings);
  return r;
}

// Renders the plan as a script and stores it in `folder` under the plan's own script name.
// WritePrivateFile gives 0 for success; anything else is reported and returned as false.
bool Write(const std::string& folder, const DatabasePlan& plan) {
  const std::string path = folder + "/" + plan.script;
  if (dbshift::settings::WritePrivateFile(path, dbshift::rewriter::RelinkScript(plan)) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// The relink script of Northwind as a PostgreSQL session plans it, made
// through the engine from a copy of the fixture.
bool WriteNorthwind(const std::string& folder, const std::string& fixtures) {
  namespace fs = std::filesystem;
  const std::string source = fixtures + "/northwind.mdb";
  std::error_code gone;
  // An earlier run's script goes first, so that none is left behind when the fixture is missing or
  // the plan fails.
  fs::remove(folder + "/relink-northwind.js", gone);
  if (!fs::exists(source)) {
    std::printf("no fixtures at %s: the Northwind script is left out\n", fixtures.c_str());
    // Missing fixtures count as success, since the samples made from fixed plans do not need them.
    return true;
  }
  const std::string work = folder + "/northwind-work";
  std::error_code ec;
  // Starts from an empty work folder, because copy_file throws when its target already exists.
  fs::remove_all(work, ec);
  fs::create_directories(work);
  // Set before the Server is initialized, so the configuration home is the work folder and not the
  // user's own.
  setenv("XDG_CONFIG_HOME", work.c_str(), 1);
  fs::copy_file(source, work + "/northwind.mdb");
  try {
    dbshift::Server server;
    server.Initialize();
    dbshift::DS ds;
    ds.CreateDS(work + "/ds.mdb");
    ds.OpenDS(work + "/ds.mdb");
    auto session = ds.NewSession();
    session->SetAccessWorkspace(dbshift::dao::access::FileWorkspace());
    session->CreateSession("nw", dbshift::ServerTarget::PostgreSQL);
    session->OpenSession("nw");
    session->AddApplicationDatabase(work + "/northwind.mdb");
    session->Scan();
    dbshift::rewriter::AppOptions app;
    app.account = "clerk";
    // Comes after Scan, which reads the database the map is made for. The output goes to `folder`
    // itself, not to the work folder.
    session->BuildAccessQueryMap("Driver={PostgreSQL Unicode};Servername=db.example;Port=5432;Database=nw",
                                 folder, app);
    // The session is let go before the repository it works on is closed.
    session.reset();
    ds.CloseDS();
  } catch (const dbshift::Error& e) {
    std::fprintf(stderr, "the Northwind plan failed: %s\n", e.info().Description.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Writes four scripts from plans built in place and, when a second argument is given, the
// Northwind one through the engine. The exit code is 0 when all was written, 1 when something
// failed and 2 for a wrong number of arguments.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER [FIXTURES]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  DatabasePlan basic;
  basic.path = "C:\\data\\sales.mdb";
  basic.script = "relink-basic.js";
  basic.login.account = "SALES";
  basic.login.address = "db.example:5432/sales";
  basic.rewrites = {
      Rewrite("Orders", false, "SALES.ORDERS",
              "SELECT [Orders_R].ORDERID As [OrderID],[Orders_R].SHIP_DATE As [Ship Date] From [Orders_R];"),
      Rewrite("MyItems", true, "STOCK.ITEMS", "SELECT [MyItems_R].K As [K] From [MyItems_R];",
              {"ITEMS has no primary key or unique index: once linked it is read-only in Access."}),
      Rewrite("Order Details", false, "SALES.ORDER_DETAILS",
              "SELECT [Order Details_R].ORDERID As [OrderID] From [Order Details_R];"),
  };

  // Names no Access file would hold, to show that the plan is only data.
  const std::string evil = "Evil\"); WScript.Quit(7); (\"\\*/\n\r\t</script>\xE2\x80\xA8\xF0\x9F\x98\x80'";
  // The path, the table name and the connect string each hold a quote and a Quit call with its own
  // number (9, 7 and 5). A script that took one of them for code would end with that number and so
  // show which text it was.
  DatabasePlan hostile;
  hostile.path = "C:\\x\\\"); WScript.Quit(9); //.mdb";
  hostile.script = "relink-hostile.js";
  TableRewrite r = Rewrite(evil, false, "SALES.EVIL", "SELECT [" + evil + "_R].A As [A] From [" + evil + "_R];");
  r.connect = "ODBC;DSN=\"+WScript.Quit(5)+\"";
  hostile.rewrites = {r};

  // Names at Jet's limits, made by the plan's own rules: a column with '#'
  // and a table name of 64 characters.
  using dbshift::rewriter::FittedBase;
  using dbshift::rewriter::MappingQuerySql;
  DatabasePlan names;
  names.path = "C:\\data\\names.mdb";
  names.script = "relink-names.js";
  names.login.account = "SALES";
  names.login.address = "db.example:5432/sales";
  TableRewrite phones = Rewrite("Phones", false, "SALES.PHONES",
                                MappingQuerySql("Phones_R", {{"ID", "ID"}, {"Phone#", "PHONE#"}}));
  const std::string long64 = "Quarterly revenue by region and product lines for the sales team";  // 64
  TableRewrite longest = Rewrite(long64, false, "SALES.QUARTERLY_REVENUE", "");
  // Rewrite has made names of 66 characters from the 64 and the suffix. Here the base is fitted to
  // each suffix first and the suffix added after.
  longest.localName = FittedBase(long64, "_L") + "_L";
  longest.linkName = FittedBase(long64, "_R") + "_R";
  // Built only now, since the query selects from the link name, which the line above has just
  // changed.
  longest.sql = MappingQuerySql(longest.linkName, {{"Region", "REGION"}});
  names.rewrites = {phones, longest};

  // The same long name as a plan that does not fit it: refused up front.
  DatabasePlan unfit = names;
  unfit.script = "relink-unfit.js";
  // Rewrite's plain suffixes are kept here, so both names stay at 66 characters; the path and the
  // login come from the copied plan.
  unfit.rewrites = {Rewrite(long64, false, "SALES.QUARTERLY_REVENUE",
                            MappingQuerySql(long64 + "_R", {{"Region", "REGION"}}))};

  // Stops at the first script that cannot be written; the later ones are then not tried, and
  // neither is Northwind.
  const bool samples = Write(folder, basic) && Write(folder, hostile) && Write(folder, names) && Write(folder, unfit);
  return samples && (argc < 3 || WriteNorthwind(folder, argv[2])) ? 0 : 1;
}

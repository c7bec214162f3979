// dbshift access show FILE [--password-stdin]: the tables, fields, indexes,
// relations and attachments of an Access database as the engine sees them.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Secrets.h"
#include "engine/Startup.h"
#include "platform/dao/JetErrors.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"

namespace dbshift::cli {

namespace {

namespace ax = dbshift::dao::access;

// The kind the scanner gives a table, tested in the scanner's order.
const char* Kind(int32_t a) {
  // The first bit that matches decides: a table marked both system and attached is a SYSTEM TABLE.
  if (a & ax::dbSystemObject) return "SYSTEM TABLE";
  if (a & ax::dbHiddenObject) return "HIDDEN TABLE";
  if (a & ax::dbAttachedTable) return "ATTACHED";
  if (a & ax::dbAttachedODBC) return "ODBC";
  return "LOCAL";
}

// The numbers are DAO's field types. One not listed gives "<Unknown>", and Show prints the number
// beside the name, so the type can still be told.
const char* TypeText(int32_t t) {
  switch (t) {
    case 1: return "Boolean";
    case 2: return "Byte";
    case 3: return "Integer";
    case 4: return "Long";
    case 5: return "Currency";
    case 6: return "Single";
    case 7: return "Double";
    case 8: return "Date";
    case 9: return "Binary";
    case 10: return "Text";
    case 11: return "LongBinary";
    case 12: return "Memo";
    case 15: return "GUID";
    case 16: return "BigInt";
    case 20: return "Decimal";
    case 26: return "DateTimeExtended";
    case 101: return "Complex";
    default: return "<Unknown>";
  }
}

// Keeps an empty value visible, as a bare pair of quotes.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Reads every row of `table`, as the scan does; damage that only the rows
// show is the file's damage here too. Empty when they read.
std::string UnreadableRows(ax::AccessDatabase& db, const ax::TableDef& t) {
  // Only local user tables are read. Either a connect string or an attached bit is enough to count
  // as linked, and a table already marked unreadable is not tried again.
  if (!ax::IsUserTable(t) || !t.Connect.empty() || (t.Attributes & (ax::dbAttachedTable | ax::dbAttachedODBC)) ||
      !t.Unreadable.empty())
    return {};
  // The rows themselves are thrown away; stepping to the end is what brings out the damage, as an
  // Error.
  try {
    auto rows = db.OpenRows(t.Name);
    while (rows->Next()) {
    }
  } catch (const Error& e) {
    // Only the unrecognized-format error becomes text. Any other goes up through Show and ends the
    // listing at this table.
    if (e.number() != dao::kJetUnrecognizedFormat) throw;
    return e.info().Description;
  }
  return {};
}

// Shows the file; a table whose rows cannot be read is shown and then
// fails the command, as it fails a scan.
void Show(ax::AccessDatabase& db) {
  std::cout << "Database " << Quoted(db.Name()) << "\n";
  // Holds the first row damage until the whole file has been shown.
  std::exception_ptr damage;
  for (const auto& t : db.TableDefs()) {
    char attrs[16];
    // The cast lets the sign bit print as a plain hex digit: -2147483646 gives 0x80000002. Those
    // ten characters and the terminator fit in attrs.
    std::snprintf(attrs, sizeof attrs, "0x%08X", static_cast<unsigned>(t.Attributes));
    std::cout << "Table " << Quoted(t.Name) << " " << Kind(t.Attributes) << " attributes=" << attrs;
    // A negative count leaves rows= out, while an empty table still prints rows=0.
    if (t.RecordCount >= 0) std::cout << " rows=" << t.RecordCount;
    std::cout << "\n";
    // The scan passes over system tables and Access's own hidden ones: their design is not shown.
    if (!ax::IsUserTable(t) && t.Connect.empty()) continue;
    // Linked tables get this far even when they are not user tables, since the check above passes
    // over only those without a connect string.
    if (t.Complex != ax::ComplexKind::None) {
      std::cout << "  values of the complex column " << Quoted(t.ComplexColumnName) << " of " << Quoted(t.ComplexOf)
                << "\n";
    }
    for (const auto& c : t.ComplexColumns) {
      std::cout << "  complex column " << Quoted(c.Column);
      if (c.Problem.empty()) std::cout << " -> table " << Quoted(c.Table) << "\n";
      else std::cout << " left out: " << c.Problem << "\n";
    }
    if (!t.Connect.empty()) {
      // A connect string can carry a password, so it is masked before it is printed.
      std::cout << "  connect " << Quoted(ax::MaskConnectSecrets(t.Connect)) << " source "
                << Quoted(t.SourceTableName) << "\n";
    }
    if (!t.ValidationRule.empty() || !t.ValidationText.empty()) {
      std::cout << "  validation " << Quoted(t.ValidationRule) << " text " << Quoted(t.ValidationText)
                << "\n";
    }
    for (const auto& f : t.Fields) {
      std::cout << "  field " << f.OrdinalPosition << " " << Quoted(f.Name) << " " << TypeText(f.Type)
                << "(" << f.Type << ") size=" << f.Size << " attributes=" << f.Attributes
                << " required=" << (f.Required ? "yes" : "no")
                << " allowzerolength=" << (f.AllowZeroLength ? "yes" : "no")
                << " collating=" << f.CollatingOrder;
      if (!f.DefaultValue.empty()) std::cout << " default=" << Quoted(f.DefaultValue);
      if (!f.ValidationRule.empty()) std::cout << " rule=" << Quoted(f.ValidationRule);
      if (!f.ValidationText.empty()) std::cout << " ruletext=" << Quoted(f.ValidationText);
      std::cout << "\n";
    }
    for (const auto& ix : t.Indexes) {
      std::cout << "  index " << Quoted(ix.Name) << (ix.Primary ? " primary" : "")
                << (ix.Foreign ? " foreign" : "") << (ix.Unique ? " unique" : "")
                << (ix.IgnoreNulls ? " ignorenulls" : "") << (ix.Required ? " required" : "") << " (";
      // Fields keep their order in the index, each with its own direction, as in ("Country",
      // "City" desc).
      for (size_t k = 0; k < ix.Fields.size(); ++k) {
        std::cout << (k ? ", " : "") << Quoted(ix.Fields[k].Name) << (ix.Fields[k].Descending ? " desc" : "");
      }
      std::cout << ")\n";
    }
    // Reads the rows last, so a damaged table has its design printed before the reason its rows
    // fail.
    if (std::string why = UnreadableRows(db, t); !why.empty()) {
      std::cout << "  rows unreadable: " << why << "\n";
      // Each damaged table gets its own line above, but only the first becomes the command's
      // failure. UnreadableRows hands back just the text, so the error is built anew with the same
      // number.
      if (!damage) damage = std::make_exception_ptr(Error(dao::kJetUnrecognizedFormat, ax::kAccessErrorSource, why));
    }
  }
  for (const auto& r : db.Relations()) {
    std::cout << "Relation " << Quoted(r.Name) << " " << Quoted(r.Table) << " -> " << Quoted(r.ForeignTable)
              << " attributes=" << r.Attributes << " (";
    // Each pair is a field of Table and its partner in ForeignTable, so "ID"="OrderID" joins ID in
    // the first to OrderID in the second.
    for (size_t k = 0; k < r.Fields.size(); ++k) {
      std::cout << (k ? ", " : "") << Quoted(r.Fields[k].Name) << "=" << Quoted(r.Fields[k].ForeignName);
    }
    std::cout << ")\n";
  }
  // A second pass puts the attachments after the relations. It tests only the attached bit, so it
  // also lists tables whose design was passed over above, and leaves out those with just the ODBC
  // bit.
  for (const auto& t : db.TableDefs()) {
    if (!(t.Attributes & ax::dbAttachedTable)) continue;
    const std::string path = ax::ConnectDatabase(t.Connect);
    std::cout << "Attachment " << Quoted(t.Name) << " -> " << Quoted(path) << " table "
              << Quoted(t.SourceTableName);
    // The path taken from the connect string can differ from the one stored in the file; the
    // stored one is added only then.
    if (path != t.StoredDatabase) std::cout << " (stored as " << Quoted(t.StoredDatabase) << ")";
    std::cout << "\n";
  }
  // Sends the full listing out before the failure is thrown to the caller.
  std::cout.flush();
  if (damage) std::rethrow_exception(damage);
}

}  // namespace

// Gets the password first, then opens the file and shows it. Each step reports its failure under
// the file it concerns, and that report's result is the exit status. The caller must have made
// sure that there is a first argument.
int RunAccessShow(const Invocation& in) {
  const std::string path = AbsolutePath(in.args[0]);
  std::string password;
  // The password comes on standard input, never on the command line where
  // every user of the machine could read it.
  const std::string passwordFile = in.Value("--access-password-file");
  if (passwordFile == "-") {
    // Takes one line without its newline; with nothing on standard input the password stays empty.
    std::getline(std::cin, password);
  } else if (!passwordFile.empty()) {
    const std::string file = AbsolutePath(passwordFile);
    try {
      password = Within(file, [&] { return ReadPasswordFile(file, "access show"); });
    } catch (...) {
      // Names the password file, not the database, which has not been opened yet.
      return ReportCurrentFailure(file);
    }
  }
  try {
    auto db = Within(path, [&] { return ax::OpenAccessDatabase(path, false, true, {}, password); });
    Show(*db);
    // Reached only when Show returns normally; row damage it rethrows at its end goes to the
    // handler below, after the listing is out.
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure(path);
  }
}

}  // namespace dbshift::cli

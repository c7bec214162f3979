// Re-points one Access database at the server tables, as dbshift planned:
// for each table the Access table is kept under a new name, the server
// table is linked in through ODBC under a second name, and a query under
// the table's old name shows the server columns under the Access names.
//
// Run where Access runs, on a copy or after a backup:
//   cscript //nologo SCRIPT [path of the Access database]
// Without a path the database named in the plan below is used.
//
// Every condition is checked before anything changes; the first change
// that fails stops the script, which then says what it had done.
// JScript (ECMAScript 3): no let, const, arrow functions or trailing commas.

var PLAN = __RELINK_PLAN__;

var EXIT_REFUSED = 2;
var EXIT_FAILED = 1;

function say(text) {
  WScript.Echo(text);
}

function lower(name) {
  return String(name).toLowerCase();
}

function trim(text) {
  return String(text).replace(/^ +| +$/g, "");
}

// The Jet number of a DAO failure (its automation number keeps it in the
// low word), and its text.
function jetError(e) {
  var number = typeof e.number === "number" ? (e.number & 0xFFFF) : 0;
  var text = e.description || e.message || String(e);
  return (number ? "Jet error " + number + ": " : "") + text;
}

function openEngine() {
  var names = ["DAO.DBEngine.120", "DAO.DBEngine.36"];
  for (var i = 0; i < names.length; i++) {
    try {
      return new ActiveXObject(names[i]);
    } catch (e) {
    }
  }
  return null;
}

// Table and query names of the database, letter case ignored as Jet does.
function namesOf(db) {
  var names = {};
  var i;
  for (i = 0; i < db.TableDefs.Count; i++) names["=" + lower(db.TableDefs.Item(i).Name)] = true;
  for (i = 0; i < db.QueryDefs.Count; i++) names["=" + lower(db.QueryDefs.Item(i).Name)] = true;
  return names;
}

function taken(names, name) {
  return names["=" + lower(name)] === true;
}

function tableDef(db, name) {
  for (var i = 0; i < db.TableDefs.Count; i++) {
    var td = db.TableDefs.Item(i);
    if (lower(td.Name) === lower(name)) return td;
  }
  return null;
}

// The planned name while it is free, else base, cut to 60 characters and
// trimmed, with a number from 1 to 99 before the suffix.
function freeName(names, planned, base, suffix) {
  var candidate = planned;
  var tries = 0;
  while (taken(names, candidate)) {
    if (++tries > 1000) return null;
    var k = Math.floor(99 * Math.random() + 1);
    candidate = trim(base.substr(0, 60)) + k + suffix;
  }
  return candidate;
}

// What must hold before the first change: each table is there and is what
// the plan says; each new name is free (or a free variant is drawn).
function check(db, steps) {
  var names = namesOf(db);
  var problems = [];
  for (var i = 0; i < steps.length; i++) {
    var s = steps[i];
    var td = tableDef(db, s.name);
    if (td === null) {
      problems.push("The table " + s.name + " is not in the database (was it relinked already?)");
      break;
    }
    var connect = String(td.Connect || "");
    if (s.attached && (connect === "" || lower(connect).indexOf("odbc;") === 0)) {
      problems.push("The table " + s.name + " is not an attached Access table, as the plan expects");
      break;
    }
    if (!s.attached && connect !== "") {
      problems.push("The table " + s.name + " is a linked table, not the Access table the plan expects");
      break;
    }
    s.localName = freeName(names, s.localName, s.name, "_L");
    s.linkName = s.localName === null ? null : freeName(names, s.linkName, s.name, "_R");
    if (s.localName === null || s.linkName === null) {
      problems.push("No free name is left for " + s.name);
      break;
    }
    names["=" + lower(s.localName)] = true;
    names["=" + lower(s.linkName)] = true;
    if (s.linkName !== s.plannedLink) {
      s.sql = s.sql.split("[" + s.plannedLink + "].").join("[" + s.linkName + "].");
      s.sql = s.sql.split(" From [" + s.plannedLink + "];").join(" From [" + s.linkName + "];");
    }
  }
  return problems;
}

function main() {
  var steps = [];
  var i;
  for (i = 0; i < PLAN.tables.length; i++) {
    var t = PLAN.tables[i];
    steps.push({name: t.name, attached: t.attached, localName: t.localName, linkName: t.linkName,
                plannedLink: t.linkName, connect: t.connect, sourceTable: t.sourceTable, sql: t.sql});
  }
  var path = WScript.Arguments.length > 0 ? WScript.Arguments.Item(0) : PLAN.database;

  var engine = openEngine();
  if (engine === null) {
    say("Refused: neither DAO.DBEngine.120 nor DAO.DBEngine.36 can be created; install the Access database engine.");
    return EXIT_REFUSED;
  }
  var db;
  try {
    db = engine.OpenDatabase(path);
  } catch (e) {
    say("Refused: the database " + path + " does not open: " + jetError(e));
    return EXIT_REFUSED;
  }
  try {
    var problems = check(db, steps);
    if (problems.length > 0) {
      for (i = 0; i < problems.length; i++) say("Refused: " + problems[i] + ".");
      say("Nothing was changed in " + path + ".");
      return EXIT_REFUSED;
    }
    var done = [];
    var doing = "";
    try {
      for (i = 0; i < steps.length; i++) {
        var s = steps[i];
        doing = "renaming the table " + s.name + " to " + s.localName;
        tableDef(db, s.name).Name = s.localName;
        done.push("renamed the table " + s.name + " to " + s.localName);

        doing = "linking " + s.linkName + " to the server table " + s.sourceTable;
        var link = db.CreateTableDef(s.linkName);
        link.Connect = s.connect;
        link.SourceTableName = s.sourceTable;
        db.TableDefs.Append(link);
        done.push("linked " + s.linkName + " to the server table " + s.sourceTable);

        doing = "creating the query " + s.name;
        db.CreateQueryDef(s.name, s.sql);
        done.push("created the query " + s.name);
      }
    } catch (e) {
      say("Failed while " + doing + ": " + jetError(e));
      if (done.length === 0) {
        say("Nothing had been changed in " + path + ".");
      } else {
        say("Done in " + path + " before the failure:");
        for (i = 0; i < done.length; i++) say("  " + done[i]);
      }
      return EXIT_FAILED;
    }
    say("Relinked " + path + ":");
    for (i = 0; i < done.length; i++) say("  " + done[i]);
    for (i = 0; i < PLAN.warnings.length; i++) say("Warning: " + PLAN.warnings[i]);
    return 0;
  } finally {
    try {
      db.Close();
    } catch (e) {
    }
  }
}

WScript.Quit(main());

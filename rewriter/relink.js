// Re-points one Access database at the server tables, as dbshift planned:
// for each table the Access table is kept under a new name, the server
// table is linked in through ODBC under a second name, and a query under
// the table's old name shows the server columns under the Access names.
//
// Run where Access runs, on a copy or after a backup, with Access closed:
//   cscript //nologo SCRIPT [path of the Access database]
// Without a path the database named in the plan below is used.
//
// Nothing changes until the database is open exclusively, every condition
// holds and one test link has reached the server. A failure after that
// undoes the steps already done, in reverse order. Passwords are asked for
// when it runs and never written here.
// JScript (ECMAScript 3): no let, const, arrow functions or trailing commas.

var PLAN = __RELINK_PLAN__;

var EXIT_REFUSED = 2;
var EXIT_FAILED = 1;
var EXIT_NOT_UNDONE = 3;

var JET_NAME_LIMIT = 64;
var DB_ATTACH_SAVE_PWD = 131072;
var DB_LONG = 4;
var AUTOCORRECT = "Perform Name AutoCorrect";
// Jet's numbers for a database another process holds.
var IN_USE = [3006, 3008, 3009, 3045, 3051, 3196, 3211, 3260, 3262, 3356, 3704, 3734];
var BAD_PASSWORD = 3031;
var NO_PROPERTY = 3270;

function say(text) {
  WScript.Echo(text);
}

function lower(name) {
  return String(name).toLowerCase();
}

function trim(text) {
  return String(text).replace(/^ +| +$/g, "");
}

function jetNumber(e) {
  return typeof e.number === "number" ? (e.number & 0xFFFF) : 0;
}

// The Jet number of a DAO failure (its automation number keeps it in the
// low word), and its text.
function jetError(e) {
  var number = jetNumber(e);
  var text = e.description || e.message || String(e);
  return (number ? "Jet error " + number + ": " : "") + text;
}

function member(list, value) {
  for (var i = 0; i < list.length; i++) if (list[i] === value) return true;
  return false;
}

// What Jet refuses in an object name, or null.
function badName(name) {
  var text = String(name);
  if (text.length === 0) return "is empty";
  if (text.length > JET_NAME_LIMIT) return "is " + text.length + " characters long; Jet takes at most " + JET_NAME_LIMIT;
  if (text.charAt(0) === " ") return "begins with a blank";
  if (/[.!`\[\]]/.test(text)) return "holds . ! ` [ or ], which Jet does not take in a name";
  if (/[\u0000-\u001F]/.test(text)) return "holds a control character";
  return null;
}

// A value of an ODBC connection string: in braces where it needs them.
function odbcValue(text) {
  var s = String(text);
  if (!/[;{}=]/.test(s) && s.charAt(0) !== " " && s.charAt(s.length - 1) !== " ") return s;
  return "{" + s.split("}").join("}}") + "}";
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

// One line typed by the user: an input box where the host has VBScript's
// (32-bit), else the console. Null when nothing can be asked.
function ask(prompt, title) {
  var answer = null;
  try {
    var vb = new ActiveXObject("ScriptControl");
    vb.Language = "VBScript";
    vb.AddCode("Function Ask(p, t)\r\n  Ask = InputBox(p, t)\r\nEnd Function");
    answer = vb.Run("Ask", prompt, title);
  } catch (e) {
    answer = null;
  }
  if (answer === null || typeof answer === "undefined") {
    try {
      WScript.StdOut.Write(prompt + " ");
      answer = WScript.StdIn.ReadLine();
    } catch (e2) {
      return null;
    }
  }
  return String(answer);
}

// Yes or no, No unless the user says Yes.
function askYes(question, title) {
  try {
    var shell = new ActiveXObject("WScript.Shell");
    return shell.Popup(question, 0, title, 4 + 32 + 256) === 6;
  } catch (e) {
    var answer = ask(question + " [y/N]", title);
    return answer !== null && /^ *y/i.test(answer);
  }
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

// The ODBC link of the database to `source`, or null.
function linkTo(db, source) {
  for (var i = 0; i < db.TableDefs.Count; i++) {
    var td = db.TableDefs.Item(i);
    if (lower(String(td.Connect || "")).indexOf("odbc;") === 0 && lower(td.SourceTableName) === lower(source))
      return td;
  }
  return null;
}

// What must hold before the first change: each table is there and is what
// the plan says, none is linked to the server yet, and each new name is
// free (or a free variant is drawn) and one Jet takes.
function check(db, steps) {
  var names = namesOf(db);
  var problems = [];
  for (var i = 0; i < steps.length; i++) {
    var s = steps[i];
    var linked = linkTo(db, s.sourceTable);
    if (linked !== null) {
      problems.push("The table " + linked.Name + " links the server table " + s.sourceTable +
                    " already (was the database relinked already?)");
      break;
    }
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
    var named = [s.name, s.localName, s.linkName];
    for (var n = 0; n < named.length; n++) {
      var why = badName(named[n]);
      if (why !== null) problems.push("The name " + named[n] + " " + why);
    }
    names["=" + lower(s.localName)] = true;
    names["=" + lower(s.linkName)] = true;
    if (s.linkName !== s.plannedLink) {
      s.sql = s.sql.split("[" + s.plannedLink + "].").join("[" + s.linkName + "].");
      s.sql = s.sql.split(" From [" + s.plannedLink + "];").join(" From [" + s.linkName + "];");
    }
  }
  return {problems: problems, names: names};
}

// Opens the database for this script alone, asking for its password when
// it has one. Returns {db} or {refusal}.
function openExclusive(engine, path) {
  try {
    return {db: engine.OpenDatabase(path, true, false, "")};
  } catch (e) {
    if (member(IN_USE, jetNumber(e)))
      return {refusal: "the database " + path + " is open in Access or another program (" + jetError(e) +
                       "); close it everywhere and run the script again"};
    if (jetNumber(e) !== BAD_PASSWORD) return {refusal: "the database " + path + " does not open: " + jetError(e)};
  }
  var password = ask("The database " + path + " has a password. Its password:", "Relink " + path);
  if (password === null || password === "")
    return {refusal: "the database " + path + " has a password and none was given"};
  try {
    return {db: engine.OpenDatabase(path, true, false, ";PWD=" + password)};
  } catch (e3) {
    if (jetNumber(e3) === BAD_PASSWORD) return {refusal: "the password of the database " + path + " is not right"};
    return {refusal: "the database " + path + " does not open: " + jetError(e3)};
  }
}

// Name AutoCorrect off while tables are renamed (it would re-point forms
// and queries at the renamed Access tables); `restore` puts it back.
function autoCorrectOff(db) {
  var state = {had: false, value: 0, changed: false};
  try {
    var p = db.Properties.Item(AUTOCORRECT);
    state.had = true;
    state.value = p.Value;
  } catch (e) {
    if (jetNumber(e) !== NO_PROPERTY) throw e;
  }
  if (state.had && !state.value) return state;
  if (state.had) {
    db.Properties.Item(AUTOCORRECT).Value = 0;
  } else {
    db.Properties.Append(db.CreateProperty(AUTOCORRECT, DB_LONG, 0));
  }
  state.changed = true;
  return state;
}

function autoCorrectBack(db, state) {
  if (!state.changed) return;
  if (state.had) db.Properties.Item(AUTOCORRECT).Value = state.value;
  else db.Properties.Delete(AUTOCORRECT);
}

// The undo of each step, made in a function of its own so each keeps its names.
function undoRename(db, now, before) {
  return {text: "renamed " + now + " back to " + before, run: function () { tableDef(db, now).Name = before; }};
}

function undoLink(db, name) {
  return {text: "deleted the link " + name, run: function () { db.TableDefs.Delete(name); }};
}

function undoQuery(db, name) {
  return {text: "deleted the query " + name, run: function () { db.QueryDefs.Delete(name); }};
}

// A link to `source` through `connect` with the password, saved in it only
// when asked.
function newLink(db, name, connect, source, password, save) {
  var link = db.CreateTableDef(name);
  link.Connect = connect + ";PWD=" + odbcValue(password);
  link.SourceTableName = source;
  if (save) link.Attributes = DB_ATTACH_SAVE_PWD;
  return link;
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
    say("Refused: neither DAO.DBEngine.120 nor DAO.DBEngine.36 can be created; install the Access database engine. Nothing was changed.");
    return EXIT_REFUSED;
  }
  var opened = openExclusive(engine, path);
  if (!opened.db) {
    say("Refused: " + opened.refusal + ". Nothing was changed.");
    return EXIT_REFUSED;
  }
  var db = opened.db;
  try {
    var checked = check(db, steps);
    var problems = checked.problems;
    var probeName = freeName(checked.names, "dbshift_relink_test", "dbshift_relink_test", "");
    if (steps.length === 0) problems.push("The plan has no table to relink");
    if (problems.length > 0) {
      for (i = 0; i < problems.length; i++) say("Refused: " + problems[i] + ".");
      say("Nothing was changed in " + path + ".");
      return EXIT_REFUSED;
    }

    var who = PLAN.account ? PLAN.account + " on " + PLAN.address : "the server";
    var password = ask("Password of " + who + " (for the links to the server):", "Relink " + path);
    if (password === null || password === "") {
      say("Refused: no password was given for " + who + ". Nothing was changed in " + path + ".");
      return EXIT_REFUSED;
    }
    var save = askYes("Save the password in the links? Anyone who can open " + path + " can then read it. " +
                      "Without it Access asks for it once each time the database is opened.", "Relink " + path);

    // One link to the server, and gone again, before any change.
    var probed = false;
    try {
      db.TableDefs.Append(newLink(db, probeName, steps[0].connect, steps[0].sourceTable, password, false));
      probed = true;
      db.TableDefs.Delete(probeName);
    } catch (e) {
      if (!probed) {
        say("Refused: the test link to the server table " + steps[0].sourceTable + " as " + who + " failed: " +
            jetError(e) + ".");
        say("Check the password, that the server takes connections from this machine, and that the ODBC driver " +
            "the links name is installed here. Nothing was changed in " + path + ".");
        return EXIT_REFUSED;
      }
      say("Failed: the test link " + probeName + " reached the server but cannot be deleted: " + jetError(e) +
          ". Delete it by hand; nothing else was changed in " + path + ".");
      return EXIT_NOT_UNDONE;
    }

    var undo = [];
    var done = [];
    var doing = "turning Name AutoCorrect off";
    var autoCorrect = {changed: false};
    try {
      autoCorrect = autoCorrectOff(db);
      for (i = 0; i < steps.length; i++) {
        var s = steps[i];
        doing = "renaming the table " + s.name + " to " + s.localName;
        tableDef(db, s.name).Name = s.localName;
        undo.push(undoRename(db, s.localName, s.name));
        done.push("renamed the table " + s.name + " to " + s.localName);

        doing = "linking " + s.linkName + " to the server table " + s.sourceTable;
        db.TableDefs.Append(newLink(db, s.linkName, s.connect, s.sourceTable, password, save));
        undo.push(undoLink(db, s.linkName));
        done.push("linked " + s.linkName + " to the server table " + s.sourceTable);

        doing = "creating the query " + s.name;
        db.CreateQueryDef(s.name, s.sql);
        undo.push(undoQuery(db, s.name));
        done.push("created the query " + s.name);
      }
    } catch (e4) {
      say("Failed while " + doing + ": " + jetError(e4));
      var left = [];
      if (undo.length === 0) {
        say("Nothing had been changed in " + path + ".");
      } else {
        say("Undone in " + path + ", last step first:");
        for (i = undo.length - 1; i >= 0; i--) {
          try {
            undo[i].run();
            say("  " + undo[i].text);
          } catch (e5) {
            left.push(undo[i].text + " could not be done: " + jetError(e5));
          }
        }
      }
      try {
        autoCorrectBack(db, autoCorrect);
      } catch (e6) {
        left.push("Name AutoCorrect could not be put back: " + jetError(e6));
      }
      if (left.length > 0) {
        say("Not undone; do it by hand:");
        for (i = 0; i < left.length; i++) say("  " + left[i]);
        return EXIT_NOT_UNDONE;
      }
      return EXIT_FAILED;
    }
    try {
      autoCorrectBack(db, autoCorrect);
    } catch (e7) {
      say("Warning: Name AutoCorrect could not be put back: " + jetError(e7));
    }
    say("Relinked " + path + ":");
    for (i = 0; i < done.length; i++) say("  " + done[i]);
    say(save ? "The password is saved in the links." :
        "The password is not saved: Access asks for it the first time a link is opened.");
    if (autoCorrect.changed && autoCorrect.value)
      say("Warning: Name AutoCorrect is on again, as it was; it may re-point forms at the renamed _L tables " +
          "when Access opens them. Turn it off in the database's options unless you need it.");
    for (i = 0; i < PLAN.warnings.length; i++) say("Warning: " + PLAN.warnings[i]);
    return 0;
  } finally {
    try {
      db.Close();
    } catch (e8) {
    }
  }
}

WScript.Quit(main());

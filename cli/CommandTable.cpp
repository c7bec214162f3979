// Every command of the program, its help and its examples. Adding a command
// is adding one entry here (and its function in a cmd_*.cpp file).
#include "cli/Commands.h"
#include "cli/Usage.h"

namespace dbshift::cli {

namespace {

// Shared by session list, session show, session types, session options and session commands, so
// these five spell the option and its forms alike. The second field is the placeholder the help
// shows for the value, and the third is the help text; the two trailing flags, repeatable and
// required, are left out here and so keep their defaults. The report command has its own --format
// entry, because its forms are pdf, html and text. Scripts read the json keys and the tsv field
// order (an example of session show picks columns by $1 == "column"), so changing either form
// breaks its users.
const OptionSpec kFormat{"--format", "text|json|tsv",
                         "Output form: text for people (the default), json (one document, stable keys) or tsv "
                         "(one record per line, the record's kind first)"};

// What build and migrate both take: the server, its account and password,
// and the wizard's run options.
const OptionSpec kServer{"--server", "CONNECT",
                         "The server to build on and move the data to: an ODBC data source name, an ODBC connection string, or a "
                         "postgresql://[user@]host[:port]/database URL; a socket folder as "
                         "postgresql:///database?host=/run/postgresql"};
// Same option as kServer, but required: the fourth field (false) says it is not repeatable and the
// fifth (true) says it must be given. Build takes this one, since it has nothing to do without a
// server, while migrate takes plain kServer, because without a server it still scans, generates
// and writes the script files. Name, placeholder and help are taken from kServer so that the two
// texts cannot drift apart. kServer must stay defined above this line: constants of one source
// file are initialized from top to bottom, and this one reads the other's fields.
const OptionSpec kServerRequired{kServer.name, kServer.value, kServer.help, false, true};
const OptionSpec kAccount{"--account", "NAME", "The privileged server account (a URL's user when not given)"};
// One of the two ways to hand over the account's password; kPasswordEnv is the other, and a build
// wants one of them. No option in the table takes the password itself as its value, because the
// process list would show it; keep to that when adding a command that needs one. Session password
// uses the same option name for something else, the new password of the schema users, and
// therefore has its own entry instead of this constant.
const OptionSpec kPasswordFile{"--password-file", "FILE", "Read the account's password from the first line of FILE"};
// The value is the name of the variable, not the password. In the build example, XPW=... is set in
// front of the command and --password-env XPW follows, so the process list shows only the three
// letters XPW. Neither this entry nor kPasswordFile is marked required, since either one will do
// and the required flag can speak only for a single option; the rule that one of them is needed is
// told in the long help of build and migrate.
const OptionSpec kPasswordEnv{"--password-env", "VAR",
                              "Take the account's password from the environment variable VAR"};
// nullptr in the placeholder field marks an option that takes no value, so the word after it on
// the command line is not its argument. This entry and the four --no- entries below it are listed
// by both build and migrate; a change to one of these constants therefore shows in both commands.
// In migrate, the data can be moved only when a server is given, so the option matters only
// together with --server.
const OptionSpec kStructureOnly{"--structure-only", nullptr, "Build the schema without moving the data"};
// Leaves the indexes out of one run. The session option named indexes covers the same subject but
// is kept with the session and, by its help, takes effect at the next scan; this switch is given
// with the run itself. The help says "send" because the statements come from the session's queue,
// which generate has filled before a build starts.
const OptionSpec kNoIndexes{"--no-indexes", nullptr, "Send no indexes"};
// The run's counterpart of the session option relationships. Foreign keys have a switch apart from
// kNoIndexes because the two are separate groups in the statement queue (Relation and Index in
// session commands), so one can be left out while the other is sent. The word in parentheses links
// the Access term, used in the option's name, with the server's term, used in much of the other
// help.
const OptionSpec kNoRelationships{"--no-relationships", nullptr, "Send no relationships (foreign keys)"};
// The run's counterpart of the session option defaults. How a single Access default value turns
// out in server SQL can be tried without a session or a server, using convert with --default, for
// example 'Now()' with type code 8 as in that command's examples.
const OptionSpec kNoDefaults{"--no-defaults", nullptr, "Send no default values"};
// The run's counterpart of the session option validation. Rules concern the data as well as the
// schema: assess reports rows that break a validation rule as findings, so its output helps to
// decide whether this switch is wanted. A single rule can be tried with convert, where --rule is
// the default reading of EXPR.
const OptionSpec kNoValidation{"--no-validation", nullptr, "Send no validation rules"};
// Goes further than kReplaceCopy: this one is for a schema that came from another Access file,
// another repository or another machine, while --replace covers a schema built from the same file
// by another session of this repository. Build lists both, so a user has to name the case that
// applies, and each refusal tells what is in the way. The --force of repository delete and of
// report mean other things (delete without asking, replace an existing output file), so those
// commands have entries of their own. Do not use this constant there.
const OptionSpec kForce{"--force", nullptr,
                        "PostgreSQL: replace a schema that another Access file, repository or machine built "
                        "(otherwise the build is refused, naming the file that built it and when)"};
// One name per meaning, in every command that takes it.
const OptionSpec kAccessUser{"--access-user", "USER",
                             "The workgroup user of a secured Access database (--user is the old name)"};
// Which password the file holds depends on another option: without --access-user it is the
// database password, with it the password of that workgroup user. Session add-database, migrate
// and assess list it next to kAccessUser for that reason; keep the two together in a new command.
// Access show takes no workgroup user and also accepts - for standard input, so it has its own
// entry with the same name. It is not to be confused with kPasswordFile, which is for the server
// account: a migrate run of a secured file may need both.
const OptionSpec kAccessPasswordFile{
    "--access-password-file", "FILE",
    "Read the Access password from the first line of FILE: the database password, or the workgroup user's "
    "password with --access-user"};
// Only build uses this constant. Migrate has an entry of its own for --replace, because there the
// option does two things: it also replaces a session of the same name in the repository, which
// build cannot meet, since it works on a session that already exists. When the PostgreSQL half of
// the meaning changes, both texts must be changed. For a schema of other origin the option is
// kForce.
const OptionSpec kReplaceCopy{"--replace", nullptr,
                              "PostgreSQL: replace a schema another session of this repository built from the same "
                              "file (otherwise the build is refused, naming that session)"};
// With --jobs 3, up to 3 tables move at once over 3 connections, and up to 6 indexes and foreign
// keys are built beside them. The limits stand here only as help text, since the entry has no
// field for a range; a change of the limits must be made here and where the value is read. Migrate
// lists the same constant, but with a FOLDER the number means files at once, 1 to 64, each moving
// one table at a time, as its long help explains. Assess counts files too and has its own entry
// with a default of 1.
const OptionSpec kJobs{"--jobs", "N",
                       "PostgreSQL: move up to N tables at once, each over its own connection, and build up to 2N "
                       "indexes and foreign keys at once beside them (1 to 4; default: the number of cores the "
                       "program may use, at most 4)"};

}  // namespace

// Gives one value for an option, for commands that want a single answer. When an option was stored
// several times the last one counts: with the values xandor and postgresql under --target, in that
// order, the result is postgresql. The name is looked up exactly as written in the table, dashes
// included, so "--target" and not "target". Use Values for the options marked repeatable, such as
// --set, --include and --exclude, or all but the last value are lost.
std::string Invocation::Value(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  // The fallback covers two cases: the option is absent, or it is present with an empty list. The
  // order of the tests matters, because it->second may be read only once the iterator is known not
  // to be end(), and back() on an empty vector is undefined. Only the list is tested, not the
  // text: an option stored with the value "" returns "" and not the fallback. It follows that a
  // result equal to the fallback does not prove that the option was left out. The lookup uses
  // find, which adds no entry and so works in a const method.
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

// Gives every stored value of an option, in stored order, for those that may be repeated. With
// --set 'Currency=NUMBER(20,4)' --set 'Memo=(2000)' stored one after the other, the caller gets
// two elements and can apply them in turn. There is no fallback as in Value: an absent option and
// one with an empty list both give an empty vector, so a caller can loop over the result without a
// test but cannot tell the two apart.
std::vector<std::string> Invocation::Values(const std::string& name) const {
  auto it = options.find(name);
  // The result is a copy in either case. A reference could not be returned here, since the empty
  // vector for an absent option is a temporary that ends with this statement. Callers may
  // therefore change or keep the result without touching the invocation, but should store it once
  // instead of calling again inside a loop.
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

// Each entry holds, in this order: the command's words, its operands as the help shows them, the
// least and greatest number of operands, a one-line summary, its options, the long help, the
// examples and the function that runs it. A greatest number of -1 means no upper limit, as for
// names make, which takes 1 or more texts. The operand text and the counts must agree: session
// rename-object shows SESSION KIND OLD NEW and has 4 and 4, and report counts its kind and the
// session as 2. Options are not counted.
const std::vector<CommandSpec>& CommandTable() {
  // Fields are matched by position, so a swapped pair of texts still compiles. Neighbouring string
  // literals are joined into one: a missing comma between two examples merges them silently, and a
  // missing space at the end of a piece runs two words together. The second build example is meant
  // to be joined, its last piece being "--structure-only". A \n in the long help starts a new
  // paragraph, and an empty long help leaves the summary to speak for itself. No one-word command
  // is also the first word of a two-word one (there is no plain "session"); keep it so, or a
  // command line could be read in two ways.
  static const std::vector<CommandSpec> table = {
      {"repository create", "[PATH]", 0, 1, "Create an empty repository file",
       {},
       "Without PATH the repository in force is created (see --repository). The folder must exist, except the "
       "data folder, which dbshift creates; an existing file is never overwritten.",
       {"dbshift repository create ~/migration/ds.mdb", "DBSHIFT_REPOSITORY=/srv/ds.mdb dbshift repository create"},
       RunRepositoryCreate},
      {"repository check", "[PATH]", 0, 1, "Check a repository and count what it holds",
       {},
       "Prints the schema version, the number of reference rows, stored queries and sessions. Without PATH the "
       "repository in force is checked (see --repository). Never creates a file.",
       {"dbshift repository check", "dbshift repository check ~/migration/ds.mdb"},
       RunRepositoryCheck},
      {"repository delete", "PATH", 1, 1, "Delete a repository file",
       {{"--force", nullptr, "Delete even when the repository holds sessions, without asking"}},
       "When the repository holds sessions, dbshift asks for confirmation on a terminal; elsewhere it refuses "
       "unless --force is given.",
       {"dbshift repository delete ~/migration/ds.mdb", "dbshift repository delete --force old.mdb"},
       RunRepositoryDelete},
      {"session create", "SESSION", 1, 1, "Create a session",
       {{"--target", "xandor|postgresql", "The server the session migrates to (default xandor)"}},
       "A session holds the Access databases of one migration and everything dbshift learns and decides about "
       "them. Session names are 1 to 255 characters long and compare without regard to letter case. Creates the "
       "repository when it does not exist.",
       {"dbshift session create northwind", "dbshift session create northwind-pg --target postgresql"},
       RunSessionCreate},
      {"session list", "", 0, 0, "List the sessions",
       {kFormat},
       "One line per session: its id, its name, whether it is scanned and generated, and how many databases it "
       "holds. TSV fields: the kind (session), id, name, scanned, generated, databases.",
       {"dbshift session list", "dbshift session list --format json | jq -r '.[].name'"},
       RunSessionList},
      {"session open", "SESSION", 1, 1, "Show a session's state",
       {},
       "",
       {"dbshift session open northwind"},
       RunSessionOpen},
      {"session show", "SESSION", 1, 1, "Show what a session holds",
       {{"--table", "NAME", "Show one table (its Access or server name)"}, kFormat},
       "Shows each database with its server user and tablespaces; each table with its columns (Access name, "
       "server name, Access type, server type with its size or precision and scale, NOT NULL, default, "
       "validation rule), its indexes with their columns; the relationships as Parent(col, ...) -> "
       "Child(col, ...) with their cascade options and, once statements were generated, what the server did with "
       "the foreign key (on_server: created, REFUSED or exists, NOT VALIDATED with the server's words in "
       "server_words, not sent); attachments and the error log.\n"
       "TSV records: session, database, tablespace, table, column, index, relationship, attachment, error; the "
       "fields of each are the keys of the JSON form in the same order. Tabs, line breaks and backslashes in "
       "values are written as \\t, \\n and \\\\.",
       {"dbshift session show northwind", "dbshift session show northwind --table Orders",
        "dbshift session show northwind --format json | jq '.columns[] | select(.not_null)'",
        "dbshift session show northwind --format tsv | awk -F'\\t' '$1 == \"column\" {print $3, $8}'"},
       RunSessionShow},
      {"session clear", "SESSION", 1, 1, "Clear a session of its scan results",
       {},
       "Keeps the session's databases, tablespaces and data type conversions. Clearing a session that was "
       "never scanned does nothing.",
       {"dbshift session clear northwind"},
       RunSessionClear},
      {"session delete", "SESSION", 1, 1, "Delete a session and everything it holds",
       {},
       "",
       {"dbshift session delete northwind"},
       RunSessionDelete},
      {"session copy", "SESSION NEWNAME", 2, 2, "Copy a session under a new name",
       {},
       "",
       {"dbshift session copy northwind northwind-trial"},
       RunSessionCopy},
      {"session rename", "SESSION NEWNAME", 2, 2, "Rename a session",
       {},
       "",
       {"dbshift session rename northwind nw"},
       RunSessionRename},
      {"session add-database", "SESSION FILE", 2, 2, "Add an Access database to a session",
       {kAccessUser, kAccessPasswordFile, {"--code-page", "NAME", kCodePageHelp}},
       "The databases it attaches tables from are added with it. A relative FILE is taken from the current "
       "folder and stored as an absolute path. The password is read from a file so that it never shows in the "
       "process list; it is stored encrypted. A scanned session must be cleared first.\n"
       "An Access 95/97 (Jet 3) file stores text in one code page, and its header may claim 1252 (Western) for "
       "text that is Chinese, Cyrillic or Turkish: such text shows as mojibake (GBK±àÂë for GBK编码). "
       "--code-page names the code page its text is read in (an iconv name; 'iconv --list' shows them); it is "
       "kept with the database, for the scan, the build and verify, and copied with the session. Without it the "
       "code page the header names is used, where that is not 1252.",
       {"dbshift session add-database northwind northwind.mdb",
        "dbshift session add-database secure secure.mdb --access-user admin --access-password-file ~/.secure-pw",
        "dbshift session add-database shop shop97.mdb --code-page CP936"},
       RunSessionAddDatabase},
      {"session remove-database", "SESSION FILE", 2, 2, "Remove an Access database from a session",
       {},
       "A scanned session must be cleared first.",
       {"dbshift session remove-database northwind northwind.mdb"},
       RunSessionRemoveDatabase},
      {"session rename-object", "SESSION KIND OLD NEW", 4, 4, "Change the server name of an object",
       {{"--database", "FILE", "The Access database the object belongs to, where OLD is found in several"}},
       "KIND is table, column, index, relationship, user or tablespace; OLD is the current server name "
       "(TABLE.COLUMN for a column). NEW must be a valid server name: it begins with a letter, holds letters, "
       "digits, _, $ and #, is at most 26 characters long and is not a reserved word. Tables and indexes are "
       "unique within their database, columns within their table, relationships, users and tablespaces within "
       "the session; names compare without regard to letter case. Renaming a user or a tablespace also renames "
       "it where tables, indexes and users refer to it. The session's server statements must be generated "
       "again afterwards.",
       {"dbshift session rename-object northwind table Order_Details ORDER_LINES",
        "dbshift session rename-object northwind column Orders.ShipVia SHIPPER_ID",
        "dbshift session rename-object northwind user northwind NW_OWNER"},
       RunSessionRenameObject},
      {"session tablespace", "SESSION NAME", 2, 2, "Change a tablespace's disk file or size",
       {{"--file", "PATH", "The disk file the server creates the tablespace in"},
        {"--size", "N", "The tablespace's size: a whole number, never below the size it has, at most 32767"},
        {"--database", "FILE", "The Access database the tablespace belongs to"}},
       "NAME is the tablespace's server name (see 'dbshift session show'). What is not given is kept. The "
       "generated size holds the data, so a size may grow but not shrink. The session's server statements must "
       "be generated again afterwards.",
       {"dbshift session tablespace northwind T_northwind --file /u01/oradata/northwind.dbf --size 200"},
       RunSessionTablespace},
      {"session types", "SESSION", 1, 1, "Show or change the data type conversions",
       {{"--set", "SOURCE=TYPE[(LEN|P,S)]",
         "Convert the Access type SOURCE to TYPE, with a length or a precision and scale; repeatable", true},
        kFormat},
       "Without --set, shows for each Access type the server type it becomes. The ranges are those of the data "
       "type dialog: the length of Text 1 to 255 and of Memo 1 to 2000; precisions from the type's default "
       "(Boolean 1, Byte 3, Integer 5, Long 11, Single 12, Currency 15, Double 38) to 38; scales 0 to 12. A "
       "type keeps its kind: Text and Memo take types with a length, numbers take NUMBER. TYPE may be left out "
       "to change only the characteristics: Currency=(20,4). Decimal, GUID, Binary and BigInt follow each "
       "column's own characteristics and are not edited. Changes take effect at the next scan.\n"
       "A PostgreSQL session chooses among types that hold every Access value: Boolean boolean or smallint; "
       "Byte and Integer smallint, integer, bigint or numeric(p,0); Long integer, bigint or numeric(p,0); "
       "Currency numeric(p,s) with scale 4 or more and 15 digits before the point; Single real or double "
       "precision; Text varchar(n) or text. Date, Double, Memo and Long Binary keep their one type.",
       {"dbshift session types northwind", "dbshift session types northwind --set Text=VARCHAR2(100)",
        "dbshift session types northwind --set 'Currency=NUMBER(20,4)' --set 'Memo=(2000)'",
        "dbshift session types northwind-pg --set 'Currency=numeric(24,4)' --set Text=text"},
       RunSessionTypes},
      {"session options", "SESSION", 1, 1, "Show or change the migration options",
       {{"--set", "NAME=yes|no", "Set one option; repeatable", true}, kFormat},
       "The options: indexes, relationships (foreign keys), defaults (default values), validation (validation "
       "rules), tables (create the tables), data (move the data) and attach-to-access (the tables the relink "
       "scripts of migrate --modify-access re-point). The wizard's names (CnvIndex, CnvRI, CnvDefault, "
       "CnvValidation, CnvTableStruct, CnvMoveData, CnvAttachToAccess) are taken too; names compare without "
       "regard to letter case. timestamp, updatable and update-cascade are shown but refused: nothing in a "
       "migration reads them. Changes take effect at the next scan. TSV and JSON name each option by its "
       "wizard name (JSON: also option, the readable name).\n"
       "text-case-insensitive (PostgreSQL sessions only, off by default) makes the build create the collation "
       "access_text in each schema (ICU, locale und-u-ks-level2, nondeterministic) and declare every varchar and "
       "text column with it: equality, GROUP BY, DISTINCT, UNION, joins, foreign keys and unique indexes then "
       "ignore case, as Access's do (accents still count), so a foreign key whose values differ only by case is "
       "kept valid. Like and InStr still work: they match under the default collation, ignoring case as "
       "before. A server without ICU refuses the build, changing nothing. It takes effect when the statements "
       "are generated again (dbshift generate SESSION); migrate --text-case-insensitive sets it for its session.",
       {"dbshift session options northwind",
        "dbshift session options northwind --set relationships=no --set defaults=no",
        "dbshift session options northwind-pg --set text-case-insensitive=yes"},
       RunSessionOptions},
      {"session password", "SESSION", 1, 1, "Set the password of a PostgreSQL session's schema users",
       {{"--password-file", "FILE", "Read the new password from the first line of FILE"},
        {"--server", "CONNECT",
         "The server the session was built on, in the forms build takes: a data source name, an ODBC connection "
         "string or a postgresql:// URL (its user is not used)"}},
       "A PostgreSQL build makes one role per Access database (the server user 'session show' lists), with a "
       "password made for the session and kept encrypted in the repository, which nobody is told. This command "
       "gives them a password of your choice, so that applications (and the relinked Access application) can "
       "log on as them: each role logs on as itself with the session's password and changes its own password, "
       "sent as a SCRAM-SHA-256 verifier made on this machine, so the password is in no statement and no server "
       "log, and no privileged account is needed. When every role has it, the session keeps it for its later "
       "builds. When one cannot be changed the others get their old password back, the session keeps its old "
       "one, and the message names the role and why; a role that logs on with the new password already (a run "
       "that stopped half-way) is left as it is.\n"
       "Refused for a Xandor session, whose schema users take the SchemaUserPassword setting, and while that "
       "setting is set: it is then the password of every PostgreSQL session. The password is never printed or "
       "taken from the command line.",
       {"dbshift session password northwind-pg --password-file ~/.nw-app-pw --server "
        "'postgresql://db.example.org/sales'",
        "psql 'host=db.example.org dbname=sales user=northwind'"},
       RunSessionPassword},
      {"scan", "SESSION", 1, 1, "Scan the session's Access databases",
       {},
       "Reads every table, column, index and relationship into the repository and derives the server names "
       "and types. A scanned session is scanned again, its earlier scan kept until the new one is complete. "
       "Progress is drawn on a terminal; Ctrl-C cancels, keeps nothing of the interrupted scan and exits with "
       "status 130.",
       {"dbshift scan northwind", "dbshift scan northwind --progress 2>progress.log"},
       RunScan},
      {"generate", "SESSION", 1, 1, "Generate the server statements of a scanned session",
       {},
       "Fills the session's statement queue: tablespaces, tables, primary keys, unique constraints and indexes, "
       "foreign keys, a sequence and trigger per table with a counter, default values and validation rules, "
       "and the schema users. Problems with single objects go to the session's error log, shown by 'session "
       "show'. Progress is drawn as for scan; Ctrl-C cancels and keeps nothing of the interrupted run.",
       {"dbshift generate northwind", "dbshift generate northwind && dbshift session commands northwind"},
       RunGenerate},
      {"session commands", "SESSION", 1, 1, "List the generated statements in order",
       {{"--group", "GROUP",
         "Only one group: Tablespace, User, Table, Index, Relation, SeqCheckDefault or View (any letter case)"},
        kFormat},
       "Each statement with its sequence number, group, type (Drop or Create), owner and object. The schema "
       "users' password shows as ********. TSV and JSON fields: seq, group, type, user, object, command.",
       {"dbshift session commands northwind --group relation",
        "dbshift session commands northwind --format json | jq -r '.[] | select(.type == \"Create\") | .command'"},
       RunSessionCommands},
      {"scripts", "SESSION", 1, 1, "Write a generated session's SQL script files",
       {{"--folder", "DIR",
         "The folder to write them to (default: scripts/SESSION in the data folder, as for migrate); it is "
         "created when missing"}},
       "Writes the script files of the session's statement queue (CTABLE.SQL, DTABLE.SQL, CUSER.SQL and "
       "the others; CVIEW.SQL and DVIEW.SQL for a PostgreSQL session's views), for running the statements with the "
       "server's own tools. Generate the session first. The folder they went to is named on standard error.",
       {"dbshift scripts northwind --folder ./nw-sql"},
       RunScripts},
      {"build", "SESSION", 1, 1, "Build a generated session on the server and move the data",
       {kServerRequired, kAccount, kPasswordFile, kPasswordEnv, kStructureOnly, kNoIndexes, kNoRelationships,
        kNoDefaults, kNoValidation, kReplaceCopy, kForce, kJobs},
       "Sends the session's statements to the server in order, then moves every table's rows. --server, "
       "--account and one of --password-file or --password-env are required; the password is never taken from "
       "the command line, where the process list would show it. Ends with the number of statements accepted "
       "and of problems logged.\n"
       "Exit status, as for migrate: 0 everything ran, nothing logged; 3 everything ran, with problems logged "
       "(rejected statements or rows; they are in the session's error log, shown by 'dbshift session show "
       "SESSION'); 1 stopped with an error; 2 usage error; 130 cancelled with Ctrl-C.",
       {"dbshift build northwind --server XANDOR8 --account system --password-file ~/.xandor-pw",
        "XPW=... dbshift build northwind --server 'DSN=XANDOR8' --account system --password-env XPW "
        "--structure-only",
        "dbshift build northwind-pg --server 'postgresql://admin@db.example.org/sales' --password-file ~/.pg-pw"},
       RunBuild},
      {"verify", "SESSION", 1, 1, "Compare every moved value with the server",
       {{"--server", "CONNECT",
         "The server the session was built on, in the forms build takes (a data source name, an ODBC "
         "connection string or a postgresql:// URL; its user is not used)", false, true},
        {"--account", "NAME", "Not needed: verify logs on as the session's schema users; given, it is ignored"},
        {"--password-file", "FILE", "Not needed, as --account; given, it is ignored and not read"},
        {"--password-env", "VAR", "Not needed, as --account; given, it is ignored and not read"},
        {"--json", nullptr, "Print the verdicts as one JSON document on standard output"}},
       "For a PostgreSQL session: reads every table chosen for the data movement from Access and back from the "
       "server, each value in one exact text form (numbers digit for digit, dates to the second, binary as hex, "
       "text as it is), and compares the row counts and a checksum of every value. A table that differs names "
       "its first differing key and column (or the row added or missing; a table without a key is compared as a "
       "multiset of rows), here and in the session's error log. Logs on as the session's schema users, so no "
       "password is needed. Xandor sessions cannot be verified. The verdicts are kept in the repository, each "
       "with its time, replacing the last verification's (a new build clears them): the summary and overview "
       "reports, 'session show' and the migrate summary show them.\n"
       "What it cannot see: it compares the server with what the Access layer reads from the file, which is "
       "also what was sent. A value the layer itself misreads (a calculated column's stored value, text of a "
       "Jet 3 file in another code page, a type the layer does not know) is wrong on both sides alike, and the "
       "table is called verified. 'dbshift assess' names what it knows to be read wrongly; compare a sample "
       "with Access itself for the rest.\n"
       "Exit status: 0 every table verified; 3 a table differs; 1 stopped with an error; 2 usage error.",
       {"dbshift verify northwind-pg --server 'postgresql://db.example.org/sales'",
        "dbshift verify northwind-pg --server 'postgresql://db.example.org/sales' --json | jq '.tables[] | "
        "select(.verified | not)'"},
       RunVerify},
      {"report", "log|scripts|tables|relations|queries|summary|overview SESSION", 2, 2, "Produce one of a session's reports",
       {{"--output", "FILE", "Write the report to FILE (default: standard output)"},
        {"--format", "pdf|html|text",
         "The report's form (default: from the extension of --output, .pdf, .html or .txt; text on standard "
         "output)"},
        {"--force", nullptr, "Replace FILE when it exists (otherwise it is kept and the report refused)"}},
       "The reports of the wizard: log (the migration log by subsystem, with each rejected statement and the "
       "server's reason), scripts (the SQL statements in the order a build runs them, with what the server made "
       "of each and its words for a rejected one), tables (by database: Access and server names in their schema, "
       "types, rows scanned and moved), relations (the foreign keys with their tables, columns and rules, and "
       "what the server did: created, refused or not validated with its words, not sent), queries (each saved "
       "query, its type, the view or function it became and whether the server created it, or why it was left "
       "out, with its Access SQL), summary (statements sent, accepted and rejected per group, rows moved "
       "against rows scanned per table with what the last verification found, how many saved queries were "
       "carried) and overview (one page: bars of what moved per database, what did not and why, what to do "
       "next). A PDF has a running head with the title, session and "
       "date and numbered pages. Nothing is printed: print the PDF, or use the wizard's Reports dialog. The "
       "report file is written whole or not at all.",
       {"dbshift report summary northwind --output nw-summary.pdf", "dbshift report log northwind | less",
        "dbshift report scripts northwind --format html --output scripts.html --force"},
       RunReport},
      {"migrate", "ACCESS_FILE...|FOLDER", 1, -1, "Migrate Access databases in one run",
       {{"--session", "NAME", "The session's name (default: the first file's name and the time)"},
        {"--replace", nullptr,
         "Replace a session of that name (otherwise an error), and on PostgreSQL a schema another session of this "
         "repository built from the same file (otherwise the build is refused, naming that session)"},
        {"--target", "xandor|postgresql",
         "The server kind the statements are written for (default: the kind of --server, else xandor)"},
        kAccessUser,
        kAccessPasswordFile,
        {"--code-page", "NAME", kCodePageHelp},
        {"--scripts", "DIR", "Where to write the script files (default: scripts/SESSION in the data folder)"},
        kServer,
        kAccount,
        kPasswordFile,
        kPasswordEnv,
        kStructureOnly,
        kNoIndexes,
        kNoRelationships,
        kNoDefaults,
        kNoValidation,
        {"--modify-access", nullptr,
         "After the build, write relink scripts beside the SQL scripts that re-point the Access databases at the "
         "server tables (needs --server); they run where Access runs: cscript //nologo relink-DATABASE.js [path]"},
        {"--text-case-insensitive", nullptr,
         "PostgreSQL: text columns compare without regard to case, as in Access (an ICU collation in the schema; "
         "unique indexes and foreign keys then ignore case too); see 'dbshift help session options'"},
        {"--app-account", "NAME",
         "The login role the relinked application uses (default: each database's schema user); the relink script "
         "asks for its password when it runs"},
        {"--app-server", "HOST[:PORT]",
         "The server's address as the Access machine reaches it (PostgreSQL; default: the address of --server, "
         "refused when that is a socket folder or this machine's loopback; give --app-server localhost to link "
         "to this machine on purpose)"},
        {"--app-driver", "NAME",
         "The psqlODBC driver's name on the Access machine (default: PostgreSQL Unicode(x64))"},
        {"--verify", nullptr, "After the build, compare every moved value with the server (PostgreSQL only)"},
        kForce,
        kJobs,
        {"--json", nullptr, "Print the summary as one JSON document on standard output"},
        {"--report", "FILE",
         "Also write the summary report to FILE at the end, as PDF, HTML or text by its extension (.pdf, .html, "
         ".txt); an existing FILE is refused before the run starts"},
        {"--recursive", nullptr, "With a FOLDER: its subfolders' Access files too"},
        {"--include", "GLOB", "With a FOLDER: only files whose name matches GLOB", true},
        {"--exclude", "GLOB", "With a FOLDER: leave out files and folders whose name matches GLOB", true}},
       "Creates a session, adds every file (the databases they attach tables from follow), scans, generates the "
       "server statements, writes the SQL script files and, when a server is given, builds the schema on "
       "it and moves the data. Ends with a summary: per database the tables and rows scanned, the statements "
       "per group with those accepted and rejected, rows moved per table against rows in Access, every "
       "error-log entry by subsystem, and the session and repository; after a PostgreSQL build, how to log on "
       "to the migrated data: each schema user with psql's connect line, and the 'dbshift session password' "
       "command that sets their password (JSON: logon).\n"
       "Building needs --server, --account (or a user in the URL) and --password-file or --password-env; the "
       "password is never taken from the command line. A secured Access file takes --access-password-file (and "
       "--access-user for a workgroup user). The text of Access 95/97 files is read in --code-page where given (every Jet 3 "
       "file of the run; see 'dbshift help session add-database').\n"
       "Progress goes to standard error: a progress line on a terminal (or with --progress), one line per phase "
       "otherwise, nothing with --quiet. Ctrl-C cancels the step running; the repository keeps what the steps "
       "before it wrote, and on the server no table is left half moved.\n"
       "Exit status: 0 everything ran, nothing logged, rejected or short; 3 everything ran, with problems in the "
       "error log (rejected statements or rows, expressions that could not be converted, tables moved short); 1 "
       "stopped with an error; 2 usage error; 130 cancelled with Ctrl-C. With --verify a table whose values "
       "differ on the server is a problem too (exit status 3), named with its first differing key and column.\n"
       "A FOLDER stands for its .mdb, .accdb, .mde and .accde files (--recursive: its subfolders' too), each "
       "migrated in a session of its own and so into a schema of its own, with the same options; one summary "
       "names each file's outcome and session. --jobs N then migrates N files at once (1 to 64), each in a process "
       "of its own moving one table at a time, with each session in a repository of its own in a folder "
       "estate-TIME beside the repository (one process writes a repository at a time); --session NAME names the "
       "sessions NAME-1, NAME-2, ...; --scripts DIR takes a folder per session. Exit status 3 when any file had "
       "problems or failed, naming them; 130 cancelled with Ctrl-C (the files being migrated are cancelled as "
       "above, those not started are named).",
       {"dbshift migrate northwind.mdb --scripts ./nw-sql",
        "dbshift migrate orders.mdb --server XANDOR8 --account system --password-file ~/.xandor-pw",
        "dbshift migrate orders.mdb --target postgresql --server 'postgresql://admin@db.example.org/sales' "
        "--password-file ~/.pg-pw",
        "dbshift migrate orders.mdb --json | jq '.commands.rejected'",
        "dbshift migrate /mnt/share --recursive --jobs 4 --target postgresql --server 'postgresql://admin@db/sales' "
        "--password-file ~/.pg-pw"},
       RunMigrate},
      {"assess", "ACCESS_FILE|FOLDER...", 1, -1, "Tell what a migration will carry, change and lose",
       {{"--target", "xandor|postgresql", "The server kind to assess for (default xandor)"},
        {"--session", "NAME", "Keep the assessment's session under NAME (NAME-1, NAME-2... for several files)"},
        kAccessUser,
        kAccessPasswordFile,
        {"--code-page", "NAME", kCodePageHelp},
        {"--json", nullptr, "Print the findings as one JSON document on standard output"},
        {"--report", "FILE", "Also write the findings to FILE as a report: PDF, HTML or text by its extension "
                             "(.pdf, .html, .txt); an existing FILE is refused before the run. With --inventory "
                             "the report is the estate's: totals, a chart of the effort, families, one line a file"},
        {"--recursive", nullptr, "Look for Access files in the folders' subfolders too (links to folders are not followed)"},
        {"--include", "GLOB", "Only files whose name matches GLOB (a GLOB with / matches the path under the folder; "
                              "letter case ignored)", true},
        {"--exclude", "GLOB", "Leave out files and folders whose name matches GLOB", true},
        {"--min-size", "SIZE", "Only files of at least SIZE bytes (k, M, G: 1024s)"},
        {"--max-size", "SIZE", "Only files of at most SIZE bytes"},
        {"--modified-after", "DATE", "Only files modified on or after DATE (YYYY-MM-DD[THH:MM:SS], UTC)"},
        {"--modified-before", "DATE", "Only files modified before DATE"},
        {"--inventory", "FILE", "Write one row a file to FILE, CSV or JSON by its extension, each row as its file is "
                                "done; an existing FILE is refused unless --resume"},
        {"--resume", nullptr, "Carry on with the --inventory written before: files it holds, unchanged since, are "
                              "not read again"},
        {"--jobs", "N", "Assess up to N files at once, each in a process of its own (default 1)"}},
       "Scans and generates each file in a session of its own (deleted at the end unless --session keeps it), "
       "reads every row once and connects to no server. A folder stands for every .mdb and .accdb file in it. "
       "Per file: tables, rows, relationships and queries, what is carried as it is, what changes and what needs "
       "a hand, the findings counted per kind, then each finding grouped by kind, naming the table, column and "
       "first row concerned, what the migration will do and what to do about it.\n"
       "Structure: tables without a primary key, columns whose type has no server type, names the server sees "
       "differently (beyond letter case), defaults and validation rules that cannot be converted. Data: foreign-key "
       "values that match their parent only without regard to letter case, rows that break a validation rule, "
       "text with a NUL character (PostgreSQL), dates outside the server's range, numbers outside their server "
       "type or rounded by it, Date/Time Extended values with more digits of the second than their server type "
       "keeps. Row counts are those of the rows read. The text of Access 95/97 files is read in --code-page "
       "where given (see 'dbshift help session add-database').\n"
       "A whole estate: --recursive walks the folders (.mdb, .accdb, .mde, .accde; other files are skipped and "
       "counted), --jobs N reads N files at once, each in a process of its own so a damaged file that crashes "
       "the reader stops only its own process, and --inventory FILE writes one row a file as it is done: path, "
       "size, modified, format, tables, rows, relationships, saved queries by type, linked tables and where they "
       "point, role (front end, back end, standalone), findings by kind, the grade of effort (carries as is; "
       "changes; needs a hand: findings that need one, complex columns, links to relink) with its figures, the "
       "schema's fingerprint (a hash of its tables, columns and types), its family (files of one fingerprint, and "
       "front ends with the back end they link to) and the family's copy whose data is newest (latest modified). "
       "The output is then a summary of the estate. .mde and .accde files are compiled: their tables, queries and "
       "links are read as in .mdb and .accdb; their forms, reports and modules exist only compiled and are not "
       "migrated. Ctrl-C stops the run (status 130): the files being read are left out of the inventory, and a "
       "second run with --resume carries on from it.\n"
       "Exit status: 0 nothing to report; 3 findings; 1 a file could not be assessed (it is named with the "
       "reason, the others are still assessed) or the report could not be written; 2 usage error; 130 cancelled.",
       {"dbshift assess northwind.mdb --target postgresql",
        "dbshift assess /mnt/share --recursive --jobs 8 --inventory estate.csv --report estate.pdf", "dbshift assess ./access-files --json | jq '.files[].counts'",
        "dbshift assess northwind.mdb --report northwind-assessment.pdf"},
       RunAssess},
      {"access show", "FILE", 1, 1, "Show an Access database as dbshift reads it",
       {{"--access-password-file", "FILE",
         "Read the database password from the first line of FILE; - reads it from standard input "
         "(--password-stdin is the old name of that)"}},
       "Tables, fields, indexes, relations and attachments. Does not use the repository.",
       {"dbshift access show northwind.mdb", "dbshift access show secure.mdb --access-password-file ~/.secure-pw",
        "dbshift access show secure.mdb --access-password-file - <pw.txt"},
       RunAccessShow},
      {"names make", "TEXT...", 1, -1, "Derive server names from texts",
       {},
       "Prints, one per line, the valid server name the name library derives from each TEXT.",
       {"dbshift names make 'Order Details' 2ndQuarter"},
       RunNamesMake},
      {"names check", "NAME...", 1, -1, "Check server names",
       {},
       "Prints each NAME, the name library's verdict number and its text. Exit status 1 when a name is not "
       "valid.",
       {"dbshift names check ORDERS Order-Details"},
       RunNamesCheck},
      {"convert", "EXPR", 1, 1, "Convert an Access default value or validation rule to server SQL",
       {{"--target", "xandor|postgresql", "The server to write for (default xandor)"},
        {"--default", nullptr, "EXPR is a column's default value"},
        {"--rule", nullptr, "EXPR is a validation rule (the default)"},
        {"--column", "NAME", "The column's name; leave out for a table's rule"},
        {"--type", "CODE", "The Access field type code of the column (0 for a table's rule)"}},
       "Prints the server text, its result kind (997 date, 998 number, 999 string) and any conversion error "
       "(exit status 1).",
       {"dbshift convert --rule --column Qty --type 4 '>0'", "dbshift convert --default --column Added --type 8 'Now()'"},
       RunConvert},
      {"wizard", "", 0, 0, "Start the wizard (needs a display)",
       {},
       "The wizard guides you through the same migration page by page. 'dbshift' without arguments starts it "
       "too. Without a display (DISPLAY or WAYLAND_DISPLAY naming a display that answers, or QT_QPA_PLATFORM "
       "set) it says so and exits with status 2.",
       {"dbshift wizard", "DISPLAY=:0 dbshift wizard"},
       RunWizard},
  };
  // The table is built on the first call, once even when several threads call together, and each
  // later call returns the same object. Being const it never grows or moves, so references to its
  // entries stay valid until the program's static objects are destroyed at exit. Returning by
  // reference also avoids copying all the help text on each lookup; a caller should bind the
  // result to a const reference and not to a plain auto variable, which would copy the whole
  // table.
  return table;
}

}  // namespace dbshift::cli

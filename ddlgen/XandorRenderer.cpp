/*
 * Builds the Xandor text of each statement from the structs it is handed, returning strings and
 * sending nothing itself. Names go through Identifier and text values through Literal or
 * InLiteral, while data types, default values and rule conditions are copied in as they stand. The
 * renderer keeps no state between calls, so the order in which statements run is up to the caller.
 * A missing size, length, precision or scale raises an Error instead of giving partial text. The
 * trigger is the most involved statement: it joins counter, defaults and rules in one body, with
 * marker lines around the optional parts.
 */
#include "ddlgen/XandorRenderer.h"

#include <strings.h>

#include <algorithm>
#include <initializer_list>

#include "platform/errors/Error.h"
#include "scanner/XandorNames.h"

namespace dbshift::ddlgen {

namespace {

constexpr const char* kCrLf = "\r\n";
// The run-time fault for an invalid use of an empty value.
constexpr int32_t kInvalidUseOfNull = 94;

// Compares whole names without regard to case. The lengths must match first, so LONG is not taken
// for LONG RAW, and strncasecmp stays inside the view, which need not end in a null character.
bool IsOneOf(std::string_view type, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (type.size() == std::char_traits<char>::length(n) &&
        ::strncasecmp(type.data(), n, type.size()) == 0)
      return true;
  return false;
}

// Only an empty value throws; zero passes. The result is widened to 64 bits to suit RightAligned,
// and `owner` appears only in the error text.
int64_t Required(const std::optional<int32_t>& v, const char* what, const std::string& owner) {
  if (!v)
    throw Error(kInvalidUseOfNull, "XandorRenderer.CreateTable",
                std::string("Invalid use of Null: the ") + what + " of " + owner + " is empty.");
  return *v;
}

// Right-aligned in `width` characters; longer numbers are written whole.
std::string RightAligned(int64_t n, size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// " (" + "A, B " + ") ", or nothing for no columns.
std::string ColumnList(const std::vector<std::string>& columns) {
  // The columns A and B give " (A, B ) ": the last one is followed by a blank instead of a comma,
  // and callers count on the outer blanks to separate the list from the words around it.
  if (columns.empty()) return {};
  std::string list;
  for (size_t i = 0; i < columns.size(); ++i)
    list += XandorRenderer::Identifier(columns[i]) + (i + 1 < columns.size() ? ", " : " ");
  return " (" + list + ") ";
}

// Text placed inside a literal: its single quotes doubled.
std::string InLiteral(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out;
}

// The break goes between lines only, so the text does not end in one; an empty entry becomes a
// blank line.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += kCrLf;
    out += lines[i];
  }
  return out;
}

}  // namespace

namespace {

// Whether every character of `name` may stand in a plain name, its length
// aside. The rules report "too long" before a bad character further on, so
// the name is checked in pieces well within their limit, each after a letter
// so that no piece is judged by its first character.
bool PlainCharacters(std::string_view name) {
  constexpr size_t kPiece = 16;
  for (size_t at = 0; at < name.size();) {
    // Shortens the piece while the byte after it is a UTF-8 continuation byte, so that no
    // character is cut in two. With a two-byte character at offsets 15 and 16 of a 20-byte name,
    // the first piece shrinks from 16 to 15 bytes and the next takes the remaining 5. Stopping at
    // one byte keeps the loop moving on malformed input.
    size_t n = std::min(kPiece, name.size() - at);
    while (n > 1 && at + n < name.size() && (static_cast<unsigned char>(name[at + n]) & 0xC0) == 0x80) --n;
    if (scanner::CallCheckXanObj("A" + std::string(name.substr(at, n))).result != scanner::NameCheck::Valid)
      return false;
    at += n;
  }
  return true;
}

}  // namespace

// Returns a name bare when the server's naming rules accept it, and otherwise in double quotes
// with inner ones doubled, so a rejected A"B becomes "A""B". An empty name stays empty instead of
// becoming a pair of quotes.
std::string XandorRenderer::Identifier(std::string_view name) {
  if (name.empty()) return {};
  const scanner::NameCheck check = scanner::CallCheckXanObj(name).result;
  // A name that is only too long cannot end early; the server refuses it.
  if (check == scanner::NameCheck::Valid || (check == scanner::NameCheck::TooLong && PlainCharacters(name)))
    return std::string(name);
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string XandorRenderer::Literal(std::string_view text) { return "'" + InLiteral(text) + "'"; }

std::string XandorRenderer::CreateTableSpace(const TableSpaceDef& ts) const {
  if (!ts.SizeMB)
    throw Error(kInvalidUseOfNull, "XandorRenderer.CreateTableSpace",
                "Invalid use of Null: the size of tablespace " + ts.Name + " is empty.");
  std::string text = "CREATE TABLESPACE " + Identifier(ts.Name) + " DATAFILE " +
                     Literal(ts.DiskFile) + " SIZE " + std::to_string(*ts.SizeMB) + "M" + kCrLf;
  // The storage clause is opened only when at least one setting is present, since its brackets
  // would otherwise be empty. Each setting is then written on its own, so any subset works.
  if (ts.Initial || ts.Next || ts.MinExtents || ts.MaxExtents || ts.PctIncrease) {
    text += std::string("DEFAULT STORAGE (") + kCrLf;
    if (ts.Initial) text += "         INITIAL     " + std::to_string(*ts.Initial) + "K" + kCrLf;
    if (ts.Next) text += "         NEXT        " + std::to_string(*ts.Next) + "K" + kCrLf;
    if (ts.MinExtents) text += "         MINEXTENTS  " + std::to_string(*ts.MinExtents) + kCrLf;
    if (ts.MaxExtents) text += "         MAXEXTENTS  " + std::to_string(*ts.MaxExtents) + kCrLf;
    if (ts.PctIncrease) text += "         PCTINCREASE " + std::to_string(*ts.PctIncrease) + kCrLf;
    text += std::string("                 ) ") + kCrLf;
  }
  return text;
}

std::string XandorRenderer::DropTable(const TableDef& table) const {
  // CASCADE CONSTRAINTS also removes the foreign keys of other tables that point here, so tables
  // can be dropped in any order.
  return "DROP TABLE " + Identifier(table.Name) + " CASCADE CONSTRAINTS ";
}

std::string XandorRenderer::CreateTable(const TableDef& table, std::vector<int32_t>& untyped) const {
  std::string text = "CREATE TABLE " + Identifier(table.Name) + "  ( " + kCrLf;
  for (size_t i = 0; i < table.Columns.size(); ++i) {
    const ColumnDef& c = table.Columns[i];
    std::string name = Identifier(c.Name);
    if (name.size() < 31) name.append(31 - name.size(), ' ');
    text += std::string(13, ' ') + name;
    const std::string where = "column " + c.Name + " of table " + table.Name;
    // RAW carries its size like the text types: Binary columns map to it.
    if (IsOneOf(c.DataType, {"TEXT", "VARCHAR2", "VARCHAR", "CHARACTER", "CHAR", "RAW"})) {
      // The blanks keep the NULL column aligned: VARCHAR2 with length 50 gives "VARCHAR2 (
      // 50)", 17 characters, as wide as a NUMBER with its precision and scale.
      text += c.DataType + " ( " + RightAligned(Required(c.Length, "length", where), 5) + ")";
    } else if (IsOneOf(c.DataType, {"LONG RAW", "INTEGER", "SMALLINT", "LONG VARCHAR", "LONG"})) {
      text += c.DataType;
    } else if (IsOneOf(c.DataType, {"NUMBER"})) {
      text += c.DataType + " " + "  (" + RightAligned(Required(c.Precision, "precision", where), 3) +
              "," + RightAligned(Required(c.Scale, "scale", where), 2) + ")";
    } else if (IsOneOf(c.DataType, {"DATE"})) {
      // Four letters and 13 blanks make the same 17 characters as "NUMBER   ( 10, 2)".
      text += c.DataType + std::string(13, ' ');
    } else {
      // The loop counts from 0 and the caller from 1, so the third column is reported as 3. The
      // list is added to, not cleared, and the column's line is still finished below.
      untyped.push_back(static_cast<int32_t>(i + 1));
    }
    text += c.Required ? " NOT NULL" : "     NULL";
    text += i + 1 < table.Columns.size() ? std::string(", ") + kCrLf : std::string(" ");
  }
  text += ") ";
  if (!table.TableSpace.empty()) text += std::string(kCrLf) + "TABLESPACE " + Identifier(table.TableSpace);
  return text;
}

std::string XandorRenderer::DropIndex(const IndexDef& index) const {
  return "DROP INDEX " + Identifier(index.Name);
}

std::string XandorRenderer::CreateIndex(const IndexDef& index) const {
  const std::string columns = ColumnList(index.Columns);
  std::string text;
  switch (index.Kind) {
    case IndexKind::Primary:
      // The primary key is added without a constraint name, so index.Name is not used here and the
      // server picks one.
      text = "ALTER TABLE " + Identifier(index.Table) + kCrLf + "ADD " + "PRIMARY KEY " + columns;
      if (!index.IndexSpace.empty()) text += " USING INDEX TABLESPACE " + Identifier(index.IndexSpace);
      break;
    case IndexKind::Unique:
      text = "ALTER TABLE " + Identifier(index.Table) + " ADD CONSTRAINT " + Identifier(index.Name) + " " +
             kCrLf + "UNIQUE " + columns;
      // A constraint's index is built by the server, so its tablespace needs the USING INDEX
      // words; the plain index below takes TABLESPACE directly.
      if (!index.IndexSpace.empty()) text += " USING INDEX TABLESPACE " + Identifier(index.IndexSpace);
      break;
    case IndexKind::Plain:
      text = "CREATE INDEX " + Identifier(index.Name) + " ON " + kCrLf + Identifier(index.Table) + columns;
      if (!index.IndexSpace.empty()) text += " TABLESPACE " + Identifier(index.IndexSpace);
      break;
  }
  return text;
}

std::string XandorRenderer::CreateForeignKey(const ForeignKeyDef& fk) const {
  std::string text = "ALTER TABLE " + Identifier(fk.ChildTable) + " ADD CONSTRAINT " + kCrLf +
                     Identifier(fk.Name) + " FOREIGN KEY(";
  std::string parents;
  // Columns are paired by position, child i with parent i, and the shorter list sets the number of
  // pairs so neither is read past its end. Both lists are built in one pass because the parent's
  // can only be added after REFERENCES.
  const size_t n = std::min(fk.ChildColumns.size(), fk.ParentColumns.size());
  for (size_t i = 0; i < n; ++i) {
    const char* sep = i + 1 < n ? ", " : " ";
    text += Identifier(fk.ChildColumns[i]) + sep;
    parents += Identifier(fk.ParentColumns[i]) + sep;
  }
  text += std::string(")") + kCrLf + "REFERENCES " + Identifier(fk.ParentTable) + "(" + parents;
  text += fk.DeleteCascade ? ") ON DELETE CASCADE" : ")";
  return text;
}

std::string XandorRenderer::DropSequence(const SequenceDef& seq) const {
  return "DROP SEQUENCE " + Identifier(seq.Name);
}

std::string XandorRenderer::CreateSequence(const SequenceDef& seq) const {
  // With a step of 1, the first NEXTVAL the trigger draws is StartWith itself.
  return "CREATE SEQUENCE " + Identifier(seq.Name) + kCrLf + "INCREMENT BY 1 START WITH " +
         std::to_string(seq.StartWith);
}

std::string XandorRenderer::DropTrigger(const TriggerDef& trigger) const {
  return "DROP TRIGGER " + Identifier(trigger.Name);
}

// Collects the trigger line by line and joins it at the end. A counter brings four parts that
// belong together: the declarations, the NEXTVAL assignment on insert, the check on update and the
// exception handler. Leaving out one of them would break the body or let the counter be changed.
std::string XandorRenderer::CreateTrigger(const TriggerDef& t) const {
  const bool c = t.HasCounter();
  const std::string table = Identifier(t.Table);
  const std::string cc = Identifier(t.CounterColumn);
  const std::string seq = Identifier(t.Sequence);
  // An insert branch with nothing in it would not compile: without a counter
  // it opens only when a default block goes into it.
  const bool insertBranch =
      c || (t.HasDefaults && t.SessionDefaults && t.WriteDefaults && !t.Defaults.empty());
  std::vector<std::string> l;
  l.push_back(c ? "%S%P" : "%S%N");
  l.push_back("CREATE TRIGGER " + Identifier(t.Name));
  l.push_back("BEFORE INSERT OR UPDATE ON " + table + " ");
  l.push_back("FOR EACH ROW");
  if (c) {
    l.push_back("DECLARE ");
    // %TYPE gives the variable the type of the counter column, so it need not be worked out here.
    l.push_back("    iCounter " + table + "." + cc + "%TYPE; ");
    l.push_back("    cannot_change_counter EXCEPTION; ");
  }
  l.push_back("BEGIN ");
  // Without a counter the default markers enclose the whole IF INSERTING block, because a block
  // emptied of its defaults would not compile. With a counter they sit inside it, so the NEXTVAL
  // lines stay whatever happens to the defaults.
  if (!c && t.HasDefaults) l.push_back("%R%D%B");
  if (insertBranch) l.push_back("    IF INSERTING THEN ");
  if (c) {
    l.push_back("        Select " + seq + ".NEXTVAL INTO iCounter FROM Dual; ");
    // Overwrites whatever value the insert supplied, so the number always comes from the sequence.
    l.push_back("        :new." + cc + " := iCounter; ");
  }
  if (c && t.HasDefaults) l.push_back("%R%D%B");
  if (t.WriteDefaults) {
    for (const DefaultBlock& d : t.Defaults) {
      const std::string col = Identifier(d.Column);
      l.push_back("");
      // Fills the column only when it is null, so a supplied value is kept, while an explicit null
      // is replaced too. The value is pasted in as it is and must already be a valid expression
      // for the server.
      l.push_back("        IF :new." + col + " IS NULL THEN ");
      l.push_back("            :new." + col + " := " + d.Value + ";");
      l.push_back("        END IF;");
    }
  }
  if (c && t.HasDefaults) l.push_back("%R%D%E");
  // Must depend on the same flag as the opening IF, or the block would be left unbalanced.
  if (insertBranch) l.push_back("    END IF; ");
  if (!c && t.HasDefaults) l.push_back("%R%D%E");
  if (c) {
    l.push_back("");
    l.push_back("    IF UPDATING THEN ");
    l.push_back("        IF NOT (:new." + cc + " = :old." + cc + ") THEN ");
    l.push_back("            RAISE cannot_change_counter; ");
    l.push_back("        END IF; ");
    l.push_back("    END IF; ");
  }
  if (t.HasRules) l.push_back("%R%V%B");
  if (t.WriteValidation) {
    for (const RuleBlock& r : t.ColumnRules) {
      l.push_back("");
      // The condition must already be in the server's language; the brackets make NOT cover all of
      // it. A condition that comes out null does not raise, because IF acts only on true, so a
      // rule such as :new.Qty > 0 lets an empty Qty through.
      l.push_back("    IF NOT (" + r.Condition + ") THEN ");
      // The column name stands inside a message here, so its quotes are doubled as text and it
      // does not go through Identifier.
      l.push_back("        raise_application_error(-20000,'Check Constraint on Column " + InLiteral(r.Column) +
                  " Violated...'); ");
      l.push_back("    END IF;");
    }
    if (t.TableRule) {
      l.push_back("");
      l.push_back("    IF NOT ( " + *t.TableRule + ") THEN ");
      l.push_back("        raise_application_error(-20000,'Check Constraint Violated...'); ");
      l.push_back("    END IF;");
    }
  }
  if (t.HasRules && t.WriteValidation) l.push_back("%R%V%E");
  // Turns the exception raised in the update check into an application error with a readable
  // message; the handler has to be the last part before END.
  if (c) {
    l.push_back("");
    l.push_back("EXCEPTION ");
    l.push_back("     WHEN cannot_change_counter THEN ");
    l.push_back("         raise_application_error(-20000, 'Cannot Change Counter Value'); ");
  }
  l.push_back("END; ");
  return Join(l);
}

std::string XandorRenderer::DropUser(const UserDef& user) const {
  // CASCADE drops the objects in the user's schema along with the user; without it the server
  // refuses to drop a user who still owns any.
  return "DROP USER " + Identifier(user.Name) + " CASCADE";
}

std::string XandorRenderer::CreateUser(const UserDef& user) const {
  // The password after IDENTIFIED BY is written like a name, not like a text literal, which is why
  // it goes through Identifier and gets double quotes when the naming rules reject it.
  return "CREATE USER " + Identifier(user.Name) + " IDENTIFIED BY " + Identifier(user.Password);
}

std::string XandorRenderer::GrantUser(const UserDef& user) const {
  return "GRANT CONNECT, RESOURCE TO  " + Identifier(user.Name);
}

}  // namespace dbshift::ddlgen

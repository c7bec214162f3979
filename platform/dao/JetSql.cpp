/*
 * Rewrites one statement of the engine's SQL dialect as SQLite text, in one forward pass over a
 * list of tokens that keeps the white space. Translator::Run takes off the PARAMETERS clause, sets
 * the kind from the first word and hands the rest to Body or to a builder for tables or indexes.
 * All of them share the cursor pos_ and append to out_.sql. The parameters have to be known before
 * the body is read, because a name is replaced only if it has been declared. Text that cannot be
 * read ends in Invalid, which throws, so no partial statement is returned.
 */
#include "platform/dao/JetSql.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "platform/errors/Error.h"

namespace dbshift::dao {

namespace {

// The same number as kJetInvalidSql in JetErrors.h; the two have to stay equal for callers that
// map errors by number.
constexpr int32_t kInvalidSql = 3129;

// Declared noreturn so that a function such as ColumnType may end in a call to it without
// returning a value.
[[noreturn]] void Invalid(const std::string& why) {
  throw Error(kInvalidSql, "DAO.Database", "Invalid SQL statement: " + why);
}

// The kind keeps quoted text apart from syntax: [Select] is a Bracket and '*' a String, so neither
// is taken for a keyword or an operator. Compare a token's text only after checking its kind.
enum class Tok { Space, Word, Bracket, String, Number, Date, Punct };

struct Token {
  Tok kind;
  std::string text;  // Word/Number/Punct/Space: as written; Bracket/String/Date: contents
};

// Bytes from 0x80 up count as letters, so a name in UTF-8 stays one word. A hyphen does not, which
// is why a name such as aaa-qvt-SystemTable needs brackets.
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Splits the text by looking at the first character of each token. Digits are tested before word
// characters, since IsWordChar accepts digits too: 3a gives the Number 3 and the Word a, while a3
// is one Word. An empty text gives an empty list, which Run rejects.
std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    if (std::isspace(c)) {
      size_t j = i;
      while (j < n && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({Tok::Space, s.substr(i, j - i)});
      i = j;
    } else if (c == '[') {
      size_t j = s.find(']', i + 1);
      if (j == std::string::npos) Invalid("unterminated [name]");
      out.push_back({Tok::Bracket, s.substr(i + 1, j - i - 1)});
      i = j + 1;
    } else if (c == '\'' || c == '"') {
      std::string text;
      size_t j = i + 1;
      // Either quote character opens a literal and only the same one closes it. Doubled, it stands
      // for itself: 'x''y' is stored as x'y, and "it's" needs no doubling.
      for (;;) {
        if (j >= n) Invalid("unterminated text literal");
        if (static_cast<unsigned char>(s[j]) == c) {
          if (j + 1 < n && static_cast<unsigned char>(s[j + 1]) == c) {
            text += static_cast<char>(c);
            j += 2;
            continue;
          }
          break;
        }
        text += s[j++];
      }
      out.push_back({Tok::String, text});
      i = j + 1;
    } else if (c == '#') {
      size_t j = s.find('#', i + 1);
      if (j == std::string::npos) Invalid("unterminated #date#");
      out.push_back({Tok::Date, s.substr(i + 1, j - i - 1)});
      i = j + 1;
    } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      while (j < n && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      if (j < n && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        // The exponent is taken only when a digit follows, so 1e5 and 1e-5 are one Number, but 1e
        // is the Number 1 and then the Word e.
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) {
          j = k;
          while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        }
      }
      out.push_back({Tok::Number, s.substr(i, j - i)});
      i = j;
    } else if (IsWordChar(c)) {
      size_t j = i;
      while (j < n && IsWordChar(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({Tok::Word, s.substr(i, j - i)});
      i = j;
    } else {
      // Two-character operators stay together.
      if (i + 1 < n) {
        std::string two = s.substr(i, 2);
        if (two == "<>" || two == "<=" || two == ">=") {
          out.push_back({Tok::Punct, two});
          i += 2;
          continue;
        }
      }
      out.push_back({Tok::Punct, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return out;
}

// Writes a literal in single quotes whichever quotes it came in, because SQLite reads double
// quotes as a name. The contents it's come out as 'it''s'.
std::string QuoteString(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Turns the contents of a #date# into a serial day, with the time of day as a fraction. Returns
// false for a bad date or time; serial may have been written by then, so use it only on true.
bool ParseDateLiteral(const std::string& text, double& serial) {
  int a = 0, b = 0, c = 0, hh = 0, mm = 0, ss = 0;
  char sep1 = 0, sep2 = 0;
  int consumed = 0;
  // Each separator is read by %c, so the hyphen in 1899-12-29 is not taken as a minus sign. %n is
  // not counted in the result of sscanf, hence the test against five; it records where a time of
  // day may begin.
  if (std::sscanf(text.c_str(), " %d%c%d%c%d%n", &a, &sep1, &b, &sep2, &c, &consumed) < 5) return false;
  if (sep1 != sep2 || (sep1 != '/' && sep1 != '-')) return false;
  int year, month, day;
  // No month is above 31, so a larger first number has to be a year: 1899-12-29 is year, month,
  // day, while 12/31/1999 is month, day, year.
  if (a > 31) {
    year = a, month = b, day = c;
  } else {
    month = a, day = b, year = c;
  }
  // Two-digit years fall between 1930 and 2029: 29 becomes 2029 and 30 becomes 1930.
  if (year < 100) year += year < 30 ? 2000 : 1900;
  if (!SerialDate(year, month, day, serial)) return false;
  std::string rest = text.substr(consumed);
  if (rest.find_first_not_of(' ') != std::string::npos) {
    // Hours and minutes are required once there is anything but spaces after the date. Seconds may
    // be left out and then stay 0.
    int got = std::sscanf(rest.c_str(), " %d:%d:%d", &hh, &mm, &ss);
    if (got < 2 || hh > 23 || mm > 59 || ss > 59) return false;
    // Before day zero the day counts down but the time still counts up:
    // 29 Dec 1899 06:00 is -1.25, not -0.75.
    const double time = (hh * 3600 + mm * 60 + ss) / 86400.0;
    serial += serial < 0 ? -time : time;
  }
  return true;
}

// Holds the state of one translation. Run adds to out_ and moves pos_ without resetting them, so
// an object serves for one call.
class Translator {
 public:
  explicit Translator(const std::string& jet) : toks_(Tokenize(jet)) {}

  TranslatedSql Run() {
    TakeParameters();
    Skip();
    if (pos_ >= toks_.size()) Invalid("empty statement");
    std::string first = Upper(toks_[pos_].text);
    // A quoted or bracketed first token is no keyword, so the kind stays Other even when its
    // contents spell SELECT.
    if (toks_[pos_].kind != Tok::Word) first.clear();
    if (first == "SELECT") {
      out_.kind = TranslatedSql::Kind::Select;
    } else if (first == "INSERT") {
      out_.kind = TranslatedSql::Kind::Insert;
    } else if (first == "UPDATE") {
      out_.kind = TranslatedSql::Kind::Update;
    } else if (first == "DELETE") {
      out_.kind = TranslatedSql::Kind::Delete;
    } else if (first == "CREATE" || first == "DROP" || first == "ALTER") {
      out_.kind = TranslatedSql::Kind::Ddl;
    }
    if (first == "CREATE") return CreateStatement();
    // Only DROP INDEX needs its own builder, because the stored index name includes the table.
    // DROP TABLE goes through Body like other statements.
    if (first == "DROP" && NextWordIs(pos_, "INDEX")) return DropIndex();
    Body(toks_.size());
    Finish();
    return out_;
  }

 private:
  void Skip() {
    while (pos_ < toks_.size() && toks_[pos_].kind == Tok::Space) ++pos_;
  }
  // Index of the next non-space token after i.
  size_t NextIndex(size_t i) const {
    // The result may lie at or beyond toks_.size(), and calling again moves it further. Callers
    // therefore compare with < or >= and never test for equality; WordAt and PunctAt simply answer
    // false there.
    ++i;
    while (i < toks_.size() && toks_[i].kind == Tok::Space) ++i;
    return i;
  }
  bool WordAt(size_t i, const char* w) const {
    return i < toks_.size() && toks_[i].kind == Tok::Word && IEquals(toks_[i].text, w);
  }
  bool NextWordIs(size_t i, const char* w) const { return WordAt(NextIndex(i), w); }
  bool PunctAt(size_t i, const char* p) const {
    return i < toks_.size() && toks_[i].kind == Tok::Punct && toks_[i].text == p;
  }

  // Reads "name type, name type;" and leaves pos_ just after the semicolon. Without the clause
  // only leading spaces are passed. The order of declaration fixes the placeholder numbers.
  void TakeParameters() {
    Skip();
    if (!WordAt(pos_, "PARAMETERS")) return;
    ++pos_;
    for (;;) {
      Skip();
      if (pos_ >= toks_.size()) Invalid("PARAMETERS clause without ;");
      JetParameter p;
      if (toks_[pos_].kind == Tok::Word || toks_[pos_].kind == Tok::Bracket)
        p.name = toks_[pos_].text;
      else
        Invalid("parameter name expected");
      ++pos_;
      // The type: everything up to the next comma or semicolon.
      std::string type;
      while (pos_ < toks_.size() && !PunctAt(pos_, ",") && !PunctAt(pos_, ";")) {
        // Spaces are dropped from the type, so "Text ( 255 )" is kept as TEXT(255). If the
        // semicolon is missing, this loop runs through the statement to the end of the text and
        // the check below raises the error.
        if (toks_[pos_].kind != Tok::Space) type += toks_[pos_].text;
        ++pos_;
      }
      if (pos_ >= toks_.size()) Invalid("PARAMETERS clause without ;");
      if (type.empty()) Invalid("parameter type expected");
      p.type = Upper(type);
      out_.parameters.push_back(p);
      bool last = PunctAt(pos_, ";");
      ++pos_;
      if (last) break;
    }
  }

  // Returns the number used in the placeholder, counted from 1, or 0 when the name is not
  // declared. Of two declarations with the same name the first is found.
  int ParameterIndex(const std::string& name) const {
    for (size_t i = 0; i < out_.parameters.size(); ++i)
      if (IEquals(out_.parameters[i].name, name)) return static_cast<int>(i) + 1;
    return 0;
  }

  // A name after a dot is a column of some table, so it is left alone even when it spells a
  // parameter or a keyword: t.True stays t.True.
  bool AfterDot(size_t i) const {
    // Preceding token (spaces skipped) is a '.' qualifier.
    while (i > 0) {
      --i;
      if (toks_[i].kind == Tok::Space) continue;
      return PunctAt(i, ".");
    }
    return false;
  }

  // Translates tokens [pos_, end) into out_.sql.
  void Body(size_t end) {
    // The caller sets pos_ to the first token; end is exclusive. The builders use this to
    // translate just a constraint or a column list.
    while (pos_ < end) {
      const Token& t = toks_[pos_];
      switch (t.kind) {
        case Tok::Space:
          Emit(t.text);
          break;
        case Tok::String:
          Emit(QuoteString(t.text));
          break;
        case Tok::Number:
          Emit(t.text);
          break;
        case Tok::Date: {
          double serial = 0;
          if (!ParseDateLiteral(t.text, serial)) Invalid("bad date literal #" + t.text + "#");
          char buf[64];
          // %.10g drops trailing zeros, so a date without a time is a whole number: #12/31/1999#
          // gives 36525, and #1899-12-29 06:00# gives -1.25.
          std::snprintf(buf, sizeof buf, "%.10g", serial);
          Emit(buf);
          break;
        }
        case Tok::Bracket: {
          // Brackets may hold a parameter as well as a field. With pSessionID declared first,
          // [pSessionID] becomes ?1, while [idSession] becomes "idSession".
          int p = AfterDot(pos_) ? 0 : ParameterIndex(t.text);
          Emit(p ? "?" + std::to_string(p) : QuoteIdent(t.text));
          break;
        }
        case Tok::Punct:
          if (t.text == "&") {
            Emit("||");
          } else if (t.text == "(") {
            ++depth_;
            Emit(t.text);
          } else if (t.text == ")") {
            --depth_;
            Emit(t.text);
          } else if (t.text == ";") {
            // A trailing semicolon ends the statement; anything after is an error.
            size_t k = NextIndex(pos_);
            // The semicolon itself is not written, which lets Finish put LIMIT after the last
            // clause.
            if (k < toks_.size()) Invalid("text after the end of the statement");
          } else {
            Emit(t.text);
          }
          break;
        case Tok::Word:
          Word(t);
          break;
      }
      // Word may have moved pos_ forward to the last token it used up; this step then passes that
      // token.
      ++pos_;
    }
  }

  // Translates one bare word. The order of the tests matters: parameters come first, so a declared
  // parameter named Limit becomes a placeholder and not a quoted field name.
  void Word(const Token& t) {
    std::string u = Upper(t.text);
    bool qualified = AfterDot(pos_);
    if (!qualified) {
      if (int p = ParameterIndex(t.text)) {
        Emit("?" + std::to_string(p));
        return;
      }
      // The dialect's true is -1, not SQLite's 1. A comparison such as IsActive = TRUE has to be
      // made with the number that is stored.
      if (u == "TRUE") return Emit("-1");
      if (u == "FALSE") return Emit("0");
      if (u == "MOD") return Emit("%");
      // Keywords of SQLite that the dialect does not have: there they name fields.
      if (u == "WHEN" || u == "LIMIT" || u == "OFFSET" || u == "THEN" || u == "CASE" || u == "ELSE")
        return Emit(QuoteIdent(t.text));
      if (u == "DISTINCTROW") {
        // Over the one table the repository selects from, rows are distinct already.
        size_t k = pos_ + 1;
        // The space after the dropped word goes too, so "SELECT DISTINCTROW x" leaves "SELECT x".
        if (k < toks_.size() && toks_[k].kind == Tok::Space) pos_ = k;
        return;
      }
      // LIMIT is added at the end of the whole statement, so TOP is moved only outside parentheses
      // and only in a SELECT. Without a number after it, the word is written out unchanged.
      if (u == "TOP" && depth_ == 0 && out_.kind == TranslatedSql::Kind::Select) {
        size_t k = NextIndex(pos_);
        if (k < toks_.size() && toks_[k].kind == Tok::Number) {
          limit_ = toks_[k].text;
          pos_ = k;
          if (pos_ + 1 < toks_.size() && toks_[pos_ + 1].kind == Tok::Space) ++pos_;
          return;
        }
      }
      if (u == "DELETE") {
        Emit(t.text);
        // DELETE * FROM / DELETE t.* FROM: the target list goes.
        size_t k = NextIndex(pos_);
        // Holds the last token of the target list: the star itself, or the star that ends t.*
        // after the name and the dot.
        size_t stop = k;
        if (PunctAt(k, "*")) {
          stop = k;
        } else if (k < toks_.size() && (toks_[k].kind == Tok::Word || toks_[k].kind == Tok::Bracket) &&
                   PunctAt(NextIndex(k), ".") && PunctAt(NextIndex(NextIndex(k)), "*")) {
          stop = NextIndex(NextIndex(k));
        } else {
          return;
        }
        // The list is dropped only if FROM follows. Moving pos_ to the star skips the space before
        // it and keeps the one after, so "DELETE * FROM t" gives "DELETE FROM t".
        if (!WordAt(NextIndex(stop), "FROM")) return;
        pos_ = stop;
        return;
      }
      // Only the first FROM outside parentheses counts; one inside a subquery in the field list
      // has a depth above 0.
      if (u == "FROM" && depth_ == 0 && out_.kind == TranslatedSql::Kind::Select &&
          out_.fromOffset == std::string::npos) {
        size_t len = out_.sql.size();
        while (len > 0 && std::isspace(static_cast<unsigned char>(out_.sql[len - 1]))) --len;
        // The offset excludes the white space before FROM: in "SELECT a FROM t" it is 8, right
        // after the a, so text inserted there extends the field list.
        out_.fromOffset = len;
        NoteSingleTable();
      }
    }
    Emit(t.text);
  }

  // Looks ahead from FROM without moving pos_. Sets singleTable unless a comma, a join, UNION or
  // GROUP turns up at the top level first; on an early return it stays empty.
  void NoteSingleTable() {
    size_t k = NextIndex(pos_);
    if (k >= toks_.size() || (toks_[k].kind != Tok::Word && toks_[k].kind != Tok::Bracket)) return;
    std::string table = toks_[k].text;
    int depth = 0;
    for (size_t i = NextIndex(k); i < toks_.size(); i = NextIndex(i)) {
      if (PunctAt(i, "(")) ++depth;
      if (PunctAt(i, ")")) --depth;
      if (depth != 0) continue;
      if (PunctAt(i, ",") || WordAt(i, "JOIN") || WordAt(i, "INNER") || WordAt(i, "LEFT") ||
          WordAt(i, "RIGHT") || WordAt(i, "UNION") || WordAt(i, "GROUP"))
        return;
      // A comma after ORDER BY separates sort fields, not tables, so the search has to end here.
      if (WordAt(i, "WHERE") || WordAt(i, "ORDER")) break;
    }
    out_.singleTable = table;
  }

  // Picks the builder by the word after CREATE [UNIQUE]. Anything that is neither an index nor a
  // table is translated token by token.
  TranslatedSql CreateStatement() {
    size_t k = NextIndex(pos_);
    bool unique = false;
    if (WordAt(k, "UNIQUE")) {
      unique = true;
      k = NextIndex(k);
    }
    if (WordAt(k, "INDEX")) return CreateIndex(k, unique);
    if (!unique && WordAt(k, "TABLE")) return CreateTable(k);
    Body(toks_.size());
    Finish();
    return out_;
  }

  std::string NameAt(size_t i, const char* what) const {
    if (i >= toks_.size() || (toks_[i].kind != Tok::Word && toks_[i].kind != Tok::Bracket))
      Invalid(std::string(what) + " expected");
    return toks_[i].text;
  }

  // CREATE [UNIQUE] INDEX name ON table (cols) [WITH ...]
  TranslatedSql CreateIndex(size_t k, bool unique) {
    size_t nameAt = NextIndex(k);
    std::string index = NameAt(nameAt, "index name");
    size_t on = NextIndex(nameAt);
    if (!WordAt(on, "ON")) Invalid("ON expected");
    size_t tableAt = NextIndex(on);
    std::string table = NameAt(tableAt, "table name");
    size_t open = NextIndex(tableAt);
    if (!PunctAt(open, "(")) Invalid("( expected");
    // SQLite keeps index names in one namespace for the whole database, the dialect one per table.
    // Putting the table in front keeps them apart: ix on [my table] is stored as "my table.ix".
    out_.sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
               QuoteIdent(table + "." + index) + " ON " + QuoteIdent(table) + " ";
    size_t close = open;
    while (close < toks_.size() && !PunctAt(close, ")")) ++close;
    if (close >= toks_.size()) Invalid(") expected");
    pos_ = open;
    // The column list goes through Body with both parentheses, so [a] becomes "a" and DESC is
    // kept.
    Body(close + 1);
    // WITH PRIMARY / DISALLOW NULL / IGNORE NULL: options the repository does not use.
    size_t rest = NextIndex(close);
    if (WordAt(rest, "WITH")) {
      while (rest < toks_.size() && !PunctAt(rest, ";")) rest = NextIndex(rest);
    }
    if (rest < toks_.size() && !PunctAt(rest, ";")) Invalid("text after the index definition");
    return out_;
  }

  // DROP INDEX name ON table
  TranslatedSql DropIndex() {
    size_t nameAt = NextIndex(NextIndex(pos_));
    std::string index = NameAt(nameAt, "index name");
    size_t on = NextIndex(nameAt);
    if (!WordAt(on, "ON")) Invalid("ON expected");
    std::string table = NameAt(NextIndex(on), "table name");
    // Has to form the name exactly as CreateIndex does, or the index would not be found.
    out_.sql = "DROP INDEX " + QuoteIdent(table + "." + index);
    return out_;
  }

  // CREATE TABLE name ( column TYPE[(n)] ..., CONSTRAINT ... )
  TranslatedSql CreateTable(size_t k) {
    size_t nameAt = NextIndex(k);
    std::string table = NameAt(nameAt, "table name");
    size_t open = NextIndex(nameAt);
    if (!PunctAt(open, "(")) Invalid("( expected");
    // From here on i walks the elements, and at the end of each turn it stands on the comma or the
    // closing parenthesis that ended the element.
    out_.sql = "CREATE TABLE " + QuoteIdent(table) + " (";
    size_t i = NextIndex(open);
    bool firstElement = true;
    std::vector<std::string> keyColumns;
    for (;;) {
      if (i >= toks_.size()) Invalid(") expected");
      if (!firstElement) out_.sql += ", ";
      firstElement = false;
      // WordAt does not match bracketed names, so a column written as [Primary] is still read as a
      // column.
      if (WordAt(i, "CONSTRAINT") || WordAt(i, "PRIMARY") || WordAt(i, "UNIQUE")) {
        // Copy the constraint up to the top-level comma or closing parenthesis.
        size_t start = i;
        int depth = 0;
        while (i < toks_.size()) {
          if (PunctAt(i, "(")) ++depth;
          if (PunctAt(i, ")")) {
            if (depth == 0) break;
            --depth;
          }
          if (depth == 0 && PunctAt(i, ",")) break;
          ++i;
        }
        KeyColumns(start, i, keyColumns);
        pos_ = start;
        // Body counts parentheses in depth_; the count is put back so that a copied constraint
        // leaves it unchanged.
        size_t saveDepth = depth_;
        Body(i);
        depth_ = saveDepth;
      } else {
        std::string column = NameAt(i, "column name");
        i = NextIndex(i);
        std::string type = Upper(NameAt(i, "column type"));
        i = NextIndex(i);
        // -1 means that no size was given, which ColumnType turns into 255 for TEXT.
        int size = -1;
        if (PunctAt(i, "(")) {
          i = NextIndex(i);
          if (i >= toks_.size() || toks_[i].kind != Tok::Number) Invalid("size expected");
          size = std::stoi(toks_[i].text);
          i = NextIndex(i);
          if (!PunctAt(i, ")")) Invalid(") expected");
          i = NextIndex(i);
        }
        out_.sql += QuoteIdent(column) + " " + ColumnType(column, type, size);
        // Column options (NOT NULL and the like) pass through.
        while (i < toks_.size() && !PunctAt(i, ",") && !PunctAt(i, ")")) {
          // A key declared on the column itself needs the same Null check as one declared in a
          // constraint.
          if (WordAt(i, "PRIMARY")) keyColumns.push_back(column);
          out_.sql += " " + toks_[i].text;
          i = NextIndex(i);
        }
      }
      if (i >= toks_.size()) Invalid(") expected");
      if (PunctAt(i, ")")) break;
      i = NextIndex(i);  // past the comma
    }
    size_t rest = NextIndex(i);
    if (rest < toks_.size() && !PunctAt(rest, ";")) Invalid("text after the table definition");
    if (!keyColumns.empty()) {
      // SQLite lets Null into key columns; the engine does not.
      std::string check;
      // One check covers the whole key: for columns a and b it reads "a" IS NOT NULL AND "b" IS
      // NOT NULL. It is added last because SQLite wants table constraints after the columns.
      for (const auto& c : keyColumns) check += (check.empty() ? "" : " AND ") + QuoteIdent(c) + " IS NOT NULL";
      out_.sql += std::string(", CONSTRAINT ") + QuoteIdent(kNullKeyCheck) + " CHECK (" + check + ")";
    }
    out_.sql += ")";
    return out_;
  }

  // The columns of a PRIMARY KEY (...) constraint among tokens [from, to).
  void KeyColumns(size_t from, size_t to, std::vector<std::string>& out) const {
    // A UNIQUE constraint has no PRIMARY, so k runs to the end and nothing is added: Null stays
    // allowed in unique columns.
    size_t k = from;
    while (k < to && !WordAt(k, "PRIMARY")) k = NextIndex(k);
    while (k < to && !PunctAt(k, "(")) k = NextIndex(k);
    for (k = NextIndex(k); k < to && !PunctAt(k, ")"); k = NextIndex(k))
      if (toks_[k].kind == Tok::Word || toks_[k].kind == Tok::Bracket) out.push_back(toks_[k].text);
  }

  // The engine's integer types hold these ranges; a value outside overflows.
  static std::string RangeCheck(const std::string& column, const char* low, const char* high) {
    // The constraint name carries the column, so a failed check tells which field overflowed. Null
    // passes, because a CHECK fails only when its condition is false.
    return " CONSTRAINT " + QuoteIdent(kOverflowCheck + column) + " CHECK (" + QuoteIdent(column) +
           " BETWEEN " + low + " AND " + high + ")";
  }

  // Maps an upper-case type name to the SQLite declaration with its checks; an unknown name raises
  // the error.
  static std::string ColumnType(const std::string& column, const std::string& type, int size) {
    if (type == "TEXT" || type == "CHAR" || type == "VARCHAR") {
      int n = size < 0 ? 255 : size;
      // SQLite does not enforce the n in TEXT(n), so the length check does that. NOCASE folds the
      // letters A to Z only.
      return "TEXT(" + std::to_string(n) + ") COLLATE NOCASE CHECK (length(" + QuoteIdent(column) +
             ") <= " + std::to_string(n) + ")";
    }
    if (type == "LONGTEXT" || type == "MEMO") return "LONGTEXT COLLATE NOCASE";
    // INTEGER is declared as LONG too. In SQLite a primary key of the exact type INTEGER would
    // become an alias of the row id and fill in Null by itself.
    if (type == "LONG" || type == "INTEGER" || type == "INT" || type == "COUNTER")
      return "LONG" + RangeCheck(column, "-2147483648", "2147483647");
    if (type == "SHORT" || type == "SMALLINT") return "SHORT" + RangeCheck(column, "-32768", "32767");
    if (type == "BYTE") return "BYTE" + RangeCheck(column, "0", "255");
    if (type == "BIT" || type == "YESNO" || type == "LOGICAL") return "BIT";
    if (type == "DATE" || type == "DATETIME") return "DATE";
    if (type == "DOUBLE" || type == "FLOAT" || type == "SINGLE" || type == "REAL") return "DOUBLE";
    if (type == "CURRENCY") return "CURRENCY";
    if (type == "LONGBINARY" || type == "BINARY") return "LONGBINARY";
    Invalid("unknown column type " + type);
  }

  void Finish() {
    // Runs after Body, so that LIMIT follows WHERE and ORDER BY.
    if (!limit_.empty()) out_.sql += " LIMIT " + limit_;
  }

  void Emit(const std::string& s) { out_.sql += s; }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  std::string limit_;
  TranslatedSql out_;
};

}  // namespace

// Quoting lets a name contain spaces, dots or reserved words. A quote inside is doubled: a"b gives
// "a""b".
std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool SerialDate(int year, int month, int day, double& serial) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years below 100 are refused here; ParseDateLiteral has widened two-digit years before it
  // calls.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int maxDay = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > maxDay) return false;
  // Days from civil (proleptic Gregorian), then shifted to 1899-12-30.
  int y = year - (month <= 2 ? 1 : 0);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  // Months count from March, with January and February in the year before, so a leap day is the
  // last day of its year. For 2000-02-29, y is 1999, mp 11 and doy 365.
  int mp = (month + 9) % 12;
  int doy = (153 * mp + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = static_cast<long>(era) * 146097 + doe - 719468;  // since 1970-01-01
  // 25569 is the number of days from 1899-12-30 to 1970-01-01. 2000-02-29 is day 11016 since 1970
  // and so gives 36585.
  serial = static_cast<double>(days + 25569);
  return true;
}

TranslatedSql TranslateJetSql(const std::string& jet) { return Translator(jet).Run(); }

}  // namespace dbshift::dao

// The sequence and trigger step: counters, default values and validation
// rules of each table become one sequence and one row trigger.
#include <cctype>

#include "ddlgen/GenRun.h"
#include "ddlgen/XandorRenderer.h"
#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "exprconv/ExprTree.h"
#include "exprconv/Parser.h"
#include "platform/nls/Nls.h"
#include "scanner/XandorNames.h"

namespace dbshift::ddlgen {

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127, which a signed char
// would hand over as negative numbers.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The first `limit` bytes of `s`, never splitting a UTF-8 character.
std::string Utf8Prefix(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  // s[n] is the first byte to be cut off. While it is a continuation byte (10xxxxxx) the cut falls
  // inside a character, so n steps back to that character's lead byte. With limit 3, "ab" plus a
  // two-byte character gives n = 3, then 2, and returns "ab".
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

// Room left for the stem of a randomised name: "SEQ_" + stem + four digits
// must stay within the server's 30 characters.
constexpr size_t kRandomStemMax = scanner::kServerNameMax - 4 - 4;

}  // namespace

// Copies the text byte by byte and swaps each bracketed name for the server identifier of the
// column whose Access name matches without regard to case. Quoted text passes through untouched,
// so a bracket inside a string literal is not taken for a name. A name that matches no column adds
// nothing to the result.
std::string ReplaceColumnNames(std::string_view text, const std::vector<ColumnName>& columns) {
  TraceScope trace("...Private->DDLGen.ReplaceColumnNames");
  std::string out;
  out.reserve(text.size());
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      out += c;
      // A doubled quote inside a literal closes it here and reopens it on the next character, so
      // the text comes out unchanged.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '[') {
      const size_t close = text.find(']', i + 1);
      const std::string_view name =
          text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      if (close == std::string_view::npos) break;  // an unclosed name is collected and never copied
      const std::string key = AsciiLower(name);
      for (const ColumnName& col : columns) {
        if (AsciiLower(col.Access) == key) {
          out += XandorRenderer::Identifier(col.Server);
          break;
        }
      }
      // Leaves i on the closing bracket; the loop's own increment then moves past it.
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

namespace detail {

namespace {

std::vector<ColumnName> NamesOf(const TableRow& t) {
  std::vector<ColumnName> names;
  names.reserve(t.Columns.size());
  for (const ColumnRow& c : t.Columns) names.push_back({c.ColumnName, c.XandorColumnName});
  return names;
}

// Out of memory or stack is no fault of the expression.
bool IsResourceFault(int32_t number) { return number == kFaultOutOfMemory || number == kFaultOutOfStack; }

}  // namespace

// Returns a base name no earlier table has taken and records it, so a later table cannot get the
// same one. When the plain name is taken, random names are drawn from a shortened stem until one
// is free or the tries run out; the check after the loop tells these two endings apart and raises
// error 561 for the second.
std::string GenRun::UniqueTriggerBase(const std::string& tableName) {
  std::string base = scanner::sGetXandorName(tableName);
  if (triggerNames_.EntryExists(base)) {
    const std::string stem = Utf8Prefix(base, kRandomStemMax);
    int tries = 0;
    while (triggerNames_.EntryExists(base) && tries < scanner::kMaxRandomizedCandidates) {
      base = scanner::sGetRandomizedXandorName(stem);
      ++tries;
    }
    if (triggerNames_.EntryExists(base)) RaiseAppError(561, "...Private->DDLGen.GenSeqCheckDef");
  }
  triggerNames_.AddEntry(base);
  return base;
}

// Failure reaches this method in two ways, as text in ParserError or as a thrown Error, and both
// end in one log entry and an empty result. A null column means the expression belongs to the
// table itself, which is logged with column id -1.
std::optional<std::string> GenRun::Convert(const std::string& expression, bool isDefault, const TableRow& table,
                                           const ColumnRow* column) {
  int16_t kind = 0;
  std::string text, error;
  try {
    text = parser_.Convert(expression, isDefault, column ? column->ColumnName : std::string(),
                           column ? column->ColumnType : int16_t{0}, kind, true);
    error = parser_.ParserError;
  } catch (const Error& e) {
    // The converter gave up on this expression (an operator without its
    // operands, for one): that column's block is left out, the run goes on.
    if (IsResourceFault(e.number())) throw;
    error = e.number() == kEmptyStackError ? NlsLoadString(798) : e.what();
    text.clear();
  }
  if (error.empty()) {
    // Access stores True as -1 and False as 0, so the words for them become these numbers in a
    // default. Other text is kept as converted.
    if (isDefault && column && column->ColumnType == 1) {
      const std::string word = AsciiLower(text);
      if (word == "yes" || word == "true" || word == "-1") text = "-1";
      else if (word == "no" || word == "false" || word == "0") text = "0";
    }
    if (isDefault || text.find('[') != std::string::npos) text = ReplaceColumnNames(text, NamesOf(table));
    return text;
  }
  // An empty conversion would leave the entry without the expression it is about.
  log_.Error("PARSER", error, table.idDatabase, table.idTable, column ? column->idColumn : -1,
             text.empty() ? expression : text, 0);
  return std::nullopt;
}

void GenRun::GenSeqCheckDef(bool cnvDefault, bool cnvValidation) {
  constexpr const char* kLocation = "...Private->DDLGen.GenSeqCheckDef";
  TraceScope trace(kLocation);
  for (const TableRow& t : tables_.Tables) {
    if (!VisitedBySeqCheckDef(t)) continue;
    Visit(kLocation);
    ++counter_;
    if (!t.CnvTableStruct) continue;

    const ColumnRow* counter = nullptr;
    bool hasDefaults = false, hasRules = false;
    for (const ColumnRow& c : t.Columns) {
      // The first counter column wins, since a trigger holds one sequence and one counter column.
      if (c.AutoIncr && !counter) counter = &c;
      hasDefaults = hasDefaults || NotBlank(c.DefaultValue);
      hasRules = hasRules || NotBlank(c.ValidationRule);
    }
    // A counter needs its trigger whatever the options say; defaults and rules count only when the
    // run converts them.
    const bool wantTrigger = counter || (hasRules && cnvValidation) || (hasDefaults && cnvDefault);
    if (!wantTrigger) continue;

    TriggerDef trigger;
    trigger.Table = t.XandorTableName;
    trigger.HasDefaults = hasDefaults;
    trigger.HasRules = hasRules;
    // SessionDefaults follows the run's option alone, while the two Write flags also need the
    // table's own. A table with defaults but CnvDefault off can therefore get this far, collect
    // nothing and be dropped by the queueTrigger test.
    trigger.SessionDefaults = cnvDefault;
    trigger.WriteDefaults = cnvDefault && t.CnvDefault;
    trigger.WriteValidation = cnvValidation && t.CnvValidation;
    if (trigger.WriteDefaults) {
      for (const ColumnRow& c : t.Columns) {
        if (!NotBlank(c.DefaultValue)) continue;
        if (auto value = Convert(PrepareExpression(c.DefaultValue, true), true, t, &c))
          trigger.Defaults.push_back({c.XandorColumnName, *value});
      }
    }
    if (trigger.WriteValidation) {
      for (const ColumnRow& c : t.Columns) {
        if (!NotBlank(c.ValidationRule)) continue;
        if (auto rule = Convert(PrepareExpression(c.ValidationRule, false), false, t, &c))
          trigger.ColumnRules.push_back({c.XandorColumnName, *rule});
      }
      if (NotBlank(t.ValidationRule)) trigger.TableRule = Convert(t.ValidationRule, false, t, nullptr);
    }
    // A table rule alone is no reason for a trigger.
    const bool queueTrigger = counter || !trigger.Defaults.empty() || !trigger.ColumnRules.empty();
    // Leaving before UniqueTriggerBase keeps a table without a trigger from using up a name.
    if (!queueTrigger) continue;

    const std::string base = UniqueTriggerBase(t.XandorTableName);
    const std::string owner = Owner(t.idDatabase);
    trigger.Name = "TRG_" + base;
    if (counter) {
      if (!counter->NextCounterValue)
        throw Error(94, kLocation,
                    "Invalid use of Null: the counter " + counter->XandorColumnName + " of table " +
                        t.XandorTableName + " has no next value.");
      const SequenceDef seq{"SEQ_" + base, *counter->NextCounterValue};
      trigger.Sequence = seq.Name;
      trigger.CounterColumn = counter->XandorColumnName;
      // The sequence comes before the trigger because the trigger refers to it by name. For both,
      // the drop goes ahead of the create so that the new object does not meet an old one of the
      // same name.
      PutCommand(renderer_.DropSequence(seq), "Drop", "SeqCheckDefault", owner, t.idDatabase, t.idTable, seq.Name);
      PutCommand(renderer_.CreateSequence(seq), "Create", "SeqCheckDefault", owner, t.idDatabase, t.idTable,
                 seq.Name);
    }
    PutCommand(renderer_.DropTrigger(trigger), "Drop", "SeqCheckDefault", owner, t.idDatabase, t.idTable,
               trigger.Name);
    PutCommand(renderer_.CreateTrigger(trigger), "Create", "SeqCheckDefault", owner, t.idDatabase, t.idTable,
               trigger.Name);
  }
}

}  // namespace detail

}  // namespace dbshift::ddlgen

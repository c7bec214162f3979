// The calculated columns of Access 2010 and later. A PostgreSQL session
// makes one a generated column where its expression converts to exactly
// what Access computes, of the column's own type; otherwise, and for other
// servers, it is a plain column holding the values Access stored.
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include "ddlgen/GenRun.h"
#include "diagnostics/DebuggingHelp.h"
#include "exprconv/PgEmit.h"
#include "scanner/PgNames.h"

namespace dbshift::ddlgen::detail {

namespace {

// The converter's message without the spaces and full stop around it.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

std::string TypeName(int16_t t) {
  switch (t) {
    case 1: return "Yes/No";
    case 2: return "Byte";
    case 3: return "Integer";
    case 4: return "Long";
    case 5: return "Currency";
    case 6: return "Single";
    case 7: return "Double";
    case 8: return "Date/Time";
    case 10: return "Text";
    case 12: return "Memo";
    case 15: return "GUID";
    case 16: return "Large Number";
    case 20: return "Decimal";
    default: return "type " + std::to_string(t);
  }
}

bool Whole(int16_t t) { return t == 2 || t == 3 || t == 4 || t == 16; }

// Why a value of Access type `value` cannot fill a column of result type
// `column` exactly as Access stored it; nothing when it can.
std::optional<std::string> Misfit(int16_t column, int16_t value) {
  bool fits = false;
  switch (column) {
    case 1: fits = value == 1; break;
    case 2: case 3: case 4: case 16: fits = Whole(value); break;
    // Access rounds other numbers to Currency half to even, PostgreSQL half away from zero.
    case 5: fits = Whole(value) || value == 5; break;
    case 20: fits = Whole(value) || value == 5 || value == 20; break;
    case 6: case 7: fits = Whole(value) || value == 5 || value == 20 || value == 6 || value == 7; break;
    case 8: fits = value == 8; break;
    case 10: case 12: fits = value == 10; break;
    case 15: fits = value == 15; break;
    default: break;
  }
  if (fits) return std::nullopt;
  return "its expression gives a " + TypeName(value) + " value where the column holds " +
         TypeName(column) + ", and PostgreSQL would not convert it as Access did";
}

}  // namespace

void GenRun::ChooseCalculated(bool postgres) {
  TraceScope trace("...Private->DDLGen.ChooseCalculated");
  calculated_ = repository::ReadCalculatedColumns(repo_, session_);
  generated_.clear();
  if (calculated_.empty()) return;
  // The notes of an earlier generation on these columns are this run's to write.
  for (const auto& [idColumn, calc] : calculated_)
    repo_.Execute("DELETE * FROM [tblErrorLog] WHERE [idSession] = " + std::to_string(session_) +
                      " AND [SubSystem] = '" + kNoteSubSystem + "' AND [idColumn] = " + std::to_string(idColumn),
                  dao::dbFailOnError);
  if (postgres) {
    for (const TableRow& t : tables_.Tables) {
      if (!t.CnvTableStruct) continue;
      std::unordered_map<std::string, const ColumnRow*> byAccessName;
      for (const ColumnRow& c : t.Columns) byAccessName.emplace(Lower(c.ColumnName), &c);
      // Per column: its generation expression and type, or why there is none.
      struct Outcome {
        std::string text;
        int16_t type = 0;
        std::string why;
      };
      std::unordered_map<int32_t, Outcome> outcome;
      std::set<int32_t> visiting;
      std::function<const Outcome&(const ColumnRow&)> choose = [&](const ColumnRow& c) -> const Outcome& {
        if (auto done = outcome.find(c.idColumn); done != outcome.end()) return done->second;
        visiting.insert(c.idColumn);
        const repository::CalculatedColumn& calc = calculated_.at(c.idColumn);
        Outcome o;
        std::string refused;  // a column it uses that cannot be used
        PgConvertRequest request;
        request.expression = calc.Expression;
        request.generated = true;
        request.nondeterministicText = textCaseInsensitive_;
        request.columns = [&](std::string_view name) -> std::optional<PgColumn> {
          auto it = byAccessName.find(Lower(name));
          if (it == byAccessName.end()) return std::nullopt;
          const ColumnRow& used = *it->second;
          auto usedCalc = calculated_.find(used.idColumn);
          if (usedCalc == calculated_.end())
            return PgColumn{scanner::sPgIdentifier(used.XandorColumnName), used.ColumnType};
          if (!usedCalc->second.Readable || visiting.count(used.idColumn)) {
            refused = "it uses the calculated column '" + used.ColumnName + "', which cannot be used here";
            return std::nullopt;
          }
          // PostgreSQL lets no generated column use another: its expression
          // is written in its place; a plain one is used by name.
          const Outcome& inner = choose(used);
          if (inner.text.empty()) return PgColumn{scanner::sPgIdentifier(used.XandorColumnName), used.ColumnType};
          // In place of the column only where it keeps the column's own type.
          if (inner.type != used.ColumnType && !(used.ColumnType == 12 && inner.type == 10)) {
            refused = "it uses the calculated column '" + used.ColumnName + "', whose expression gives a " +
                      TypeName(inner.type) + " value where that column holds " + TypeName(used.ColumnType);
            return std::nullopt;
          }
          return PgColumn{"(" + inner.text + ")", used.ColumnType};
        };
        if (!calc.Readable) {
          o.why = "its stored values cannot be read";
        } else {
          const PgConversion result = ConvertToPostgres(request);
          if (!refused.empty()) {
            o.why = refused;
          } else if (!result.error.empty()) {
            o.why = "its expression does not convert exactly (" + Trimmed(result.error) + ")";
          } else if (result.text.empty()) {
            o.why = "its expression is blank";
          } else if (auto misfit = Misfit(c.ColumnType, result.type)) {
            o.why = *misfit;
          } else {
            o.text = result.text;
            o.type = result.type;
          }
        }
        visiting.erase(c.idColumn);
        return outcome.emplace(c.idColumn, std::move(o)).first->second;
      };
      for (const ColumnRow& c : t.Columns) {
        auto calc = calculated_.find(c.idColumn);
        if (calc == calculated_.end() || !calc->second.Readable) continue;
        const Outcome& o = choose(c);
        if (!o.text.empty()) {
          generated_[c.idColumn] = o.text;
          continue;
        }
        log_.Error(kNoteSubSystem,
                   "PostgreSQL: the calculated column '" + c.ColumnName + "' of table '" + t.XandorTableName +
                       "' is a plain column holding the values Access stored, not a generated column, because " +
                       o.why + ". Rows added or changed on the server do not compute it.",
                   t.idDatabase, t.idTable, c.idColumn, calc->second.Expression, 0);
      }
    }
  }
  repository::WriteServerExpressions(repo_, session_, generated_);
}

}  // namespace dbshift::ddlgen::detail

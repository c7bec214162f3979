// PostgreSQL's counterpart of the sequence and trigger step: counters are
// identity columns already (GenTable), so this writes each table's
// converted defaults as column defaults and its validation rules as named
// check constraints, queued after the data like the triggers they replace.
#include <cctype>
#include <unordered_map>

#include "ddlgen/GenRun.h"
#include "ddlgen/PostgresRenderer.h"
#include "diagnostics/DebuggingHelp.h"
#include "exprconv/Parser.h"
#include "exprconv/PgEmit.h"
#include "scanner/PgNames.h"

namespace dbshift::ddlgen::detail {

namespace {

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

constexpr int32_t kNone = -1;

}  // namespace

void GenRun::GenPgConstraints(bool cnvDefault, bool cnvValidation) {
  constexpr const char* kLocation = "...Private->DDLGen.GenPgConstraints";
  TraceScope trace(kLocation);
  const auto& pg = static_cast<const PostgresRenderer&>(renderer_);

  // The Access validation texts become the constraints' comments.
  std::unordered_map<int32_t, std::string> columnTexts, tableTexts;
  for (auto rs = Rows("SELECT idColumn, ValidationText FROM tblColumn WHERE idSession = " + std::to_string(session_));
       !rs->EOF_(); rs->MoveNext())
    if (!rs->Field(1).IsNull()) columnTexts[static_cast<int32_t>(rs->Field(0).AsInt())] = Trimmed(rs->Field(1).AsText());
  for (auto rs = Rows("SELECT idTable, ValidationText FROM tblTable WHERE idSession = " + std::to_string(session_));
       !rs->EOF_(); rs->MoveNext())
    if (!rs->Field(1).IsNull()) tableTexts[static_cast<int32_t>(rs->Field(0).AsInt())] = Trimmed(rs->Field(1).AsText());

  for (const TableRow& t : tables_.Tables) {
    // Required columns whatever the options: they are part of the table.
    if (t.CnvTableStruct)
      for (const ColumnRow& c : t.Columns)
        if (c.Required)
          PutCommand(pg.RequireValues({t.XandorTableName, c.XandorColumnName, "NN_" + c.XandorColumnName}), "Create",
                     "SeqCheckDefault", Owner(t.idDatabase), t.idDatabase, t.idTable, "NN_" + c.XandorColumnName);
    if (!VisitedBySeqCheckDef(t)) continue;
    Visit(kLocation);
    ++counter_;
    if (!t.CnvTableStruct) continue;
    const std::string owner = Owner(t.idDatabase);

    std::unordered_map<std::string, const ColumnRow*> byAccessName;
    for (const ColumnRow& c : t.Columns) byAccessName.emplace(Lower(c.ColumnName), &c);
    PgColumnLookup lookup = [&](std::string_view name) -> std::optional<PgColumn> {
      auto it = byAccessName.find(Lower(name));
      if (it == byAccessName.end()) return std::nullopt;
      return PgColumn{scanner::sPgIdentifier(it->second->XandorColumnName), it->second->ColumnType};
    };
    // The server text, or nothing after a PARSER entry.
    auto convert = [&](const std::string& expression, bool isDefault,
                       const ColumnRow* column) -> std::optional<std::string> {
      PgConvertRequest request;
      request.expression = expression;
      request.isDefault = isDefault;
      request.columnName = column ? std::string_view(column->ColumnName) : std::string_view();
      request.columnType = column ? column->ColumnType : int16_t{0};
      request.columns = lookup;
      request.nondeterministicText = textCaseInsensitive_;
      PgConversion result = ConvertToPostgres(request);
      if (result.error.empty() && !result.text.empty()) return result.text;
      if (result.error.empty()) return std::nullopt;
      log_.Error("PARSER", result.error, t.idDatabase, t.idTable, column ? column->idColumn : kNone, expression, 0);
      return std::nullopt;
    };
    auto check = [&](const std::string& name, const std::string& condition, const std::string& comment) {
      const CheckDef def{name, t.XandorTableName, condition, comment};
      PutCommand(pg.AddCheck(def), "Create", "SeqCheckDefault", owner, t.idDatabase, t.idTable, name);
      PutCommand(pg.ValidateCheck(def), "Create", "SeqCheckDefault", owner, t.idDatabase, t.idTable, name);
    };

    if (cnvDefault && t.CnvDefault) {
      for (const ColumnRow& c : t.Columns) {
        if (!NotBlank(c.DefaultValue)) continue;
        if (auto value = convert(PrepareExpression(c.DefaultValue, true), true, &c))
          PutCommand(pg.SetDefault({t.XandorTableName, c.XandorColumnName, *value}), "Create", "SeqCheckDefault",
                     owner, t.idDatabase, t.idTable, c.XandorColumnName);
      }
    }
    if (cnvValidation && t.CnvValidation) {
      for (const ColumnRow& c : t.Columns) {
        if (!NotBlank(c.ValidationRule)) continue;
        if (auto rule = convert(PrepareExpression(c.ValidationRule, true), false, &c))
          check("CK_" + c.XandorColumnName, *rule, columnTexts[c.idColumn]);
      }
      if (NotBlank(t.ValidationRule))
        if (auto rule = convert(PrepareExpression(t.ValidationRule, true), false, nullptr))
          check("CKT_" + t.XandorTableName, *rule, tableTexts[t.idTable]);
    }
  }
}

}  // namespace dbshift::ddlgen::detail

namespace dbshift::ddlgen::detail {

void GenRun::GenPgComments() {
  constexpr const char* kLocation = "...Private->DDLGen.GenPgComments";
  TraceScope trace(kLocation);
  if (descriptions_.Tables.empty() && descriptions_.Columns.empty()) return;
  const auto& pg = static_cast<const PostgresRenderer&>(renderer_);
  for (const TableRow& t : tables_.Tables) {
    if (!t.CnvTableStruct) continue;
    Visit(kLocation);
    const std::string owner = Owner(t.idDatabase);
    if (auto d = descriptions_.Tables.find(t.idTable); d != descriptions_.Tables.end() && NotBlank(d->second))
      PutCommand(pg.CommentOnTable(t.XandorTableName, d->second), "Create", "SeqCheckDefault", owner, t.idDatabase,
                 t.idTable, t.XandorTableName);
    for (const ColumnRow& c : t.Columns) {
      auto d = descriptions_.Columns.find(c.idColumn);
      if (d == descriptions_.Columns.end() || !NotBlank(d->second)) continue;
      // A calculated column left out of the table has nothing to comment on.
      if (auto calc = calculated_.find(c.idColumn); calc != calculated_.end() && !calc->second.Readable) continue;
      // The note on an unenforced relationship's column holds it already.
      if (notedColumns_.count(c.idColumn)) continue;
      PutCommand(pg.CommentOnColumn(t.XandorTableName, c.XandorColumnName, d->second), "Create", "SeqCheckDefault",
                 owner, t.idDatabase, t.idTable, c.XandorColumnName);
    }
  }
}

}  // namespace dbshift::ddlgen::detail

// dbshift convert [--target xandor|postgresql] [--default|--rule] [--column NAME] [--type CODE] EXPR
// Converts one Access default value or validation rule as the DDL generator
// does and prints the server text, its result kind and any parser error.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Usage.h"
#include "diagnostics/ServerTarget.h"
#include "exprconv/Parser.h"
#include "exprconv/PgEmit.h"
#include "platform/errors/Error.h"
#include "scanner/PgNames.h"

namespace dbshift::cli {

namespace {

// One output form for both targets: the text, the result kind where the
// target has one, then the parser's error (its number only with --verbose).
int PrintConversion(const std::string& text, std::optional<int16_t> kind, const std::string& error, int errorNo) {
  std::printf("text: %s\n", text.c_str());
  if (kind) std::printf("kind: %d\n", *kind);
  if (error.empty()) return kExitOk;
  std::printf("error: %s\n", error.c_str());
  if (Reporting().verbose) std::printf("error number: %d\n", errorNo);
  return kExitError;
}

}  // namespace

int RunConvert(const Invocation& in) {
  const bool isDefault = in.Has("--default") && !in.Has("--rule");
  const std::string column = in.Value("--column");
  long type = 0;
  if (in.Has("--type")) {
    const std::string value = in.Value("--type");
    char* end = nullptr;
    type = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || type < -32768 || type > 32767)
      RefuseUsage("'" + value + "' is not a field type code", in);
  }
  ServerTarget target = ServerTarget::Xandor;
  if (in.Has("--target")) {
    auto t = ParseServerTarget(in.Value("--target"));
    if (!t) RefuseUsage("unknown target '" + in.Value("--target") + "' (xandor or postgresql)", in);
    target = *t;
  }
  SetReportingTarget(target);

  // A rule that starts with an operator tests the column it belongs to;
  // without the column there is nothing to test, and the converters would
  // write an empty name.
  if (column.empty()) {
    const std::string& e = in.args[0];
    const size_t first = e.find_first_not_of(" \t");
    std::string word;
    for (size_t i = first; i != std::string::npos && i < e.size() && std::isalpha(static_cast<unsigned char>(e[i])); ++i)
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(e[i])));
    const bool operatorFirst = first != std::string::npos && std::string("<>=").find(e[first]) != std::string::npos;
    if (!isDefault && (operatorFirst || word == "between" || word == "like" || word == "in" || word == "is"))
      RefuseUsage("'" + e + "' tests a column's value: name the column with --column NAME (and its --type CODE)",
                  in);
  }

  // Prepared as the generator prepares it.
  const std::string expression = PrepareExpression(in.args[0], isDefault);

  try {
    if (target == ServerTarget::PostgreSQL) {
      PgConvertRequest request;
      request.expression = expression;
      request.isDefault = isDefault;
      request.columnName = column;
      request.columnType = static_cast<int16_t>(type);
      // One column is known here: the one named, under its own name.
      request.columns = [&](std::string_view name) -> std::optional<PgColumn> {
        if (column.empty() || name.size() != column.size() ||
            !std::equal(name.begin(), name.end(), column.begin(),
                        [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                    std::tolower(static_cast<unsigned char>(y)); })) {
          return std::nullopt;
        }
        return PgColumn{scanner::sPgIdentifier(column), static_cast<int16_t>(type)};
      };
      const PgConversion result = ConvertToPostgres(request);
      return PrintConversion(result.text, std::nullopt, result.error, result.errorNo);
    }
    clsParser parser;
    int16_t kind = 0;
    const std::string text =
        parser.Convert(expression, isDefault, column, static_cast<int16_t>(type), kind, true);
    return PrintConversion(text, kind, parser.ParserError, parser.ParserErrorNo);
  } catch (...) {
    return ReportCurrentFailure("expression " + in.args[0]);
  }
}

}  // namespace dbshift::cli

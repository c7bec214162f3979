// dbshift convert [--target xandor|postgresql] [--default|--rule] --column NAME --type CODE EXPR
// Converts one Access default value or validation rule as the DDL generator
// does and prints the server text, its result kind and any parser error.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "diagnostics/ServerTarget.h"
#include "exprconv/Parser.h"
#include "exprconv/PgEmit.h"
#include "platform/errors/Error.h"
#include "scanner/PgNames.h"

namespace dbshift::cli {

namespace {

int ConvertUsage() {
  std::fprintf(stderr,
               "usage: dbshift convert [--target xandor|postgresql] [--default|--rule] --column NAME\n"
               "                       --type CODE EXPR\n"
               "  --target   the server to write for (default xandor)\n"
               "  --default  EXPR is a column default value\n"
               "  --rule     EXPR is a validation rule (the default); no --column for a table rule\n"
               "  --type     the Access field type code of the column (0 for a table rule)\n");
  return 2;
}

// One output form for both targets: the text, the result kind where the
// target has one, then the parser's error.
int PrintConversion(const std::string& text, std::optional<int16_t> kind, const std::string& error, int errorNo) {
  std::printf("text: %s\n", text.c_str());
  if (kind) std::printf("kind: %d\n", *kind);
  if (error.empty()) return 0;
  std::printf("error: %s\n", error.c_str());
  std::printf("error number: %d\n", errorNo);
  return 1;
}

}  // namespace

int RunConvertCommand(const Args& args) {
  bool isDefault = false;
  std::string column;
  long type = 0;
  std::string expression;
  bool haveExpression = false;
  ServerTarget target = ServerTarget::Xandor;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--default") {
      isDefault = true;
    } else if (a == "--rule") {
      isDefault = false;
    } else if (a == "--target" && i + 1 < args.size()) {
      auto t = ParseServerTarget(args[++i]);
      if (!t) return ConvertUsage();
      target = *t;
    } else if ((a == "--column" || a == "--type") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (a == "--column") {
        column = value;
      } else {
        char* end = nullptr;
        type = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || type < -32768 || type > 32767) return ConvertUsage();
      }
    } else if (!haveExpression && (a.empty() || a[0] != '-' || a.size() == 1 || a[1] != '-')) {
      expression = a;
      haveExpression = true;
    } else {
      return ConvertUsage();
    }
  }
  if (!haveExpression) return ConvertUsage();

  // The generator's preparation: a default is trimmed, and either loses one
  // leading "=".
  if (isDefault) {
    const size_t first = expression.find_first_not_of(' ');
    expression = first == std::string::npos ? std::string()
                                            : expression.substr(first, expression.find_last_not_of(' ') - first + 1);
  }
  if (!expression.empty() && expression[0] == '=') expression.erase(0, 1);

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
  } catch (const Error& e) {
    std::fprintf(stderr, "dbshift: %s (%d, %s)\n", e.info().Description.c_str(), e.number(),
                 e.info().Source.c_str());
    return 1;
  }
}

}  // namespace dbshift::cli

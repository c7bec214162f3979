// dbshift convert [--default|--rule] --column NAME --type CODE EXPR
// Converts one Access default value or validation rule as the DDL generator
// does and prints the server text, its result kind and any parser error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Usage.h"
#include "exprconv/Parser.h"
#include "platform/errors/Error.h"

namespace dbshift::cli {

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
  std::string expression = in.args[0];

  // The generator's preparation: a default is trimmed, and either loses one
  // leading "=".
  if (isDefault) {
    const size_t first = expression.find_first_not_of(' ');
    expression = first == std::string::npos ? std::string()
                                            : expression.substr(first, expression.find_last_not_of(' ') - first + 1);
  }
  if (!expression.empty() && expression[0] == '=') expression.erase(0, 1);

  try {
    clsParser parser;
    int16_t kind = 0;
    const std::string text =
        parser.Convert(expression, isDefault, column, static_cast<int16_t>(type), kind, true);
    std::printf("text: %s\n", text.c_str());
    std::printf("kind: %d\n", kind);
    if (!parser.ParserError.empty()) {
      std::printf("error: %s\n", parser.ParserError.c_str());
      if (Reporting().verbose) std::printf("error number: %d\n", parser.ParserErrorNo);
      return kExitError;
    }
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure("expression " + in.args[0]);
  }
}

}  // namespace dbshift::cli

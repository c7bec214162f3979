#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const dbshift::cli::Args&);
  const char* usage;
};

const Command kCommands[] = {
    {"repository", dbshift::cli::RunRepositoryCommand,
     "repository create|check|delete PATH"},
    {"access", dbshift::cli::RunAccessCommand, "access show FILE"},
    {"names", dbshift::cli::RunNamesCommand, "names make|check TEXT..."},
    {"convert", dbshift::cli::RunConvertCommand,
     "convert [--default|--rule] --column NAME --type CODE EXPR"},
};

int Usage() {
  std::fprintf(stderr, "usage: dbshift COMMAND ...\n");
  for (const auto& c : kCommands) std::fprintf(stderr, "  dbshift %s\n", c.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::vector<std::string> rest(argv + 2, argv + argc);
  for (const auto& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(rest);
  }
  return Usage();
}

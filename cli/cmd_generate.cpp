// dbshift generate SESSION and dbshift session commands SESSION
#include <strings.h>

#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/Output.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "platform/nls/Nls.h"

namespace dbshift::cli {

namespace {

std::string ForTerminal(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The schema users' password is a secret: the listing shows where it goes,
// not what it is.
std::string WithoutPassword(const std::string& group, const std::string& type, std::string text) {
  static const std::string kIdentifiedBy = " IDENTIFIED BY ";
  if (::strcasecmp(group.c_str(), "User") != 0 || type != "Create") return text;
  const size_t at = text.find(kIdentifiedBy);
  if (at != std::string::npos) text = text.substr(0, at + kIdentifiedBy.size()) + "********";
  return text;
}

}  // namespace

int RunGenerateCommand(const Args& input) {
  Args args = input;
  try {
    std::string repository = TakeRepositoryOption(args);
    if (args.size() != 1) {
      std::fprintf(stderr, "usage: dbshift generate SESSION [--repository PATH]\n");
      return 2;
    }
    EngineRun engine(repository);
    auto s = engine.OpenSession(args[0]);
    // Without a scan the queue would hold tablespaces and users only.
    if (!s->IsScanned()) {
      std::fprintf(stderr, "%s\nRun: dbshift scan %s\n", NlsLoadString(822).c_str(), args[0].c_str());
      return 1;
    }
    TerminalCallback progress;
    Server& server = engine.Engine();
    server.RegisterStatusCallback(&progress);
    try {
      s->GenerateDDLScripts();
    } catch (...) {
      server.UnregisterStatusCallback(&progress);
      throw;
    }
    server.UnregisterStatusCallback(&progress);
    return 0;
  } catch (...) {
    return ReportFailure(CaptureError());
  }
}

int RunSessionCommandsCommand(const Args& input) {
  Args args = input;
  try {
    std::string repository = TakeRepositoryOption(args);
    std::string group = TakeOption(args, "--group");
    if (args.size() != 1) {
      std::fprintf(stderr, "usage: dbshift session commands SESSION [--group G] [--repository PATH]\n");
      return 2;
    }
    EngineRun engine(repository);
    auto s = engine.OpenSession(args[0]);
    auto rs = engine.Store().Database()->OpenRecordset(
        "SELECT Seq, [Group], CmdType, XandorUser, ObjectName, Command FROM tblCommand WHERE idSession = " +
            std::to_string(s->SessionID()) + " ORDER BY Seq",
        dao::RecordsetType::Snapshot);
    for (; !rs->EOF_(); rs->MoveNext()) {
      const std::string rowGroup = rs->Field("Group").AsText();
      // Groups compare without regard to letter case.
      if (!group.empty() && ::strcasecmp(group.c_str(), rowGroup.c_str()) != 0) continue;
      const std::string type = rs->Field("CmdType").AsText();
      std::string owner = rs->Field("XandorUser").AsText();
      if (owner.find_first_not_of(' ') == std::string::npos) owner = "-";
      std::printf("-- %lld %s %s %s %s\n%s\n\n", static_cast<long long>(rs->Field("Seq").AsInt()),
                  rowGroup.c_str(), type.c_str(), owner.c_str(), rs->Field("ObjectName").AsText().c_str(),
                  ForTerminal(WithoutPassword(rowGroup, type, rs->Field("Command").AsText())).c_str());
    }
    return 0;
  } catch (...) {
    return ReportFailure(CaptureError());
  }
}

}  // namespace dbshift::cli

// dbshift generate SESSION and dbshift session commands SESSION
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/Output.h"
#include "cli/Render.h"
#include "engine/DS.h"
#include "platform/nls/Nls.h"
#include "platform/secret/Mask.h"
#include "repository/MigrationSummary.h"

namespace dbshift::cli {

namespace {

// Turns CR LF into LF and drops the newlines at the end, so the caller decides the spacing after a
// command: "a\r\nb\r\n" becomes "a\nb".
std::string ForTerminal(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is skipped. A lone CR stays, as does one in the last
    // position, where the bounds test stops the look ahead.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The schema users' password is a secret: the listing shows where it goes,
// not what it is.
std::string WithoutPassword(const std::string& group, const std::string& type, std::string text) {
  // The group is compared without regard to case but the type must be exactly "Create"; every
  // other row passes through unchanged.
  if (::strcasecmp(group.c_str(), "User") != 0 || type != "Create") return text;
  return secret::MaskSecrets(std::move(text));
}

}  // namespace

// Fills the command queue of a scanned session and prints no result of its own; RunSessionCommands
// lists the queue.
int RunGenerate(const Invocation& in) {
  const std::string& name = in.args[0];
  try {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    // Without a scan the queue would hold tablespaces and users only.
    if (!s->IsScanned())
      throw Failure(SessionContext(name), {MessageErrorNumber(819), NlsLoadString(819), "Session.GenerateDDL"});
    TerminalCallback progress(in.global.progress);
    // Declared after the callback, so that it is destroyed before it.
    ProgressRegistration registered(engine.Engine(), progress);
    Within(SessionContext(name), [&] { s->GenerateDDLScripts(); });
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure(SessionContext(name), name);
  }
}

// Lists the queue in Seq order, with the repository opened read-only. Text and TSV rows are
// printed as they are read, so a failure midway leaves the earlier rows on the output; JSON is
// held back until all the rows are read.
int RunSessionCommands(const Invocation& in) {
  const std::string& name = in.args[0];
  const std::string group = in.Value("--group");
  const Format format = FormatOf(in);
  try {
    EngineRun engine(in, false, RepositoryAccess::ReadOnly);
    auto s = engine.OpenSession(name);
    auto rs = Within(SessionContext(name), [&] {
      // Group is a reserved word in SQL, hence the brackets in the query.
      return engine.Store().Database()->OpenRecordset(
          "SELECT Seq, [Group], CmdType, XandorUser, ObjectName, Command FROM tblCommand WHERE idSession = " +
              std::to_string(s->SessionID()) + " ORDER BY Seq",
          dao::RecordsetType::Snapshot);
    });
    std::vector<std::string> json;
    for (; !rs->EOF_(); rs->MoveNext()) {
      const std::string rowGroup = rs->Field("Group").AsText();
      // Groups compare without regard to letter case.
      if (!group.empty() && ::strcasecmp(group.c_str(), rowGroup.c_str()) != 0) continue;
      const std::string seq = std::to_string(rs->Field("Seq").AsInt());
      const std::string type = rs->Field("CmdType").AsText();
      const std::string user = rs->Field("XandorUser").IsNull() ? std::string() : rs->Field("XandorUser").AsText();
      const std::string object = rs->Field("ObjectName").IsNull() ? std::string() : rs->Field("ObjectName").AsText();
      // Masking comes before the choice of format, so all three formats show the masked text.
      const std::string command = ForTerminal(WithoutPassword(rowGroup, type, rs->Field("Command").AsText()));
      // An empty user and one of spaces only both count as no owner: "-" in text, an empty column
      // in TSV, null in JSON.
      const bool noOwner = user.find_first_not_of(' ') == std::string::npos;
      switch (format) {
        case Format::Text:
          // People read one spelling of each group; TSV and JSON keep the queue's.
          std::printf("-- %s %s %s %s %s\n%s\n\n", seq.c_str(), CommandGroupWords(rowGroup).c_str(), type.c_str(),
                      noOwner ? "-" : user.c_str(), object.c_str(), command.c_str());
          break;
        case Format::Tsv:
          std::printf("%s", TsvLine({seq, rowGroup, type, noOwner ? "" : user, object, command}).c_str());
          break;
        case Format::Json:
          // The values are ready-made JSON text: seq goes in bare as a number and null as a
          // literal, so each string must pass through Json::Quote first.
          json.push_back(Json::Object({{"seq", seq},
                                       {"group", Json::Quote(rowGroup)},
                                       {"type", Json::Quote(type)},
                                       {"user", noOwner ? "null" : Json::Quote(user)},
                                       {"object", Json::Quote(object)},
                                       {"command", Json::Quote(command)}}));
          break;
      }
    }
    // Printed even when no row matched, so a reader of the JSON still gets an array; the other
    // formats then print nothing.
    if (format == Format::Json) std::printf("%s\n", Json::Array(json).c_str());
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure(SessionContext(name), name);
  }
}

}  // namespace dbshift::cli

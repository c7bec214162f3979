// dbshift session ... and dbshift scan SESSION
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/Output.h"
#include "cli/Render.h"
#include "cli/Secrets.h"
#include "cli/Usage.h"
#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/ServerTarget.h"
#include "engine/DS.h"
#include "platform/nls/Nls.h"

namespace dbshift::cli {

namespace {

// Runs `f` with the session's name as the context of what it raises.
template <typename F>
int Guarded(const std::string& session, F&& f) {
  try {
    return f();
  } catch (...) {
    return ReportCurrentFailure(SessionContext(session), session);
  }
}

std::string YesNo(bool b) { return b ? "yes" : "no"; }

std::string OptText(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : ""; }
std::optional<long long> OptNumber(const std::optional<int32_t>& v) {
  return v ? std::optional<long long>(*v) : std::nullopt;
}

std::string Characteristics(const scanner::DataConversion& c) {
  return TypeWithSize(c.XandorType, OptNumber(c.Length), OptNumber(c.Precision), OptNumber(c.Scale));
}

// "SOURCE=TYPE(LEN)", "SOURCE=TYPE(P,S)", "SOURCE=TYPE" or "SOURCE=(…)"; one
// number is a length where the row has one, else a precision.
const std::regex& TypeSettingForm() {
  static const std::regex form(R"(^\s*([A-Za-z]+)\s*=\s*([A-Za-z][A-Za-z0-9 ]*?)?\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?\s*$)");
  return form;
}

// A usage error unless `text` has the form of a type setting.
void CheckTypeSetting(const std::string& text, const Invocation& in) {
  std::smatch m;
  if (!std::regex_match(text, m, TypeSettingForm()) || (!m[2].matched && !m[3].matched))
    RefuseUsage("'" + text + "' is not SOURCE=TYPE[(LEN|P,S)]", in);
  for (int i : {3, 4})
    if (m[i].matched && m[i].length() > 6) RefuseUsage("'" + m[i].str() + "' in '" + text + "' is too large", in);
}

scanner::DataConversion ParseTypeSetting(const std::string& text, const scanner::DataConversions& rows) {
  std::smatch m;
  std::regex_match(text, m, TypeSettingForm());
  scanner::DataConversion c;
  c.SourceType = m[1];
  c.XandorType = m[2].matched ? m[2].str() : "";
  for (auto& ch : c.XandorType) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto number = [](const std::string& digits) -> int32_t { return std::stoi(digits); };
  bool hasLength = false;
  for (const auto& r : rows)
    if (r.SourceType.size() == c.SourceType.size() &&
        std::equal(r.SourceType.begin(), r.SourceType.end(), c.SourceType.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
      hasLength = r.Length.has_value();
  if (m[4].matched) {
    c.Precision = number(m[3]);
    c.Scale = number(m[4]);
  } else if (m[3].matched) {
    (hasLength ? c.Length : c.Precision) = number(m[3]);
  }
  return c;
}

// What each option means.
// The migration options by a readable name, with the repository's field.
// Those without `effect` are kept in the repository for the wizard's
// files, but nothing in a migration reads them.
struct MigrationOption {
  const char* name;
  const char* field;
  const char* meaning;
  bool effect;
};

const MigrationOption kMigrationOptions[] = {
    {"indexes", "CnvIndex", "convert indexes", true},
    {"relationships", "CnvRI", "convert relationships", true},
    {"defaults", "CnvDefault", "convert default values", true},
    {"validation", "CnvValidation", "convert validation rules", true},
    {"tables", "CnvTableStruct", "create the tables", true},
    {"data", "CnvMoveData", "move the data", true},
    {"attach-to-access", "CnvAttachToAccess", "re-point the Access tables at the server (migrate --modify-access)",
     true},
    {"timestamp", "CnvAddTimeStamp", "no effect: no time stamp column is added", false},
    {"updatable", "CnvMakeUpdateable", "no effect: linked tables are not changed", false},
    {"update-cascade", "CnvUpdateCascade", "no effect: relationships keep their own cascade rules", false},
    // PostgreSQL only; kept beside the session row, not in it.
    {"text-case-insensitive", "TextCaseInsensitive",
     "PostgreSQL: text compares without regard to case, as in Access (unique indexes and keys too)", true},
};

constexpr const char* kTextCaseField = "TextCaseInsensitive";

const MigrationOption* FindMigrationOption(const std::string& word) {
  for (const auto& o : kMigrationOptions)
    if (strcasecmp(word.c_str(), o.name) == 0 || strcasecmp(word.c_str(), o.field) == 0) return &o;
  return nullptr;
}

}  // namespace

int RunSessionCreate(const Invocation& in) {
  const std::string& name = in.args[0];
  ServerTarget target = ServerTarget::Xandor;
  if (in.Has("--target")) {
    auto t = ParseServerTarget(in.Value("--target"));
    if (!t) RefuseUsage("unknown target '" + in.Value("--target") + "' (xandor or postgresql)", in);
    target = *t;
  }
  SetReportingTarget(target);
  return Guarded(name, [&] {
    EngineRun engine(in, true);
    Within(SessionContext(name), [&] { engine.Store().NewSession()->CreateSession(name, target); });
    return kExitOk;
  });
}

int RunSessionList(const Invocation& in) {
  const Format format = FormatOf(in);
  try {
    EngineRun engine(in, false, RepositoryAccess::ReadOnly);
    auto rs = engine.Store().Database()->OpenRecordset(
        "SELECT s.idSession, s.SessionName, s.IsScanned, s.DDLGenned, "
        "(SELECT count(*) FROM tblDatabase d WHERE d.idSession = s.idSession) AS Databases "
        "FROM tblSession s ORDER BY s.idSession",
        dao::RecordsetType::Snapshot);
    TextTable table({"ID", "Name", "Scanned", "Generated", "Databases"});
    std::vector<std::string> json;
    for (; !rs->EOF_(); rs->MoveNext()) {
      const std::string id = std::to_string(rs->Field(0).AsInt()), name = rs->Field(1).AsText();
      const bool scanned = rs->Field(2).AsBool(), generated = rs->Field(3).AsBool();
      const std::string databases = std::to_string(rs->Field(4).AsInt());
      if (format == Format::Tsv)
        std::printf("%s", TsvLine({"session", id, name, scanned ? "true" : "false", generated ? "true" : "false", databases}).c_str());
      table.Add({id, name, YesNo(scanned), YesNo(generated), databases});
      json.push_back(Json::Object({{"id", id},
                                   {"name", Json::Quote(name)},
                                   {"scanned", Json::Bool(scanned)},
                                   {"generated", Json::Bool(generated)},
                                   {"databases", databases}}));
    }
    if (format == Format::Json) std::printf("%s\n", Json::Array(json).c_str());
    if (format == Format::Text && !table.Empty()) std::printf("%s", table.Render(0).c_str());
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure("");
  }
}

int RunSessionOpen(const Invocation& in) {
  const std::string& name = in.args[0];
  return Guarded(name, [&] {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    std::printf("session %s (id %d, target %s): %s, %s, %s\n", name.c_str(), s->SessionID(),
                std::string(ServerTargetName(s->Target())).c_str(),
                s->IsDBAssigned() ? "databases added" : "no databases", s->IsScanned() ? "scanned" : "not scanned",
                s->IsDDLGenned() ? "statements generated" : "statements not generated");
    return kExitOk;
  });
}

int RunSessionClear(const Invocation& in) {
  const std::string& name = in.args[0];
  return Guarded(name, [&] {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    // A session never scanned is already clear.
    if (s->IsScanned()) Within(SessionContext(name), [&] { s->ClearSession(); });
    return kExitOk;
  });
}

int RunSessionDelete(const Invocation& in) {
  const std::string& name = in.args[0];
  return Guarded(name, [&] {
    EngineRun engine(in, false);
    Within(SessionContext(name), [&] { engine.Store().NewSession()->DeleteSession(name); });
    return kExitOk;
  });
}

int RunSessionCopy(const Invocation& in) {
  const std::string& name = in.args[0];
  return Guarded(name, [&] {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    Within(SessionContext(in.args[1]), [&] { s->CopySessionTo(in.args[1]); });
    return kExitOk;
  });
}

int RunSessionRename(const Invocation& in) {
  const std::string& name = in.args[0];
  return Guarded(name, [&] {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    Within(SessionContext(in.args[1]), [&] { s->RenameSessionTo(in.args[1]); });
    return kExitOk;
  });
}

int RunSessionAddDatabase(const Invocation& in) {
  const std::string& name = in.args[0];
  const std::string path = AbsolutePath(in.args[1]);
  const std::string codePage = CodePageOption(in);
  return Guarded(name, [&] {
    const std::string passwordFile = in.Value("--access-password-file");
    const std::string password =
        passwordFile.empty() ? std::string()
                             : Within(AbsolutePath(passwordFile), [&] {
                                 return ReadPasswordFile(AbsolutePath(passwordFile), "session add-database");
                               });
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    Within(SessionContext(name) + ": " + path,
           [&] { s->AddApplicationDatabase(path, in.Value("--access-user"), password, codePage); });
    return kExitOk;
  });
}

int RunSessionRemoveDatabase(const Invocation& in) {
  const std::string& name = in.args[0];
  const std::string path = AbsolutePath(in.args[1]);
  return Guarded(name, [&] {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    Within(SessionContext(name) + ": " + path, [&] { s->RemoveApplicationDatabase(path); });
    return kExitOk;
  });
}

int RunSessionRenameObject(const Invocation& in) {
  const std::string& name = in.args[0];
  const auto kind = ParseObjectKind(in.args[1]);
  if (!kind)
    RefuseUsage("unknown kind '" + in.args[1] + "' (table, column, index, relationship, user or tablespace)", in);
  return Guarded(name, [&] {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    const std::string context = SessionContext(name) + ": " + ObjectKindWord(*kind) + " " + in.args[2];
    const bool changed = Within(context, [&] {
      return s->RenameXandorObject(*kind, in.args[2], in.args[3], AbsolutePath(in.Value("--database")));
    });
    if (!changed) Note(context + ": unchanged (names compare without regard to letter case)");
    return kExitOk;
  });
}

int RunSessionTablespace(const Invocation& in) {
  const std::string& name = in.args[0];
  std::optional<int32_t> size;
  if (in.Has("--size")) {
    const std::string text = in.Value("--size");
    size_t used = 0;
    long n = 0;
    try {
      n = std::stol(text, &used);
    } catch (...) {
      used = 0;
    }
    if (used == 0 || used != text.size() || n < 0 || n > INT32_MAX) RefuseUsage("'" + text + "' is not a size", in);
    size = static_cast<int32_t>(n);
  }
  if (!size && !in.Has("--file")) RefuseUsage("give --file, --size or both", in);
  const std::optional<std::string> file =
      in.Has("--file") ? std::optional<std::string>(in.Value("--file")) : std::nullopt;
  return Guarded(name, [&] {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    const std::string context = SessionContext(name) + ": tablespace " + in.args[1];
    if (s->Target() == ServerTarget::PostgreSQL)
      throw Failure(context, {kFaultInvalidCall,
                              "a PostgreSQL session makes no tablespaces (they are folders on the server's host, made "
                              "by its administrator); its tables go to the database's default tablespace",
                              "session tablespace"});
    const bool changed = Within(context, [&] {
      return s->SetTablespaceStorage(in.args[1], file, size, AbsolutePath(in.Value("--database")));
    });
    if (!changed) Note(context + ": unchanged");
    return kExitOk;
  });
}

int RunSessionTypes(const Invocation& in) {
  const std::string& name = in.args[0];
  const Format format = FormatOf(in);
  for (const auto& text : in.Values("--set")) CheckTypeSetting(text, in);
  return Guarded(name, [&] {
    const bool changing = in.Has("--set");
    EngineRun engine(in, false, changing ? RepositoryAccess::ReadWrite : RepositoryAccess::ReadOnly);
    auto s = engine.OpenSession(name);
    const std::string context = SessionContext(name);
    auto rows = Within(context, [&] { return s->DataTypeConversions(); });
    if (changing) {
      scanner::DataConversions changes;
      for (const auto& text : in.Values("--set")) changes.push_back(ParseTypeSetting(text, rows));
      const bool changed = Within(context, [&] { return s->SetDataTypeConversions(changes); });
      if (changed && s->IsScanned()) Note(context + ": the new types apply at the next scan: dbshift scan " + name);
      return kExitOk;
    }
    TextTable table({"Access type", "Server type", "Length", "Precision", "Scale"});
    std::vector<std::string> json;
    for (const auto& r : rows) {
      table.Add({r.SourceType, Characteristics(r), OptText(r.Length), OptText(r.Precision), OptText(r.Scale)});
      if (format == Format::Tsv)
        std::printf("%s", TsvLine({r.SourceType, r.XandorType, OptText(r.Length), OptText(r.Precision), OptText(r.Scale)}).c_str());
      json.push_back(Json::Object({{"source", Json::Quote(r.SourceType)},
                                   {"type", Json::Quote(r.XandorType)},
                                   {"length", Json::Number(OptNumber(r.Length))},
                                   {"precision", Json::Number(OptNumber(r.Precision))},
                                   {"scale", Json::Number(OptNumber(r.Scale))}}));
    }
    if (format == Format::Text) std::printf("%s", table.Render(0).c_str());
    if (format == Format::Json) std::printf("%s\n", Json::Array(json).c_str());
    return kExitOk;
  });
}

int RunSessionOptions(const Invocation& in) {
  const std::string& name = in.args[0];
  const Format format = FormatOf(in);
  std::vector<std::pair<std::string, bool>> changes;
  for (const auto& text : in.Values("--set")) {
    const size_t eq = text.find('=');
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    if (eq == std::string::npos || eq == 0 || (value != "yes" && value != "no"))
      RefuseUsage("'" + text + "' is not NAME=yes|no", in);
    const std::string word = text.substr(0, eq);
    const MigrationOption* option = FindMigrationOption(word);
    if (!option) {
      std::vector<std::string> names;
      for (const auto& o : kMigrationOptions) names.push_back(o.name);
      RefuseUsage("'" + word + "' is not a migration option (indexes, relationships, defaults, validation, tables, "
                  "data, attach-to-access)" + DidYouMean(word, names), in);
    }
    if (!option->effect)
      RefuseUsage("'" + word + "' changes nothing in a migration (" + option->meaning + "), so it is not set", in);
    changes.emplace_back(option->field, value == "yes");
  }
  return Guarded(name, [&] {
    EngineRun engine(in, false, changes.empty() ? RepositoryAccess::ReadOnly : RepositoryAccess::ReadWrite);
    auto s = engine.OpenSession(name);
    const std::string context = SessionContext(name);
    if (!changes.empty()) {
      std::vector<std::pair<std::string, bool>> row;
      std::optional<bool> textCase;
      for (const auto& c : changes) {
        if (c.first == kTextCaseField)
          textCase = c.second;
        else
          row.push_back(c);
      }
      // The text comparison first: it alone can refuse, and then nothing is set.
      if (textCase && Within(context, [&] { return s->SetTextCaseInsensitive(*textCase); }) && s->IsScanned())
        Note(context + ": text-case-insensitive applies when the statements are generated again: dbshift "
                       "generate " + name);
      const bool changed = !row.empty() && Within(context, [&] { return s->SetMigrationOptions(row); });
      if (changed && s->IsScanned()) Note(context + ": the options apply at the next scan: dbshift scan " + name);
      return kExitOk;
    }
    TextTable table({"Option", "Value", "Meaning"});
    std::vector<std::string> json;
    std::vector<dbshift::MigrationOption> rows = Within(context, [&] { return s->MigrationOptions(); });
    if (s->Target() == ServerTarget::PostgreSQL)
      rows.push_back({kTextCaseField, Within(context, [&] { return s->TextCaseInsensitive(); })});
    for (const auto& o : rows) {
      const std::string value = o.Value ? YesNo(*o.Value) : "unset";
      const MigrationOption* option = FindMigrationOption(o.Field);
      const std::string readable = option ? option->name : o.Field;
      const std::string meaning = option ? option->meaning : "";
      table.Add({readable, value, meaning});
      if (format == Format::Tsv) std::printf("%s", TsvLine({o.Field, o.Value ? (*o.Value ? "true" : "false") : ""}).c_str());
      json.push_back(Json::Object({{"name", Json::Quote(o.Field)},
                                   {"option", Json::Quote(readable)},
                                   {"value", o.Value ? Json::Bool(*o.Value) : "null"},
                                   {"meaning", Json::Quote(meaning)}}));
    }
    if (format == Format::Text) std::printf("%s", table.Render(0).c_str());
    if (format == Format::Json) std::printf("%s\n", Json::Array(json).c_str());
    return kExitOk;
  });
}

int RunScan(const Invocation& in) {
  const std::string& name = in.args[0];
  return Guarded(name, [&] {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    TerminalCallback progress(in.global.progress);
    ProgressRegistration registered(engine.Engine(), progress);
    // A scanned session is scanned again, the earlier scan kept until the
    // new one is complete.
    Within(SessionContext(name), [&] { s->Rescan(); });
    return kExitOk;
  });
}

}  // namespace dbshift::cli

// The relink scripts and the readable plan, and the operation that writes them.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "platform/errors/Error.h"
#include "platform/nls/Nls.h"
#include "platform/settings/PrivateFile.h"
#include "rewriter/QueryMap.h"

namespace dbshift::rewriter {

namespace {

constexpr const char* kLocation = "QueryMap.DoQueryMap";
constexpr std::string_view kPlanMark = "__RELINK_PLAN__";

// The code points of UTF-8 text; a byte that is not part of a valid
// sequence stands for U+FFFD.
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

void AppendUnit(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", unit & 0xFFFF);
  out += buf;
}

std::string List(const std::vector<std::string>& items, const std::string& indent) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" + indent : "") + ScriptString(items[i]);
  return out + "]";
}

}  // namespace

std::string ScriptString(const std::string& text) {
  std::string out = "\"";
  for (char32_t cp : CodePoints(text)) {
    const bool plain = cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\' && cp != '<' && cp != '>';
    if (plain) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      AppendUnit(out, static_cast<unsigned>(cp));
    } else {
      const char32_t v = cp - 0x10000;
      AppendUnit(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      AppendUnit(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out + "\"";
}

std::string RelinkScript(const DatabasePlan& plan) {
  std::string data = "{\n  database: " + ScriptString(plan.path) + ",\n  account: " + ScriptString(plan.login.account) +
                     ",\n  address: " + ScriptString(plan.login.address) + ",\n  tables: [";
  std::vector<std::string> warnings;
  for (size_t i = 0; i < plan.rewrites.size(); ++i) {
    const TableRewrite& r = plan.rewrites[i];
    data += std::string(i ? "," : "") + "\n    {name: " + ScriptString(r.name) +
            ", attached: " + (r.attached ? "true" : "false") + ",\n     localName: " + ScriptString(r.localName) +
            ", linkName: " + ScriptString(r.linkName) + ",\n     connect: " + ScriptString(r.connect) +
            ",\n     sourceTable: " + ScriptString(r.sourceTable) + ",\n     sql: " + ScriptString(r.sql) + "}";
    for (const auto& w : r.warnings)
      if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(w);
  }
  data += "\n  ],\n  warnings: " + List(warnings, "    ") + "\n}";
  std::string script = kRelinkTemplate;
  const size_t at = script.find(kPlanMark);
  if (at == std::string::npos || script.find(kPlanMark, at + 1) != std::string::npos)
    throw Error(kFaultInternal, kLocation, "The relink script template does not hold one plan mark");
  script.replace(at, kPlanMark.size(), data);
  return script;
}

std::string ReadinessText(const std::vector<ReadinessFinding>& findings) {
  if (findings.empty()) return {};
  std::string out = "\nReadiness of the Access application, before anything is relinked:\n";
  for (const ReadinessFinding& f : findings) {
    std::string where = !f.form.empty() ? f.form : !f.query.empty() ? "query " + f.query : f.table;
    if (!f.column.empty() && f.query.empty()) where += "." + f.column;
    out += "  " + where + " (" + ReadinessKindName(f.kind) + ", " + f.database + ")\n";
    out += "    " + f.happens + "\n    to do: " + f.todo + "\n";
  }
  return out;
}

std::string PlanText(const QueryMapPlan& plan) {
  std::string out = "Relink plan: re-pointing the Access databases at the server tables.\n";
  if (plan.databases.empty()) out += "\nNo Access database has a table to re-point.\n";
  for (const DatabasePlan& d : plan.databases) {
    out += "\n" + d.path + "\n  run where Access runs: cscript //nologo " + d.script + " [path of " + d.path +
           " there]\n";
    if (!d.login.address.empty()) {
      out += "  the application logs on" + (d.login.account.empty() ? std::string() : " as " + d.login.account) +
             " to " + d.login.address +
             (d.login.driver.empty() ? "" : " through the ODBC driver " + d.login.driver) + "\n";
      out += "  the script asks for that password once, and saves it in the links only if you say so\n";
      for (const auto& step : d.login.setPassword) out += "  " + step + "\n";
    }
    for (const TableRewrite& r : d.rewrites) {
      out += "  " + r.name + (r.attached ? " (attached)" : "") + "\n";
      out += "    rename the table to " + r.localName + "\n";
      out += "    link " + r.linkName + " to " + r.sourceTable + " through " + r.connect + "\n";
      out += "    create the query " + r.name + ": " + r.sql + "\n";
      for (const auto& w : r.warnings) out += "    warning: " + w + "\n";
    }
  }
  for (const auto& n : plan.notes) out += "\nNote: " + n + "\n";
  out += ReadinessText(plan.readiness);
  out += "\nEach script opens its database exclusively, checks every table and name and links one table as a "
         "test before it changes anything; a failure after that undoes every step already done, in reverse "
         "order, and says so. It refuses a database it has already relinked. Keep a copy of each database "
         "before running it.\n";
  return out;
}

std::vector<std::string> AppLoginLines(const std::string& database, const std::string& script,
                                       const LinkLogin& login) {
  std::vector<std::string> lines{database + ": " + script + " logs on" +
                                 (login.account.empty() ? std::string() : " as " + login.account) + " to " +
                                 login.address +
                                 (login.driver.empty() ? "" : " through " + login.driver)};
  lines.insert(lines.end(), login.setPassword.begin(), login.setPassword.end());
  return lines;
}

std::string AppLoginHeading(const std::string& folder) {
  return "The relinked Access application (" + std::string(kPlanFileName) + " in " + folder + "):";
}

QueryMapPlan DoQueryMap(const QueryMapInput& in, const std::string& connect, const std::string& folder) {
  TraceScope trace(kLocation);
  RStatus(100, 100);
  StatusScope status;  // RStatus(0, 0) and RStopStatus on every way out
  RTitleStatus(ServerWording(in.target, NlsLoadString(789)), NlsLoadString(728));
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    throw Error(kFaultPathNotFound, kLocation, "The folder " + folder + " for the relink scripts does not exist");
  QueryMapPlan plan = BuildQueryMapPlan(in, connect);
  // Every text is made before the first file is written.
  std::vector<std::pair<std::string, std::string>> files;
  for (const DatabasePlan& d : plan.databases) files.emplace_back(folder + "/" + d.script, RelinkScript(d));
  files.emplace_back(folder + "/" + kPlanFileName, PlanText(plan));
  for (const auto& [path, text] : files)
    if (const int err = settings::WritePrivateFile(path, text))
      throw Error(FaultFromErrno(err), kLocation, "Cannot write " + path);
  return plan;
}

}  // namespace dbshift::rewriter

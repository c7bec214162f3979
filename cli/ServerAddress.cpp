#include "cli/ServerAddress.h"

#include <strings.h>

#include <cctype>
#include <vector>

namespace dbshift::cli {

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// Gives 0 to 15, or -1 for anything that is no hex digit, which Decode turns into an error. The
// cast to unsigned char keeps tolower defined for bytes above 127.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Makes a single pass, so a decoded character is not read again as part of an escape: "%2541"
// gives "%41", not "A".
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the string. In "a%3" i is 1 and i + 2 equals the size, 3, so the
    // escape is refused instead of read past the end.
    int hi = i + 2 < s.size() ? HexDigit(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw BadServerAddress("bad percent escape in the URL: " + s.substr(i, 3));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// An ODBC attribute value, braced when it holds a character that would end it.
std::string OdbcValue(const std::string& v) {
  // The test for empty comes first because front() and back() are undefined on an empty string.
  bool plain = v.find_first_of(";{}=") == std::string::npos && (v.empty() || (v.front() != ' ' && v.back() != ' '));
  if (plain) return v;
  std::string out = "{";
  // A closing brace is doubled so that it does not end the value: "a}b" becomes "{a}}b}".
  for (char c : v) out += c == '}' ? std::string("}}") : std::string(1, c);
  return out + "}";
}

// Keys a connection string may not carry on the command line.
bool HoldsPassword(const std::string& connection) {
  // On each turn `start` stands at the beginning of a key. Values are stepped over, not searched.
  size_t start = 0;
  while (start < connection.size()) {
    size_t eq = connection.find('=', start);
    if (eq == std::string::npos) break;
    std::string key = connection.substr(start, eq - start);
    while (!key.empty() && key.front() == ' ') key.erase(key.begin());
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (strcasecmp(key.c_str(), "PWD") == 0 || strcasecmp(key.c_str(), "Password") == 0) return true;
    // Skip the value, braced or not.
    size_t pos = eq + 1;
    if (pos < connection.size() && connection[pos] == '{') {
      for (++pos; pos < connection.size(); ++pos) {
        if (connection[pos] == '}') {
          // A doubled brace is a literal one inside the value, so the scan goes on past both
          // characters.
          if (pos + 1 < connection.size() && connection[pos + 1] == '}') {
            ++pos;
            continue;
          }
          break;
        }
      }
    }
    // `pos` is now at the value's closing brace, or at its start if it has none, so a ';' inside
    // braces is not taken for the end of the pair.
    size_t semi = connection.find(';', pos);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return false;
}

// Splits the raw text first and decodes the parts afterwards, so that an encoded separator stays
// inside its part. Needs "://" in `text`, which ParseServerAddress has checked.
ServerAddress FromUrl(const std::string& text) {
  std::string rest = text.substr(text.find("://") + 3);
  std::string query;
  // The query goes first, since its values may hold '/' or '@' that would mislead the searches
  // below.
  if (size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.erase(q);
  }
  std::string database;
  if (size_t slash = rest.find('/'); slash != std::string::npos) {
    database = Decode(rest.substr(slash + 1));
    rest.erase(slash);
  }
  ServerAddress out;
  std::string host, port;
  if (size_t at = rest.rfind('@'); at != std::string::npos) {
    std::string userinfo = rest.substr(0, at);
    rest.erase(0, at + 1);
    // Looks at the text before decoding; "user:@h", with nothing after the colon, is refused as
    // well.
    if (userinfo.find(':') != std::string::npos)
      throw BadServerAddress(
          "the URL holds a password; give it with --password-file or --password-env instead, so that it "
          "does not show in the process list");
    out.account = Decode(userinfo);
  }
  // The brackets keep the address's own colons apart from the port's: "[::1]:5433" gives host
  // "::1" and port "5433".
  if (!rest.empty() && rest.front() == '[') {  // [IPv6]
    size_t close = rest.find(']');
    if (close == std::string::npos) throw BadServerAddress("unclosed [ in the URL's host");
    host = rest.substr(1, close - 1);
    rest.erase(0, close + 1);
    if (!rest.empty() && rest.front() == ':') port = rest.substr(1);
    else if (!rest.empty()) throw BadServerAddress("unexpected text after the URL's host: " + rest);
  } else if (size_t colon = rest.find(':'); colon != std::string::npos) {
    host = Decode(rest.substr(0, colon));
    port = rest.substr(colon + 1);
  } else {
    host = Decode(rest);
  }
  std::string sslmode;
  size_t start = 0;
  while (start < query.size()) {
    size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    start = amp == std::string::npos ? query.size() : amp + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string::npos) throw BadServerAddress("URL parameter without a value: " + pair);
    std::string key = Decode(pair.substr(0, eq)), value = Decode(pair.substr(eq + 1));
    // Parameters are applied after the host and path have been read, so they override them, and
    // the last of a repeated key wins.
    if (key == "host") host = value;
    else if (key == "port") port = value;
    else if (key == "dbname") database = value;
    else if (key == "user") out.account = value;
    else if (key == "sslmode") sslmode = value;
    else if (key == "password")
      throw BadServerAddress(
          "the URL holds a password; give it with --password-file or --password-env instead, so that it "
          "does not show in the process list");
    else
      throw BadServerAddress("unsupported URL parameter " + key + " (host, port, dbname, user and sslmode are "
                             "understood)");
  }
  // The port is written below without OdbcValue, so this test also keeps a decoded ';' from
  // starting another attribute.
  if (!port.empty() && port.find_first_not_of("0123456789") != std::string::npos)
    throw BadServerAddress("the URL's port is not a number: " + port);

  out.connect = std::string("Driver={") + kPostgresOdbcDriver + "}";
  if (!host.empty()) out.connect += ";Servername=" + OdbcValue(host);
  out.connect += ";Port=" + (port.empty() ? std::string("5432") : port);
  if (!database.empty()) out.connect += ";Database=" + OdbcValue(database);
  if (!sslmode.empty()) out.connect += ";SSLmode=" + OdbcValue(sslmode);
  return out;
}

}  // namespace

ServerAddress ParseServerAddress(const std::string& text) {
  if (text.empty()) throw BadServerAddress("--server is empty");
  if (StartsWithNoCase(text, "postgresql://") || StartsWithNoCase(text, "postgres://")) return FromUrl(text);
  if (text.find("://") != std::string::npos)
    throw BadServerAddress("only postgresql:// URLs are understood; give other servers as an ODBC data source "
                           "name or connection string");
  if (text.find('=') != std::string::npos) {
    if (HoldsPassword(text))
      throw BadServerAddress(
          "the connection string holds a password; give it with --password-file or --password-env instead, so "
          "that it does not show in the process list");
    return {text, {}};
  }
  return {text, {}};
}

}  // namespace dbshift::cli

/*
 * Checks ParseServerAddress through its public interface only. One test compares the connect
 * string and account for each accepted form, the other feeds it text that must be refused. Neither
 * opens a connection.
 */
#include "cli/ServerAddress.h"

#include <gtest/gtest.h>

namespace dbshift::cli {
namespace {

// One accepted input with the exact output it must give.
struct Case {
  const char* text;
  const char* connect;
  const char* account;
};

// The strings are compared whole, so the order of the attributes and the default port 5432 are
// fixed here too; changing either in FromUrl means changing these rows.
TEST(ServerAddress, TurnsEachFormIntoAConnectString) {
  const Case cases[] = {
      {"XANDOR8", "XANDOR8", ""},
      {"DSN=XANDOR8;UID=system", "DSN=XANDOR8;UID=system", ""},
      {"postgresql://db.example.org/sales", "Driver={PostgreSQL Unicode};Servername=db.example.org;Port=5432;Database=sales", ""},
      {"postgres://admin@db:6543/sales", "Driver={PostgreSQL Unicode};Servername=db;Port=6543;Database=sales", "admin"},
      {"postgresql://[::1]:5433/x", "Driver={PostgreSQL Unicode};Servername=::1;Port=5433;Database=x", ""},
      // A socket folder, as a parameter or percent-encoded as the host.
      {"postgresql:///sales?host=/home/me/.local/share/dbshift/pg&user=dbshift",
       "Driver={PostgreSQL Unicode};Servername=/home/me/.local/share/dbshift/pg;Port=5432;Database=sales", "dbshift"},
      {"postgresql://%2Fvar%2Frun%2Fpostgresql/db", "Driver={PostgreSQL Unicode};Servername=/var/run/postgresql;Port=5432;Database=db", ""},
      // A value that would end the attribute is braced.
      {"postgresql://h/a%3Bb", "Driver={PostgreSQL Unicode};Servername=h;Port=5432;Database={a;b}", ""},
      {"postgresql://h/d?sslmode=require", "Driver={PostgreSQL Unicode};Servername=h;Port=5432;Database=d;SSLmode=require", ""},
  };
  for (const auto& c : cases) {
    ServerAddress a = ParseServerAddress(c.text);
    // The input is added to the message because a failure inside the loop would not otherwise tell
    // which row it came from.
    EXPECT_EQ(a.connect, c.connect) << c.text;
    EXPECT_EQ(a.account, c.account) << c.text;
  }
}

TEST(ServerAddress, RefusesPasswordsAndWhatItCannotRead) {
  for (const char* text : {"postgresql://u:secret@h/d", "postgresql://h/d?password=x", "DSN=x;PWD=secret",
                           "Driver={x};Server=h; password =s", "mysql://h/d", "postgresql://h:port/d",
                           "postgresql://h/d?application_name=x", "postgresql://h/%zz", ""}) {
    // Only the exception's type is checked, so the wording of the messages can change freely.
    EXPECT_THROW(ParseServerAddress(text), BadServerAddress) << text;
  }
  // A password-like key inside a braced value is not a password.
  EXPECT_EQ(ParseServerAddress("Driver={PWD=x};Server=h").connect, "Driver={PWD=x};Server=h");
}

}  // namespace
}  // namespace dbshift::cli

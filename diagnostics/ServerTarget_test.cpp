#include "diagnostics/ServerTarget.h"

#include <gtest/gtest.h>

namespace dbshift {
namespace {

TEST(ServerTarget, NamesAndWording) {
  EXPECT_EQ(ParseServerTarget("PostgreSQL"), ServerTarget::PostgreSQL);
  EXPECT_EQ(ParseServerTarget("xandor"), ServerTarget::Xandor);
  EXPECT_EQ(ParseServerTarget("oracle"), std::nullopt);
  struct {
    const char* text;
    const char* postgres;
  } cases[] = {
      {"Moving to Xandor", "Moving to PostgreSQL"},
      {"Create Xandor8 Users", "Create PostgreSQL Users"},
      {"cannot be modified from the Access Application once moved to XANDOR.",
       "cannot be modified from the Access Application once moved to PostgreSQL."},
      {"Error sending data to xandor. Xandor reports", "Error sending data to PostgreSQL. PostgreSQL reports"},
      {"nothing to change", "nothing to change"},
      // Whole texts that name a Xandor tool or a step a PostgreSQL build does not take.
      {"Enter the Kaplink8 connect string for Xandor8:", "PostgreSQL address, e.g. postgresql://host/db:"},
      {"Error Specifying Kaplink8 connection.", "Error connecting to the PostgreSQL server."},
      {"Please Contact Xandor Support", "Please report this to the maintainers of dbshift."},
      // A whole text joined to others in one box keeps its own rewording.
      {"Please Contact Xandor Support\r\n\r\nThe Xandor server stopped.",
       "Please report this to the maintainers of dbshift.\r\n\r\nThe PostgreSQL server stopped."},
      // Names in quotes are the user's; an apostrophe inside a word is none.
      {"the data source 'xandor_one' refused the Xandor logon", "the data source 'xandor_one' refused the PostgreSQL logon"},
      {"'/data/Xandor Files/a.mdb' moved to Xandor.", "'/data/Xandor Files/a.mdb' moved to PostgreSQL."},
      {"Xandor's rows and Access's rows go to Xandor", "PostgreSQL's rows and Access's rows go to PostgreSQL"},
      // A name that holds the word is a name: only the word alone is the server.
      {"the table xandor_orders of XANDOR_USER moved to Xandor", "the table xandor_orders of XANDOR_USER moved to PostgreSQL"},
      {"Xandor8, Xandor9 and myxandor", "PostgreSQL, Xandor9 and myxandor"},
      {"an open 'quote to Xandor", "an open 'quote to PostgreSQL"},
      {"The Xandor SQL instructions used to create the Xandor8 database",
       "The SQL instructions used to create the PostgreSQL database"},
      {"those used in an Xandor8 database. An Xandor database", "those used in a PostgreSQL database. A PostgreSQL database"},
      {"An error occured (|) which is untrapped. Please report this to Xandor support.",
       "An error occured (|) which is untrapped. Please report this to the maintainers of dbshift."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerWording(ServerTarget::PostgreSQL, c.text), c.postgres);
    EXPECT_EQ(ServerWording(ServerTarget::Xandor, c.text), c.text);  // the system's own texts
  }
}

}  // namespace
}  // namespace dbshift

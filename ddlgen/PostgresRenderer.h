// PostgreSQL's statements. Tables, indexes and keys go to the schema of the
// logged-on schema user (unqualified names); counters are identity columns
// starting at the scanned next value; defaults and validation rules are
// statements of their own, sent after the data, each wrapped in the run
// option's markers (%R%D / %R%V) so the mover's options switch them.
// The schema users' password is never in a statement: the text carries
// kPasswordPlaceholder, which psql fills from `-v schema_password=...` and
// the mover replaces with the SCRAM-SHA-256 verifier of the session's
// password when it sends it, so the clear password never reaches the server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ddlgen/Renderer.h"

namespace dbshift::ddlgen {

inline constexpr std::string_view kPasswordPlaceholder = ":'schema_password'";
// The comment on every role dbshift makes; only such roles are changed.
inline constexpr std::string_view kRoleMarker = "dbshift schema user";

// The collation a session that compares text as Access does gives its text
// columns: ICU's root locale at strength 2 (case ignored, accents kept),
// nondeterministic so that equal-but-for-case values are equal.
inline constexpr std::string_view kTextCollation = "access_text";

class PostgresRenderer final : public Renderer {
 public:
  ServerTarget Target() const override { return ServerTarget::PostgreSQL; }
  bool CascadesUpdates() const override { return true; }

  // No tablespaces, sequences or triggers: these give empty text.
  std::string CreateTableSpace(const TableSpaceDef& ts) const override;
  std::string DropTable(const TableDef& table) const override;
  std::string CreateTable(const TableDef& table, std::vector<int32_t>& untyped) const override;
  std::string DropIndex(const IndexDef& index) const override;
  std::string CreateIndex(const IndexDef& index) const override;
  // The key is added NOT VALID, which the server keeps even where rows do
  // not hold it (Access keeps such rows too); ValidateForeignKey then checks
  // the rows, and its refusal is what reports them.
  std::string CreateForeignKey(const ForeignKeyDef& fk) const override;
  std::vector<std::string> UncheckedReference(const ForeignKeyDef& fk, const std::string& accessName) const override;
  std::string ValidateForeignKey(const ForeignKeyDef& fk) const override;
  std::string DropSequence(const SequenceDef& seq) const override;
  std::string CreateSequence(const SequenceDef& seq) const override;
  std::string DropTrigger(const TriggerDef& trigger) const override;
  std::string CreateTrigger(const TriggerDef& trigger) const override;
  // The role and its schema of one name. The password is the placeholder.
  // The drop takes only a role marked as dbshift's and the schema it owns.
  std::string DropUser(const UserDef& user) const override;
  std::string CreateUser(const UserDef& user) const override;
  std::string GrantUser(const UserDef& user) const override;

  // A Required column after the data: NOT NULL when every row holds a
  // value, else a check for new rows only (NOT VALID), since Access keeps
  // rows older than the rule. One statement that the server decides.
  std::string RequireValues(const RequiredDef& def) const;
  // ALTER TABLE ... SET DEFAULT, inside the default markers.
  std::string SetDefault(const ColumnDefaultDef& def) const;
  // ADD CONSTRAINT ... CHECK ... NOT VALID with the comment, inside the
  // validation markers; the rows already there are checked by ValidateCheck.
  std::string AddCheck(const CheckDef& check) const;
  std::string ValidateCheck(const CheckDef& check) const;
  // Makes kTextCollation in the schema the statements run in (it goes with
  // the schema); refused, saying what to do, by a server without ICU.
  std::string CreateTextCollation() const;
  // Whether a column of this type takes a collation (varchar and text).
  static bool IsTextType(const ColumnDef& column);
  // A saved query as a view; `select` is the translated SELECT.
  std::string CreateView(const std::string& name, const std::string& select) const;
  std::string DropView(const std::string& name) const;

  // The column type, or empty when the stored type is not PostgreSQL's.
  static std::string TypeOf(const ColumnDef& column);
  // A role or schema name: bare when it is its own lower-case bare form,
  // else quoted with its case kept (a role logs on with the exact name).
  static std::string RoleIdentifier(std::string_view name);
  // A text literal: single quotes, inner ones doubled; with a backslash in
  // it, an escape string literal (E'...', backslashes doubled too), which
  // reads the same whatever standard_conforming_strings says.
  static std::string Literal(std::string_view text);
  // The Access descriptions of a table and of a column.
  std::string CommentOnTable(const std::string& table, const std::string& text) const;
  std::string CommentOnColumn(const std::string& table, const std::string& column, const std::string& text) const;
  // A column's description followed by a note of dbshift's, as one comment.
  static std::string CombinedComment(const std::string& description, const std::string& note);
};

// `command` with the password placeholder replaced by the SCRAM-SHA-256
// verifier of `password` as a literal (for the mover; the stored command
// keeps the placeholder). A command without the placeholder comes back as
// it is.
std::string FillPasswordPlaceholder(const std::string& command, const std::string& password);

// Raises, saying what to do, on a server without ICU collations.
std::string RequireIcuCollations();

// A rebuild goes into a staging schema per schema user and replaces the
// old copy only at its end, so the server holds the old copy or the new one.
// Only roles dbshift made, and schemas they own, are touched.
std::string StagingSchemaName(const std::string& user);
// Points a schema user's unqualified names at its staging schema.
std::string StagingSearchPath(const std::string& user);
// A new, empty staging schema owned by `user`; one a stopped build left goes first.
std::string PrepareStagingSchema(const std::string& user);
// Where a build's copy of one schema user comes from, recorded on the
// schema it makes (COMMENT ON SCHEMA, a JSON object) by the swap.
struct BuildOrigin {
  std::string user;         // the schema user, and so the schema
  std::string file;         // the Access file(s) of that user, as scanned
  std::string fingerprint;  // the file's size and last change when built
  std::string repository;   // the repository of the session
  std::string host;         // the machine the build ran on
  std::string session;
};
// One build at a time per schema: a session-level advisory lock per schema
// user, taken by the connection that holds it for the whole build. A lock
// another session holds is refused, naming that session (its
// application_name, server process, client and start).
std::string ClaimSchemas(const std::vector<std::string>& users);
// Refuses a schema whose record names another host, repository or file;
// a schema without a record (or none at all) passes.
// With `otherSession`, a copy another session built from the same file and
// repository is refused too, naming that session.
std::string CheckSchemaOrigins(const std::vector<BuildOrigin>& origins, bool otherSession = false);
// Every staging schema takes its user's schema name, in one statement,
// with its origin recorded (an origin's user absent from `origins` gets
// none). It takes the old copies' locks without waiting: when a session
// holds one it fails with SQLSTATE 55P03 (lock_not_available) naming the
// sessions that hold the old copy, and has changed nothing.
std::string SwapStagingSchemas(const std::vector<std::string>& users, const std::vector<BuildOrigin>& origins = {});
// What a stopped build leaves: its staging schemas go again.
std::string DropStagingSchemas(const std::vector<std::string>& users);

}  // namespace dbshift::ddlgen

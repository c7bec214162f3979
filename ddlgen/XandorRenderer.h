// The Xandor server's statements. Identifiers go out as stored unless they
// would not read as one plain name (a quote, a dot, a blank from a file
// name): those are written as quoted identifiers, so no name can end an
// identifier or a literal early.
#pragma once

#include <string>
#include <string_view>

#include "ddlgen/Renderer.h"

namespace dbshift::ddlgen {

class XandorRenderer final : public Renderer {
 public:
  std::string CreateTableSpace(const TableSpaceDef& ts) const override;
  std::string DropTable(const TableDef& table) const override;
  std::string CreateTable(const TableDef& table, std::vector<int32_t>& untyped) const override;
  std::string DropIndex(const IndexDef& index) const override;
  std::string CreateIndex(const IndexDef& index) const override;
  std::string CreateForeignKey(const ForeignKeyDef& fk) const override;
  std::string DropSequence(const SequenceDef& seq) const override;
  std::string CreateSequence(const SequenceDef& seq) const override;
  std::string DropTrigger(const TriggerDef& trigger) const override;
  std::string CreateTrigger(const TriggerDef& trigger) const override;
  std::string DropUser(const UserDef& user) const override;
  std::string CreateUser(const UserDef& user) const override;
  std::string GrantUser(const UserDef& user) const override;

  // The name as written: unchanged when the name rules accept its
  // characters, else in double quotes with inner double quotes doubled.
  static std::string Identifier(std::string_view name);
  // A text literal: in single quotes with inner single quotes doubled.
  static std::string Literal(std::string_view text);
};

}  // namespace dbshift::ddlgen

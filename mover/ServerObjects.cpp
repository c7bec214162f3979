/*
 * Maps identifiers to session factories in one process-wide table guarded by a mutex; registering
 * swaps an entry and hands back the old one, while creating looks the factory up and calls it.
 */
#include "mover/ServerObjects.h"

#include <map>
#include <mutex>

#include "mover/OdbcServer.h"
#include "platform/errors/Error.h"

namespace dbshift::xo {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, ServerObjectFactory, std::less<>> factories;
};

Registry& TheRegistry() {
  // Built on first use, so the ODBC entry is there before any lookup or replacement; never
  // deleted, so it outlasts static destruction.
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->factories.emplace(std::string(kSessionProgId), [] { return NewOdbcSession(); });
    return reg;
  }();
  return *r;
}

}  // namespace

ServerObjectFactory RegisterServerObject(std::string_view identifier, ServerObjectFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  ServerObjectFactory previous;
  auto it = r.factories.find(identifier);
  if (it != r.factories.end()) {
    previous = std::move(it->second);
    // emplace leaves an existing key untouched, so the old entry must go first.
    r.factories.erase(it);
  }
  if (factory) r.factories.emplace(std::string(identifier), std::move(factory));
  return previous;
}

std::unique_ptr<ServerSession> CreateServerObject(std::string_view identifier) {
  ServerObjectFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    auto it = r.factories.find(identifier);
    // Copied so the call runs unlocked: a factory may then use the registry itself, and a
    // concurrent removal cannot destroy it mid-call.
    if (it != r.factories.end()) factory = it->second;
  }
  if (!factory) {
    throw Error(kFaultObjectCreate, "CreateObject",
                "Cannot create the server component " + std::string(identifier) +
                    ": it is not installed on this machine");
  }
  std::unique_ptr<ServerSession> session = factory();
  if (!session) {
    throw Error(kFaultObjectCreate, "CreateObject",
                "Cannot create the server component " + std::string(identifier) +
                    ": it could not be loaded");
  }
  return session;
}

}  // namespace dbshift::xo

#include "engine/Session.h"

#include "repository/DS.h"

namespace dbshift {

Session::Session(DS& ds) : ds_(ds), log_(std::make_unique<clsErrorLog>(*ds.Database())) {}

Session::~Session() = default;

}  // namespace dbshift

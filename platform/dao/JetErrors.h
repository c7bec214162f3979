// Database engine error numbers raised by platform/dao. Callers map them to
// messages (diagnostics/ErrorRoutines.h and the data store's own mappings).
#pragma once

#include <cstdint>

namespace dbshift::dao {

enum JetError : int32_t {
  kJetReserved = 3000,
  kJetTableExists = 3010,
  kJetObjectExists = 3012,
  kJetNoCurrentRecord = 3021,
  kJetDuplicateKey = 3022,
  kJetFileNotFound = 3024,
  kJetDiskFull = 3026,
  kJetReadOnly = 3027,
  kJetInvalidPassword = 3031,  // a wrong database password
  kJetSecured = 3033,          // a password or decryption is needed
  kJetNoTransaction = 3034,
  kJetSystemResources = 3035,
  kJetDiskIO = 3043,
  kJetInvalidPath = 3044,
  kJetFileInUse = 3045,
  kJetCannotOpen = 3051,
  kJetInvalidName = 3055,
  kJetTooFewParameters = 3061,
  kJetCannotExecuteSelect = 3065,
  kJetNullKey = 3058,  // a key field holds Null
  kJetNoSuchTable = 3078,
  kJetUpdateWithoutEdit = 3020,
  kJetInvalidSql = 3129,
  kJetFieldTooSmall = 3163,
  kJetRecordDeleted = 3167,
  kJetDatabaseExists = 3204,
  kJetLocked = 3260,
  kJetItemNotFound = 3265,
  kJetNullNotAllowed = 3314,
  kJetNumericOverflow = 3349,  // an integer field's range exceeded
  kJetUnrecognizedFormat = 3343,
  kJetExclusiveElsewhere = 3356,
  kJetNoSuchIndex = 3371,
  kJetIndexExists = 3375,
};

}  // namespace dbshift::dao

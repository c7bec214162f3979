/* GlobalXanSession: the shared connection pool, an in-process component
 * (libGlobalXanSession.so) called through the convention of
 * platform/component/Component.h.
 *
 * A program loads the library registered for GLOBALXANSESSION_CLASS_NAME
 * (or by its path), gets the factory of GLOBALXANSESSION_CLSID from
 * DllGetClassObject and creates one XXanSession object per application.
 *
 * XXanSession members:
 *   OpenDatabases(database_name TEXT, connect_string TEXT, options INT 0..255)
 *       logs on 20 times ("account/password" in connect_string; the
 *       database name is an ODBC data source name or connection string)
 *       and frees every slot
 *   GetDatabase(sessNum INT) -> database OBJECT (NULL before OpenDatabases)
 *       lends the first free database to holder sessNum (-32768..32767);
 *       error 1111 when all 20 are lent, 6 for a number outside 16 bits
 *   ReleaseDatabase(sessNum INT)
 *       frees the first database lent to sessNum; error 1112 when none is
 *   XIPVersionNumber() -> TEXT
 *       the server objects' version
 * GetDatabase and ReleaseDatabase may be called from many threads at once.
 * A holder number of 0 marks nothing: the database it gets stays free and
 * is lent again, so use numbers other than 0.
 *
 * Database object members (one thread at a time):
 *   ExecuteSQL(sql TEXT)              runs one statement or block
 *   LastServerErrText() -> TEXT       the server's text of the last refusal
 *   LastServerErrReset()
 * A database object stays usable after ReleaseDatabase; release the object
 * (its vtbl->release) when done with it.
 */
#ifndef DBSHIFT_POOL_GLOBALXANSESSION_H_
#define DBSHIFT_POOL_GLOBALXANSESSION_H_

#include "platform/component/Component.h"

#define GLOBALXANSESSION_CLASS_NAME "GlobalXanSession.XXanSession"
#define GLOBALXANSESSION_CLSID "{2EDFE7BE-8466-4109-B080-FFAA183BE697}"
#define GLOBALXANSESSION_POOL_SIZE 20
#define GLOBALXANSESSION_E_POOL_EXHAUSTED 1111
#define GLOBALXANSESSION_E_NOT_HELD 1112

#endif /* DBSHIFT_POOL_GLOBALXANSESSION_H_ */

/* A caller written in C, as a web server's script host would be: it loads
 * the pool by its path, opens the databases, borrows one, runs a statement
 * on it and gives everything back. */
#include <dlfcn.h>
#include <stdio.h>

#include "pool/GlobalXanSession.h"

/* Fills err and hands the number back, so a caller can report and return in one statement. err
   must not be null; text too long for its field is cut. */
static int32_t fail(xc_error* err, int32_t number, const char* text) {
  err->number = number;
  snprintf(err->source, sizeof err->source, "c_caller");
  snprintf(err->description, sizeof err->description, "%s", text);
  return number;
}

int32_t c_pool_run(const char* library, const char* database_name, const char* connect, int32_t holder,
                   const char* sql, xc_error* err) {
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return fail(err, 48, dlerror());
  xc_DllGetClassObject_fn get_class = (xc_DllGetClassObject_fn)dlsym(lib, "DllGetClassObject");
  xc_DllCanUnloadNow_fn can_unload = (xc_DllCanUnloadNow_fn)dlsym(lib, "DllCanUnloadNow");
  if (!get_class || !can_unload) {
    dlclose(lib);
    return fail(err, 453, "not a component library");
  }

  xc_factory* factory = NULL;
  xc_object* pool = NULL;
  /* Zeroed because the clear near the end also runs when no call has filled it. */
  xc_value result = {0};
  int32_t rc = get_class(GLOBALXANSESSION_CLSID, &factory);
  if (rc == XC_OK) rc = factory->vtbl->create(factory, &pool, err);
  if (rc == XC_OK) {
    xc_value open_args[3] = {xc_text(database_name), xc_text(connect), xc_int(0)};
    rc = pool->vtbl->invoke(pool, "OpenDatabases", open_args, 3, &result, err);
  }
  xc_value who = xc_int(holder);
  if (rc == XC_OK) rc = pool->vtbl->invoke(pool, "GetDatabase", &who, 1, &result, err);
  /* A slot that was not opened yields the object kind with a null pointer, so both are checked. */
  if (rc == XC_OK && (result.kind != XC_OBJECT || !result.object)) rc = fail(err, 91, "no database object");
  if (rc == XC_OK) {
    xc_object* db = result.object;
    xc_value statement = xc_text(sql);
    xc_value none;
    rc = db->vtbl->invoke(db, "ExecuteSQL", &statement, 1, &none, err);
    xc_value_clear(&none);
    /* The slot is given back even when the statement failed; err is then withheld, so the
       statement's error is not overwritten. */
    int32_t rc2 = pool->vtbl->invoke(pool, "ReleaseDatabase", &who, 1, &none, rc == XC_OK ? err : NULL);
    if (rc == XC_OK) rc = rc2;
  }
  /* The borrowed database and the pool must both go before can_unload is asked, and dlclose comes
     last because their functions live in the library. */
  xc_value_clear(&result);
  if (pool) pool->vtbl->release(pool);
  if (rc == XC_OK && can_unload() != XC_OK) rc = fail(err, 1, "objects are still alive");
  dlclose(lib);
  return rc;
}

/* A caller written in C, so the header is checked as C. */
#include "platform/component/Component.h"

/* Calls `member` with one number; returns the error number, and the
 * result's number in *out. */
int32_t c_call_with_number(xc_object* o, const char* member, int64_t n, int64_t* out, xc_error* err) {
  xc_value arg = xc_int(n);
  xc_value result;
  int32_t rc = o->vtbl->invoke(o, member, &arg, 1, &result, err);
  if (rc == XC_OK && result.kind == XC_INT) *out = result.integer;
  xc_value_clear(&result);
  return rc;
}

/* In-process components: a shared library that other programs load with
 * dlopen and whose objects they call through plain C.
 *
 * A component library exports four entry points with C linkage:
 *   int32_t DllRegisterServer(void);      writes its entries to the settings
 *                                         store (library path, class name,
 *                                         class identifier); 0 or an error number
 *   int32_t DllUnregisterServer(void);    removes them again; 0 or an error number
 *   int32_t DllGetClassObject(const char* clsid, xc_factory** factory);
 *                                         the factory of that class; 0, or
 *                                         XC_E_CLASS_NOT_AVAILABLE
 *   int32_t DllCanUnloadNow(void);        XC_OK when no object of the library
 *                                         is alive, XC_FALSE otherwise
 *
 * Objects
 * - A factory creates objects (create); an object is called by member name
 *   (invoke; names ignore letter case) and counted by reference (add_ref,
 *   release). A new object, and an object handed back as a result, carries
 *   one reference that the caller releases.
 * - invoke takes its arguments in the order the member defines them and
 *   fills `result` (XC_EMPTY when the member gives nothing). A text result
 *   is allocated with malloc and an object result holds a reference:
 *   xc_value_clear frees either. An object result may be NULL.
 * - Every call returns XC_OK or an error number and then fills `error`
 *   (when not NULL) with the number, where it was raised and a text; texts
 *   that do not fit are cut.
 * - Texts are UTF-8 and NUL-terminated. Arguments belong to the caller.
 * - Which calls of an object may run at the same time is the class's
 *   contract.
 */
#ifndef DBSHIFT_PLATFORM_COMPONENT_COMPONENT_H_
#define DBSHIFT_PLATFORM_COMPONENT_COMPONENT_H_

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XC_OK 0
#define XC_FALSE 1
/* The error numbers of the convention itself. */
#define XC_E_INVALID_CALL 5           /* a NULL where something is needed */
#define XC_E_OVERFLOW 6               /* a number too large for the argument */
#define XC_E_OUT_OF_MEMORY 7
#define XC_E_TYPE_MISMATCH 13         /* an argument of the wrong kind */
#define XC_E_CLASS_NOT_AVAILABLE 429  /* no such class, or it cannot be created */
#define XC_E_NO_MEMBER 438            /* the object has no member of that name */
#define XC_E_ARGUMENT_COUNT 450       /* too few or too many arguments */

typedef enum xc_kind { XC_EMPTY = 0, XC_INT = 1, XC_TEXT = 2, XC_OBJECT = 3 } xc_kind;

typedef struct xc_object xc_object;

typedef struct xc_value {
  int32_t kind; /* xc_kind */
  int64_t integer;
  const char* text;
  xc_object* object;
} xc_value;

typedef struct xc_error {
  int32_t number;
  char source[128];
  char description[1024];
} xc_error;

typedef struct xc_object_vtbl {
  uint32_t (*add_ref)(xc_object* self);
  /* Drops one reference; the object ends with its last. Returns the count left. */
  uint32_t (*release)(xc_object* self);
  int32_t (*invoke)(xc_object* self, const char* member, const xc_value* args, int32_t argc,
                    xc_value* result, xc_error* error);
} xc_object_vtbl;

struct xc_object {
  const xc_object_vtbl* vtbl;
};

typedef struct xc_factory xc_factory;

typedef struct xc_factory_vtbl {
  /* A new object of the class in *out, or an error and *out NULL. */
  int32_t (*create)(xc_factory* self, xc_object** out, xc_error* error);
} xc_factory_vtbl;

/* A factory lives as long as its library is loaded; it is not released. */
struct xc_factory {
  const xc_factory_vtbl* vtbl;
};

typedef int32_t (*xc_DllRegisterServer_fn)(void);
typedef int32_t (*xc_DllUnregisterServer_fn)(void);
typedef int32_t (*xc_DllGetClassObject_fn)(const char* clsid, xc_factory** factory);
typedef int32_t (*xc_DllCanUnloadNow_fn)(void);

static inline xc_value xc_int(int64_t v) {
  xc_value x;
  memset(&x, 0, sizeof x);
  x.kind = XC_INT;
  x.integer = v;
  return x;
}

static inline xc_value xc_text(const char* v) {
  xc_value x;
  memset(&x, 0, sizeof x);
  x.kind = XC_TEXT;
  x.text = v;
  return x;
}

/* Frees a result's text or releases its object; leaves it XC_EMPTY. */
static inline void xc_value_clear(xc_value* v) {
  if (v->kind == XC_TEXT) free((void*)v->text);
  if (v->kind == XC_OBJECT && v->object) v->object->vtbl->release(v->object);
  memset(v, 0, sizeof *v);
}

#ifdef __cplusplus
}
#endif

#endif /* DBSHIFT_PLATFORM_COMPONENT_COMPONENT_H_ */

/* The name library libdbshnls33.so: character and length rules for Xandor
 * object names, judged by the character classes of the locale. The program
 * loads it by name at run time (dlopen); these declarations are its whole
 * interface. Texts are NUL-terminated UTF-8. */
#ifndef DBSHIFT_NAMECHECK_DBSHNLS33_H
#define DBSHIFT_NAMECHECK_DBSHNLS33_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest name in bytes. The server allows 30; callers append four digits to
 * a 26-byte stem when they need a unique name. */
#define DBSHNLS33_NAME_MAX 26
/* Smallest output buffer of MakeXanObj: a full name and its terminator, with
 * room to spare. Callers pass 30 bytes filled with NUL. */
#define DBSHNLS33_OUTPUT_MIN 28
/* Smallest BadChar buffer of CheckXanObj: the longest UTF-8 character (4
 * bytes) and its terminator. */
#define DBSHNLS33_BADCHAR_MIN 5

/* CheckXanObj results. */
#define DBSHNLS33_VALID 0
#define DBSHNLS33_BAD_FIRST_CHAR 1
#define DBSHNLS33_BAD_CHAR 2
#define DBSHNLS33_TOO_LONG 3

/* Builds a valid name from any text: letters, digits, "_", "$" and "#" only,
 * runs of other characters and underscores become one "_", an "O" in front
 * when the text does not begin with a letter, at most 26 bytes, a character
 * never split. Writes it NUL-terminated to output and returns its length in
 * bytes. */
int32_t MakeXanObj(const char* input, char* output);

/* Says whether name is a valid name: one of the results above. For
 * DBSHNLS33_BAD_CHAR the first invalid character goes to badChar,
 * NUL-terminated; otherwise badChar receives an empty text. */
int32_t CheckXanObj(const char* name, char* badChar);

typedef int32_t (*MakeXanObjFn)(const char* input, char* output);
typedef int32_t (*CheckXanObjFn)(const char* name, char* badChar);

#ifdef __cplusplus
}
#endif

#endif

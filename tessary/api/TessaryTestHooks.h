/* Test-only controls of the host stand-in: make a chosen TS* call fail, or
   answer it from the test. Not part of the host API; nothing a plug-in sees.
   Every TS* function that takes arguments checks these first, at the cost of
   one flag test while nothing is set. Not for use from several threads. */
#ifndef TESSARY_TEST_HOOKS_H
#define TESSARY_TEST_HOOKS_H

#include "TessaryAPI.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What an answering function returns to let the stand-in answer the call
   itself. */
#define TS_TEST_CONTINUE (-1)

/* From now on the nth call (counted from 1) of the TS* function `name` fails
   with TS_ERROR_INTERNAL and touches none of its outputs; every call of it
   when nth is 0. A null name clears every failure and answer. */
TS_API void TSTestFailCall(const char* name, int nth);

/* Calls of the TS* function `name` go to `answer` first, cast to that
   function's own type; the call ends with what it returns unless that is
   TS_TEST_CONTINUE. A null answer removes it. */
TS_API void TSTestAnswerCall(const char* name, void (*answer)(void));

/* The calls failed on purpose since the last clear. */
TS_API size_t TSTestFailedCalls(void);

#ifdef __cplusplus
}
#endif

#endif

/* The script protocol as C entry points of the shared library, for programs in any language
   that can call C (Python's ctypes, a foreign-function interface). Each request is one JSON
   object in UTF-8, each reply one JSON object in UTF-8; docs/protocol.md lists them.

   Threads: a session and the objects it created belong to the thread that made the session.
   A request from another thread gets error 5 and changes nothing. The page request in
   progress (page/endpage) is that thread's too. Sessions on different threads run side by
   side; each reply's "events" hold the event-log entries of that session's request only. */
#ifndef TESSELA_CAPI_SESSION_H
#define TESSELA_CAPI_SESSION_H

#include "core/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tessela_session tessela_session;

/* A new session. With a non-empty db (a connection string), every CConn it creates (and the
   oConn of each CBase and Menu) gets that ODBC_STR and IsWeb false unless the request says
   "web": true. db may be NULL. Returns NULL only when memory runs out. */
TESSELA_API tessela_session* tessela_session_new(const char* db);

/* The reply to one request (a JSON object, no line end needed) as a NUL-terminated UTF-8 string
   the caller lets go with tessela_string_free. A failure is a reply too ({"error":...}).
   Returns NULL only for a NULL argument or when memory runs out. */
TESSELA_API char* tessela_session_call(tessela_session* session, const char* request_utf8);

TESSELA_API void tessela_string_free(char* reply);

/* Ends the session: its objects are let go (on the owning thread), a page request in
   progress is abandoned. NULL is allowed. */
TESSELA_API void tessela_session_free(tessela_session* session);

/* The library's version as "MAJOR.MINOR.PATCH" (static storage, not to be freed). */
TESSELA_API const char* tessela_version(void);

#ifdef __cplusplus
}
#endif

#endif

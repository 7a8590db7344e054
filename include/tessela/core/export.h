/* What the shared library shows: it is built with hidden visibility, and only declarations
   marked TESSELA_API (the public classes and functions, the C entry points) are exported. */
#ifndef TESSELA_CORE_EXPORT_H
#define TESSELA_CORE_EXPORT_H

#define TESSELA_API __attribute__((visibility("default")))
/* For a type nested in an exported class that is no part of the API (an implementation). */
#define TESSELA_HIDDEN __attribute__((visibility("hidden")))

#endif

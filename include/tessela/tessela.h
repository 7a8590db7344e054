// Everything a program of the library includes: the seven classes, the record-set object
// model, Variant, Date, Failure, the class registry and late binding, the page request, the
// C session entry points, and the version (TESSELA_VERSION_MAJOR, _MINOR, _PATCH).
#pragma once

#include "capi/session.h"
#include "component/dispatch.h"
#include "component/registry.h"
#include "conn/cconn.h"
#include "core/date.h"
#include "core/failure.h"
#include "core/object.h"
#include "core/variant.h"
#include "format/ctype.h"
#include "format/data.h"
#include "host/intrinsics.h"
#include "menu/menu.h"
#include "records/cbase.h"
#include "recordset/recordset.h"
#include "tessela/version.h"
#include "widgets/calendar.h"
#include "widgets/treeview.h"

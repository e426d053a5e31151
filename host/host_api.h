// The platform operations the engine calls. Each area has its own header;
// this one gathers them.
#pragma once
#include "host/host_types.h"
#include "host/host_mem.h"
#include "host/host_log.h"
#include "host/host_ini.h"
#include "host/host_charset.h"
#include "host/host_formula.h"
#include "host/host_time.h"
#include "host/host_bitmap.h"
#include "host/host_canonical.h"
#include "host/host_store.h"
#include "host/host_ids.h"
#include "host/host_textlist.h"
#include "host/host_names.h"
#include "host/host_em.h"
#include "host/host_platform.h"
#include "host/host_sign.h"

// Everything an embedding program calls: the platform's operations (the host
// library), the engine's session, item and chunk classes, the Extension
// Manager entry points, the GIF captions and the storing of a received
// message (the add-in library).
#pragma once
#include "builders/gif_captions.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "mailhook/addin.h"
#include "mailhook/received_message.h"

// A received message stored in a note as the platform's router stores
// incoming mail, for a program that has the message as text.
#pragma once
#include <cstddef>

#include "core/corvane_api.h"
#include "host/host_types.h"

// The message (RFC 822 text with its MIME parts, any line ends) appended to
// the note as MIME part items of the named item, one per part; a part too
// large for one item value goes into an attachment of the note, which the
// part then names. Opening the item as rich text renders it. 0, or why it
// could not be stored (1030 for a message nested too deep), nothing saved:
// the caller saves the note.
CORVANE_API STATUS AppendReceivedMessage(DHANDLE db, DHANDLE note, const char* itemName, const char* message,
                                         size_t length);

// The main job's other inputs: the user's own HTML page or received message,
// each made into a mail note of the mail box as the platform would make it.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_types.h"

// A memo to an Internet recipient whose Body is the page imported as rich text.
STATUS WritePageMemo(const char* databasePath, const std::string& pagePath, uint32_t* noteId);

// A received message (RFC 822 text with its MIME parts) stored as the router
// stores incoming mail: one MIME part item of Body per part.
STATUS StoreReceivedMessage(const char* databasePath, const std::string& messageText, uint32_t* noteId);

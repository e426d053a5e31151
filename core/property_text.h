// Hands a property's text to a caller's buffer, as the item and chunk
// property readers answer.
#pragma once
#include <cstdint>
#include <string>

class LSXLsiSession;

// Copies at most length - 1 bytes and a terminator, never a part of a
// character; returns the bytes copied.
uint16_t CopyPropertyText(LSXLsiSession* session, const std::string& text, char* buffer, uint16_t length);

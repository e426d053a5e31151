// Character-set names as received mail and web pages write them.
#pragma once
#include <cstdint>
#include <string_view>

// The host's id of a character-set name: the name as written, then without
// its dashes and underscores ("ISO-8859-2", "EUC_JP"), then the names the
// web gives sets the host table spells otherwise ("gb2312", "KOI8-R").
// defaultId when the name is empty or names no set the host knows.
uint16_t MailCharsetId(std::string_view name, uint16_t defaultId);

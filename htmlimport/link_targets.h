// What the link and image rules share: this note's universal id text, the
// key of an image note named in an address, and the road the import runs on.
#pragma once
#include <string>
#include <string_view>

#include "host/host_ids.h"
#include "htmlimport/import_context.h"

// 32 upper-case hex digits of the note's universal id (zeros when unknown).
void UniversalIdText(DHANDLE note, char* out);
// The text between the image view's name (and one character) and the
// character before "$File", at most 31 characters.
std::string ImageNoteKey(const char* text, const char* imageView);
// %XX escapes undone; other text as it stands.
std::string PercentDecoded(std::string_view text);
// An attribute text of the document (its character set) in the host set;
// the text unchanged when it cannot be translated.
std::string HostSetText(const htmlimport_info* import, const std::string& text);
// The editor's own import of its item: the only road that may delete the
// image and profile notes whose pictures it takes in.
bool OnEditorRoad(const htmlimport_info* import);

// A picture of a rich text item as an img element of the generated HTML or
// XHTML: its address (server URL, disk file, image resource or MIME
// Content-ID), alt text, border, spacing, alignment and size.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <string_view>

#include "host/host_types.h"

struct xmlgen_info;
struct recnode_info;

// Renders the picture run that starts at the graphic record under the record
// cursor and leaves the cursor on the last record of the run. 0, 263 when
// the output is full, or the status of the file or resource writer (the
// element is then still completed).
STATUS PXMLGr(xmlgen_info* ctx);

// The Content-ID word of a stored picture: "_1_" (GIF) or "_2_" (JPEG), the
// piece number in six decimal digits, the offset in six hexadecimal digits
// and the note part of the universal id, in upper case. MIME parts and the
// HTML's "cid:" references both use it.
std::string PictureContentId(bool jpeg, uint16_t piece, uint32_t offset, const char* noteIdText);
// The same with the domain after it, kept in the object itself: the id of a
// picture's part and of its reference needs no text of its own. noteIdText
// is a note part of 16 characters (longer is cut at the room's end).
class PictureContentIdText {
 public:
  PictureContentIdText(bool jpeg, uint16_t piece, uint32_t offset, const char* noteIdText);
  std::string_view view() const { return {text_, length_}; }

 private:
  char text_[96];
  size_t length_ = 0;
};

// What every Content-ID of a converted message ends with: a message id has
// a right-hand side, and the HTML's "cid:" references carry it the same.
inline constexpr const char* kContentIdDomain = "@LocalDomain";

// The Content-ID of an image resource (without angle brackets) from its
// cleaned name: letters, digits, '.', '-' and '_' stay, every other byte is
// written "=XX" (hexadecimal), and the domain follows. Distinct names give
// distinct ids, and the id needs no URL escaping after "cid:".
std::string ResourceContentId(const std::string& cleanedName);

// The bitmap pictures (the platform's own format, not GIF or JPEG) of a MIME
// message: the renderer converts each one it refers to and keeps its GIF
// file here by Content-ID; the message builder gives each a part. A bitmap
// that does not convert gets no img element, so no "cid:" is left without
// its part.
struct bitmapparts_info {
  std::map<std::string, std::string> gifs;
  // Pictures stored as attachments of the note, by Content-ID: the MIME
  // subtype its bytes are ("gif", "jpeg", "png", "bmp"), and its bytes. Each
  // gets a related part like an inline picture.
  std::map<std::string, std::pair<std::string, std::string>> attached;
  // Inline pictures inside file attachment hotspots (their icons) that the
  // HTML shows: only those get a part.
  std::set<std::string> icons;
};

/*
 * Turns a status number into an English message by searching one constant table from the top. The
 * rows take their numbers from the constants of several host headers and, for the engine, from
 * plain literals. Nothing is changed at run time, so threads may ask at once without a lock. A
 * number without a row still gets a text that shows it, so the caller never has to handle a
 * failure.
 */
#include "host/host_status_text.h"

#include <cstdio>

#include "host/host_bitmap.h"
#include "host/host_em.h"
#include "host/host_filters.h"
#include "host/host_formula.h"
#include "host/host_image_command.h"
#include "host/host_picture_filters.h"

namespace host {
namespace {
// One row of the table. The text is a string literal that lives as long as the program, so the row
// owns nothing.
struct StatusText {
  STATUS status;
  const char* text;
};

// Every status the host or the engine answers has a text here: the engine's
// own statuses share the host's space, so one table serves both.
constexpr StatusText kTexts[] = {
    {ERR_ITEM_NOT_FOUND, "Note item not found"},
    // The host answers 1028 for a name not found, the engine for a bad argument.
    {ERR_NOT_FOUND, "Invalid argument, or entry not found"},
    {ERR_EM_CONTINUE, "The Extension Manager handler leaves the operation to the platform"},
    {ERR_HOST_NOMEM, "Insufficient memory"},
    {ERR_HOST_BAD_HANDLE, "Invalid handle"},
    {ERR_HOST_BAD_ARG, "Invalid argument"},
    {ERR_HOST_INJECTED, "Injected failure"},
    {ERR_HOST_NOT_SUPPORTED, "Operation not supported"},
    {ERR_HOST_IO, "File or database input/output error"},
    {ERR_HOST_CHARSET_UNSUPPORTED, "Character set not supported"},
    {ERR_HOST_NOT_WORD_CHAR, "Not a word character"},
    {ERR_HOST_CD_CORRUPT, "Composite data record is corrupt"},
    {ERR_HOST_UNKNOWN_STRUCTURE, "Unknown structure number"},
    {ERR_HOST_BAD_TIME, "Invalid time or date"},
    {ERR_HOST_LIST_FULL, "Text list is full"},
    {ERR_HOST_FORMULA_SYNTAX, "Formula does not parse"},
    {ERR_HOST_FORMULA_UNSUPPORTED, "Formula uses what this host does not offer"},
    {ERR_HOST_BAD_PATH, "Path is outside the allowed directory"},
    {ERR_HOST_NO_DATABASE, "File does not exist"},
    {ERR_HOST_DB_EXISTS, "Database already exists"},
    {ERR_HOST_UNKNOWN_SERVER, "Server not known"},
    {ERR_HOST_PATH_TOO_LONG, "Database path is too long"},
    {ERR_HOST_NOTE_DELETED, "Note has been deleted"},
    {ERR_HOST_ITEM_TOO_BIG, "Item value is too large"},
    {ERR_HOST_TOO_MANY_ITEMS, "Too many items in note"},
    {ERR_HOST_NOT_ATTACHMENT, "Item is not a file attachment"},
    {ERR_HOST_NO_OBJECT, "Database object not found"},
    {ERR_HOST_DESIGN_INCOMPLETE, "Design note has no title or flags"},
    {ERR_HOST_CORRUPT, "Database is damaged"},
    {ERR_HOST_WRONG_TYPE, "Item is of another data type"},
    {ERR_HOST_FILE_OPEN, "File cannot be opened"},
    {ERR_HOST_BUFFER_SMALL, "Buffer is too small for the result"},
    {ERR_HOST_BAD_NAME, "Name or address cannot be parsed"},
    {ERR_HOST_MUTEX, "Named mutex cannot be used"},
    {ERR_HOST_EM_REFUSED, "Extension Manager registration refused"},
    {ERR_HOST_NO_SIGNER, "No identity to sign with"},
    {ERR_HOST_BITMAP_TRANSPARENCY, "Transparency table cannot be used"},
    {ERR_HOST_NO_FILTER, "Filter library not found"},
    {ERR_HOST_FILTER_NO_ENTRY, "Filter library has no entry point"},
    {ERR_HOST_NOT_A_PICTURE, "File is not a picture of the kind its filter reads"},
    {ERR_HOST_NO_IMAGEMAGICK, "ImageMagick is not installed: no magick or convert program on PATH"},
    {ERR_HOST_IMAGE_COMMAND, "ImageMagick could not convert the picture"},
    {ERR_HOST_PICTURE_TOO_BIG, "Picture file is too large to import"},
    // The engine's own statuses.
    {257, "Generic failure"},
    {259, "Nothing to work on: no note, a file that does not open, or an unknown design kind"},
    {260, "The target items exist and may not be overwritten"},
    {263, "Out of memory"},
    {1026, "No sort keys: the rows cannot be sorted"},
    {1027, "Record refused by the record writer"},
    {1029, "No free name is left"},
    {1030, "Damaged composite data record"},
    {1031, "Not supported by this build"},
    {1298, "The run only read the rich text and changed nothing"},
    {5081, "Remote pictures are refused in this note: the message is left as MIME"},
    {14409, "Rendering refused: the import was told not to render the page, or a picture kind is not rendered (PNG, SVG); the message is left as MIME"},
};
}  // namespace

// Compares the whole value and masks nothing, so any flag bits above the low 14 must be gone
// before the call: 257 gives "Generic failure", but 257 with bit 14 set is 16641 and gives
// "Unknown error 16641".
std::string statusText(STATUS status) {
  // The first match wins. Where a host constant and an engine number are equal, a second row would
  // never be reached, so one row has to word both meanings.
  for (const StatusText& t : kTexts)
    if (t.status == status) return t.text;
  // Room for the longest result: 14 characters of words and blanks, at most 10 digits of a 32-bit
  // number and the closing NUL make 25 bytes.
  char buf[32];
  std::snprintf(buf, sizeof buf, "Unknown error %u", static_cast<unsigned>(status));
  return buf;
}
}  // namespace host

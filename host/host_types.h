// Basic types shared by the host layer and the engine.
#pragma once
#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "records are kept in stored byte order and read as native");

using STATUS = uint16_t;   // 0 is success; the top two bits are flags only
using DHANDLE = uint32_t;  // host handles are small numbers, never pointers
using BOOL = int;

constexpr STATUS NOERROR = 0;

// Host statuses. The engine's own codes (257, 259, 263, 1026..1028, 1298, ...)
// share this space, so the host never returns those values with another meaning.
constexpr STATUS ERR_ITEM_NOT_FOUND = 546;     // no item of that name / no more items
constexpr STATUS ERR_NOT_FOUND = 1028;         // view key, note, design note, name not found
constexpr STATUS ERR_HOST_NOMEM = 0x1001;      // host memory exhausted
constexpr STATUS ERR_HOST_BAD_HANDLE = 0x1002; // unknown or already freed handle
constexpr STATUS ERR_HOST_BAD_ARG = 0x1003;    // null or out-of-range argument
constexpr STATUS ERR_HOST_INJECTED = 0x1004;   // failure injected by a test
constexpr STATUS ERR_HOST_NOT_SUPPORTED = 0x1005;
constexpr STATUS ERR_HOST_IO = 0x1006;         // file or store input/output failure

// Statuses of the note store.
constexpr STATUS ERR_HOST_BAD_PATH = 0x1100;        // database or file path leaves its directory
constexpr STATUS ERR_HOST_NO_DATABASE = 0x1101;     // no database file at that path
constexpr STATUS ERR_HOST_DB_EXISTS = 0x1102;       // creating a database that exists
constexpr STATUS ERR_HOST_UNKNOWN_SERVER = 0x1103;  // a server without a mapped directory
constexpr STATUS ERR_HOST_PATH_TOO_LONG = 0x1104;   // a full path above 256 characters
constexpr STATUS ERR_HOST_NOTE_DELETED = 0x1105;    // saving a note deleted since it was opened
constexpr STATUS ERR_HOST_ITEM_TOO_BIG = 0x1106;    // an item value above 65,535 bytes
constexpr STATUS ERR_HOST_TOO_MANY_ITEMS = 0x1107;  // item positions of one open note used up
constexpr STATUS ERR_HOST_NOT_ATTACHMENT = 0x1108;  // the item is no file attachment
constexpr STATUS ERR_HOST_NO_OBJECT = 0x1109;       // no database object of that id
constexpr STATUS ERR_HOST_DESIGN_INCOMPLETE = 0x110A;  // design note without $TITLE or $Flags
constexpr STATUS ERR_HOST_CORRUPT = 0x110B;         // stored data damaged
constexpr STATUS ERR_HOST_WRONG_TYPE = 0x110C;      // the item holds another data type
constexpr STATUS ERR_HOST_FILE_OPEN = 0x110D;       // a disk file that does not open

constexpr uint16_t STATUS_MASK = 0x3FFF;
inline STATUS ERR(STATUS s) { return static_cast<STATUS>(s & STATUS_MASK); }

// Character sets, composite records and text.
constexpr STATUS ERR_HOST_CHARSET_UNSUPPORTED = 0x1010;  // no translator for that character-set id
constexpr STATUS ERR_HOST_NOT_WORD_CHAR = 0x1011;        // answer of the word-character test
constexpr STATUS ERR_HOST_CD_CORRUPT = 0x1012;           // a record runs past its item value
constexpr STATUS ERR_HOST_UNKNOWN_STRUCTURE = 0x1013;    // no canonical form for that structure number
constexpr STATUS ERR_HOST_BAD_TIME = 0x1014;             // a time stamp outside the calendar
constexpr STATUS ERR_HOST_LIST_FULL = 0x1015;            // a text list has no room for another entry

// Text lists, names, the Extension Manager and process facilities.
constexpr STATUS ERR_HOST_TEXTLIST_FULL = ERR_HOST_LIST_FULL;
constexpr STATUS ERR_HOST_BUFFER_SMALL = 0x1201;    // a result longer than the caller's buffer
constexpr STATUS ERR_HOST_BAD_NAME = 0x1202;        // a name or address that does not parse
constexpr STATUS ERR_HOST_MUTEX = 0x1203;           // a named mutex that cannot be opened or released
constexpr STATUS ERR_HOST_EM_REFUSED = 0x1204;      // an event registration the host refuses
constexpr STATUS ERR_HOST_NO_SIGNER = 0x1205;       // no identity to sign with

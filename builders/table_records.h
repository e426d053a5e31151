// Tables built from option strings, and the appliers that put table option
// text into one table record (new or existing).
#pragma once
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;
struct alterctx_info;

constexpr uint16_t kMaxTableColumns = 64;
constexpr uint16_t kMaxTableRows = 255;
constexpr uint32_t kPreTableLength = 44;
constexpr uint32_t kTabFontLength = 62;
constexpr uint32_t kBorderLength = 58;
constexpr uint32_t kTableBeginLength = 14;
constexpr uint32_t kTableCellLength = 18;
constexpr uint32_t kTableEndLength = 6;

// Writes a whole table at the output position of the run: the table option
// string is the run's first text, the cell option strings, widths and
// width marks come from the session's table staging. Bad values are
// refused before anything is written; a failed write ends the build with
// its status.
STATUS BuildTableRecords(uint16_t columns, uint16_t rows, alterctx_info* context);

// The border byte and border-widths word of a cell from the four characters
// of a CellBorder= value (top, bottom, left, right: 0/N none, 1/S single,
// 2/D double). Any other first character gives no borders; any other later
// character, or the end of the text, repeats the side before.
void CellBorderBits(const char* text, uint8_t* borderByte, uint16_t* borderWord);

// Applies table option text to a table begin (0xA3, 0xCF), tab font
// (0xFF5C), pre-table (0xFFFB) or border (0xFFFC) record; other signatures
// are left alone. newRecord 1: the record was just made with its defaults;
// 0: an existing record is changed. capacity is the room of the record
// buffer (the pre-table record grows by its name). 0, the font spec's
// status, or 1028 with a message for a negative length or a name that does
// not fit.
STATUS ApplyTableProperties(LSXLsiSession* session, alterctx_info* context, uint16_t signature, uint8_t* record,
                            uint32_t capacity, const char* options, int newRecord);
// The border record part of the above.
STATUS ApplyBorderProperties(LSXLsiSession* session, uint16_t signature, uint8_t* record, const char* options,
                             int newRecord);

// Lets the picture writers apply border options through
// ApplyBorderProperties. Every road that writes pictures from options calls
// this before it starts; repeated and concurrent calls are harmless.
void InstallPictureBorderApplier();

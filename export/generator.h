// The generator's record dispatch: a range of record nodes written as HTML,
// XHTML or plain text into the output buffer of a generation context.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

struct xmlgen_info;
struct recnode_info;

// Modes of PrXMLStr.
constexpr uint16_t GEN_MODE_LAST_RANGE = 0;  // open structures closed, output flushed as final
constexpr uint16_t GEN_MODE_MORE_RANGES = 1;
constexpr uint16_t GEN_MODE_FINISH = 2;      // no records: the final flush only

// Renders the range from ctx->currentRecord to ctx->lastRecord (a null last
// record: the list's end) and leaves the record cursor behind the last
// record it consumed. key is 0 at the top level, else the signature of the
// structure the caller renders; depth 0 is the document level. Returns 0 or
// the first failure: a renderer's status, an output write that did not fit
// (263), a flush that failed.
STATUS PrXMLStr(xmlgen_info* ctx, uint16_t key, uint16_t depth, uint16_t mode);

// The renderers of record kinds that the dispatch hands on. A null entry
// means the kind has no renderer in this build: its record is passed over
// and the records it encloses are rendered as ordinary content (a layer
// BEGIN then opens a plain nested level). Every renderer returns 0 or a
// status that stops the walk and is returned by PrXMLStr.
struct generator_renderers {
  // Paragraph reference (0x83): hide rules, paragraph blocks and lists.
  // Moves the record cursor itself.
  STATUS (*paragraph)(xmlgen_info* ctx, uint16_t key, uint16_t depth);
  // Table begin, pre-table begin and (at depth 0) table cell. Moves the cursor.
  STATUS (*table)(xmlgen_info* ctx, uint16_t key, uint16_t depth);
  // Hotspot begins 0xFF7E, 0xFFA9, 0xFFAD. Moves the cursor.
  STATUS (*hotspot)(xmlgen_info* ctx, uint16_t key, uint16_t depth);
  // A BEGIN that brackets a layer. Moves the cursor.
  STATUS (*layer)(xmlgen_info* ctx, uint16_t key, uint16_t depth);
  // LAYOUT (0xB7). Moves the cursor.
  STATUS (*layoutRegion)(xmlgen_info* ctx, uint16_t depth);
  // Link records 0xFF91, 0xFF92. The dispatcher moves on to the next record.
  STATUS (*link)(xmlgen_info* ctx, uint16_t key, uint16_t depth);
  // GRAPHIC (0x99). The dispatcher moves on to the next record.
  STATUS (*picture)(xmlgen_info* ctx);
  // FIELD (0xFF8A). The dispatcher moves on to the next record.
  STATUS (*field)(xmlgen_info* ctx, uint16_t key);
  // Section bar (0xFFAC). Moves the cursor.
  STATUS (*sectionHeader)(xmlgen_info* ctx, uint16_t key, uint16_t depth);
  // Section closing at a hotspot end (0x7F, 0xAA, 0xAE). Does not move the cursor.
  STATUS (*sectionClose)(xmlgen_info* ctx, uint16_t key, uint16_t depth);
  // Horizontal rule (0xFFC9) and anchor (0xFFCB). Move the cursor.
  STATUS (*horizontalRule)(xmlgen_info* ctx);
  STATUS (*anchor)(xmlgen_info* ctx);
  // The hide rules of a paragraph reference under the cursor: 1 when the
  // paragraph is hidden (the cursor then stands behind it), else 0. status
  // receives the failure of a hide formula that could not be computed (the
  // paragraph is then shown and the walk ends after it), else 0.
  int (*hideParagraph)(xmlgen_info* ctx, uint16_t key, uint16_t depth, STATUS* status);
  // The CSS of a paragraph's border record into out (at most size - 1
  // bytes and a NUL); its length, or 0 when it has none.
  size_t (*borderCss)(xmlgen_info* ctx, const recnode_info* border, char* out, size_t size);
  // The hide rules of a whole table whose begin is under *node: 1 when
  // every paragraph in it is hidden (*node then stands behind the table),
  // else 0 with *node unchanged.
  int (*tableHidden)(xmlgen_info* ctx, recnode_info** node);
};

// The renderers this build has; the rows of later renderers are empty.
const generator_renderers& BuiltinRenderers();

// Copies the passthru HTML that starts at the passthru begin under the
// record cursor, unescaped, and leaves the cursor on its end record (or
// where the range ended). 0, or the status of a write or flush that failed.
STATUS CopyPassthruHTML(xmlgen_info* ctx, uint16_t key);

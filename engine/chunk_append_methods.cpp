// The append methods of a chunk: each checks its arguments, puts what the
// gateway's arguments cannot carry into the session and its work state,
// and sends its action; the alteration engine writes the new content
// behind every target and stores the item only when the whole run worked.
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/attachments.h"
#include "core/messages.h"
#include "core/notes_db.h"
#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "core/engine_names.h"
#include "core/rt_chunk.h"
#include "engine/engine_api.h"
#include "host/host_formula.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace {

// AppendRow's answer when the chunk targets neither a table nor a row.
constexpr uint16_t STS_NOT_TABLE_OR_ROW = 20016;
// Serves two ways: some methods return it for a refused argument, others leave it in errorCode and
// return a different status.
constexpr uint16_t STS_BAD_APPEND_ARGUMENT = 20017;
// Sub-codes of the preparation: what it prepares for (the engine reads none).
constexpr uint16_t kPrepareDesignBody = 2;
// Makes prepare find the paragraph definition that AppendImportFile then passes on as its
// sub-code.
constexpr uint16_t kPrepareImportFile = 3;
// Shared by AppendRTItem and AppendRTChunk, which both bring in records from another item.
constexpr uint16_t kPrepareItemCopy = 5;
// Code is written from byte 12 of the carrier on, and TextLength does not count these 12 bytes.
// AppendHotspot passes this offset; the other callers start at 0.
constexpr size_t kHotspotHeadRoom = 12;  // the hotspot builder's record head in front of its code
// Cell texts are staged for the first 20 columns at most, although a table may have 64.
constexpr int kStagedCellStrings = 20;
// Substitute names run from Att0 to Att999 before AppendGraphic gives up.
constexpr int kMaxAttachmentTries = 1000;

// The LotusScript of a button with its Click event bound; lines end in a
// line feed and the empty lines belong to it.
constexpr const char kButtonTemplate[] =
    "'++LotusScript Development Environment:2:5:(Options):0:66\n"
    "\n"
    "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
    "Declare Sub Click(Source As Button)\n"
    "\n"
    "'++LotusScript Development Environment:2:5:(Declarations):0:2\n"
    "\n"
    "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
    "Private Sub BindEvents(Byval Objectname_ As String)\n"
    "  Static Source As BUTTON\n"
    "  Set Source = Bind(Objectname_)\n"
    "  On Event Click From Source Call Click\n"
    "End Sub\n"
    "\n"
    "'++LotusScript Development Environment:2:2:Click:1:12\n";

// The guard for methods that reach into the work state or the item. It must come before the first
// use of session->WorkState or item, since both are dereferenced without a further test.
bool ready(const QuelmRTChunk* chunk) { return chunk->session && chunk->session->WorkState && chunk->item; }

// The common way into the engine. AlterRichText gives its result through lastStatus, so that is
// set to NOERROR first; otherwise the failure of an earlier call could be taken for the result of
// this one. What number1 to number3 mean depends on the action.
uint16_t send(QuelmRTChunk* chunk, uint16_t action, uint16_t subCode, uint16_t number1, uint16_t number2,
              uint16_t number3, const char* text1, const char* text2, const char* subDefinition = nullptr,
              QuelmRTChunk* second = nullptr) {
  chunk->lastStatus = NOERROR;
  chunk->AlterRichText(action, subCode, number1, number2, number3, text1, text2, subDefinition, second);
  return chunk->lastStatus;
}

// Action 37: loads the records and leaves the id of the paragraph
// definition the content uses in ParagraphId.
uint16_t prepare(QuelmRTChunk* chunk, uint16_t subCode) {
  // Callers must read ParagraphId after this succeeds and before another action runs, because the
  // work state is shared by the whole session.
  return send(chunk, ACT_PREPARE, subCode, 0, 0, 0, nullptr, nullptr);
}

// Empties the carrier by its length and first byte; the bytes behind stay as they were, so readers
// have to go by TextLength or the first zero.
void clearCarrier(LSXLsiSession* s) {
  s->TextLength = 0;
  s->TextBuffer[0] = '\0';
}

// "Tarno: " and the host's text for a compile error, composed in the
// message buffer and shown.
void reportCompileError(LSXLsiSession* s, STATUS status) {
  // ERR takes the flag bits off the status, leaving the code that the host's text table is looked
  // up by.
  char hostText[1024];
  HostGetErrorText(0, ERR(status), hostText, sizeof hostText);
  // The message buffer holds what fits of the host's text.
  std::snprintf(s->MessageBuffer, kMessageBufferSize, "Tarno: %.*s", static_cast<int>(kMessageBufferSize - 8),
                hostText);
  // The text is also left in MessageBuffer after it was shown, until something else is composed
  // there.
  EchoMessage(s->MessageBuffer);
}

// Compiles a formula into the code carrier at offset; TextLength becomes
// the compiled length. The host's status on a compile error (reported),
// 1028 when the compiled form does not fit the carrier.
STATUS compileIntoCarrier(LSXLsiSession* s, const char* text, uint16_t length, size_t offset) {
  // On every failure the carrier and TextLength keep what an earlier call left there, so a caller
  // that goes on after an error has to clear them itself. The compiled block belongs to this
  // function and is freed on each way out.
  DHANDLE compiled = 0;
  uint16_t compiledLength = 0;
  STATUS status = HostFormulaCompile(nullptr, text, length, &compiled, &compiledLength);
  if (status != NOERROR) {
    // A failed compile may still have handed back a block, so the handle is tested and not the
    // status alone.
    if (compiled) HostMemFree(compiled);
    reportCompileError(s, status);
    return status;
  }
  // The extra byte is for the closing zero. With offset 12, a compiled length of 100 needs 113
  // bytes. The sum is done in size_t, so a 16-bit length cannot wrap around.
  if (offset + compiledLength + 1 > kTextBufferSize) status = STS_BAD_ARGUMENT;
  if (status == NOERROR && compiledLength) {
    const void* bytes = HostMemLock(compiled);
    if (bytes)
      std::memcpy(s->TextBuffer + offset, bytes, compiledLength);
    else
      status = STS_OUT_OF_MEMORY;
    HostMemUnlock(compiled);
  }
  HostMemFree(compiled);
  if (status != NOERROR) return status;
  s->TextBuffer[offset + compiledLength] = '\0';
  // Counts the compiled bytes alone, without the offset and the closing zero. A formula that
  // compiles to nothing succeeds with 0 here, and callers that need code must test for that.
  s->TextLength = compiledLength;
  return NOERROR;
}

// Script or other code in the carrier: LotusScript inside the button
// template (wrapped in a Click sub unless it has one), any other code
// followed by two zero bytes. 1028 when it does not fit.
STATUS codeIntoCarrier(LSXLsiSession* s, const char* code, uint16_t length, bool lotusScript, size_t offset) {
  // Builds the whole content in a string first, so the carrier is untouched when the result does
  // not fit. LotusScript also overwrites ValueSlot1, so no property value may still be needed from
  // there.
  std::string content;
  // Cuts the code at its first zero byte when that comes before the given length. A length of 0
  // means empty code here, not "up to the zero".
  length = static_cast<uint16_t>(strnlen(code, length));
  const std::string text(code, length);
  if (lotusScript) {
    std::snprintf(s->ValueSlot1, kValueSlotSize, "%s", kButtonTemplate);
    content = s->ValueSlot1;
    if (FindTextNoCase(text.c_str(), "Sub Click"))
      content += text;
    else
      content += "Sub Click(Source As Button)\n" + text + "\nEnd Sub";
  } else {
    content = text;
  }
  // The carried length differs by language: LotusScript counts its text alone, other code counts
  // one of its two zero bytes as well. JavaScript of 3 characters gives 4.
  const size_t carried = lotusScript ? content.size() : content.size() + 1;
  // Two bytes are kept free for the zeros in both cases, and the carried length must fit the
  // 16-bit TextLength or the cast below would cut it.
  if (offset + content.size() + 2 > kTextBufferSize || carried > 0xFFFF) return STS_BAD_ARGUMENT;
  std::memcpy(s->TextBuffer + offset, content.data(), content.size());
  s->TextBuffer[offset + content.size()] = '\0';
  s->TextBuffer[offset + content.size() + 1] = '\0';
  s->TextLength = static_cast<uint16_t>(carried);
  return NOERROR;
}

// A copy of a text in a tracked block; null when it cannot be had.
char* trackedCopy(LSXLsiSession* s, const char* text, size_t extra = 0) {
  // The text must not be null. extra reserves room behind the closing zero for a caller that
  // appends to the copy. The caller owns the block and gives it back with TrackedFree.
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(TRACKED_ALLOC(s, static_cast<uint32_t>(n + 1 + extra), 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// Frees whatever is not null, so the slots must be set to null before staging begins; a pointer
// left from elsewhere would be freed here. Setting them to null again lets a second call do
// nothing.
void releaseStagedCells(LSXLsiSession* s) {
  for (int i = 0; i < kStagedCellStrings; ++i) {
    char*& cell = s->WorkState->TableStaging.cellTexts[i];
    if (cell) TrackedFree(s, cell);
    cell = nullptr;
  }
}

// Brings a width into 16 bits before the cast, because converting a double outside the target's
// range is undefined in C++. The negated comparison also turns a NaN into 0.
uint16_t clampTwips(double twips) {
  if (!(twips > 0)) return 0;
  return twips >= 65535.0 ? 65535 : static_cast<uint16_t>(twips);
}

// A cell's Width=: pixels (by the multiplier), a percentage of the table
// width or inches; a value of 0 or below marks a fixed-width column. The
// pixel and percentage widths also go to the cell's HTML as its width.
void stageCellWidth(LSXLsiSession* s, int column, char* cell, size_t room, double pixelMultiplier) {
  // Needs a writable cell with room bytes in total, since the HTML width is added to its end.
  // Without a usable Width= the even share that AppendTable put in columnWidths stays. The value
  // is read into ValueSlot1, which loses what it held.
  tablestaging_info& staging = s->WorkState->TableStaging;
  char* value = s->ValueSlot1;
  if (!GetPropertyValue(cell, "Width=", value, kValueSlotSize)) return;
  double w = std::atof(value);
  if (!std::isfinite(w)) return;
  // The sign is only a mark, the size still counts: "-2" marks the column as fixed and gives it 2
  // inches, 2880 twips.
  if (w <= 0) staging.widthMarks[column] = 1;
  w = std::fabs(w);
  // Keeps the cast to long in range where long has 32 bits, and limits the number to ten digits.
  if (w > 1e9) w = 1e9;
  // "px" wins over "%", and a value with neither is taken as inches.
  const bool pixels = FindTextNoCase(value, "px") != nullptr;
  const bool percent = !pixels && std::strchr(value, '%') != nullptr;
  const size_t used = std::strlen(cell);
  if (pixels) {
    std::snprintf(cell + used, room - used, " CellHTMLOther=\"width='%ld'\"", static_cast<long>(w));
    // A twip is 1/1440 inch, and the multiplier is the number of pixels to an inch: 192px at 96 is
    // 2 inches, so 2880 twips.
    staging.columnWidths[column] = clampTwips(w / pixelMultiplier * 1440.0);
  } else if (percent) {
    std::snprintf(cell + used, room - used, " CellHTMLOther=\"width='%ld%%'\"", static_cast<long>(w));
    // A share of the table width, which must be staged before: 50% of 9000 twips gives 4500.
    staging.columnWidths[column] = clampTwips(staging.tableWidth * w / 100.0);
  } else {
    // Inches go into the staging alone, with no HTML width added to the cell: 1.5 gives 2160
    // twips.
    staging.columnWidths[column] = clampTwips(w * 1440.0);
  }
}

// The last part of a path after its last '\' or '/'.
const char* lastPathPart(const char* path) {
  // Returns a pointer into the given path, not a copy. A path without a separator comes back
  // whole, one that ends in a separator gives an empty text.
  const char* part = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') part = p + 1;
  return part;
}

// A layer position text: no blanks or semicolons, since the engine splits
// the joined position at ';'.
bool badPosition(const char* text) { return text && std::strpbrk(text, " ;"); }

}  // namespace

// Makes no check of its own; the name's length travels as the first number beside the name.
uint16_t QuelmRTChunk::AppendAnchor(const char* name, uint16_t length) {
  return send(this, ACT_APPEND_ANCHOR, 0, length, 0, 0, name, nullptr);
}

// pendingParagraph serves as a signal from the engine run back to this method, which then decides
// on a second run.
uint16_t QuelmRTChunk::AppendText(const char* text, uint16_t length, const char* fontSpec) {
  if (!ready(this)) return STS_BAD_ARGUMENT;
  // Cleared before the run so that a mark left by an earlier call cannot start the clean-up.
  item->state->pendingParagraph = 0;
  send(this, ACT_APPEND_TEXT, 0, length, 0, 0, text, fontSpec);
  // Text in brackets left an empty run behind: the clean-up removes it.
  if (lastStatus == NOERROR && item->state->pendingParagraph && length > 0)
    send(this, ACT_TEXT_CLEANUP, 0, 0, 0, 0, nullptr, nullptr);
  // Cleared again so that the mark does not reach a later action. The status returned is that of
  // the clean-up when one ran.
  item->state->pendingParagraph = 0;
  return lastStatus;
}

// The count travels as the sub-code, and any nonzero newParagraph is brought to 1.
uint16_t QuelmRTChunk::AppendNewLines(uint16_t count, int32_t newParagraph) {
  return send(this, ACT_APPEND_NEWLINES, count, newParagraph != 0 ? 1 : 0, 0, 0, nullptr, nullptr);
}

uint16_t QuelmRTChunk::AppendTabs(uint16_t count) {
  return send(this, ACT_APPEND_TABS, count, 0, 0, 0, nullptr, nullptr);
}

uint16_t QuelmRTChunk::AppendPageBreak() { return send(this, ACT_APPEND_PAGE_BREAK, 0, 0, 0, 0, nullptr, nullptr); }

// The hide formula has no argument of its own in the action: it goes in compiled form through the
// session's carrier, while options and font travel as the two texts.
uint16_t QuelmRTChunk::AppendParagraph(const char* options, const char* fontSpec, const char* hideFormula,
                                       uint16_t hideLength) {
  if (!ready(this)) return STS_BAD_ARGUMENT;
  // Must come before the compile: without a hide formula the carrier would still hold the code of
  // an earlier call, and this paragraph would be sent with it.
  clearCarrier(session);
  if (hideFormula && hideLength) {
    if (compileIntoCarrier(session, hideFormula, hideLength, 0) != NOERROR) {
      clearCarrier(session);
      lastStatus = STS_GENERIC_FAILURE;
      return lastStatus;
    }
  }
  return send(this, ACT_APPEND_PARAGRAPH, 0, 0, 0, 0, options, fontSpec);
}

// Cell texts and column widths do not fit the action's arguments, so they are staged in the work
// state, used by one run and released right after it.
uint16_t QuelmRTChunk::AppendTable(uint16_t rows, uint16_t columns, int32_t fit, const char* options,
                                   const char* const* cells) {
  // The upper limit of 64 columns matches the staging loop below, which fills 64 entries; more
  // columns would leave some without a width.
  if (rows < 1 || rows > 255 || columns < 1 || columns > 64) return STS_BAD_APPEND_ARGUMENT;
  if (!ready(this)) return STS_BAD_ARGUMENT;
  tablestaging_info& staging = session->WorkState->TableStaging;
  staging.autoFit = fit != 0 ? 1 : 0;
  double pixelMultiplier = 96;
  if (options && GetPropertyValue(options, "PixelMultiplier=", session->ValueSlot1, kValueSlotSize)) {
    const int value = std::atoi(session->ValueSlot1);
    // A value outside 1 to 999, or a text that atoi reads as 0, leaves the multiplier at 96.
    if (value > 0 && value <= 999) pixelMultiplier = value;
  }
  // Must be set before the column loop and before any cell is staged, as the even shares and the
  // percentage widths are both worked out from it.
  staging.tableWidth = item->DefaultTableWidth;
  staging.columnCount = columns;
  staging.rowCount = rows;
  for (int i = 0; i < 64; ++i) {
    // An integer division, so the remainder is dropped: 10000 twips over 3 columns gives 3333
    // each. Entries behind the last column are set to 0 so that no width of an earlier table
    // remains.
    staging.columnWidths[i] = i < columns ? static_cast<uint16_t>(staging.tableWidth / columns) : 0;
    staging.widthMarks[i] = 0;
    staging.cellTexts[i] = nullptr;
  }
  // Columns from the 21st on get neither a text nor a width of their own from cells; they keep
  // their even share.
  for (int i = 0; i < kStagedCellStrings && i < columns; ++i) {
    if (!cells || !cells[i] || !*cells[i]) continue;
    // The longest attribute, a percentage with ten digits, takes 36 characters, so this leaves
    // room to spare. A longer attribute text needs a new look at this number.
    constexpr size_t kWidthRoom = 61;  // the width attribute appended to the copy
    char* copy = trackedCopy(session, cells[i], kWidthRoom);
    if (!copy) {
      releaseStagedCells(session);
      return STS_OUT_OF_MEMORY;
    }
    // Stored before the next allocation, so that a failure on a later column also frees this copy.
    staging.cellTexts[i] = copy;
    // The room passed is the full size of the block: text, closing zero and the reserve.
    stageCellWidth(session, i, copy, std::strlen(cells[i]) + 1 + kWidthRoom, pixelMultiplier);
  }
  // Columns go first, as the sub-code, and rows second, the reverse of this method's own argument
  // order.
  send(this, ACT_APPEND_TABLE, columns, rows, 0, 0, options, nullptr);
  releaseStagedCells(session);
  return lastStatus;
}

// Works in two runs: the first finds the record range of the row to copy, the second appends a
// copy of that range. New texts for the cells are staged between the checks and the first run.
uint16_t QuelmRTChunk::AppendRow(int32_t keepTexts, uint16_t row, const char* const* cells) {
  for (uint16_t type = 1; type <= 6; ++type) CleanupEventRetString(type);
  if (!ready(this)) return STS_BAD_ARGUMENT;
  char subDefinition[32] = {};
  // A table target has to name one of its rows, and row 0 counts as row 1. A row target needs no
  // sub-definition, and its row argument is not used.
  if (TargetType == TARGET_TABLE)
    std::snprintf(subDefinition, sizeof subDefinition, "Row %u", row ? row : 1u);
  else if (TargetType != TARGET_ROW)
    return STS_NOT_TABLE_OR_ROW;
  tablestaging_info& staging = session->WorkState->TableStaging;
  // Clears pointers that do not belong to this call, since the release below frees any that are
  // not null.
  for (char*& cell : staging.cellTexts) cell = nullptr;
  // With keepTexts set, cells is ignored and nothing is staged, so there is nothing to release at
  // the end either.
  if (!keepTexts) {
    for (int i = 0; i < kStagedCellStrings; ++i) {
      if (!cells || !cells[i] || !*cells[i]) continue;
      staging.cellTexts[i] = trackedCopy(session, cells[i]);
      if (!staging.cellTexts[i]) {
        releaseStagedCells(session);
        return STS_OUT_OF_MEMORY;
      }
    }
  }
  querycounters_info& counters = session->WorkState->QueryCounters;
  // Zero stands for "nothing found". Without the reset, the range of an earlier query would be
  // copied when this one finds no row.
  counters.FirstRecordNumber = counters.LastRecordNumber = 0;
  const uint16_t query =
      send(this, ACT_RECORD_RANGE, 0, 0, 0, 0, nullptr, nullptr, *subDefinition ? subDefinition : nullptr);
  // The query's status is kept aside in query; what decides is whether a first record was found.
  lastStatus = NOERROR;
  // The range found goes out as sub-code and first number, both narrowed to 16 bits.
  if (counters.FirstRecordNumber > 0) {
    send(this, ACT_APPEND_ROW, static_cast<uint16_t>(counters.FirstRecordNumber),
         static_cast<uint16_t>(counters.LastRecordNumber), keepTexts ? 1 : 0, 0, nullptr, nullptr);
  } else {
    // No such row: nothing to copy is a failure, not an append.
    lastStatus = query != NOERROR ? query : STS_END_OF_WALK;
  }
  if (!keepTexts) releaseStagedCells(session);
  return lastStatus;
}

// The import lies above the engine: its roads are reached through the HTML
// import hooks, and without them the action answers 1031.
uint16_t QuelmRTChunk::AppendHTML(const char* kind, const char* source, const char* options) {
  // The kind is matched without regard to case, and an empty one means a file. For text the first
  // two letters are enough, so "INLINE" and "in" choose the same code.
  uint16_t code;
  if (!kind || !*kind || strcasecmp(kind, "FILE") == 0)
    code = APPEND_HTML_FILE;
  else if (strncasecmp(kind, "IN", 2) == 0)
    code = APPEND_HTML_TEXT;
  else if (strcasecmp(kind, "BodyContext") == 0)
    code = APPEND_HTML_FROM_ITEM;
  else if (strcasecmp(kind, "URL") == 0)
    return lastStatus = STS_NOT_SUPPORTED;  // HTML from a URL has no road of its own
  else
    return lastStatus = STS_BAD_ARGUMENT;
  // Zeroed so that a paragraph id left by an earlier prepare is not taken for this import. The
  // pointers are tested here because this method has no ready check.
  if (session && session->WorkState) session->WorkState->ParagraphId = 0;
  AlterRichText(ACT_APPEND_HTML, code, 0, 0, 0, source, options, nullptr, nullptr);
  return lastStatus;
}

// A file can go in two ways: imported directly, or, with Attach= in the options, first attached to
// the note and then shown by its attachment name. A URL is sent as a stored graphic with sub-code
// 2.
uint16_t QuelmRTChunk::AppendGraphic(const char* kind, const char* source, const char* options) {
  uint16_t road;
  if (!kind || !*kind || EqualsNoCase(kind, "FILE"))
    road = 1;
  else if (EqualsNoCase(kind, "URL"))
    road = 2;
  else if (EqualsNoCase(kind, "ATTACHMENT"))
    road = 4;
  else
    return STS_BAD_ARGUMENT;
  if (!ready(this)) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = session->WorkState;
  // A picture that is an attachment already has no road of its own yet.
  if (road == 4) return STS_NOT_SUPPORTED;
  if (road == 2) return send(this, ACT_APPEND_STORED_GRAPHIC, 2, 0, 0, 0, source, options);

  char* value = session->ValueSlot1;
  // Attach= has to be present with a value other than "no"; leaving it out means a plain import.
  const bool attach =
      options && GetPropertyValue(options, "Attach=", value, kValueSlotSize) && !EqualsNoCase(value, "no");
  if (!attach) {
    ws->ParagraphId = 0;
    // The options travel in the work state here, since the action's second text stays null. It is
    // the caller's pointer, not a copy, so it is taken out again as soon as the run ends.
    ws->CallOptions = options;
    send(this, ACT_APPEND_IMPORT_FILE, 1, 0, 0, 1, source, nullptr);
    ws->CallOptions = nullptr;
    return lastStatus;
  }

  if (!source || !*source) return STS_BAD_ARGUMENT;
  char name[kAttachmentNameSize];
  // The attachment is named after the file alone, cut to 255 characters, not after its full path.
  std::snprintf(name, sizeof name, "%.255s", lastPathPart(source));
  const char* dot = std::strrchr(source, '.');
  char extension[201];
  std::snprintf(extension, sizeof extension, "%.200s", dot ? dot : "");
  char found[kAttachmentNameSize];
  int next = 0;
  // Runs until a lookup fails, which means the name is free.
  while (GetAttachmentExactName(item->Handle, name, found) == NOERROR) {
    // Every candidate taken: a second attachment of a taken name would be
    // found in place of the first.
    if (next >= kMaxAttachmentTries) return STS_NO_FREE_NAME;
    // The substitute keeps the extension with its dot: when logo.gif is taken, Att0.gif is tried,
    // then Att1.gif.
    std::snprintf(name, sizeof name, "Att%d%s", next++, extension);
  }
  // Has to come before the graphic, which refers to the attachment by this name. The 5 is the
  // length of "$FILE".
  lastStatus = HostAttachFile(item->Handle, "$FILE", 5, source, name, 0);
  if (lastStatus != NOERROR) return lastStatus;
  send(this, ACT_APPEND_STORED_GRAPHIC, 1, 0, 0, 0, name, options);
  if (lastStatus != NOERROR) {
    // No graphic refers to it: the note keeps no stray file.
    BLOCKID attached{};
    if (FindAttachmentItem(item->Handle, name, &attached) == NOERROR) HostDetachFile(item->Handle, attached);
  }
  return lastStatus;
}

// The options are handed over as a tracked copy in the work state. A file count taken before the
// run is what lets a failed append be undone.
uint16_t QuelmRTChunk::AppendFileAttachment(const char* path, const char* name, int32_t flag, const char* options) {
  if (!ready(this)) return STS_BAD_ARGUMENT;
  char* copy = nullptr;
  if (options && *options) {
    copy = trackedCopy(session, options);
    if (!copy) return STS_OUT_OF_MEMORY;
    session->WorkState->CallOptions = copy;
  }
  // Must be taken before the run: after a failure, whatever lies beyond this count is detached,
  // and files the note already had stay.
  const size_t filesBefore = CountAttachments(item->Handle);
  send(this, ACT_APPEND_FILE_ATTACHMENT, flag != 0 ? 1 : 0, 0, 0, 0, path, name);
  // Taken out of the work state before the copy is freed, so that no pointer to a freed block
  // remains there.
  session->WorkState->CallOptions = nullptr;
  if (copy) TrackedFree(session, copy);
  // No hotspot names a file that a failed append attached.
  if (lastStatus != NOERROR) DetachAttachmentsBeyond(item->Handle, filesBefore);
  return lastStatus;
}

// Adds icons for files that are in the note already, all names in one run. The list and the
// separator are lent to the work state by address, so both have to live until this call returns;
// an empty list succeeds without a run.
uint16_t AppendAttachedFileIcons(QuelmRTChunk* chunk, const std::vector<std::string>& names, const char* separator) {
  if (!chunk || !ready(chunk) || !separator) return STS_BAD_ARGUMENT;
  if (names.empty()) return NOERROR;
  SessionWorkState* ws = chunk->session->WorkState;
  char* copy = trackedCopy(chunk->session, "AlreadyAttached=Yes");
  if (!copy) return STS_OUT_OF_MEMORY;
  ws->CallOptions = copy;
  ws->FileIconNames = &names;
  ws->FileIconSeparator = separator;
  const size_t filesBefore = CountAttachments(chunk->item->Handle);
  // Path and name are both the first entry, because the action expects them; the full list is
  // reached through FileIconNames.
  send(chunk, ACT_APPEND_FILE_ATTACHMENT, 0, 0, 0, 0, names.front().c_str(), names.front().c_str());
  ws->FileIconNames = nullptr;
  ws->FileIconSeparator = nullptr;
  ws->CallOptions = nullptr;
  TrackedFree(chunk->session, copy);
  if (chunk->lastStatus != NOERROR) DetachAttachmentsBeyond(chunk->item->Handle, filesBefore);
  return chunk->lastStatus;
}

uint16_t QuelmRTChunk::AppendImportFile(const char* path, const char* filter) {
  if (!ready(this)) return STS_BAD_ARGUMENT;
  // The order matters: the next action takes ParagraphId as its sub-code, and that is filled by
  // this run.
  if (prepare(this, kPrepareImportFile) != NOERROR) return lastStatus;
  return send(this, ACT_APPEND_IMPORT_FILE, session->WorkState->ParagraphId, 0, 0, 0, path, filter);
}

// Reads type and language out of the words in kind, refuses combinations that cannot work, puts
// the code into the carrier and sends the action. The refusals come before any code is compiled,
// so a refused call leaves the carrier alone.
uint16_t QuelmRTChunk::AppendHotspot(const char* kind, const char* code, uint16_t codeLength, const char* options,
                                     const char* text, uint16_t textLength) {
  if (!ready(this)) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = session->WorkState;
  ws->TextColorRGB = 0;
  slotCount = 0;
  ws->HotspotFlags = 0x10;
  const char* words = kind ? kind : "";
  // Looks for a word anywhere in kind, so "Button LotusScript" gives type 3 with language 0x100.
  // As words can contain one another, the order of the tests below is part of the rule.
  auto has = [words](const char* word) { return FindTextNoCase(words, word) != nullptr; };

  uint16_t type;
  if (has("ACTION"))
    type = 2;
  else if (has("BUTTON"))
    type = 3;
  else if (has("POPUP"))
    type = 1;
  else if (has("MOUSEOVER"))
    type = 22;
  else if (has("COMPUTEDTEXT"))
    type = 1;
  else if (has("SUBFORM"))
    type = 14;
  else if (has("FILEUPLOAD") || has("FILE UPLOAD"))
    type = 24;
  else
    return STS_BAD_ARGUMENT;
  ws->HotspotType = type;

  // The start value makes a kind without a language word a formula, as with a plain "BUTTON".
  uint32_t language = 0x10;
  if (has("COMPUTEDTEXT"))
    language = 0x40010;
  else if (has("FORMULA"))
    language = 0x10;
  else if (has("LOTUSSCRIPT") || has("LOTUSCRIPT"))
    language = 0x100;
  else if (has("JAVASCRIPT"))
    language = 0x200000;
  else if (has("FILEUPLOAD") || has("FILE UPLOAD") || has("SUBFORM"))
    language = 0;
  else if (has("TEXT"))
    language = 0;
  ws->HotspotFlags = language;

  // Both script languages are put into the carrier as source text, while a language with bit 0x10
  // is compiled.
  const bool script = language == 0x100 || language == 0x200000;
  const char* refusal = nullptr;
  if ((type == 1 || type == 22) && script)
    refusal = "Tarno: Error in argument #1";
  else if (type == 14 && !item->state->designNote)
    refusal = "Tarno: Attempt to add subform to data document failed";
  else if (type == 24 && !item->state->designNote)
    refusal = "Tarno: Attempt to add file upload to data document failed";
  else if (type == 14 && script)
    refusal = "Tarno: Subform specified by other than simple name or formula";
  // The reason is shown to the user and a code left in errorCode, while the return value is the
  // general bad-argument status.
  if (refusal) {
    errorCode = STS_BAD_APPEND_ARGUMENT;
    EchoMessage(refusal);
    return STS_BAD_ARGUMENT;
  }

  if (!code) {
    // No code: nothing of an earlier call's carrier goes into this hotspot.
    clearCarrier(session);
  } else if (language & 0x10) {
    // The bit test also takes in computed text, as 0x40010 contains 0x10.
    STATUS status = compileIntoCarrier(session, code, codeLength, kHotspotHeadRoom);
    // A formula that compiles to nothing is refused too, since the hotspot would have no code.
    if (status != NOERROR || session->TextLength == 0) {
      // Code that is too large for the carrier is told apart: it leaves errorCode as it is, while
      // a compile error or lack of memory sets it.
      if (status != NOERROR && status != STS_BAD_ARGUMENT) errorCode = STS_BAD_APPEND_ARGUMENT;
      return STS_BAD_ARGUMENT;
    }
  } else if (codeIntoCarrier(session, code, codeLength, language == 0x100, kHotspotHeadRoom) != NOERROR) {
    return STS_BAD_ARGUMENT;
  }

  // A hotspot needs something visible to click, so a missing or empty text is replaced. The length
  // must be replaced with it, as both are sent.
  if (textLength == 0 || !text) {
    text = "Action Hotspot";
    textLength = static_cast<uint16_t>(std::strlen(text));
  }
  // The code itself stays in the carrier behind the 12 bytes of head room; here only its length is
  // passed.
  return send(this, ACT_APPEND_HOTSPOT, 0, 0, session->TextLength, textLength, options, text);
}

// Unlike AppendHotspot, the language must match as a whole word, and its flag values are a
// different set: 1, 3 and 4.
uint16_t QuelmRTChunk::SetImageHotspot(const char* language, const char* code, uint16_t codeLength, const char* options,
                                       const char* shape, uint16_t number) {
  if (!ready(this)) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = session->WorkState;
  ws->TextColorRGB = 0;
  char* copy = trackedCopy(session, language ? language : "");
  if (!copy) return STS_OUT_OF_MEMORY;
  ws->CallOptions = copy;
  // Has to run on each way out after this point, or CallOptions would keep pointing to the copy
  // and the block would stay allocated.
  auto release = [&]() {
    ws->CallOptions = nullptr;
    TrackedFree(session, copy);
  };
  uint32_t flags;
  if (EqualsNoCase(copy, "FORMULA"))
    flags = 1;
  else if (EqualsNoCase(copy, "LOTUSSCRIPT") || EqualsNoCase(copy, "LOTUSCRIPT"))
    flags = 3;
  else if (EqualsNoCase(copy, "JAVASCRIPT"))
    flags = 4;
  else {
    release();
    return STS_GENERIC_FAILURE;
  }
  ws->HotspotFlags = flags;

  // A codeLength of 0 means "up to the closing zero" here. Empty script code passes this test.
  if (flags != 1 && code && (codeLength ? strnlen(code, codeLength) : std::strlen(code)) > 0) {
    // An area record carries a formula only: script code would be dropped
    // while the area answered as made.
    ws->HotspotFlags = 0;
    release();
    lastStatus = STS_NOT_SUPPORTED;
    return STS_NOT_SUPPORTED;
  }
  if (!code) {
    clearCarrier(session);
  } else if (flags == 1) {
    // Must be settled before the compile, which takes the length as given. A text without a zero
    // in the first 65535 bytes is cut there.
    if (codeLength == 0) codeLength = static_cast<uint16_t>(strnlen(code, 0xFFFF));
    STATUS status = compileIntoCarrier(session, code, codeLength, 0);
    if (status != NOERROR) {
      release();
      // Too large for the carrier stays a bad argument; a compile error or lack of memory becomes
      // 20017.
      return status == STS_BAD_ARGUMENT ? STS_BAD_ARGUMENT : STS_BAD_APPEND_ARGUMENT;
    }
    if (session->TextLength == 0) {
      // A formula that compiles to nothing makes no area: refused, not
      // answered as added.
      ws->HotspotFlags = 0;
      release();
      return STS_BAD_ARGUMENT;
    }
  } else if (codeIntoCarrier(session, code, codeLength, flags == 3, 0) != NOERROR) {
    release();
    return STS_BAD_ARGUMENT;
  }

  if (!shape || !*shape) shape = "Default";
  send(this, ACT_SET_IMAGE_HOTSPOT, 0, 0, session->TextLength, number, options, shape);
  release();
  return lastStatus;
}

uint16_t QuelmRTChunk::AppendLayer(const char* top, const char* left, const char* height, const char* width,
                                   uint16_t zIndex, const char* options, const char* paragraphOptions,
                                   const char* hideFormula, uint16_t hideLength) {
  // text is a reference to the method's own parameter, so a fallback written through the table
  // changes top, left, height or width itself, and the code below can use those without another
  // null test.
  struct position {
    const char* name;
    const char*& text;
    const char* fallback;
  } positions[4] = {
      {"top", top, "auto"}, {"left", left, "auto"}, {"height", height, "150px"}, {"width", width, "250px"}};
  // Stops at the first bad position, so one message is shown even when several are wrong.
  for (position& p : positions) {
    if (!p.text || !*p.text) {
      p.text = p.fallback;
    } else if (badPosition(p.text)) {
      errorCode = STS_BAD_APPEND_ARGUMENT;
      char message[96];
      std::snprintf(message, sizeof message, "TARNO: Invalid '%s' for AppendLayer. No spaces or semicolons!", p.name);
      EchoMessage(message);
      return STS_BAD_APPEND_ARGUMENT;
    }
  }
  if (!ready(this)) return STS_BAD_ARGUMENT;
  if (!paragraphOptions) paragraphOptions = "";

  clearCarrier(session);
  // Kept apart from lastStatus because the append run overwrites that.
  STATUS compileStatus = NOERROR;
  if (hideFormula && hideLength) {
    compileStatus = compileIntoCarrier(session, hideFormula, hideLength, 0);
    if (compileStatus != NOERROR) {
      // The layer goes in without its hide formula; the caller hears of it.
      lastStatus = STS_GENERIC_FAILURE;
      clearCarrier(session);
    }
  }

  // The 5 covers four semicolons and the closing zero. With the four fallbacks and no paragraph
  // options the text is "auto;auto;250px;150px;", 22 characters in 23 bytes.
  const size_t length = std::strlen(top) + std::strlen(left) + std::strlen(width) + std::strlen(height) +
                        std::strlen(paragraphOptions) + 5;
  auto* joined = static_cast<char*>(TRACKED_ALLOC(session, static_cast<uint32_t>(length), 1));
  if (!joined) return STS_OUT_OF_MEMORY;
  // Width comes before height here, the reverse of the argument order. The paragraph options were
  // not checked for semicolons, so they go last, behind the four positions.
  std::snprintf(joined, length, "%s;%s;%s;%s;%s", top, left, width, height, paragraphOptions);
  send(this, ACT_APPEND_LAYER, zIndex, 0, 0, 0, options, joined);
  TrackedFree(session, joined);
  // A failed append is reported before a formula that did not compile; the
  // run starts with a clear error code, so the formula's is set again.
  if (lastStatus != NOERROR) return lastStatus;
  if (compileStatus != NOERROR && errorCode == 0) errorCode = STS_BAD_APPEND_ARGUMENT;
  // Not NOERROR when the hide formula did not compile, even though the layer was appended.
  return compileStatus;
}

// The link has more texts than the action can carry, so all but the shown text travel as event
// strings: 1 the target, 2 to 6 view id, note id, comment, server hint and anchor. Their lengths
// go as numbers where the caller gives them.
uint16_t QuelmRTChunk::AppendLink(const char* text, uint16_t textLength, const char* target, const char* viewId,
                                  const char* noteId, const char* comment, uint16_t commentLength,
                                  const char* serverHint, uint16_t hintLength, const char* anchor,
                                  uint16_t anchorLength) {
  // Clears the same six strings that are filled below; a text left out of this call would
  // otherwise keep its value from an earlier one.
  for (uint16_t type = 1; type <= 6; ++type) CleanupEventRetString(type);
  if (!ready(this)) return STS_BAD_ARGUMENT;
  session->WorkState->CallOptions = nullptr;
  // Chosen by whether there is a text to show; a URL link replaces it with 4 further down.
  slotCount = text && *text ? 3 : 1;
  if (!target) return STS_BAD_ARGUMENT;
  // A replica id (16 hexadecimal digits, or its two halves joined by ':')
  // makes a Notes link; any other target needs ':' and makes a URL link.
  char replica[17] = {};
  // Counting up to 18 is enough to tell lengths 16 and 17 from anything longer.
  const size_t n = strnlen(target, 18);
  auto hex = [](const char* p, size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(p[i]))) return false;
    return true;
  };
  if (n == 16 && hex(target, 16)) {
    // The array starts zeroed and has 17 bytes, so the 16 digits are closed by a zero. The form
    // with ':' loses it: "0123ABCD:4567EF01" becomes "0123ABCD4567EF01".
    std::memcpy(replica, target, 16);
  } else if (n == 17 && target[8] == ':' && hex(target, 8) && hex(target + 9, 8)) {
    std::memcpy(replica, target, 8);
    std::memcpy(replica + 8, target + 9, 8);
  }
  SetEventRetString(1, replica[0] ? replica : target, 0xFFFF);
  if (!replica[0]) {
    // Catches, for example, an id with a wrong digit, which is neither a replica id nor a URL.
    if (!std::strchr(target, ':')) return STS_BAD_ARGUMENT;
    slotCount = 4;
  }
  const char* texts[5] = {viewId, noteId, comment, serverHint, anchor};
  // Index 0 goes to string 2, as string 1 holds the target. A null text is passed over and its
  // string stays cleared.
  for (uint16_t i = 0; i < 5; ++i)
    if (texts[i]) SetEventRetString(static_cast<uint16_t>(i + 2), texts[i], 0xFFFF);
  return send(this, ACT_APPEND_LINK, textLength, commentLength, hintLength, anchorLength, text, nullptr);
}

namespace {
// Shared by the form, page and subform methods, which differ in their action alone. A null name
// counts as nothing to do and answers NOERROR. The prepare run must succeed first, as its
// ParagraphId is the sub-code of the append.
uint16_t appendDesignBody(QuelmRTChunk* chunk, uint16_t action, const char* name) {
  if (!name) return NOERROR;
  if (!ready(chunk)) return STS_BAD_ARGUMENT;
  if (prepare(chunk, kPrepareDesignBody) != NOERROR) return chunk->lastStatus;
  return send(chunk, action, chunk->session->WorkState->ParagraphId, 0, 0, 0, name, nullptr, nullptr, chunk);
}
}  // namespace

uint16_t QuelmRTChunk::AppendFormBody(const char* name) { return appendDesignBody(this, ACT_APPEND_FORM_BODY, name); }
uint16_t QuelmRTChunk::AppendPageBody(const char* name) { return appendDesignBody(this, ACT_APPEND_PAGE_BODY, name); }
uint16_t QuelmRTChunk::AppendSubformBody(const char* name) {
  return appendDesignBody(this, ACT_APPEND_SUBFORM_BODY, name);
}

// Opens the source note, lends its handles to the work state for the prepare and append runs, then
// closes it and puts the work state back.
uint16_t QuelmRTChunk::AppendRTItem(const char* server, const char* database, uint32_t noteId, const char* itemName) {
  if (!database || !itemName) return STS_BAD_APPEND_ARGUMENT;
  if (!ready(this)) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = session->WorkState;
  // The source is open for this call only; what link matching keeps in the
  // same place is back when it ends.
  const linktargetdb_info savedTarget = ws->LinkTargetDatabase;
  DHANDLE db = 0;
  DHANDLE note = 0;
  STATUS status = OpenDatabaseAndNote(session, server, database, noteId, nullptr, nullptr, nullptr, &db, &note, 0,
                                      item->AutoDecrypt, item->keyArea);
  // Nothing in the work state was changed up to here, so this exit has nothing to restore.
  if (status != NOERROR) return status;
  ws->LinkTargetDatabase.handle = db;
  ws->SourceNote = note;
  ws->SourceItemName = itemName;
  BLOCKID found{};
  uint16_t type = 0;
  // Asks for the item before any engine run, so a missing item ends as a bad argument without the
  // target being touched.
  if (NSFItemInfo(note, itemName, static_cast<uint16_t>(strnlen(itemName, 0xFFFF)), &found, &type, nullptr, nullptr) ==
      NOERROR) {
    if (prepare(this, kPrepareItemCopy) == NOERROR)
      send(this, ACT_APPEND_RTITEM, ws->ParagraphId, 0, 0, 0, itemName, nullptr);
    // A more exact error code set by the run is kept; the general one fills in when there is none.
    if (lastStatus != NOERROR && errorCode == 0) errorCode = ERRC_INSERT_FAILED;
    status = lastStatus;
  } else {
    status = STS_BAD_ARGUMENT;
  }
  // From here on there must be no early return: the work state still holds the handles just
  // closed, and the lines below take them out.
  CloseNoteAndDatabase(db, note);
  ws->SourceNote = 0;
  ws->SourceItemName = nullptr;
  ws->LinkTargetDatabase = savedTarget;
  return status;
}

// Builds a second item and chunk on the same session, finds the chunk's record range with one run
// and appends it with another. Both objects belong to this call and are deleted on each way out.
uint16_t QuelmRTChunk::AppendRTChunk(const char* server, const char* database, uint32_t noteId, const char* itemName,
                                     const char* definition, int32_t keepParagraph) {
  if (!ready(this)) return STS_BAD_ARGUMENT;
  auto* source = new (std::nothrow) QuelmRTItem(session);
  if (!source) return STS_OUT_OF_MEMORY;
  STATUS status = source->Connect(server, database, noteId, itemName, 0);
  if (status != NOERROR) {
    delete source;
    return status;
  }
  QuelmRTChunk* from = source->DefineChunk(definition);
  if (!from) {
    delete source;
    return STS_OUT_OF_MEMORY;
  }
  slotCount = 0;
  querycounters_info& counters = session->WorkState->QueryCounters;
  // Shared through the session, so the query on the source chunk leaves its result where this
  // chunk can read it. The reset lets 0 mean that no record was found.
  counters.FirstRecordNumber = counters.LastRecordNumber = 0;
  status = keepParagraph ? NOERROR : prepare(this, kPrepareItemCopy);
  if (status == NOERROR) {
    // Runs on the source chunk, so its status lands in from->lastStatus; success is judged by the
    // counters.
    send(from, ACT_RECORD_RANGE, RANGE_LAST_RECORD, 0, 0, 0, nullptr, nullptr);
    lastStatus = NOERROR;
    if (counters.FirstRecordNumber != 0)
      send(this, ACT_APPEND_RTCHUNK, session->WorkState->ParagraphId, keepParagraph ? 1 : 0, 0, 0, nullptr, nullptr,
           nullptr, from);
    else
      lastStatus = STS_END_OF_WALK;
    status = lastStatus;
  }
  // The chunk goes before the item that defined it. The result was saved in status beforehand.
  delete from;
  delete source;
  return status;
}

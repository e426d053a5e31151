/*
 * Writes mail notes whose Body is made record by record: a small sample memo with a picture, lists
 * and a table, and a memo of lists that grows to a requested size. Both go through writeMemoNote,
 * which creates the note, sets its header items and gives a MemoWriter to the caller's function.
 * The writer keeps the current paragraph style, a byte count and the first error, and its finish
 * step commits the records to the item. An optional second function can then edit that body
 * through chunks before the note is updated and its id read.
 */
#include "tools/sample_memo.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/font_specs.h"
#include "core/paragraphs.h"
#include "core/picture_layouts.h"
#include "core/picture_records.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "host/utf8_text.h"

namespace {
// A small bar chart (GIF, 48 x 32 pixels, eight colours): the memo's picture.
const uint8_t kChartGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x30, 0x00, 0x20, 0x00, 0xf2, 0x04, 0x00, 0x00, 0x00, 0x00, 0xcc, 0x33,
    0x33, 0x33, 0x99, 0x33, 0x33, 0x66, 0x99, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x20, 0x00,
    0x00, 0x03, 0x9a, 0x48, 0xba, 0xdc, 0xfe, 0x30, 0xca, 0x49, 0xab, 0xbd, 0x38, 0xeb, 0xcd, 0xad, 0xf8, 0x20,
    0xd8, 0x69, 0x61, 0x39, 0x66, 0x65, 0x78, 0x62, 0xa9, 0xb8, 0x7a, 0xad, 0xf0, 0xc2, 0xed, 0x1b, 0xdc, 0x38,
    0xde, 0xc4, 0xf2, 0x9a, 0xff, 0xbb, 0x98, 0xed, 0xa7, 0x63, 0xf0, 0x86, 0xc4, 0x40, 0xb0, 0xe6, 0x4b, 0x2a,
    0x8d, 0xc2, 0x66, 0x72, 0x99, 0x42, 0x12, 0xa9, 0x26, 0xe9, 0x15, 0xca, 0x3c, 0x39, 0x9f, 0x8b, 0xa3, 0x16,
    0xc8, 0xad, 0x4a, 0x06, 0xe8, 0x74, 0xba, 0xf1, 0xc5, 0xaa, 0xce, 0x6a, 0x35, 0xdb, 0xe9, 0x76, 0x45, 0xe2,
    0x72, 0x46, 0xbb, 0x9c, 0xbd, 0xe3, 0xd1, 0x73, 0x53, 0x7c, 0x6f, 0x7e, 0x7f, 0x81, 0x5b, 0x61, 0x51, 0x85,
    0x78, 0x87, 0x64, 0x89, 0x5d, 0x10, 0x7f, 0x80, 0x7a, 0x74, 0x83, 0x76, 0x91, 0x92, 0x8d, 0x39, 0x75, 0x1f,
    0x13, 0x92, 0x03, 0x9a, 0x45, 0x8f, 0x66, 0x8b, 0x71, 0xa1, 0x37, 0x9c, 0x3d, 0xa5, 0x79, 0x0b, 0x7b, 0xa3,
    0x7d, 0x0c, 0x00, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xb3, 0x09, 0x00, 0x3b};

// Turns styles, paragraphs, text and pictures into records for one item. Call style() before the
// first paragraph(), a paragraph() before its text, and finish() once at the end. The item is
// borrowed and has to outlive the writer object.
struct MemoWriter {
  QuelmRTItem* item;
  std::unique_ptr<cdwriter_info> writer = std::make_unique<cdwriter_info>();
  // Ids count up from 1 in the order of the style() calls, and WriteGeneratedMemo relies on that
  // order.
  uint16_t nextPabId = 1;
  // The first failure stays here and turns the later writing steps into no-ops, so callers need
  // not test after each call.
  STATUS status = NOERROR;

  explicit MemoWriter(QuelmRTItem* target) : item(target) {
    writer->session = target->session;
    writer->item = target;
  }

  // 0 is not the id of a definition, as the ids start at 1; style() or use() sets a real one.
  uint16_t currentPab = 0;
  uint32_t bytesWritten = 0;  // records handed to the writer, about as stored

  // A paragraph definition from a paragraph option string; the paragraphs
  // after it refer to it.
  void style(const char* options) {
    if (status) return;
    _CDPABDEFEXT defs[2] = {};
    _CDPABDEFEXT pab = {};
    // These are the values that stay in force where the option string says nothing: "BULLET" names
    // no margin, so its definition starts from this left margin.
    pab.pab.signature = SIG_CD_PABDEFINITION;
    pab.pab.length = 82;
    pab.pab.leftMargin = 1440;
    pab.pab.firstLineLeftMargin = 1440;
    pab.pab.tabs[0] = 720;
    pab.pab.flags = 0x0100;
    pab.pab.flags2 = 0x0494;
    pab.leftMarginOffset = 1440;
    pab.firstLineLeftMarginOffset = 1440;
    pab.rightMarginPercent = 100;
    parachange_info changes = {};
    uint32_t include[2] = {}, exclude[2] = {};
    parashift_info shifts = {};
    paramask_info masks[2] = {};
    // The options are parsed into separate change, mask and shift structures, which
    // ApplyParagraphChanges then lays over the base definition. Entry 0 of each pair is the one
    // used here.
    status = item->ParseParagraphString(options, "", defs, &changes, include, exclude, &shifts, masks);
    if (status) return;
    ApplyParagraphChanges(&pab, &defs[0], &changes, include[0], exclude[0], shifts, &masks[0], true, false);
    // An id is taken after the parse has succeeded, so a bad option string uses none up.
    pab.pab.id = nextPabId++;
    uint8_t bytes[sizeof pab];
    std::memcpy(bytes, &pab, sizeof pab);
    // The stored length comes from PabLength and not from the size of the struct; the byte count
    // below uses the same length.
    status = WriteRecord(bytes, SIG_CD_PABDEFINITION, PabLength(pab), writer.get());
    // The new definition becomes current at once, so use() is needed just to go back to an earlier
    // one.
    currentPab = pab.pab.id;
    bytesWritten += PabLength(pab);
  }

  // Later paragraphs refer to an earlier definition.
  void use(uint16_t id) { currentPab = id; }

  // A new paragraph in the current style.
  void paragraph() {
    const uint8_t record[2] = {0x81, 2};
    // The id is stored low byte first: 5 becomes 05 00, and 300 (0x012C) becomes 2C 01.
    uint8_t reference[4] = {0x83, 4, static_cast<uint8_t>(currentPab & 0xFF), static_cast<uint8_t>(currentPab >> 8)};
    if (!status) status = WriteRecord(record, 0x81, sizeof record, writer.get());
    if (!status) status = WriteRecord(reference, 0x83, sizeof reference, writer.get());
    bytesWritten += sizeof record + sizeof reference;
  }

  // A run of text in the font a font spec gives (face, size, attributes, colour).
  void text(const char* fontSpec, const std::string& words) {
    if (status) return;
    fontchange_info change[2] = {};
    fontmask_info mask[2] = {};
    // Each run starts from this same base font, so nothing carries over from the run before; the
    // spec has to name whatever should differ.
    fontid_info font = {1, 0, 0, 10};
    status = ParseFontSpec(fontSpec, nullptr, item, change, mask);
    uint32_t rgb = 0;
    uint16_t flags = 0;
    if (!status) status = ApplyFontChange(&font, &rgb, &flags, change[0], mask[0]);
    // The header is filled after ApplyFontChange, since it takes the changed face, attributes,
    // colour and size.
    uint8_t header[8] = {0x85, 0xFF, 0, 0, font.face, font.attributes, font.color, font.pointSize};
    const std::string text = host::hostTextFromUtf8(words);
    if (!status) status = WriteTextRun(text.data(), static_cast<uint32_t>(text.size()), header, writer.get());
    // Counts the 8 header bytes and the text rounded up to an even length: "Hello Jane," has 11
    // bytes, so the run counts as 8 + 12 = 20.
    bytesWritten += 8 + static_cast<uint32_t>(text.size() + (text.size() & 1));
  }

  // An inline picture from the bytes of a GIF file.
  void picture(const uint8_t* gif, uint32_t length) {
    // The begin and end records enclose the graphic record and the image records, and both name
    // the same version and signature, so the four steps have to stay in this order.
    if (!status) status = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, writer.get());
    graphic_record g;
    uint8_t bytes[sizeof g];
    std::memcpy(bytes, &g, sizeof g);
    if (!status) status = WriteRecord(bytes, SIG_CD_GRAPHIC, sizeof bytes, writer.get());
    if (!status) status = EmitGIFAsImageRecords(gif, length, writer.get());
    if (!status) status = WriteEndRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, writer.get());
    bytesWritten += sizeof g + 28 + length + 22;
  }

  // Closes the writer's buffer, makes the written records the item's input list and commits them.
  // After an earlier error it returns that error and leaves the item's lists alone.
  STATUS finish() {
    if (!status) status = CloseOutputBuffer(writer.get());
    if (status) return status;
    // The old input list is deleted before its pointer is replaced, and outputList is cleared
    // afterwards, so that one pointer holds the new list.
    if (item->state->inputList) DeleteRecordList(item->session, item->state->inputList);
    item->state->inputList = item->state->outputList;
    item->state->outputList = nullptr;
    return item->Commit();
  }
};

// The length is taken after the conversion, because host text and UTF-8 can differ in length.
STATUS setText(DHANDLE note, const char* name, const char* value) {
  const std::string text = host::hostTextFromUtf8(value);
  return HostItemSetText(note, name, text.data(), static_cast<uint16_t>(text.size()));
}
}  // namespace

namespace {
// A new mail note of the database whose Body the function writes.
// afterBody, when given, edits the written body through the item's chunks.
template <typename WriteBody>
STATUS writeMemoNote(const char* databasePath, uint32_t* noteId, WriteBody writeBody,
                     const std::function<STATUS(QuelmRTItem*)>& afterBody = nullptr) {
  // Failures up to the creation of the note return early, closing what is open. Later ones fall
  // through to the shared clean-up at the end, so the code after that point must not return on its
  // own.
  DHANDLE db = 0, note = 0;
  STATUS s = HostDbOpen(databasePath, &db);
  if (s) return s;
  s = HostNoteCreate(db, &note);
  if (s) {
    HostDbClose(db);
    return s;
  }
  // The first entry spells out std::pair so that the type of the list can be deduced; the other
  // entries are converted to it.
  for (auto [name, value] : {std::pair{"Form", "Memo"}, {"Subject", "Quarterly plan – fonts, lists and a €1,200 budget for Zoë"},
                             {"From", "CN=Ada Lovelace/O=Corvane"}, {"Principal", "CN=Ada Lovelace/O=Corvane"},
                             {"INetFrom", "Ada Lovelace <ada@example.com>"}}) {
    if (!s) s = setText(note, name, value);
  }
  for (const char* list : {"SendTo", "EnterSendTo", "Recipients"})
    if (!s) s = HostItemTextListAppend(note, list, 1, "jane.doe@example.com", 20);

  // The item holds on to this session, so it is deleted below before the session goes out of
  // scope.
  LSXLsiSession session;
  session.InitializeSettings();
  auto* item = new QuelmRTItem(&session);
  if (!s) s = item->CreateBackend(note, "Body", 1);
  if (!s) {
    // The writer lives in this block alone: it is gone before afterBody edits the committed
    // records through chunks.
    MemoWriter w(item);
    writeBody(w);
    s = w.finish();
  }
  if (!s && afterBody) s = afterBody(item);
  // Deleted on success and on failure alike, and while the note it was created on is still open.
  delete item;
  if (!s) s = HostNoteUpdate(note, 0);
  // The id is read after the update has succeeded, so a failure in an earlier step leaves *noteId
  // untouched.
  if (!s) s = HostNoteGetInfo(note, 1, noteId);
  HostNoteClose(note);
  HostDbClose(db);
  return s;
}
}  // namespace

// The length is given because the picture holds zero bytes: read as a C string it would end after
// the first seven bytes.
std::string SampleMemoPicture() { return std::string(reinterpret_cast<const char*>(kChartGif), sizeof kChartGif); }

// The body comes in two passes: the first function writes the records up to an empty last
// paragraph, the second appends the table and the closing words behind it.
STATUS WriteSampleMemo(const char* databasePath, uint32_t* noteId) {
  return writeMemoNote(databasePath, noteId, [](MemoWriter& w) {
    w.style("LEFTMARGIN=1in");
    w.paragraph();
    w.text("Helvetica 12 +BOLD", "Hello Jane,");
    w.paragraph();
    w.text("Helvetica 10", "here is the plan for the quarter. Some words are ");
    w.text("Helvetica 10 +BOLD DARKRED", "important");
    w.text("Helvetica 10", ", some are ");
    w.text("Helvetica 10 +ITALIC BLUE", "a little softer");
    w.text("Helvetica 10", ", and some are ");
    w.text("Times 14 +UNDERLINE DARKGREEN", "underlined in green");
    w.text("Helvetica 10", ". The budget is €1,200 – Zoë agreed.");
    w.paragraph();
    w.picture(kChartGif, sizeof kChartGif);
    // List paragraphs as the editor makes them: the list word alone, which
    // indents the paragraph a quarter inch past the body text.
    w.style("BULLET");
    // The three paragraphs share the one bullet definition written above; paragraph() repeats the
    // reference to it, not the definition.
    for (auto [font, words] : {std::pair{"Helvetica 10", "Finish the rich text engine"},
                               {"Helvetica 10", "Render mail as MIME"},
                               {"Helvetica 10 +BOLD", "Ship it"}}) {
      w.paragraph();
      w.text(font, words);
    }
    w.style("NUMBERED_LIST");
    for (const char* words : {"Review", "Release"}) {
      w.paragraph();
      w.text("Courier 10", words);
    }
    // The list ends: the table and the last words go in this paragraph's style.
    w.style("LEFTMARGIN=1in");
    // This paragraph gets no words here; the second function adds what follows it.
    w.paragraph();
    w.text("Helvetica 10", "");
  }, [](QuelmRTItem* item) {
    // The schedule: a small table behind the numbered list, a header row and
    // two rows. It goes at the end, where the paragraph that closes it takes
    // the last words: placed between paragraphs, that paragraph would stand
    // empty after the table as a blank line.
    QuelmRTChunk* all = item->DefineChunk("Everything");
    const char* const header[3] = {"Text='Step'", "Text='Owner'", "Text='Due'"};
    STATUS s = all ? all->AppendTable(1, 3, 0, "TableWidth=FIT_TO_WINDOW", header) : STS_GENERIC_FAILURE;
    for (const auto& row : {std::array<const char*, 3>{"Text='Review'", "Text='Jane'", "Text='May 4'"},
                            std::array<const char*, 3>{"Text='Release'", "Text='Ada'", "Text='June 1'"}}) {
      if (s) break;
      // The table's chunk is defined afresh for each row, since the step before has changed the
      // table. A null result becomes a failure and ends the loop.
      QuelmRTChunk* table = item->DefineChunk("Table 1");
      // Three cells are filled; the other 17 stay null.
      const char* cells[20] = {row[0], row[1], row[2]};
      s = table ? table->AppendRow(0, 1, cells) : STS_GENERIC_FAILURE;
    }
    const std::string closing = host::hostTextFromUtf8("Kind regards, Ada");
    // all cannot be null here, as a null chunk has already set s. The closing words have to come
    // after the last row.
    if (!s) s = all->AppendText(closing.data(), static_cast<uint16_t>(closing.size()), "Helvetica 10 GRAY");
    return s;
  });
}

// The size is tested before each paragraph. The five phrases are the same each time, so if their
// host text is as long as the ASCII, a paragraph counts 6 + 5 * 8 + 118 = 164 bytes, and a larger
// memo passes recordBytes by less than that. With recordBytes 0 the memo has the definitions and
// the greeting.
STATUS WriteGeneratedMemo(const char* databasePath, uint32_t recordBytes, uint32_t* noteId) {
  return writeMemoNote(databasePath, noteId, [recordBytes](MemoWriter& w) {
    // Every definition once at the start, as the writer puts them.
    w.style("LEFTMARGIN=1in");
    w.style("LEFTMARGIN=1in BULLET");
    w.style("LEFTMARGIN=1.5in BULLET");
    w.style("LEFTMARGIN=1in NUMBERED_LIST");
    w.style("LEFTMARGIN=1.5in NUMBERED_LIST");
    // These ids match the order of the five style() calls above; adding, removing or moving a call
    // there means changing them too.
    constexpr uint16_t kPlain = 1, kBullet = 2, kInnerBullet = 3, kNumbered = 4, kInnerNumbered = 5;
    // Needed because the last style() call left the inner numbered style current.
    w.use(kPlain);
    w.paragraph();
    w.text("Helvetica 12 +BOLD", "Hello Jane,");
    // After the greeting the memo is one list after another, nested and not.
    static const uint16_t kOrder[] = {kBullet, kBullet, kInnerBullet, kInnerBullet, kBullet, kNumbered,
                                      kNumbered, kInnerNumbered, kNumbered, kInnerBullet, kBullet, kNumbered};
    static const char* const kFonts[] = {"Helvetica 10", "Helvetica 10 +BOLD DARKRED", "Times 12 +ITALIC BLUE",
                                         "Courier 10 DARKGREEN", "Helvetica 14 +UNDERLINE MAGENTA"};
    static const char* const kWords[] = {"Finish the rich text engine ", "and render mail as MIME, ",
                                         "with fonts and colours ", "before the quarter ends; ",
                                         "then ship it."};
    // A failed write also ends the loop, whatever the byte count has reached.
    for (uint32_t i = 0; w.bytesWritten < recordBytes && !w.status; ++i) {
      // The twelve styles repeat in a cycle: paragraphs 2 and 14 both take kInnerBullet.
      w.use(kOrder[i % (sizeof kOrder / sizeof kOrder[0])]);
      w.paragraph();
      // The phrases keep their order while the fonts move on by one with each paragraph: paragraph
      // 1 starts with font 1, paragraph 4 with font 4, and paragraph 5 with font 0 again.
      for (uint32_t run = 0; run < 5; ++run) w.text(kFonts[(i + run) % 5], kWords[run]);
    }
  });
}

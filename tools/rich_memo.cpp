/*
 * Builds a memo of a chosen size in a database by repeating ready-made records. buildBody makes
 * two sample bodies with the chunk methods, a head and a block, on helper notes. WriteRichMemo
 * then passes their records through copyRecords into one writer on the real note, the head once
 * and the block until the byte count is reached, and commits the result as its Body. A nonzero
 * status makes the later building steps skip, while the opened handles are still closed. The items
 * share one session, which has to outlive them.
 */
#include "tools/rich_memo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "host/utf8_text.h"

namespace {
// A 4x4 GIF of two colours.
const uint8_t kPicture[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x04, 0x00, 0x80, 0x00, 0x00, 0xCC,
                            0x33, 0x00, 0xFF, 0xFF, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
                            0x00, 0x02, 0x05, 0x84, 0x1D, 0x81, 0x7A, 0x50, 0x00, 0x3B};

// The length passed on is that of the converted text, which can differ from the UTF-8 one: the
// euro sign alone takes three bytes in UTF-8. It has to fit in 16 bits.
STATUS text(QuelmRTChunk* c, const char* font, const char* utf8) {
  const std::string t = host::hostTextFromUtf8(utf8);
  return c->AppendText(t.data(), static_cast<uint16_t>(t.size()), font);
}

// One block of about 3 KB: a paragraph of mixed fonts, lists, a link and a table.
STATUS appendBlock(QuelmRTChunk* c, int n) {
  STATUS s = c->AppendParagraph("LeftMargin=1in", "Helvetica 10", nullptr, 0);
  static const char* const kFonts[] = {"Helvetica 10", "Helvetica 10 +BOLD DARKRED", "Times 12 +ITALIC BLUE",
                                       "Courier 10 DARKGREEN", "Helvetica 14 +UNDERLINE MAGENTA"};
  static const char* const kWords[] = {"Finish the rich text engine ", "and render mail as MIME, ",
                                       "with fonts and colours – ", "before the quarter ends, for €1,200; ",
                                       "then ship it to Zoë. "};
  // n shifts the fonts against the words: with n 0, run 6 takes font 1 and words 1; with n 1 it
  // would take font 2 and words 1. Ten runs go through the five phrases twice.
  for (int run = 0; run < 10 && !s; ++run) s = text(c, kFonts[(n + run) % 5], kWords[run % 5]);
  static const char* const kLists[] = {"Bullet LeftMargin=1in", "Bullet LeftMargin=1in", "Bullet LeftMargin=1.5in",
                                       "Bullet LeftMargin=1.5in", "Numbered_List LeftMargin=1in",
                                       "Numbered_List LeftMargin=1in", "Numbered_List LeftMargin=1.5in",
                                       "Numbered_List LeftMargin=1in"};
  for (int i = 0; i < 8 && !s; ++i) {
    s = c->AppendParagraph(kLists[i], kFonts[i % 5], nullptr, 0);
    // The three runs start at the paragraph's own index and wrap round: paragraph 3 takes entries
    // 3, 4 and 0 of both tables.
    for (int run = 0; run < 3 && !s; ++run) s = text(c, kFonts[(i + run) % 5], kWords[(i + run) % 5]);
  }
  if (!s) s = c->AppendParagraph("LeftMargin=1in", "Helvetica 10", nullptr, 0);
  if (!s) s = text(c, "Helvetica 10", "The plan is on ");
  // 16 is the length of the link text, so the two have to change together.
  if (!s) s = c->AppendLink("the project site", 16, "https://example.org/plan", nullptr, nullptr, nullptr, 0, nullptr,
                           0, nullptr, 0);
  if (!s) s = text(c, "Helvetica 10", ", with the figures below.");
  if (!s) s = c->AppendParagraph("LeftMargin=1in", "Helvetica 10", nullptr, 0);
  // AppendTable reads one option string per column, the same for every row
  // it makes: the header row comes with the table, each other row with
  // AppendRow on the table's chunk.
  const char* const header[4] = {"Text='Quarter'", "Text='Budget'", "Text='Owner'", "Text='State'"};
  if (!s) s = c->AppendTable(1, 4, 0, "TableWidth=100%", header);
  static const char* const kRows[2][4] = {{"Text='Q1'", "Text='€1,200'", "Text='Ada'", "Text='done'"},
                                          {"Text='Q2'", "Text='€2,400'", "Text='Zoë'", "Text='open'"}};
  for (const auto& row : kRows) {
    if (s) break;
    // The chunk is looked up again for each row, after the step before has changed the table. A
    // null chunk becomes a failure, which stops any further row.
    QuelmRTChunk* table = c->item->DefineChunk("Table 1");
    // Four cells are filled; the other 16 stay null.
    const char* cells[20] = {row[0], row[1], row[2], row[3]};
    s = table ? table->AppendRow(0, 1, cells) : STS_GENERIC_FAILURE;
  }
  return s;
}

// An item of the note built by the chunk methods, its records handed back.
STATUS buildBody(DHANDLE note, LSXLsiSession* session, bool head, std::unique_ptr<QuelmRTItem>& item) {
  // The item is set before the first step that can fail, so the caller has an object to release
  // either way.
  item = std::make_unique<QuelmRTItem>(session);
  STATUS s = item->CreateBackend(note, "Body", 1);
  QuelmRTChunk* c = s ? nullptr : item->DefineChunk("Everything");
  // A missing chunk becomes a nonzero status, which keeps the steps below from using a null c.
  if (!s && !c) s = 1028;
  if (!s && head) {
    s = c->AppendParagraph("LeftMargin=1in", "Helvetica 12 +BOLD", nullptr, 0);
    if (!s) s = text(c, "Helvetica 12 +BOLD", "Hello Jane,");
    char path[] = "/tmp/corvane-rich-XXXXXX.gif";
    // The 4 is the length of ".gif", the suffix that mkstemps keeps while it replaces the six X
    // characters. If no temporary file can be made, the head goes without a picture and the status
    // stays as it was.
    const int fd = mkstemps(path, 4);
    if (fd >= 0) {
      const bool written = write(fd, kPicture, sizeof kPicture) == static_cast<ssize_t>(sizeof kPicture);
      close(fd);
      // Inline where the host has a picture filter, else the picture by its address.
      if (!s && (!written || c->AppendGraphic("FILE", path, "") != 0))
        s = c->AppendGraphic("URL", "https://example.org/chart.gif", "ImageWidth=48 ImageHeight=32");
      // The file has to exist until AppendGraphic has returned, so it is removed here, whether or
      // not the picture went in.
      unlink(path);
    }
  }
  if (!s && !head) s = appendBlock(c, 0);
  // Save has to come before copyRecords, which reads the item back by note handle and item name.
  if (!s) s = item->Save();
  return s;
}

// Reads an item's records into a list, hands them to the writer in order and deletes the list,
// also after a failed write. The lengths are added to *bytes without resetting it, so the caller
// keeps one total over many calls.
STATUS copyRecords(QuelmRTItem* from, cdwriter_info* writer, uint64_t* bytes) {
  STATUS status = NOERROR;
  reclist_info* list = SIAR(from, 0, from->Handle, from->itemName, &status);
  for (recnode_info* r = list ? list->head : nullptr; r && !status; r = r->next) {
    status = WriteRecord(r->data, r->signature, r->length, writer);
    *bytes += r->length;
  }
  DeleteRecordList(from->session, list);
  return status;
}
}  // namespace

// The size is a threshold tested before each block, so the last block may pass it: with a head of
// 500 bytes, blocks of 3000 and recordBytes 7000, the total goes 500, 3500, 6500, 9500. With
// recordBytes 0 the head stands alone.
STATUS WriteRichMemo(const char* databasePath, uint32_t recordBytes, uint32_t* noteId) {
  // Zero marks a note that was not created; the closing steps at the end test for it.
  DHANDLE db = 0, note = 0, scratch = 0;
  STATUS s = HostDbOpen(databasePath, &db);
  if (s) return s;
  s = HostNoteCreate(db, &note);
  if (!s) s = HostNoteCreate(db, &scratch);
  for (auto [name, value] : {std::pair{"Form", "Memo"}, {"Subject", "Quarterly plan – tables, links and a picture"},
                             {"From", "CN=Ada Lovelace/O=Corvane"}, {"Principal", "CN=Ada Lovelace/O=Corvane"},
                             {"INetFrom", "Ada Lovelace <ada@example.com>"}}) {
    const std::string t = host::hostTextFromUtf8(value);
    if (!s) s = HostItemSetText(note, name, t.data(), static_cast<uint16_t>(t.size()));
  }
  for (const char* list : {"SendTo", "EnterSendTo", "Recipients"})
    if (!s) s = HostItemTextListAppend(note, list, 1, "jane.doe@example.com", 20);
  {
    LSXLsiSession session;
    session.InitializeSettings();
    // The head (greeting and picture) once, then the block of lists, link and
    // table again and again: built once by the chunk methods, its records
    // repeated so that a 10 MB memo costs no more to write than its size.
    std::unique_ptr<QuelmRTItem> head, block;
    // Head and block are both items named Body, so they are built on separate notes. Neither
    // helper note is passed to HostNoteUpdate below.
    DHANDLE blockNote = 0;
    if (!s) s = buildBody(scratch, &session, true, head);
    if (!s) s = HostNoteCreate(db, &blockNote);
    if (!s) s = buildBody(blockNote, &session, false, block);
    auto item = std::make_unique<QuelmRTItem>(&session);
    if (!s) s = item->CreateBackend(note, "Body", 1);
    if (!s) {
      auto writer = std::make_unique<cdwriter_info>();
      writer->session = &session;
      writer->item = item.get();
      uint64_t bytes = 0;
      s = copyRecords(head.get(), writer.get(), &bytes);
      while (!s && bytes < recordBytes) s = copyRecords(block.get(), writer.get(), &bytes);
      // Closing the buffer has to succeed before the record lists change hands.
      if (!s) s = CloseOutputBuffer(writer.get());
      if (!s) {
        if (item->state->inputList) DeleteRecordList(item->session, item->state->inputList);
        // The written list moves to the input side before Commit. The old input list is deleted
        // first, and outputList is cleared so that the list has one owner.
        item->state->inputList = item->state->outputList;
        item->state->outputList = nullptr;
        s = item->Commit();
      }
    }
    // The items are released while their notes are still open and the session still lives.
    item.reset();
    head.reset();
    block.reset();
    if (blockNote) HostNoteClose(blockNote);
  }
  if (!s) s = HostNoteUpdate(note, 0);
  if (!s) s = HostNoteGetInfo(note, 1, noteId);
  if (scratch) HostNoteClose(scratch);
  if (note) HostNoteClose(note);
  HostDbClose(db);
  return s;
}

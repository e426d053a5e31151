// Pictures out of rich text: image data written to files, and image
// resource design notes made from a picture's records.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/picture_records.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_canonical.h"
#include "host/host_ids.h"
#include "host/host_store.h"

namespace {
constexpr uint16_t kImageResourceClass = NOTE_CLASS_FORM;  // design notes of class 4
constexpr const char* kImageResourcePattern = "+i";
constexpr const char* kImageResourceFlags = "34CiQP";

// Records at which ExtractPictureToFile gives up: text, a new paragraph or a paragraph reference
// means the picture did not come first, so one further along is not taken in its place.
bool endsPictureWalk(uint16_t s) { return s == SIG_CD_TEXT || s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE; }

// Writes the data of the segments after an inline image header. Every
// segment is checked before the file is made, and a file that could not be
// written whole is removed.
STATUS writeImageData(const char* path, const recnode_info* header) {
  if (!path || !IsInlineImageHeader(header)) return STS_BAD_ARGUMENT;
  // The run ends at the first record that is not a segment. This pass only validates, so a bad
  // segment is reported while a file already at the path is still intact; opening it with "wb"
  // would empty it.
  for (const recnode_info* n = header->next; n && n->signature == SIG_CD_IMAGESEGMENT; n = n->next) {
    const uint8_t* data;
    uint32_t length;
    if (!ImageSegmentData(n, &data, &length)) return STS_BAD_RECORD;
  }
  FILE* file = std::fopen(path, "wb");
  if (!file) return STS_BAD_ARGUMENT;
  bool written = true;
  for (const recnode_info* n = header->next; n && n->signature == SIG_CD_IMAGESEGMENT && written; n = n->next) {
    const uint8_t* data;
    uint32_t length;
    // The result needs no check because the same nodes passed this call in the loop above.
    ImageSegmentData(n, &data, &length);
    written = std::fwrite(data, 1, length, file) == length;
  }
  // Buffered bytes may reach the disk only at the close, so a full disk can show here even after
  // each fwrite reported its whole length.
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    std::remove(path);
    return STS_BAD_ARGUMENT;
  }
  return NOERROR;
}

const recnode_info* firstInlineImage(const reclist_info* list) {
  for (const recnode_info* n = list ? list->head : nullptr; n; n = n->next)
    if (IsInlineImageHeader(n)) return n;
  return nullptr;
}

// The record types that make up one stored picture. The first record of another type ends the run
// in buildImageDataPieces, so whatever follows the picture stays out of the note.
bool isPictureRunRecord(uint16_t s) {
  return s == SIG_CD_GRAPHIC || s == SIG_CD_IMAGEHEADER || s == SIG_CD_IMAGESEGMENT;
}

// The items of a new image resource note, in their order.
STATUS setResourceItems(DHANDLE note, const char* name) {
  // The cast loses nothing: CreateImageResourceNote refuses names longer than 65,535 bytes before
  // it gets here.
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  if (STATUS s = HostItemSetText(note, "$TITLE", name, nameLength)) return s;
  if (STATUS s = HostItemSetText(note, "$ImageNames", name, nameLength)) return s;
  if (STATUS s = HostItemSetText(note, "$Flags", kImageResourceFlags,
                                 static_cast<uint16_t>(std::strlen(kImageResourceFlags))))
    return s;
  const double one = 1.0, zero = 0.0;
  if (STATUS s = HostItemSetNumber(note, "$ImagesWide", &one)) return s;
  if (STATUS s = HostItemSetNumber(note, "$ImagesHigh", &one)) return s;
  return HostItemSetNumber(note, "$ImagesColorize", &zero);
}

// The picture run as "$ImageData" pieces of at most 49,022 bytes, each
// record padded to even length; the graphic loses its display size.
STATUS buildImageDataPieces(const recnode_info* graphic, std::vector<std::vector<uint8_t>>* pieces) {
  std::vector<uint8_t> piece;
  for (const recnode_info* n = graphic; n && isPictureRunRecord(n->signature); n = n->next) {
    // An odd record takes one byte more in the piece than its own length says: 27 bytes occupy 28.
    // The limits below must therefore be tested with the padded size.
    const uint32_t padded = n->length + (n->length & 1);
    if (!n->data || n->length < 6 || padded > kImageResourcePiece) return STS_BAD_RECORD;
    // Records are never split, so a piece closes early when the next record would not fit. With 54
    // bytes of headers and segments of 10,250 bytes, four segments make 41,054; the fifth would
    // make 51,304 and opens the second piece.
    if (piece.size() + padded > kImageResourcePiece) {
      pieces->push_back(std::move(piece));
      piece.clear();
    }
    const size_t at = piece.size();
    piece.insert(piece.end(), n->data, n->data + n->length);
    if (n->length & 1) piece.push_back(0);
    // The zeroing is done in the copy, at offsets counted from the record's start, so the caller's
    // record list keeps its values. The two ranges end at byte 24, hence the length test; a
    // shorter graphic is copied unchanged.
    if (n->signature == SIG_CD_GRAPHIC && n->length >= 24) {
      std::memset(piece.data() + at + 6, 0, 4);
      std::memset(piece.data() + at + 22, 0, 2);
    }
  }
  // This last piece is never empty: the run starts with the graphic, and a record is either
  // appended or ends the function with an error.
  pieces->push_back(std::move(piece));
  return NOERROR;
}

// Creates, fills and saves the note; on failure nothing of it is stored.
STATUS saveResourceNote(DHANDLE db, const char* name, const std::vector<std::vector<uint8_t>>& pieces,
                        uint32_t* noteId) {
  DHANDLE note = 0;
  if (STATUS s = HostNoteCreate(db, &note)) return s;
  // From here on each path reaches HostNoteClose. The first error is kept in s and skips the
  // remaining steps, so HostNoteUpdate does not run on a note that is only partly filled.
  STATUS s = setResourceItems(note, name);
  for (const auto& piece : pieces) {
    if (s) break;
    s = HostItemAppend(note, 0, "$ImageData", 10, TYPE_COMPOSITE, piece.data(), static_cast<uint32_t>(piece.size()));
  }
  const uint16_t noteClass = kImageResourceClass;
  if (!s) s = HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
  if (!s) s = HostNoteUpdate(note, 0);
  // The id is read after the update has succeeded; on failure the caller's value is left alone.
  if (!s) HostNoteGetInfo(note, NOTE_INFO_ID, noteId);
  HostNoteClose(note);
  return s;
}
}  // namespace

STATUS WriteBufferToFile(const char* path, const uint8_t* bytes, uint32_t count) {
  if (!path || (!bytes && count)) return STS_BAD_ARGUMENT;
  FILE* file = std::fopen(path, "wb");
  if (!file) return STS_BAD_ARGUMENT;
  // An empty buffer skips fwrite, so a null pointer with a count of 0 still creates an empty file.
  bool written = count == 0 || std::fwrite(bytes, 1, count, file) == count;
  if (std::fclose(file) != 0) written = false;
  return written ? static_cast<STATUS>(NOERROR) : STS_BAD_ARGUMENT;
}

STATUS ExtractPictureToFile(LSXLsiSession* session, const char* path, const recnode_info* node) {
  // The search starts at the given node itself and takes whichever comes first, a bitmap header or
  // an inline image header. Other records, such as a graphic record, are stepped over.
  for (const recnode_info* n = node; n; n = n->next) {
    if (endsPictureWalk(n->signature)) return STS_BAD_ARGUMENT;
    if (n->signature == SIG_CD_BITMAPHEADER) return ConvertBitmapToGIFFile(session, path, n);
    if (IsInlineImageHeader(n)) return writeImageData(path, n);
  }
  return STS_BAD_ARGUMENT;
}

STATUS ExportImageResourceToFile(LSXLsiSession* session, const char* server, const char* database,
                                 const char* name, const char* path) {
  auto* item = new (std::nothrow) QuelmRTItem(session);
  if (!item) return STS_OUT_OF_MEMORY;
  // This stays the answer when the connection or the load fails. A failure inside writeImageData
  // is also turned into it, so callers cannot tell a bad record from an unwritable path.
  STATUS status = STS_BAD_ARGUMENT;
  item->ConnectImageResource(server, database, name, nullptr);
  if (item->IsConnected) {
    STATUS load = NOERROR;
    reclist_info* list = SIAR(item, 0, 0, nullptr, &load);
    if (list && load == NOERROR) {
      STATUS s = writeImageData(path, firstInlineImage(list));
      status = s ? static_cast<STATUS>(STS_BAD_ARGUMENT) : static_cast<STATUS>(NOERROR);
    }
    // The list is released before the item it was read from, and also when the load reported an
    // error.
    DeleteRecordList(session, list);
  }
  delete item;
  return status;
}

STATUS CreateImageResourceNote(const char* name, const recnode_info* graphic, DHANDLE db, int replace) {
  if (!name || !graphic || graphic->signature != SIG_CD_GRAPHIC || !graphic->next ||
      !IsInlineImageHeader(graphic->next))
    return STS_BAD_ARGUMENT;
  if (std::strlen(name) > 0xFFFF) return STS_BAD_ARGUMENT;
  uint32_t existing = 0;
  const bool exists = HostDesignFindByName(db, name, kImageResourceClass, kImageResourcePattern, &existing) == NOERROR;
  // An existing resource without the replace flag counts as success: the graphic's records are not
  // examined and the view index is not refreshed.
  if (exists && !replace) return NOERROR;
  std::vector<std::vector<uint8_t>> pieces;
  // The pieces are built before a note is created, so a malformed record ends the call with the
  // database untouched.
  if (STATUS s = buildImageDataPieces(graphic, &pieces)) return s;
  // The old resource goes only once the new one is saved.
  uint32_t created = 0;
  STATUS status = saveResourceNote(db, name, pieces, &created);
  if (status == NOERROR && exists) {
    // For a moment both notes exist under the same name. If the old one cannot be deleted, the new
    // one is removed and the deletion error is returned.
    status = HostNoteDelete(db, existing, 1);
    if (status) HostNoteDelete(db, created, 1);  // leave the database as it was
  }
  RefreshViewIndex(db);
  return status;
}

// The MIME back end: an inbound MIME body rendered as rich text in place.
// The rich text is built in a scratch note of the same database and the
// message's items are swapped for it in one step only when every part of
// the rendering worked; otherwise the message stays MIME as it was.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/free_heap.h"
#include "core/item_replace.h"
#include "core/kept_blocks.h"
#include "core/mime_part_layout.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "core/upward_hooks.h"
#include "engine/engine_api.h"
#include "host/host_api.h"
#include "host/utf8_text.h"
#include "htmlimport/import_context.h"
#include "htmlimport/import_contract.h"
#include "htmlimport/inbound_kept_parts.h"
#include "htmlimport/inbound_parts.h"
#include "htmlimport/mime_backend.h"

namespace {
constexpr const char* kFontsItem = "$Fonts";
constexpr const char* kFileItem = "$FILE";
// Kept parts whose icons get a drawn caption; the others show the plain
// icon and their names as text, so that thousands of parts stay cheap.
constexpr uint32_t kCaptionedKeptParts = 32;
// Kept parts a rendering takes at most: a message of tens of thousands of
// parts would hold a router's thread for long. Past it the message stays
// MIME, every part in it.
constexpr size_t kMostKeptParts = 1000;
// What marks a note whose Body is MIME: gone once the Body is rich text.
constexpr const char* kNativeMimeMarkers[] = {"$NoteHasNativeMIME", "MIME_Version"};
// Where the message's header block stays once its Body is rich text.
constexpr const char* kHeadersItem = "$MIMEHeaders";

// The file items of the note, by value: those the rendering adds are told apart from them.
std::vector<StoredItemValue> fileItems(DHANDLE note) {
  std::vector<StoredItemValue> files;
  SnapshotItems(note, kFileItem, &files);
  return files;
}

// Detaches every attachment beyond the first keep ones (they were added last).
void detachAddedFiles(DHANDLE note, size_t keep) {
  std::vector<BLOCKID> items;
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, kFileItem, 5, &item, &type, &value, &length);
  for (; s == NOERROR; s = NSFItemInfoNext(note, item, kFileItem, 5, &item, &type, &value, &length))
    items.push_back(item);
  for (size_t i = items.size(); i > keep; --i) HostDetachFile(note, items[i - 1]);
}

// Whether the open note has an item of the name.
bool hasItem(DHANDLE note, const char* name) {
  BLOCKID item{};
  return NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), &item, nullptr, nullptr, nullptr) ==
         NOERROR;
}

// Builds the rich text of the HTML for the message's item in *staging,
// whose records stay in its list in memory (never stored) until the swap
// writes them once into the message. Its note is a scratch note of the same
// database (whose "$Fonts" start as the message's), left open in *scratch
// for the caller to take the fonts from and close. The import converts the
// parse held in the session's first cached buffer (page: the part had text);
// the part's text itself is gone by then.
STATUS stageRichText(QuelmRTItem* item, const char* itemName, bool page, const char* options, mimeimage_info** images, const std::vector<keptpart_info>& kept,
                     DHANDLE* scratch, std::unique_ptr<QuelmRTItem>* staged) {
  DHANDLE note = item->Handle, db = 0;
  HostNoteGetInfo(note, NOTE_INFO_DB, &db);
  if (STATUS s = HostNoteCreate(db, scratch)) return s;
  std::vector<StoredItemValue> oldFonts;
  STATUS s = SnapshotItems(note, kFontsItem, &oldFonts);
  if (s == NOERROR && !oldFonts.empty()) s = AppendItems(*scratch, kFontsItem, oldFonts);
  if (s == NOERROR) staged->reset(new (std::nothrow) QuelmRTItem(item->session));
  QuelmRTItem* staging = staged->get();
  if (s == NOERROR && !staging) s = STS_OUT_OF_MEMORY;
  if (s == NOERROR) s = staging->CreateBackend(*scratch, itemName, 1);
  if (s == NOERROR && (!staging->IsConnected || !staging->defaultChunk)) s = STS_GENERIC_FAILURE;
  if (s == NOERROR) {
    // Each edit below leaves the records in memory for the next one.
    staging->CacheRecords = 1;
    staging->state->captionsLeft = kCaptionedKeptParts;
    QuelmRTChunk* chunk = staging->defaultChunk;
    StoreMIMEImagesInChunk(chunk, *images);
    *images = nullptr;
    if (page) {
      const cachedbuf_info* first = item->session->WorkState->CachedBuffers;
      if (!first || !HoldsParsedImport(first->buffer)) {
        s = STS_GENERIC_FAILURE;
      } else {
        chunk->AppendHTML("IN", "", options);
        s = chunk->lastStatus;
      }
    }
    // The parts the page does not show, by their icons in a paragraph of
    // their own, all in one edit; the files go into the message once the
    // Body is made.
    if (s == NOERROR && !kept.empty()) s = chunk->AppendNewLines(1, 1);
    if (s == NOERROR && !kept.empty()) {
      std::vector<std::string> names;
      names.reserve(kept.size());
      for (const keptpart_info& part : kept) names.push_back(part.name);
      s = AppendAttachedFileIcons(chunk, names, " ");
    }
  }
  // Without edits (an empty page and nothing kept) the Body is the blank
  // item the staging note was given.
  const reclist_info* records = s == NOERROR ? staging->state->inputList : nullptr;
  if (s == NOERROR && (records ? !records->head : !hasItem(*scratch, itemName))) s = STS_GENERIC_FAILURE;
  return s;
}

// The message's header block (the headers of its first part item: To, Cc,
// Date, Message-ID, References, Received...) as the value of a text item of
// its own, which keeps it once the MIME items go; none when it has none.
std::vector<StoredItemValue> headerBlock(DHANDLE note, const char* itemName) {
  std::vector<StoredItemValue> out;
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  if (NSFItemInfo(note, itemName, static_cast<uint16_t>(std::strlen(itemName)), &item, &type, &value, &length) !=
          NOERROR ||
      type != TYPE_MIME_PART)
    return out;
  const auto* bytes = static_cast<const uint8_t*>(HostMemLock(value.handle));
  if (!bytes) return out;
  inboundpart_info part;
  if (ReadInboundPart(bytes + value.offset, length, &part) && (part.flags & MIMEPART_HAS_HEADERS)) {
    std::string text(part.headers);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) text = host::hostTextFromUtf8(text);
    if (!text.empty()) out.push_back({0, TYPE_TEXT, std::vector<uint8_t>(text.begin(), text.end())});
  }
  HostMemUnlock(value.handle);
  return out;
}

// Whether the note was released for pictures the page loads from elsewhere.
bool delayedImagesReleased(DHANDLE note) {
  char value[8] = {};
  return HostItemGetText(note, "$DelayedImagesOK", value, sizeof value) > 0 && strcasecmp(value, "ok") == 0;
}

// Drops the NULs the decoding left (a line end after a tag), moving the
// runs between them whole.
void removeNuls(char* text, uint32_t* length) {
  char* const end = text + *length;
  char* out = static_cast<char*>(std::memchr(text, '\0', *length));
  if (!out) out = end;
  for (char* in = out; in < end;) {
    ++in;  // past the NUL at in
    char* next = static_cast<char*>(std::memchr(in, '\0', static_cast<size_t>(end - in)));
    if (!next) next = end;
    std::memmove(out, in, static_cast<size_t>(next - in));
    out += next - in;
    in = next;
  }
  *out = '\0';
  *length = static_cast<uint32_t>(out - text);
}

// Everything the call holds until it ends.
struct Resources {
  LSXLsiSession* session = nullptr;
  char* text = nullptr;
  mimeimage_info* images = nullptr;
  bool buffers = false;
  std::unique_ptr<QuelmRTItem> staging;  // the rendered records, on the scratch note
  DHANDLE scratch = 0;                    // the staging note, never saved
  size_t workBytes = 0;                   // the decoded part's size
  ~Resources() {
    staging.reset();
    if (scratch) HostNoteClose(scratch);
    if (buffers) {
      if (session->WorkState && session->WorkState->CachedBuffers)
        DiscardParsedImport(session->WorkState->CachedBuffers->buffer);
      session->CleanUpCachedStuff();
    }
    FreeMIMEImageList(images);
    keptblocks::Give(text);
    // What a large part's conversion kept and freed would stay beside the
    // stages after it (the client's export of what it made).
    keptblocks::GiveBackFreeHeap(workBytes);
  }
};
}  // namespace

uint16_t ConvertFromMIME(QuelmRTItem* item, DHANDLE, const char* itemName, const char* options, uint16_t,
                         const char*, uint16_t) {
  if (!item || !item->session || !item->state || !item->Handle || !itemName || !*itemName) return STS_BAD_ARGUMENT;
  const DHANDLE note = item->Handle;
  if (QuelmRTChunk* chunk = item->defaultChunk) {
    item->defaultChunk = nullptr;
    delete chunk;
  }
  item->state->mode = 0;

  Resources held;
  held.session = item->session;
  uint32_t length = 0;
  inboundoptions_info partOptions;
  STATUS status = FindMIMETextPart(note, itemName, "text/html", &held.text, &length, &partOptions, true);
  bool refused = status == ERR_ITEM_NOT_FOUND || status == STS_REMOTE_IMAGES_REFUSED;
  // Why the Body stays MIME when it is held back for remote pictures: the
  // item's status tells a caller that asks (the add-in goes on as before).
  bool remoteRefused = status == STS_REMOTE_IMAGES_REFUSED;
  if (status == STS_REMOTE_IMAGES_REFUSED) status = STS_GENERIC_FAILURE;
  if (status == NOERROR && !held.text) return NOERROR;
  const char* parseOptions = options && *options ? options : partOptions.text;
  std::string kept;
  const htmlnode_info* parsedPage = nullptr;
  if (status == NOERROR) {
    held.buffers = true;
    if (item->session->CreateCachedStuff() != NOERROR || item->session->CreateCachedStuff() != NOERROR)
      status = STS_OUT_OF_MEMORY;
  }
  if (status == NOERROR) {
    removeNuls(held.text, &length);
    held.workBytes = length;
    keptblocks::GiveBackFreeHeap(length);
    held.images = CollectMIMEImageParts(note, itemName, nullptr, &status, item->session);
    if (status == NOERROR && length > 0) {
      cachedbuf_info* first = item->session->WorkState->CachedBuffers;
      auto scratch = std::unique_ptr<alterctx_info>(new (std::nothrow) alterctx_info());
      if (!scratch) {
        status = STS_OUT_OF_MEMORY;
      } else {
        scratch->session = item->session;
        kept = parseOptions;
        auto* parsed = reinterpret_cast<htmlimport_info*>(first->buffer);
        status = ImportHTMLText(held.text, length, kept.c_str(), scratch.get(), parsed,
                                IMPORT_PARSE_ONLY | IMPORT_CONSUME_TEXT);
        // The parse judges the page's sources by its elements; a refusal of
        // URL pictures means it had one. Unreleased, they keep it MIME.
        const bool remote = (status == NOERROR && parsed->RemoteSources) || status == STS_RENDERING_REFUSED;
        if (remote && !delayedImagesReleased(note)) {
          status = STS_GENERIC_FAILURE;
          refused = true;
          remoteRefused = true;
        }
        if (status == NOERROR) parsedPage = parsed->ParseRoot;
        // The tree holds what the import needs: the part's text goes before
        // the import makes its records.
        keptblocks::Give(held.text);
        held.text = nullptr;
        keptblocks::GiveBackFreeHeap(length);  // its pages, before the records grow
      }
    }
    if (status == STS_RENDERING_REFUSED) {
      item->IsConnected = 0;
      return STS_RENDERING_REFUSED;
    }
  }
  // Every part the rich text will not show (the inline application parts
  // among them) stays in the note as an attachment with its icon.
  std::vector<keptpart_info> keptParts;
  if (status == NOERROR) status = ListKeptParts(note, itemName, parsedPage, &keptParts);
  if (status == NOERROR && keptParts.size() > kMostKeptParts) status = ERR_HOST_TOO_MANY_ITEMS;
  if (status == NOERROR)
    status = stageRichText(item, itemName, length > 0, kept.c_str(), &held.images, keptParts, &held.scratch,
                           &held.staging);
  if (status == NOERROR) {
    const size_t filesBefore = fileItems(note).size();
    status = AttachKeptParts(note, keptParts);
    // The rendered records are written once, straight into the blocks the
    // message keeps; the fonts go over as they lie in the scratch note.
    const reclist_info* records = held.staging->state->inputList;
    const NextItemBlock pieces = StoredRecordPieces(records);
    std::vector<ItemValues> sets = {records ? ItemValues{itemName, {}, 0, &pieces} : ItemValues{itemName, {}, held.scratch}};
    if (hasItem(held.scratch, kFontsItem)) sets.push_back({kFontsItem, {}, held.scratch});
    if (std::strcmp(itemName, "Body") == 0)
      for (const char* marker : kNativeMimeMarkers)
        if (hasItem(note, marker)) sets.push_back({marker, {}});
    const std::vector<StoredItemValue> headers =
        std::strcmp(itemName, "Body") == 0 && !hasItem(note, kHeadersItem) ? headerBlock(note, itemName)
                                                                            : std::vector<StoredItemValue>();
    if (!headers.empty()) sets.push_back({kHeadersItem, headers});
    if (status == NOERROR) status = ReplaceItemSets(note, sets);
    if (status != NOERROR) detachAddedFiles(note, filesBefore);
  }
  if (status == NOERROR) {
    DetachReplacedFiles(note, keptParts);
    item->IsConnected = 1;
    item->InitialFontTable();
    return NOERROR;
  }
  if (remoteRefused) item->lastStatus = STS_REMOTE_IMAGES_REFUSED;
  if (!refused) {
    // The message stays MIME as it came; the failure is the item's status.
    item->lastStatus = status;
    HostLogText("%s: Inbound message not rendered as rich text; it stays MIME", status, CORVANE_PRODUCT_WORD);
  }
  return NOERROR;
}

void InstallMimeBackend() { SetMimeBackend(&ConvertFromMIME); }

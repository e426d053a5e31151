// Document-link conversion of a message: the driver, the walker that
// rewrites a rich text field record by record, and the rendering of one link.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_ids.h"
#include "host/host_types.h"

struct linkctx_info;

constexpr uint32_t kSegmentCapacity = 65406;  // bytes of one output item value
constexpr uint32_t kPendingSize = 32768;

// The walker state of one field.
struct linkwalk_info {
  uint16_t doclink_type = 0;
  uint16_t link_counter = 0;
  std::vector<std::vector<uint8_t>> segments;  // output item values, type word first
  DHANDLE note = 0;
  uint32_t link_data = 0;
  uint32_t in_link = 0;
  uint32_t links_found = 0;
  uint32_t link_record_seen = 0;
  // The held link's text reached its limit: later records add nothing.
  uint32_t hotspot_text_cut = 0;
  // The held link did not fit: its records went out as they came and the
  // link stays unconverted.
  uint32_t link_spilled = 0;
  // Count pass: a note-link resource was counted and its link record, in
  // the same hotspot, is not counted again.
  uint32_t resource_counted = 0;
  // Where the notice goes (segment, offset), placed once the field is
  // walked, so that it names only what the links became.
  uint32_t notice_due = 0;
  size_t notice_segment = 0;
  size_t notice_offset = 0;
  // Forms written for the links of this field (doclink_type bits).
  uint16_t carried = 0;
  uint8_t pending[kPendingSize] = {};
  uint16_t pending_length = 0;
  uint16_t begin_signature = 0;
  uint16_t first_signature = 0;
  char link_anchor[512] = {};
  char link_server[80] = {};
  char link_comment[512] = {};
  doclink_info doclink = {};
  linkctx_info* context = nullptr;
};

// What the driver adds to the message together with the rewritten field:
// run just before the field is replaced, undone (by deletions only) when
// the replacement fails, so that the message stays whole either way.
struct linkcommit_info {
  std::function<STATUS()> before;
  std::function<void()> undo;
};

// ---- The walker (link_walker.cpp) ----
STATUS ReplaceDocLinks(linkctx_info* context, DHANDLE note, const char* fieldName,
                       const linkcommit_info* commit = nullptr);
STATUS CountLinksInItem(DHANDLE note, BLOCKID item, BLOCKID value, uint32_t valueLength, linkwalk_info* walker);
STATUS ReplaceLinksInItem(DHANDLE note, BLOCKID item, BLOCKID value, uint32_t valueLength, linkwalk_info* walker);
void CountLinkRecord(const uint8_t* record, uint16_t signature, uint32_t length, linkwalk_info* walker);
STATUS ProcessLinkRecord(const uint8_t* record, uint16_t signature, uint32_t length, linkwalk_info* walker);
STATUS NewOutputSegment(linkwalk_info* walker);
STATUS WriteOutputSegments(linkwalk_info* walker, const char* fieldName, const linkcommit_info* commit = nullptr);
STATUS FreeOutputSegments(linkwalk_info* walker);
STATUS AppendToSegment(const uint8_t* bytes, uint32_t length, linkwalk_info* walker);
STATUS WriteTextRecord(const char* text, linkwalk_info* walker, uint16_t zeroBytes, int linkStyle);
STATUS WriteUrlHotspot(const char* linkText, const char* url, linkwalk_info* walker);
STATUS HoldPendingRecord(const uint8_t* record, uint32_t length, uint16_t signature, linkwalk_info* walker);
STATUS FlushPendingRecords(linkwalk_info* walker);
// Walks one item value (type word first) for the fuzz entry and the tests:
// count pass when count is set, else the replace pass into the walker.
STATUS WalkItemValue(const uint8_t* value, uint32_t length, int count, linkwalk_info* walker);

// The highest n of a reference "[" word n "]" in the text of the field; 0
// when it has none.
uint32_t HighestLinkReference(DHANDLE note, const char* fieldName, const char* word);

// ---- Rendering (link_render.cpp) ----
STATUS ConvertOneLink(linkwalk_info* walker, const char* server, const char* comment, const char* anchor,
                      const doclink_info* doclink);
STATUS AddNdlContent(linkctx_info* context, DHANDLE note, uint16_t linkNumber, uint16_t* number, const char* server,
                     const char* comment, const char* anchor, const doclink_info* doclink, const char* forcedView);
// The NDL text of one link (what AddNdlContent stores).
std::string BuildNdlText(const linkctx_info* context, const char* server, const char* comment, const char* anchor,
                         const doclink_info* doclink, const char* forcedView);
void FormatLinkDescription(const char* server, const char* comment, const char* anchor, const doclink_info* doclink,
                           std::string* out);
void FormatIdHex(uint32_t w0, uint32_t w1, char out[17]);
void FormatIdPair(uint32_t w0, uint32_t w1, char out[18]);
// out holds at least 40 bytes.
void FormatUnid(const UNIVERSALNOTEID_tag* id, char* out, int ofOnForm, int emptyWhenZero);
void UpperCaseText(char* text);
// The URL of a link through a template (placeholders as the settings document them).
std::string ExpandUrlTemplate(const linkctx_info* context, uint16_t slot, const char* tmpl, const char* server,
                              const doclink_info* doclink);
std::string NotesUrl(const char* server, const doclink_info* doclink);

// ---- The driver (doclink_driver.cpp) ----
STATUS ConvertDocLinks(linkctx_info* context, DHANDLE note);
int CheckDocLinkLimit(linkctx_info* context, DHANDLE note, uint32_t count);
STATUS WritePrependNotice(linkwalk_info* walker);
int HasNdlAttachment(linkctx_info* context, DHANDLE note);
STATUS AttachNdlFiles(linkctx_info* context, DHANDLE note);
STATUS HoldMessage(DHANDLE note);
STATUS CopyNoteItems(DHANDLE source, DHANDLE target);
STATUS CopyToTraceDb(DHANDLE note, const char* databasePath);

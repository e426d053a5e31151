// MIME packaging of a rich text item: the stored part layout, the header
// block, the identities, the native MIME copy and the buffer form's pieces.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/mime_part_layout.h"
#include "core/rt_chunk.h"
#include "host/host_ids.h"
#include "host/host_timedate.h"
#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;
class QuelmRTChunk;

// Icons the HTML refers to by Content-ID; the generator sets them.
struct iconuse_info {
  int32_t docLink;
  int32_t viewLink;
  int32_t dbLink;
  int32_t anchorLink;
};

// ---- Header block ----

// "Sun,  2 Jan 2009 09:05:03 +0100" of a host time in local time into out
// (at least 40 bytes). 1, or 0 with out empty when the time does not convert.
int FormatRFC822Date(const tagTIMEDATE* time, char* out, size_t outSize);
// Every item of the name as header text: the prefix and the value per item,
// items joined by itemSeparator and list entries by listSeparator; an item of
// an unknown type gives the fallback. 0 (also without any item: out is then
// untouched) or the status that ended the walk. With headerSafe each item's
// text is made fit for one header line (see HeaderSafeValue).
STATUS ItemValuesToText(DHANDLE note, const char* name, const char* prefix, const char* listSeparator,
                        const char* itemSeparator, const char* fallback, std::string* out, bool headerSafe = false);
// A directory look-up of itemName for the name; out holds the name itself
// when no value could be had. 0, or 1028 when the look-up fails.
STATUS LookupNameItem(const char* server, const char* view, const char* itemName, const char* name, char* out,
                      uint16_t outSize);
// The header lines of the file and buffer forms, each ending in LF.
void BuildMimeHeaderBlock(QuelmRTItem* item, DHANDLE note, const char* options, std::string* block);

// A header value (host text) that stays on its line: translated into UTF-8
// first, then runs of line breaks become one blank, other control
// characters a blank, and words outside ASCII RFC 2047 encoded words that a
// reader decodes back to the exact text. ASCII values without line breaks
// come back byte for byte.
std::string HeaderSafeValue(std::string_view value);
// Appends "line" LF, folded at blanks where it passes 78 characters.
void AppendHeaderLine(std::string* block, std::string_view line);
// `name="value"` for plain names; RFC 2231 `name*=utf-8''%XX..` (of the
// host text's UTF-8 form) for names holding a quote, a backslash or a
// character outside ASCII. Control characters become blanks.
std::string MimeNameParameter(std::string_view parameter, std::string_view value);

// ---- Identity ----
struct mimeidentity_info {
  uint32_t words[4];  // w0..w3 of the universal id, in storage order
  char unid[33];      // w1 w0 w3 w2, upper case
  char tag[17];       // the boundary tag: its last 16 characters
  char tempTag[9];    // its last 8 characters
};
STATUS MakeMimeIdentity(DHANDLE note, mimeidentity_info* identity);
// "<OF%.8lx.%.8lx-ON%.8lx.%.8lx" upper-cased, then "@LocalDomain>".
std::string MimeMessageId(const mimeidentity_info& identity);
// The same text written into the caller's array, without a heap copy.
std::string_view FormatMimeMessageId(const mimeidentity_info& identity, char (&text)[64]);

// ---- Stored parts ----
// A part item value (without the type word): the canonical header and the
// three texts. 0, or ERR_HOST_ITEM_TOO_BIG when it does not fit one value.
STATUS ComposeMimePart(uint32_t flags, uint8_t partType, std::string_view boundary, std::string_view headers,
                       std::string_view body, std::vector<uint8_t>* value);
// The text with every line break CR LF, as part items hold it.
std::string CrLfLineEnds(const std::string& text);
// The "MIME_Version" value: descriptor and "1.0MIME-Version: 1.0" CR LF.
STATUS ComposeMimeVersionValue(std::vector<uint8_t>* value);

// ---- Native MIME copy and the buffer form ----
// Writes every item of the name as a MIME part to the file. 0, or the status
// of a walk that failed or a write that did not complete.
STATUS WriteMIMEItemsToFile(LSXLsiSession* owner, DHANDLE note, const char* itemName, FILE* file);
STATUS WriteMIMEPartToFile(LSXLsiSession* owner, DHANDLE note, BLOCKID item, BLOCKID value, uint32_t valueLength,
                           FILE* file);
// Keeps each piece of buffer-form output in the session's cached buffers; a
// restart marker in ValueSlot3 starts a new piece.
uint16_t CollectMIMEOutputCallback(QuelmRTChunk* chunk, const char* text, uint16_t length);

// ---- Rendering of a text part ----
using MimeTextRenderer = void (*)(QuelmRTChunk* chunk, int unused, int mimeMode, const char* format,
                                  const char* options, uint16_t optionLength, char* buffer, uint32_t* length,
                                  uint16_t partNumber, char* attachmentName, FILE* file, const char* targetName,
                                  ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData,
                                  iconuse_info* icons, int32_t* collapseIcon);
// Tests only: a renderer used in place of the chunk's generation entry
// point; null restores the entry point.
void SetMimeTextRenderer(MimeTextRenderer renderer);
// Renders the chunk through the generation entry point (or the installed
// renderer). The chunk's status afterwards.
STATUS RenderMimeText(QuelmRTChunk* chunk, const char* format, const char* options, uint16_t optionLength,
                      char* buffer, uint32_t* length, uint16_t partNumber, char* attachmentName, FILE* file,
                      const char* targetName, ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData,
                      iconuse_info* icons, int32_t* collapseIcon);

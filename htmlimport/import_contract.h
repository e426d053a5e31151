// What the rich text core, the builders and the chunk engine need of the
// HTML and MIME import. Both sides include this header; the import builds
// these operations.
//
// The import's context is laid out by the import alone; the layers below
// hold it only as the record writer's capture target.
#pragma once
#include <cstdint>

#include "core/status.h"
#include "host/host_types.h"

struct alterctx_info;
struct htmlimport_info;  // the state of one HTML import; laid out by the import
struct htmlnode_info;
struct reclist_info;

// Copies a record into a new node of the import's pending-record list after
// its insert point (at the tail when none is set); the copy is padded with a
// zero byte when the length is odd. 263 when the copy cannot be had, else 0.
// The record writer returns this status for every record while the import
// is its capture target.
STATUS AppendPendingRecord(const uint8_t* record, uint16_t signature, uint32_t length, htmlimport_info* capture);

// Modes of ImportHTMLText.
constexpr uint16_t IMPORT_PARSE_AND_CONVERT = 0;
constexpr uint16_t IMPORT_PARSE_ONLY = 1;  // into the caller's cached buffer, kept for mode 2
constexpr uint16_t IMPORT_CONVERT_EARLIER_PARSE = 2;
// Added to mode 1: the text is the parse's to consume, its pages go back to
// the system as the parse passes them (the caller reads it no more, only frees it).
constexpr uint16_t IMPORT_CONSUME_TEXT = 0x100;

// The three roads write their records through the context's record writer
// at the current place of the alteration. Each returns 0, STS_RENDERING_REFUSED
// when rendering was refused, or another status on failure (the engine then
// sets the chunk's errorCode to ERRC_INSERT_FAILED when it is still 0).
STATUS ImportHTMLFile(const char* path, const char* options, alterctx_info* context);
// length 0: the text runs to its NUL. In modes 1 and 2 earlierParse is the
// caller's cached buffer; mode 2 converts only a buffer that a mode 1 call
// left parsed (259 for anything else).
STATUS ImportHTMLText(const char* html, uint32_t length, const char* options, alterctx_info* context,
                      htmlimport_info* earlierParse, uint16_t mode);
// True when the buffer holds a parse that a mode 1 call left for mode 2.
bool HoldsParsedImport(const void* buffer);
// Frees a parse that a mode 1 call left in the buffer and no conversion took.
void DiscardParsedImport(void* buffer);
STATUS ImportHTMLFromItem(reclist_info* source, reclist_info* target, const char* options, alterctx_info* context);

// Writes a text node as text records (right-to-left text records for text
// that runs right to left) with what it inherits from its ancestors and the
// style sheet, through the context's record writer.
STATUS ImportTextNode(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);

// Installs the import's hooks in the chunk engine (AppendHTML and the
// "Quelm...htm" file import reach the entry points through them).
void InstallHtmlImportHooks();

// QuelmRTItem::ConvertFromMIMEBackend (declared with the item) is built by
// the import as well.

// The three parse drivers of the import: an HTML file, HTML text in memory
// and HTML held as text in a rich text item, each turned into a cleaned node
// tree left in the import context for the conversion. A driver's 0 does not
// mean the document had no errors: the conversion judges the parse's counts.
#pragma once
#include <cstdint>

#include "htmlimport/import_context.h"

// 0, 257 (a tree whose links no longer agree), 259 (the file does not open)
// or 263.
STATUS ParseHTMLFile(const char* path, const char* keywords, htmlimport_info* import);
// 0, 257, 259 (no source list) or 263 (a pass-through marker missing, or no
// memory).
STATUS ParseHTMLRichText(reclist_info* source, reclist_info* target, const char* keywords, htmlimport_info* import);
// length 0: up to the NUL. 0, 257, 259 (no text), 263 or 14409 (remote
// images: rendering skipped). consuming: the text's pages may go back to
// the system as the parse passes them (the caller reads it no more).
STATUS ParseHTMLText(const char* text, uint32_t length, const char* keywords, htmlimport_info* import,
                     bool consuming = false);

// True when an img of node, its later siblings or their descendants has a
// src (the one written last) whose value does not begin with "cid:".
bool HasRemoteImages(const htmlnode_info* node);

// Rewrites the TEXT records of the source list between the pass-through
// markers PassthruStart and PassthruEnd of the import so that the region's
// markup reads as text, closing and reopening pass-through blocks around
// it. Always 0.
STATUS MarkPassthruRegions(reclist_info* source, htmlimport_info* import);

// Frees the tree, the lexer, the stream and the parse of the context.
void ReleaseImportParse(htmlimport_info* import);

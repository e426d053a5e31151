// The import options of the three entry points, read into the import
// context. Each entry point reads its own set at its own moment (the text
// import after its parse, the item import partly before and partly after).
#pragma once
#include "htmlimport/import_context.h"

struct alterctx_info;

// Font and size set-up of every entry point: the item's default text font
// becomes face 1, plain, colour 0, 10 points (also the first entry of the
// font stack) and the HTML font sizes take Size1= .. Size7=.
void SetUpImportFonts(alterctx_info* context, htmlimport_info* import, const char* options);

// File import: LocalResourcePrefix=, ResolveDoclinks=, AllowZeroSize=,
// ImageView=, PreserveImageNotes=, AutoAttachFiles=. 263 when a copy fails.
STATUS ReadFileImportOptions(htmlimport_info* import, const char* options);
// Text import, after its parse: LocalResourcePrefix=, ImageView=,
// PreserveImageNotes=, AllowZeroSize=, ZorvEditor=, BasePathname= (slashes
// for backslashes), ResolveLocalResources=, ResolveDoclinks=,
// AutoAttachFiles=, BlankAltString=.
STATUS ReadTextImportOptions(htmlimport_info* import, const char* options);
// Item import before its parse: LocalResourcePrefix=, ImageView=,
// PreserveImageNotes=; after it: ZorvEditor=, BasePathname= (as given),
// ResolveLocalResources=, ResolveDoclinks=, AllowZeroSize=,
// AutoAttachFiles=.
STATUS ReadItemOptionsBeforeParse(htmlimport_info* import, const char* options);
STATUS ReadItemOptionsAfterParse(htmlimport_info* import, const char* options);

// A tracked copy of the caller's options for the walker, which may extend
// it: longExtra bytes of room when they are longer than 800 characters,
// else normalSize bytes; suffix appended. "" (plus suffix) for none.
char* CopyImportOptions(LSXLsiSession* session, const char* options, uint32_t longExtra, uint32_t normalSize,
                        const char* suffix);

// The directory part of a file path, with its separator: up to the last
// backslash, else the last slash, else empty.
void SetBaseDirectoryFromPath(htmlimport_info* import, const char* path);

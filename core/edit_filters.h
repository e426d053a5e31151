// Import and export filters and CD files. The host converts files into
// rich text and rich text into other formats through filter libraries that
// notes.ini lists ("EDITIMP%d", "EDITEXP%d"); between them and the engine
// stand CD files: a header word 1, then composite records in stored form.
//
// Every file these roads make goes into a private directory of the call
// (ScratchDirectory) and is removed with it: a filter run never writes in
// the current directory or at a fixed name in a shared place.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;
struct alterctx_info;

constexpr uint16_t kCdFileNameSize = 100;  // the name field of a filter's data record
constexpr uint16_t kImageTypeGif = 1;
constexpr uint16_t kImageTypeJpeg = 2;
constexpr uint16_t ERRC_CD_FILE = 20032;   // the chunk's error when a CD file cannot be walked

// Looks for the filter of a file (its extension, upper-cased in the
// caller's text) or of a filter name (useAsKey). Fills library and argument
// (each at most kCdFileNameSize - 1 characters and a NUL) and gives 1 when an
// entry matched, else 0.
int FindEditFilter(LSXLsiSession* session, char* name, char* library, char* argument, int import, int useAsKey);

// Runs an import filter on filePath. proposedName (an absolute path, in a
// directory of the caller's own) is offered as the CD file; cdFileName
// (kCdFileNameSize bytes) receives the name the filter used, or the native
// image CD file that replaced its output (written beside proposedName).
STATUS RunImportFilter(LSXLsiSession* session, const char* filePath, const char* library, const char* argument,
                       char* cdFileName, int nativeImages, const char* proposedName);

// Writes the native image CD file at outPath (created anew; an existing file
// is refused) from a picture filter's output and its source GIF or JPEG.
STATUS WriteNativeImageCDFile(const char* imagePath, const char* filterOutput, const char* outPath,
                              uint16_t imageType);

// Runs an export filter from the CD file cdFileName to filePath; outName
// (kCdFileNameSize bytes, or null) receives the name the filter reports.
STATUS RunExportFilter(LSXLsiSession* session, const char* filePath, const char* library, const char* argument,
                       char* outName, const char* cdFileName);

// Writes the item's stored value (its note's "$Fonts", then every item of
// its name) as a CD file. 259 when the file cannot be made.
STATUS ExportItemToCDFile(QuelmRTItem* item, const char* path);

// Appends the records of a CD file through the context's record writer,
// merging its font table into the target item and moving its faces and
// paragraph ids clear of the target's.
STATUS AppendCDFile(const char* path, alterctx_info* context);
STATUS AppendCDFileRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* context);

// The first half of an import: the filter's CD file, made in scratch (a
// private directory of the caller's, already made); its name goes to
// cdFile (kCdFileNameSize bytes). Nothing is written to the item yet.
class ScratchDirectory;
STATUS ImportFileToCDFile(LSXLsiSession* session, const ScratchDirectory& scratch, const char* filePath,
                          const char* library, const char* argument, int nativeImages, const char* proposedName,
                          char* cdFile);

// The whole import road of one file: the filter's CD file in a private
// directory, appended through the context's writer, then removed.
STATUS ImportFileWithFilter(alterctx_info* context, const char* filePath, const char* library, const char* argument,
                            int nativeImages, const char* proposedName);
// The whole export road: the item as a CD file in a private directory, the
// export filter run from it to filePath, the CD file removed.
STATUS ExportItemWithFilter(QuelmRTItem* item, const char* filePath, const char* library, const char* argument,
                            const char* proposedName);

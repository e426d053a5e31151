// Native pictures in rich text: a graphic record, an image header and the
// image segments that carry a GIF or JPEG byte for byte, with the optional
// records of an imported picture; bitmap pictures converted to GIF through
// the host; pictures written out to files; image resource design notes.
//
// The writers take the record writer of a writing context (its session is
// the writer's). A picture is read and checked before its first record is
// written: a picture that is refused leaves the output as it was, and a
// write that fails stops the run with its status.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_types.h"

class LSXLsiSession;
struct cdwriter_info;
struct recnode_info;

constexpr uint32_t kImageSegmentData = 10240;   // image bytes per segment
constexpr uint32_t kImageResourcePiece = 49022;  // bytes of one "$ImageData" item

STATUS GenerateCDRecordsFromDiskFile(const char* path, uint16_t type, cdwriter_info* writer, uint16_t width,
                                     uint16_t height, const char* altText, const char* align, const char* hspace,
                                     const char* vspace, const char* border, const char* options);
STATUS GenerateCDRecordsFromBuffer(const uint8_t* data, uint32_t count, uint16_t type, cdwriter_info* writer,
                                   uint16_t width, uint16_t height, const char* align);
STATUS GenerateCDRecordsFromGraphicFile(DHANDLE db, DHANDLE note, const char* attachmentName, uint16_t type,
                                        cdwriter_info* writer, uint16_t width, uint16_t height, const char* altText,
                                        const char* align, const char* hspace, const char* vspace,
                                        const char* border);

// Bitmap pictures: node is the bitmap header that starts the run.
STATUS ConvertBitmapToGIFFile(LSXLsiSession* session, const char* path, const recnode_info* node);
STATUS ConvertBitmapToImageRecords(cdwriter_info* writer, const recnode_info* node);
// The whole GIF file of a bitmap into gif; on failure gif is left empty.
STATUS ConvertBitmapToGIFBytes(LSXLsiSession* session, const recnode_info* node, std::string* gif);
// Callbacks of the host's conversion: context is the path, or the writer.
STATUS WriteConvertedToFile(const uint8_t* gif, uint32_t length, void* path);
STATUS EmitGIFAsImageRecords(const uint8_t* gif, uint32_t length, void* writer);

// Pictures written out.
STATUS ExtractPictureToFile(LSXLsiSession* session, const char* path, const recnode_info* node);
STATUS ExportImageResourceToFile(LSXLsiSession* session, const char* server, const char* database,
                                 const char* name, const char* path);
STATUS WriteBufferToFile(const char* path, const uint8_t* bytes, uint32_t count);

// An image resource design note named name from the picture run that
// starts at the graphic record. With replace set, an existing resource of
// that name is deleted once the new one is saved; without it, an existing
// one is kept and the answer is 0.
STATUS CreateImageResourceNote(const char* name, const recnode_info* graphic, DHANDLE db, int replace);

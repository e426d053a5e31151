// Base64 with the standard alphabet and "=" padding, in lines of 76
// characters: the one codec of the engine (MIME parts, picture texts for
// the caption routines, option values, inbound MIME bodies).
//
// The encoders keep the count of what they wrote apart from their status,
// so that a genuine count never reads as an error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host_types.h"

class LSXLsiSession;
struct recnode_info;

constexpr uint32_t kBase64LineLength = 76;

// Streaming encoder: input may come in pieces of any size; the output goes
// into a caller's buffer (kept NUL-terminated), into a stream, or nowhere
// (counting only).
class Base64Encoder {
 public:
  // buffer and stream may both be null (counting only); with a buffer,
  // capacity counts its bytes, the terminating NUL included.
  Base64Encoder(char* buffer, size_t capacity, FILE* stream, bool lfOnly, bool lineBreaks);
  Base64Encoder(const Base64Encoder&) = delete;
  Base64Encoder& operator=(const Base64Encoder&) = delete;

  // Encodes the bytes; 0, or the output's failure (which stops the output).
  STATUS Feed(const uint8_t* data, size_t length);
  // Completes the last group with its padding and ends the last line.
  STATUS Finish();

  // Alphabet and padding characters written so far.
  uint64_t Characters() const { return characters_; }
  // Line-end characters written so far (one per line for LF, two for CR LF).
  uint64_t LineEndCharacters() const { return lineEnds_; }
  // What the buffer holds, line ends included; for a stream, without them.
  uint64_t Count() const { return stream_ ? characters_ : characters_ + lineEnds_; }
  STATUS Status() const { return status_; }

 private:
  bool room(size_t bytes);
  size_t groupRoom() const;
  void endLine();
  void group(uint32_t bits);
  void lastGroup();
  STATUS flush();

  char* buffer_;
  size_t capacity_;
  FILE* stream_;
  bool lf_;
  bool lineBreaks_;
  char stage_[16384];
  char* out_;
  char* end_;
  uint8_t carry_[3] = {};
  uint32_t carried_ = 0;
  uint32_t lineFill_ = 0;
  uint64_t characters_ = 0;
  uint64_t lineEnds_ = 0;
  STATUS status_ = NOERROR;
};

// Exact number of characters the encoders write for length bytes.
uint64_t Base64EncodedLength(uint64_t length, bool lfOnly, bool lineBreaks);
// The Base64 text of the bytes in a string (LF or CR LF line ends, or none).
std::string Base64Text(const uint8_t* data, size_t length, bool lfOnly, bool lineBreaks);

// Encodes length bytes into out (capacity bytes, NUL included). 1028 for
// null data or a length of 0; ERR_HOST_BUFFER_SMALL when the text does not
// fit (out then holds nothing). The count excludes the NUL.
STATUS EncodeBufferBase64(char* out, size_t capacity, const uint8_t* data, size_t length, int lfOnly, int lineBreaks,
                          size_t* count);

// 0-63 for an alphabet character, -2 for "=", -1 for any other.
int DecodeBase64Char(char c);
// Decodes text: characters outside the alphabet are skipped wherever they
// stand, and "=" ends a group (its pending bits are dropped), so separately
// padded groups decode as written. The count of bytes written goes to
// written; ERR_HOST_BUFFER_SMALL when out cannot hold them all (out then
// holds the first capacity bytes). Three quarters of the text length always
// suffice.
STATUS DecodeBase64(const char* text, size_t textLength, uint8_t* out, size_t capacity, size_t* written);

// ---- Pictures and attachments ----

// The image segment byte stream: the data bytes of the image segments that
// follow an image header. The cursor is a node and a position within its
// record (0 stands for the first data byte, at byte 10). Returns the byte at
// the cursor, or 0 when the cursor has left the segments: it then stops on
// the first node that is no image segment (or null). A segment whose data
// size runs past its record ends the stream there.
uint8_t NextImageSegmentByte(recnode_info** node, uint16_t* position);
// The data of one image segment; false when the node is no image segment or
// its data size runs past its record.
bool ImageSegmentData(const recnode_info* node, const uint8_t** data, uint32_t* length);
// True for an image header whose next record is an image segment.
bool IsInlineImageHeader(const recnode_info* node);

// Length of the Base64 text of a picture's image data: per line its
// characters, plus its line end (1 with lfOnly, else 2) when line ends are
// counted. 0 when the node is no image header followed by an image segment.
uint64_t CalcImageBase64Length(const recnode_info* header, int lfOnly, int countLineEnds);
// Encodes a picture's image data into the stream (when given) or the buffer
// (capacity bytes, NUL included). 1028 when the node is no image header
// followed by an image segment; 1030 for a segment whose data runs past its
// record. The count is that of the encoder (see Base64Encoder::Count).
STATUS EncodeImageBase64(char* buffer, size_t capacity, const recnode_info* header, FILE* stream, int lfOnly,
                         int lineBreaks, uint64_t* count);

// A new tracked text: the prefix followed by the Base64 text of the named
// image resource's picture; the encoded length (prefix not included) goes
// to length when given. Null on any failure.
char* GetImageResourceBase64(LSXLsiSession* session, DHANDLE db, const char* name, uint32_t* length,
                             const char* prefix, int lfOnly, int lineBreaks);
uint64_t CalcImageResourceBase64Length(LSXLsiSession* session, DHANDLE db, const char* name, int lfOnly,
                                       int countLineEnds);

// Callback of the host's attachment read: feeds one block to the encoder
// (a Base64Encoder, which carries the partial group and line from one
// block to the next); a failed output stops the read.
STATUS WriteBase64ToFile(const uint8_t* data, uint32_t length, void* encoder);
// Encodes the note's attachment of that name (exact length, case ignored)
// with line breaks into the stream or the buffer. 1028 when the note has no
// such attachment; host statuses other than 546 pass through.
STATUS EncodeAttachmentBase64ToFile(DHANDLE note, char* buffer, size_t capacity, const char* name,
                                    const uint8_t* key, FILE* stream, int lfOnly, uint64_t* count);

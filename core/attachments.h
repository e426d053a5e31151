// File attachments of a note ("$FILE" items naming database objects) and
// the folders the export writes into.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host_ids.h"
#include "host/host_types.h"

constexpr uint16_t kAttachmentNameSize = 256;  // characters of a name buffer, NUL included

// 1 when an attachment of that name exists; with an empty name and takeFirst
// set, the first attachment's name goes into the buffer and the result is 1.
int FindAttachmentName(DHANDLE note, char* name, int takeFirst, uint16_t nameSize = kAttachmentNameSize);
// 0 when found, with the stored spelling in out; else the walk's status (546: none).
STATUS GetAttachmentExactName(DHANDLE note, const char* name, char* out, uint16_t outSize = kAttachmentNameSize);
// The "$FILE" item of the attachment of that name: 0, or the walk's status (546: none).
STATUS FindAttachmentItem(DHANDLE note, const char* name, BLOCKID* item);
// The number of "$FILE" items of the note.
size_t CountAttachments(DHANDLE note);
// The names of the note's attachments, in item order (one walk).
std::vector<std::string> AttachmentNames(DHANDLE note);
// Detaches the "$FILE" items after the first keep ones (a new attachment
// comes last): a failed call takes back the files it attached.
void DetachAttachmentsBeyond(DHANDLE note, size_t keep);
STATUS GetAttachmentSize(DHANDLE db, DHANDLE note, const char* name, uint32_t* size, int objectSize);
STATUS GetAttachmentTimes(DHANDLE note, const char* name, tagTIMEDATE* time, int created);
// A new heap block (free()) of file size + 1 bytes holding the file's bytes.
STATUS ReadAttachmentToBuffer(DHANDLE note, const char* name, uint8_t** buffer, uint32_t* length);

// The note's attachments as one walk finds them, looked up by name (as the
// note compares names) at a cost that does not grow with their number: for
// many lookups while the note's attachments stay as they were.
class AttachmentTable {
 public:
  explicit AttachmentTable(DHANDLE note);
  bool has(std::string_view name) const { return byName_.count(key(name)) > 0; }
  // As ReadAttachmentToBuffer: the first attachment of the name.
  STATUS read(std::string_view name, uint8_t** buffer, uint32_t* length) const;
  // Detaches the first attachment of each name (a name twice: the first two
  // of it), the last in the note first; names it lacks are passed by.
  void detach(const std::vector<std::string>& names) const;

 private:
  struct Entry {
    size_t place;  // in the walk
    BLOCKID item;
    uint32_t objectId;
    uint32_t fileSize;
  };
  static std::string key(std::string_view name);
  DHANDLE note_;
  std::unordered_map<std::string, std::vector<Entry>> byName_;  // each name's in note order
};

// The value of a "$FILE" item in a new host block (the caller's): the type
// word, the file object descriptor and the name without terminator.
STATUS BuildFileItemValue(uint32_t objectId, const char* name, uint16_t nameLength, uint32_t fileSize,
                          uint16_t hostType, DHANDLE* block, uint32_t* length);
STATUS AttachBufferAsFile(DHANDLE db, DHANDLE note, const char* fileName, const void* data, uint32_t size);
// Copies an attachment into another note of the database under a name the
// target does not have yet; the chosen name goes to outName (256 bytes).
STATUS AttachFileUniquely(DHANDLE db, DHANDLE source, DHANDLE target, const char* name, char* outName);
// 1 when the directory exists at the end (made with its missing parents).
int MakeDirectoryPath(const char* path);
// dir + "/" + the last part of name (host text, written in UTF-8); refuses
// a name that would leave dir.
STATUS BuildPathInDirectory(const char* dir, const char* name, char* out, uint16_t outSize);

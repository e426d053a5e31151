// A part of one rich text item addressed by a chunk definition.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/corvane_api.h"
#include "host/host_ids.h"
#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;
class QuelmRTChunk;
struct chunkdef_info;
struct xmlgen_info;
struct sortkey_info;
struct linkcache_info;
struct iconuse_info;

using ActOnTextCallback = uint16_t (*)(QuelmRTChunk* chunk, const char* text, uint16_t length);
// Answers a link lookup by calling SetEventRetString on the chunk. The
// replica id and the view and note universal ids are zero when their texts
// did not have the id form.
using QueryLinkDataCallback = uint16_t (*)(QuelmRTChunk* chunk, uint16_t kind, const char* replica,
                                           uint16_t replicaLength, tagTIMEDATE replicaId,
                                           UNIVERSALNOTEID_tag viewId, UNIVERSALNOTEID_tag noteId,
                                           const char* text1, uint16_t length1, const char* text2,
                                           uint16_t length2, const char* text3, uint16_t length3);

struct mimepartnode_info {
  void* data;
  mimepartnode_info* next;
};

constexpr uint16_t kChunkStateTag = 2633;

struct chunkstate_info {
  uint16_t tag = kChunkStateTag;
  chunkdef_info* levels = nullptr;
  int32_t linkMatchFlag = 0;
  DHANDLE fieldEventHandles[5] = {};
  void* fieldEventAddresses[5] = {};
  mimepartnode_info* mimeParts = nullptr;
  char* cssText = nullptr;
  uint32_t cssLength = 0;
  xmlgen_info* generation = nullptr;
  int32_t singleTarget = 0;
  ActOnTextCallback ActOnText = nullptr;
  QueryLinkDataCallback QueryLinkData = nullptr;
  uint16_t sortKeyCount = 0;
  sortkey_info* sortKeys = nullptr;
};

// A link cache for the link-matching method: the session set, everything
// else zero. Released by the session. Null when memory runs out.
linkcache_info* InitLinkCache(LSXLsiSession* session);

class CORVANE_API QuelmRTChunk {
 public:
  LSXLsiSession* session;
  QuelmRTItem* item;
  QuelmRTChunk* nextChunk;
  char* Definition;
  char* UnzoomedDefinition;
  uint16_t TargetType;
  uint16_t lastStatus;
  uint16_t errorCode;
  uint16_t AccentSensitive;
  uint16_t CaseSensitive;
  uint16_t RegularExpression;
  uint16_t SearchWordBoundaries;
  uint16_t SetImpliedProperties;
  uint16_t TextWildcards;
  uint16_t slotCount;
  char* stringSlots[6];
  chunkstate_info* state;

  QuelmRTChunk(LSXLsiSession* session, QuelmRTItem* item);
  ~QuelmRTChunk();

  // The gateway: every query and edit of a chunk is one call of it. The
  // outcome is left in lastStatus and errorCode.
  void AlterRichText(uint16_t action, uint16_t subCode, uint16_t number1, uint16_t number2, uint16_t number3,
                     const char* text1, const char* text2, const char* subDefinition, QuelmRTChunk* secondChunk);

  int Exists();
  uint16_t Remove();
  int GetNextTarget(int unused);
  int GetPreviousTarget(int unused);
  int GetLastTarget(int unused);
  int16_t GetCount(const char* targetName);
  QuelmRTChunk* DefineSubChunk(const char* definition);
  int ZoomIn(const char* definition);
  void ZoomOut();

  // Properties by name (the chunk property table): a reading gives the
  // length of the text written (at most length - 1 bytes and a terminator);
  // a setter gives 1 when the property was set.
  uint16_t GetPropertyInternal(const char* name, char* buffer, uint16_t length, double* number,
                               uint16_t numberWanted);
  double GetPropertyNumber(const char* name);
  uint16_t GetPropertyText(const char* name, char* buffer, uint16_t length);
  int SetPropertyNumber(const char* name, double value);
  // With a null value the name is a string of name=value pairs.
  int SetPropertyText(const char* name, const char* value, uint16_t length);
  // Replaces the text of the sub-definition's targets; length in characters
  // (0: the whole text). Returns lastStatus.
  uint16_t SetText(const char* subDefinition, const char* text, uint16_t length, const char* options);

  // Changes and removals over the chunk's targets; each returns lastStatus.
  // A null spec changes nothing and returns 0.
  uint16_t ChangeFont(const char* spec, const char* filter, int32_t flag);
  uint16_t ChangeParagraph(const char* spec, const char* filter, int32_t flag);
  // 1 when a text run of the targets is in the font.
  int FontInUse(const char* spec);
  uint16_t Highlight(int32_t number);
  uint16_t RemoveFields(const char* names, uint16_t length);
  uint16_t RemoveHotspots();
  uint16_t RemoveLinks(int32_t keepUrls);
  uint16_t RemoveSections();
  void ExpandPabDefs(const char* options);
  // Turns the bitmap pictures of the targets into GIF image records (a
  // bitmap held through a storage link stays).
  void ConvertBitmaps(const char* options);
  // Writes the first picture of the targets to a file (a bitmap as GIF)
  // after bringing stored pictures inline; the name written is left in
  // ValueSlot1. 1028 for a null path, else lastStatus.
  uint16_t ExportGraphic(const char* path, const char* options);
  // Draws the icons of the targets' file attachments again with their
  // shown names as captions (RenameAttachment gives them a new shown name
  // first; the stored name stays). 263 when the options cannot be copied.
  uint16_t RefreshAttachmentIcon(int32_t large, const char* options);
  uint16_t RenameAttachment(const char* newName, int32_t large, const char* options);
  // Sorts the rows of a table chunk by a column (from 1); the options name
  // secondary columns, the key kind and the title rows. 20023 when the
  // chunk is not a table.
  uint16_t SortByRow(uint16_t column, int32_t titleRows, int32_t numeric, int32_t reverse, const char* options);

  void RaiseActOnText(const char* text, uint16_t length);
  void RaiseQueryLinkData(const char* unusedText, uint16_t unusedWord, uint16_t kind, const char* replica,
                          const char* viewId, const char* noteId, const char* text1, const char* text2,
                          const char* text3);
  // Renders the chunk as HTML, XHTML or plain text (format by name) inside
  // its document frame: into the caller's buffer (both buffer and length
  // given; *length its room), into the caller's file, or into a buffer of
  // its own that flushes to the text callback. The text length goes to the
  // session's TextLength; failures to lastStatus and errorCode. The
  // generation context is the one in the chunk's state, or one of the
  // call's own when there is none.
  void GenerateXML(int unused, int mimeMode, const char* subDefinition, const char* format, const char* options,
                   uint16_t optionLength, char* buffer, uint32_t* length, uint16_t partNumber, FILE* file,
                   const char* targetName, ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData);
  // The generated text in a tracked block of the session (NUL-terminated,
  // TextLength bytes before the NUL); the caller releases it. Null when the
  // block cannot be had.
  char* GenerateHTML(const char* subDefinition, const char* format, const char* options, uint16_t optionLength,
                     ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData);
  // Renders the chunk as the text of one MIME part: into the buffer (its
  // room in *length, the length written back), a spill attachment whose name
  // goes to attachmentName (256 bytes), or the file. The icon-use and
  // collapse flags are read and updated.
  void GenerateHTMLToMime(int unused, int mimeMode, const char* format, const char* options, uint16_t optionLength,
                          char* buffer, uint32_t* length, uint16_t partNumber, char* attachmentName, FILE* file,
                          const char* targetName, ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData,
                          iconuse_info* icons, int32_t* collapseIcon);

  // Imports HTML behind the chunk's targets: kind "" or "FILE" reads the
  // file named by source, a kind beginning "IN" the HTML text in source,
  // "BodyContext" the HTML of the editor's item. Returns lastStatus (1028
  // for another kind); a failure leaves the item as it was.
  uint16_t AppendHTML(const char* kind, const char* source, const char* options);

  void SetEventRetString(uint16_t type, const char* text, uint16_t length);
  void CleanupEventRetString(uint16_t type);

  // Writes the canonical text of the levels into output (see PrintChunkDefinition).
  static STATUS CalculateDefinition(const chunkdef_info* levels, char* output, size_t outputSize);
  // Reprints Definition from the levels; 263 when memory runs out.
  STATUS RefreshDefinition();
  // Owns its levels, texts and state: never copied.
  QuelmRTChunk(const QuelmRTChunk&) = delete;
  QuelmRTChunk& operator=(const QuelmRTChunk&) = delete;
};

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

// One inline picture of an inbound MIME message, in the order of the
// message's parts: its bytes, their count, the picture kind (1 GIF, 2 JPEG)
// and the part's Content-ID without angle brackets (null: none). The chunk
// state owns the list; data and contentId are malloc'd.
struct mimepartnode_info {
  void* data;
  mimepartnode_info* next;
  uint32_t length = 0;
  uint16_t kind = 0;
  char* contentId = nullptr;
};
using mimeimage_info = mimepartnode_info;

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

  // Replaces the search text with the replacement in the kinds of content
  // the scope words name ("TEXT", "NONTEXT", "FORMULA", "HIDEWHEN", "URL",
  // "EVERYTHING"; text alone when none). 20017 for a null text.
  uint16_t ReplaceTextQuick(const char* search, uint16_t searchLength, const char* replacement,
                            uint16_t replacementLength, const char* scope);
  // Applies table options (read to their length) to the targets' tables.
  uint16_t ChangeTable(const char* options, uint16_t length);
  // Highlights the text (length in characters, 0 the whole text) wherever
  // it stands in the targets. 20017 for a null text.
  uint16_t HighlightText(const char* text, uint16_t characters);
  // The first text run of the sub-definition's targets, or every run joined
  // by the separator; copies at most size - 1 bytes and a terminator and
  // returns the number copied.
  uint32_t GetText(const char* subDefinition, char* buffer, uint32_t size, int32_t allRuns, const char* separator);
  // Answers in the session's TextBuffer (empty when nothing answers).
  const char* GetCellBorder(const char* side);
  const char* GetHTMLValue(const char* attribute, const char* scope);
  const char* GetTableProperties(const char* property);
  const char* GetTargetProperties(const char* typeName, const char* property);
  // The ordinal of the first target of the type whose name (or text runs)
  // match, in or after the chunk's range; 0 when none, and for a chunk
  // that is not a plain one (lastStatus 20017).
  uint16_t FindNamedChunk(int32_t within, const char* typeName, const char* name, uint16_t length, const char* kind,
                          const char* output);
  uint16_t FindTextChunk(int32_t within, const char* text, uint16_t length, const char* kind, const char* fontSpec);
  int RaiseReplaceHTMLScripting(const char* text1, const char* text2, const char* text3, const char* text4,
                                const char* text5);
  // Links (or, by mode, pop-ups, highlights, insertions, replacements or a
  // keyword list in TextBuffer) the keywords that one field of a view's
  // documents gives, wherever they stand in the targets' text. 0, or the
  // failure status; the passes' status is returned too.
  uint16_t LinkMatching(const char* server, const char* database, const char* view, const char* referenceField,
                        const char* urlField, const char* properties, uint16_t mode);
  uint16_t AppendMatching(const char* server, const char* database, const char* view, const char* referenceField,
                          const char* urlField, const char* properties);
  uint16_t HighlightMatching(const char* server, const char* database, const char* view,
                             const char* referenceField, const char* urlField, const char* properties);
  uint16_t InsertMatching(const char* server, const char* database, const char* view, const char* referenceField,
                          const char* urlField, const char* properties);
  uint16_t KeywordMatching(const char* server, const char* database, const char* view, const char* referenceField,
                           const char* urlField, const char* properties);
  uint16_t PopupMatching(const char* server, const char* database, const char* view, const char* referenceField,
                         const char* urlField, const char* properties);
  uint16_t ReplaceMatching(const char* server, const char* database, const char* view, const char* referenceField,
                           const char* urlField, const char* properties);
  // Turns the texts between wiki delimiters into links to the pages they
  // name (after turning earlier wiki links back into their texts), or into
  // hotspots that compose a page that is missing. 0, or the failure status.
  uint16_t WikiMatching(const char* server, const char* database, const char* view, const char* referenceField,
                        const char* urlField, const char* properties);
  // Regular-expression matching is not offered: these do nothing.
  uint16_t RegexLink(const char* text1, const char* text2, const char* text3, uint16_t mode);
  uint16_t RegexHighlight(const char* text1, const char* text2, const char* text3);
  uint16_t RegexKeywords(const char* text1, const char* text2, const char* text3);
  uint16_t RegexPopup(const char* text1, const char* text2, const char* text3);
  uint16_t RegexReplace(const char* text1, const char* text2, const char* text3);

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

  // Appends behind every target of the chunk (chunk_append_methods.cpp).
  // Each answers lastStatus of its last gateway call unless it refuses its
  // arguments first; a refused or failed append leaves the item as it was.
  uint16_t AppendAnchor(const char* name, uint16_t length);
  uint16_t AppendText(const char* text, uint16_t length, const char* fontSpec);
  uint16_t AppendNewLines(uint16_t count, int32_t newParagraph);
  uint16_t AppendTabs(uint16_t count);
  uint16_t AppendPageBreak();
  // 257 when the hide formula does not compile.
  uint16_t AppendParagraph(const char* options, const char* fontSpec, const char* hideFormula, uint16_t hideLength);
  // 20017 for a bad size, 263 when a cell string cannot be staged. cells
  // (may be null) holds one option string per column, not per cell: cells[c]
  // (for instance "Text='Owner'") is read for column c of every one of the
  // rows, so all rows read alike. To fill rows with texts of their own, make
  // the table with one row and append each further row with AppendRow on
  // the table's chunk ("Table 1").
  uint16_t AppendTable(uint16_t rows, uint16_t columns, int32_t fit, const char* options, const char* const* cells);
  // cells holds 20 option strings unless keepTexts is set. 20016 on a chunk
  // that is neither a table nor a row; 546 when the row is not there.
  uint16_t AppendRow(int32_t keepTexts, uint16_t row, const char* const* cells);
  // Kind "FILE" (default), "URL" or "ATTACHMENT"; 1028 for another kind.
  uint16_t AppendGraphic(const char* kind, const char* source, const char* options);
  uint16_t AppendFileAttachment(const char* path, const char* name, int32_t flag, const char* options);
  uint16_t AppendImportFile(const char* path, const char* filter);
  // Imports HTML behind the chunk's targets: kind "" or "FILE" reads the
  // file named by source, a kind beginning "IN" the HTML text in source,
  // "BodyContext" the HTML of the editor's item. Returns lastStatus (1028
  // for another kind); a failure leaves the item as it was.
  uint16_t AppendHTML(const char* kind, const char* source, const char* options);
  // 1028 for a refused kind, language or code.
  uint16_t AppendHotspot(const char* kind, const char* code, uint16_t codeLength, const char* options,
                         const char* text, uint16_t textLength);
  uint16_t SetImageHotspot(const char* language, const char* code, uint16_t codeLength, const char* options,
                           const char* shape, uint16_t number);
  // 20017 for a position text holding a blank or ';'; otherwise the
  // append's status, or the hide formula's compile status when the layer
  // went in without it.
  uint16_t AppendLayer(const char* top, const char* left, const char* height, const char* width, uint16_t zIndex,
                       const char* options, const char* paragraphOptions, const char* hideFormula,
                       uint16_t hideLength);
  // 1028 when the target holds no ':'.
  uint16_t AppendLink(const char* text, uint16_t textLength, const char* target, const char* viewId,
                      const char* noteId, const char* comment, uint16_t commentLength, const char* serverHint,
                      uint16_t hintLength, const char* anchor, uint16_t anchorLength);
  uint16_t AppendFormBody(const char* name);
  uint16_t AppendPageBody(const char* name);
  uint16_t AppendSubformBody(const char* name);
  uint16_t AppendRTItem(const char* server, const char* database, uint32_t noteId, const char* itemName);
  // 546 when the source chunk addresses nothing.
  uint16_t AppendRTChunk(const char* server, const char* database, uint32_t noteId, const char* itemName,
                         const char* definition, int32_t keepParagraph);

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

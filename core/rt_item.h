// One rich text item of one note, and its private state.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/corvane_api.h"
#include "core/rt_chunk.h"
#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTChunk;
struct reclist_info;
struct _StyleMapping_Info;
struct stylemapblock_info;
struct TrackedBlock;
struct _CDPABDEFEXT;
struct parachange_info;
struct parashift_info;
struct paramask_info;

struct fontface_info {
  uint8_t faceId;
  uint8_t family;
  char name[32];
};

constexpr uint16_t kMaxFaces = 255;
constexpr uint16_t kStandardFaceCount = 8;
extern const fontface_info kStandardFaces[kStandardFaceCount];

// Font id as text records carry it: face, attributes, colour, point size.
struct fontid_info {
  uint8_t face;
  uint8_t attributes;
  uint8_t color;
  uint8_t pointSize;
};

// The default font of an item, in its field order.
struct defaultfont_info {
  uint8_t pointSize;
  uint8_t color;
  uint8_t attributes;
  uint8_t face;
};

// GIF files of the bitmaps a MIME message's HTML refers to (export's).
struct bitmapparts_info;

// The item's own copies of its default font specs and CD file name: its
// text fields point here until a setter replaces them, so that a new item
// costs no allocation for them.
struct itemdefaults_info {
  char actionHotspotFont[sizeof "DARKGREEN +UNDERLINE"];
  char urlFont[sizeof "BLUE +UNDERLINE"];
  char hyperlinkFont[sizeof "BLUE +UNDERLINE"];
  char highlightFont[sizeof "RED +BOLD"];
  char permanentPenFont[sizeof "BLUE +BOLD"];
  char popUpFont[sizeof "Highlight"];
  char importExportFile[sizeof "default.cd"];
};

struct itemstate_info {
  uint16_t mode = 0;  // 2 once the MIME generation deleted the item to build it anew
  int32_t borrowedHandles = 0;
  TrackedBlock* ConversionBuffer = nullptr;
  void* ConversionBufferData = nullptr;
  TrackedBlock* ConversionStaging = nullptr;
  void* ConversionStagingData = nullptr;
  reclist_info* inputList = nullptr;
  reclist_info* outputList = nullptr;
  reclist_info* importSource = nullptr;  // not owned
  reclist_info* importTarget = nullptr;  // not owned
  fontface_info faces[kMaxFaces] = {};
  uint16_t faceCount = 0;
  _StyleMapping_Info* styleMappings[2] = {};
  // The second list's nodes come from these blocks (newest first), freed
  // together when the list is cleared.
  stylemapblock_info* styleMappingBlocks = nullptr;
  _StyleMapping_Info* styleMappingTail = nullptr;  // last node of the second list
  uint16_t ForceToWindow = 0;
  uint8_t defaultTextHeader[8] = {};  // 0xFF85, length 8, font id
  int32_t designNote = 0;
  int32_t imageData = 0;
  int32_t pendingParagraph = 0;
  int32_t ClientPreference = 0;
  int32_t skipLargeParagraphs = 0;
  // Lent by the MIME message builder while it renders the HTML part: a
  // bitmap picture gets a Content-ID only when its GIF is held here.
  bitmapparts_info* bitmapParts = nullptr;
  itemdefaults_info defaultTexts = {};
  // File icons whose captions the item may still draw; past them a file
  // shows the plain icon and its name as text, so that a message of
  // thousands of parts stays cheap.
  uint32_t captionsLeft = UINT32_MAX;
};

class CORVANE_API QuelmRTItem {
 public:
  LSXLsiSession* session;
  QuelmRTItem* nextItem;
  QuelmRTChunk* defaultChunk;
  char* Server;
  char* FilePath;
  char* itemName;
  DHANDLE dbHandle;
  uint32_t NoteID;
  DHANDLE Handle;
  char* ActionHotspotFont;
  uint16_t AutoDecrypt;
  uint16_t AutoMergeText;
  uint16_t AutoSave;
  uint16_t CacheRecords;
  uint16_t CacheLinkMatching;
  uint16_t ImportNativeImages;
  char* URLFont;
  char* HyperlinkFont;
  char* HighlightFont;
  char* PermanentPenFont;
  char* PopUpFont;
  uint16_t PermanentPen;
  char* ImportExportFile;
  uint16_t SuppressMessages;
  defaultfont_info defaultFont;
  uint16_t DefaultTableWidth;
  uint16_t IsConnected;
  uint16_t Modified;
  uint16_t lastStatus;
  uint16_t errorCode;
  uint8_t keyArea[19];
  itemstate_info* state;

  explicit QuelmRTItem(LSXLsiSession* session);
  ~QuelmRTItem();

  // Frees one of the texts the item owns (a font spec or the CD file name);
  // its defaults live in the item's state and are never freed.
  void FreeItemText(char* text) const;

  // Canonical and native forms of single records. The conversions return
  // the item's conversion buffer, valid until the next conversion on this
  // item, or null; a changed length is stored back through length.
  uint16_t CanonicalLength(uint16_t type, uint16_t length);
  uint16_t NonCanonicalLength(uint16_t type, uint16_t length);
  void* ConvertFromCanonicalData(const void* record, uint16_t type, uint32_t* length);
  void* ConvertToCanonicalData(const void* record, uint16_t type, uint32_t* length);

  // Renders a MIME item of the note into this item through the HTML import's
  // MIME back end; STS_NOT_SUPPORTED while no back end is installed.
  uint16_t ConvertFromMIMEBackend(DHANDLE note, const char* itemName, const char* options, uint16_t value1,
                                  const char* text, uint16_t value2);
  // The web editor's back end (built with the HTML import): replaces this
  // item by the rich text of the HTML the editor stored in the item of that
  // name, styled by the editor's style sheet ("UseCSSFile=", a file resource
  // of the database). The reserved pointer is not used; an options length
  // of 0 means the options run to their terminator. The default chunk's
  // sticky error, or 257 when a work item cannot be made, connected or loaded.
  uint16_t ConvertFromHTMLBackend(void* reserved, const char* htmlItemName, const char* options,
                                  uint32_t optionsLength, const char* prefix, uint16_t prefixLength);
  // Kept for callers of the old entry: does nothing and answers 0.
  uint16_t ConvertFromHTML(const char* a, const char* b, uint32_t number, const char* c, const char* d,
                           uint16_t value);

  // Life cycle (item_lifecycle.cpp).
  void CleanupTraces();
  STATUS Connect(const char* server, const char* database, uint32_t noteId, const char* name, int create,
                 const char* unused = nullptr);
  STATUS CopyItem(const char* server, const char* database, uint32_t noteId, const char* name, int unused = 0);
  STATUS Create(const char* server, const char* database, uint32_t noteId, const char* name, int replace,
                const char* unused = nullptr);
  STATUS ConnectBackend(DHANDLE note, const char* name, int create);
  STATUS CreateBackend(DHANDLE note, const char* name, int replace);
  void ConnectBackendInternal(QuelmRTItem* other, const char* name);
  STATUS ConnectForm(const char* server, const char* database, const char* designName, const char* copyTitle);
  STATUS ConnectFileResource(const char* server, const char* database, const char* designName,
                             const char* copyTitle);
  STATUS ConnectFrameSet(const char* server, const char* database, const char* designName, const char* copyTitle);
  STATUS ConnectImageResource(const char* server, const char* database, const char* designName,
                              const char* copyTitle);
  STATUS ConnectPage(const char* server, const char* database, const char* designName, const char* copyTitle);
  STATUS ConnectSharedField(const char* server, const char* database, const char* designName,
                            const char* copyTitle);
  STATUS ConnectSubform(const char* server, const char* database, const char* designName, const char* copyTitle);
  STATUS ConnectFormBody(const char* server, const char* database, const char* designName, const char* copyTitle,
                         const char* pattern, const char* name);
  STATUS CreateBlankRichTextItem();
  QuelmRTChunk* DefineChunk(const char* definition);
  // Writes the held input list back as the item; on failure the list stays
  // in memory and the status is returned.
  STATUS Commit();
  STATUS Save();

  // Owns its texts, state and chunks: never copied.
  QuelmRTItem(const QuelmRTItem&) = delete;
  QuelmRTItem& operator=(const QuelmRTItem&) = delete;

  // Font table (font_table.cpp): the face table and the note's "$Fonts".
  STATUS InitialFontTable();
  // Records a font table record [begin, end) into the face table; a null
  // begin leaves the standard faces only. 257 (table unchanged) when the
  // bytes are no sound font table.
  STATUS RecordFontFaces(const uint8_t* begin, const uint8_t* end);
  uint8_t AddToFontTable(const char* name, uint8_t family);
  uint8_t DefineFont(const char* name);
  STATUS MergeFontTables(DHANDLE sourceNote);
  STATUS MergeWithCDFONTTABLE(const uint8_t* record, uint16_t signature, uint32_t length);
  // buffer holds at least 32 characters.
  int FindFaceByID(uint8_t faceId, char* buffer) const;

  // Style mappings (style_mappings.cpp): which 0 is the first list, any other the second.
  void ClearStyleMappings(int which);
  void CreateInternalStyleMapping(const char* opening, const char* closing, uint32_t fontId);
  _StyleMapping_Info* GetStyleMappingByFontID(uint32_t fontId, int which) const;
  void CleanupArgBuffer(uint16_t value);

  // HTML packaging (built with the export): the default chunk's HTML into a
  // new item of the note (target its name, the item's own name when empty),
  // a file (toFile; "export.htm" when empty) or memBuf. The outcome is left
  // in lastStatus and errorCode.
  void SaveAsHTMLInternal(const char* target, const char* format, const char* options, uint16_t optLen, char* memBuf,
                          int toFile, ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData);
  void ConvertToHTML(const char* targetItem, const char* format, const char* options, uint16_t optLen,
                     QueryLinkDataCallback queryLinkData);
  void ExportToHTML(const char* file, const char* format, const char* options, uint16_t optLen,
                    QueryLinkDataCallback queryLinkData);

  // MIME packaging (built with the export): the part items of the note, a
  // text file, or pieces handed to actOnText and collected into memBuf. The
  // outcome is left in lastStatus and errorCode.
  void SaveAsMimeInternal(const char* target, const char* htmlContentType, const char* plainContentType,
                          const char* htmlFormat, const char* options, uint16_t optLen, const char* htmlOptions,
                          uint16_t htmlOptLen, char* memBuf, uint32_t* memLen, int generate, int toFile,
                          ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData);
  void ConvertToMIME(const char* target, const char* htmlContentType, const char* plainContentType,
                     const char* htmlFormat, const char* options, uint16_t optLen, const char* htmlOptions,
                     uint16_t htmlOptLen, QueryLinkDataCallback queryLinkData);
  void ExportToMIME(const char* file, const char* htmlContentType, const char* plainContentType,
                    const char* htmlFormat, const char* options, uint16_t optLen, const char* htmlOptions,
                    uint16_t htmlOptLen, QueryLinkDataCallback queryLinkData);
  void GenerateMIMEForRTItem(uint16_t partNumber, const char* htmlContentType, const char* plainContentType,
                             const char* htmlFormat, const char* options, uint16_t optLen, const char* htmlOptions,
                             uint16_t htmlOptLen, char* memBuf, uint32_t* memLen, ActOnTextCallback actOnText,
                             QueryLinkDataCallback queryLinkData);

  // Item properties by name (item_properties.cpp). Number setters answer 0;
  // text setters 1 when a property was set.
  double GetPropertyNumber(const char* name);
  uint16_t SetPropertyNumber(const char* name, double value);
  uint16_t GetPropertyText(const char* name, char* buffer, uint16_t length);
  uint16_t SetPropertyText(const char* name, const char* value, uint16_t length);

  // Formula items of the note (formula_items.cpp). The getter gives the
  // formula's text (cut to size - 1 bytes) and its length, 0 when there is
  // none; the setter deletes the items of the name when length is 0.
  uint16_t GetFormulaItem(const char* name, char* text, uint16_t size);
  STATUS SetFormulaItem(const char* name, const char* text, uint16_t length);

  // Header and footer, file resources, whole-item copies and export
  // (item_resources.cpp, engine/item_copy.cpp). CopyBackend copies this
  // item's content into an item of another (or this) note.
  STATUS ResetHeaderFooter(int header, const char* text, uint32_t fontId, const char* faceName);
  STATUS CreateFileResourceRichTextItem(const char* fileType, const char* path);
  STATUS CopyBackend(DHANDLE note, const char* name, int overwrite);
  STATUS Export(const char* fileName, const char* filterName);

  // The check string of the stored item (item_check.cpp): the caller's text
  // holds sizeDigits + 2 * sumDigits + 1 bytes.
  STATUS CalculateRTItemCRC(char* text, uint16_t sizeDigits, uint16_t sumDigits);

  // Paragraph property strings (core/paragraphs.h): 1028 on a null first string.
  STATUS ParseParagraphString(const char* first, const char* second, _CDPABDEFEXT defs[2], parachange_info* changes,
                              uint32_t include[2], uint32_t exclude[2], parashift_info* shifts, paramask_info masks[2]);
};

// The check string of any item of a note.
STATUS ComputeRTItemCRC(DHANDLE note, const char* name, char* text, uint16_t sizeDigits, uint16_t sumDigits);

// Process-wide mirrors of item properties.
// Per thread: the alteration engine sets it from its walk's context while a walk runs.
extern thread_local int32_t ColorVocabulary;

/*
 * Sets up a rich text item and gives out the pieces of its state that other code relies on. The
 * constructor fills the plain fields, builds the default text header, copies the default texts
 * into arrays inside the state and finally links the item into its session's list. FreeItemText is
 * the counterpart of those copies: it recognises the inner arrays by address, so a text field can
 * be released whichever kind of memory it points at.
 */
#include "core/rt_item.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/alter_contract.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"

// Ids repeat, so a position is not an id: index 3 holds id 4, and id 4 appears again as COURIER at
// index 5.
const fontface_info kStandardFaces[kStandardFaceCount] = {
    {0, 0, "Default Serif"},     {1, 0, "Default Sans Serif"},     {2, 0, "Default MultiLingual"},
    {4, 0, "Default Monospace"}, {3, 0, "Default User Interface"}, {4, 0, "COURIER"},
    {0, 0, "Roman"},             {1, 0, "Swiss"},
};

thread_local int32_t ColorVocabulary = 0;

namespace {
// Copies the default into the item's own array and points the field there.
template <size_t N>
void setDefault(char*& field, char (&held)[N], const char (&text)[N]) {
  // N is shared by the array and the literal, so a text that does not fit its array exactly,
  // terminator included, fails to compile.
  std::memcpy(held, text, N);
  field = held;
}
}  // namespace

QuelmRTItem::QuelmRTItem(LSXLsiSession* owner)
    : session(owner),
      nextItem(nullptr),
      defaultChunk(nullptr),
      Server(nullptr),
      FilePath(nullptr),
      itemName(nullptr),
      dbHandle(0),
      NoteID(0),
      Handle(0),
      ActionHotspotFont(nullptr),
      AutoDecrypt(1),
      AutoMergeText(1),
      AutoSave(0),
      CacheRecords(0),
      CacheLinkMatching(1),
      ImportNativeImages(1),
      URLFont(nullptr),
      HyperlinkFont(nullptr),
      HighlightFont(nullptr),
      PermanentPenFont(nullptr),
      PopUpFont(nullptr),
      PermanentPen(0),
      ImportExportFile(nullptr),
      SuppressMessages(0),
      defaultFont{10, 0, 0, 1},
      DefaultTableWidth(8640),
      IsConnected(0),
      Modified(0),
      lastStatus(0),
      errorCode(0),
      keyArea{},
      state(new itemstate_info()) {
  // The font id runs in the reverse order of defaultfont_info: the initial {10, 0, 0, 1} ends the
  // header as 1, 0, 0, 10. The bytes are a copy, so a later change of defaultFont does not reach
  // them by itself.
  uint8_t* h = state->defaultTextHeader;
  h[0] = 0x85;
  h[1] = 0xFF;
  h[2] = 8;
  h[3] = 0;
  h[4] = defaultFont.face;
  h[5] = defaultFont.attributes;
  h[6] = defaultFont.color;
  h[7] = defaultFont.pointSize;
  if (session) session->SuppressMessagesFlag = SuppressMessages;
  state->ClientPreference = 0;
  ColorVocabulary = 0;
  itemdefaults_info& d = state->defaultTexts;
  setDefault(ActionHotspotFont, d.actionHotspotFont, "DARKGREEN +UNDERLINE");
  setDefault(URLFont, d.urlFont, "BLUE +UNDERLINE");
  setDefault(HyperlinkFont, d.hyperlinkFont, "BLUE +UNDERLINE");
  setDefault(HighlightFont, d.highlightFont, "RED +BOLD");
  setDefault(PermanentPenFont, d.permanentPenFont, "BLUE +BOLD");
  setDefault(PopUpFont, d.popUpFont, "Highlight");
  setDefault(ImportExportFile, d.importExportFile, "default.cd");
  std::memcpy(state->faces, kStandardFaces, sizeof kStandardFaces);
  state->faceCount = kStandardFaceCount;
  state->skipLargeParagraphs = 1;
  if (session) session->AddToRTITEMList(this);
}

void QuelmRTItem::FreeItemText(char* text) const {
  if (state) {
    const itemdefaults_info& d = state->defaultTexts;
    // Addresses are compared, not contents: a heap text that happens to spell a default is still
    // freed.
    for (const char* held : {d.actionHotspotFont, d.urlFont, d.hyperlinkFont, d.highlightFont, d.permanentPenFont,
                             d.popUpFont, d.importExportFile})
      if (text == held) return;
  }
  std::free(text);
}

const uint8_t* ItemTextHeader(const alterctx_info* context) {
  return context->writer.item->state->defaultTextHeader;
}

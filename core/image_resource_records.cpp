/*
 * Opens the design note of a named image resource, attaches a rich text item to it and loads the
 * item's records, all within the constructor. A failing step ends the constructor with its code in
 * the status and leaves the note and item to the destructor. The first image header is then looked
 * up in the list; it can be null although the status is good.
 */
#include "core/image_resource_records.h"

#include <new>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/host_ids.h"
#include "host/host_store.h"

ImageResourceRecords::ImageResourceRecords(LSXLsiSession* session, DHANDLE db, const char* name)
    : session_(session) {
  uint32_t id = 0;
  if (!session || !name || !*name) {
    status_ = STS_BAD_ARGUMENT;
    return;
  }
  if ((status_ = HostDesignFindByName(db, name, NOTE_CLASS_FORM, "+i", &id)) != NOERROR) return;
  if ((status_ = HostNoteOpen(db, id, 0, &note_)) != NOERROR) {
    note_ = 0;
    return;
  }
  item_ = new (std::nothrow) QuelmRTItem(session);
  if (!item_) {
    status_ = STS_OUT_OF_MEMORY;
    return;
  }
  if ((status_ = item_->ConnectBackend(note_, "$ImageData", 0)) != NOERROR) return;
  if (!item_->IsConnected) {
    status_ = ERR_NOT_FOUND;
    return;
  }
  reclist_info* list = SIAR(item_, 0, 0, nullptr, &status_);
  // A missing item answers the end-of-walk code, which a walk takes for success.
  if (!list || status_ != NOERROR || !list->head) {
    if (list) DeleteRecordList(session_, list);
    if (status_ == NOERROR || status_ == ERR_ITEM_NOT_FOUND) status_ = ERR_NOT_FOUND;
    return;
  }
  list_ = list;
  for (const recnode_info* n = list_->head; n; n = n->next) {
    if (n->signature == SIG_CD_IMAGEHEADER) {
      header_ = n;
      break;
    }
  }
}

// The item only borrows the note, so it is deleted while the note is still open.
ImageResourceRecords::~ImageResourceRecords() {
  if (list_) DeleteRecordList(session_, list_);
  delete item_;
  if (note_) HostNoteClose(note_);
}

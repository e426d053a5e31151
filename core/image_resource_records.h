// The records of a named image resource ("$ImageData" of an image resource
// design note), loaded for one call and released with the object.
#pragma once
#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;
struct reclist_info;
struct recnode_info;

class ImageResourceRecords {
 public:
  ImageResourceRecords(LSXLsiSession* session, DHANDLE db, const char* name);
  ~ImageResourceRecords();
  ImageResourceRecords(const ImageResourceRecords&) = delete;
  ImageResourceRecords& operator=(const ImageResourceRecords&) = delete;

  // The loaded list, or null with status() telling why.
  const reclist_info* list() const { return list_; }
  // The first image header of the list, or null.
  const recnode_info* header() const { return header_; }
  STATUS status() const { return status_; }

 private:
  LSXLsiSession* session_;
  DHANDLE note_ = 0;
  QuelmRTItem* item_ = nullptr;
  reclist_info* list_ = nullptr;
  const recnode_info* header_ = nullptr;
  STATUS status_ = NOERROR;
};

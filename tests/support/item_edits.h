// Edits an item's records as the engine's edits do. Header only: the test
// support library itself does not link the engine.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "support/records.h"

namespace testsupport {

// Rewrites the item's records through the writer; the result becomes the
// item's held list.
inline void RewriteItemRecords(QuelmRTItem* item, const std::vector<Bytes>& records) {
  auto writer = std::make_unique<cdwriter_info>();
  writer->session = item->session;
  writer->item = item;
  for (const Bytes& r : records) {
    uint16_t sig = r[1] == 0xFF ? get16(r.data()) : r[0];
    ASSERT_EQ(WriteRecord(r.data(), sig, static_cast<uint32_t>(r.size()), writer.get()), NOERROR);
  }
  CloseOutputBuffer(writer.get());
  if (item->state->inputList) DeleteRecordList(item->session, item->state->inputList);
  item->state->inputList = item->state->outputList;
  item->state->outputList = nullptr;
}

}  // namespace testsupport

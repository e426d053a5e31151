// Pictures as the engine holds them: the records a GIF or JPEG becomes,
// made by the core's picture writer from files that ImageMagick made.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "alteration_bench.h"
#include "core/picture_fixture.h"
#include "core/picture_records.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"

namespace graphictest {
using testsupport::Bytes;

// The records a picture's bytes become: graphic, image header, segments.
inline std::vector<Bytes> PictureRecords(LSXLsiSession* session, const Bytes& bytes, uint16_t type) {
  std::vector<Bytes> out;
  auto* item = new QuelmRTItem(session);
  auto writer = std::make_unique<cdwriter_info>();
  writer->session = session;
  writer->item = item;
  EXPECT_EQ(GenerateCDRecordsFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), type, writer.get(), 0,
                                        0, nullptr),
            NOERROR);
  CloseOutputBuffer(writer.get());
  reclist_info* list = item->state->outputList;
  for (recnode_info* n = list ? list->head : nullptr; n; n = n->next) out.emplace_back(n->data, n->data + n->length);
  if (list) DeleteRecordList(session, list);
  item->state->outputList = nullptr;
  delete item;
  return out;
}

inline uint16_t Sig(const Bytes& r) { return r[1] == 0xFF ? testsupport::get16(r.data()) : r[0]; }

}  // namespace graphictest

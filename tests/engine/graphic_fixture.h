// Pictures as the engine holds them: the records a GIF or JPEG becomes,
// made by the core's picture writer from files that ImageMagick made.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/picture_fixture.h"
#include "core/picture_records.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "support/records.h"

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

// A file hotspot begin (0xFFAD, type 4) whose data names the attachment
// and the shown name.
inline Bytes FileHotspot(const std::string& stored, const std::string& shown) {
  const std::string data = stored + '\0' + shown + '\0';
  Bytes b = testsupport::hotspotBegin(4);
  b.resize(12);
  b.insert(b.end(), data.begin(), data.end());
  if (b.size() & 1) b.push_back(0);
  testsupport::put16(b, 2, static_cast<uint16_t>(12 + data.size()));
  testsupport::put16(b, 10, static_cast<uint16_t>(data.size()));
  return b;
}

}  // namespace graphictest

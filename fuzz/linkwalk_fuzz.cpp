// libFuzzer entry: the input is one rich text item value walked by the
// document-link walker, count pass and replace pass.
#include <cstdint>
#include <memory>

#include "mailhook/link_context.h"
#include "mailhook/link_walker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  auto c = std::make_unique<linkctx_info>();
  c->doclink_type = data[0] & 0x3F;
  c->prepend = data[0] >> 7;
  auto w = std::make_unique<linkwalk_info>();
  w->context = c.get();
  w->doclink_type = c->doclink_type;
  WalkItemValue(data + 1, static_cast<uint32_t>(size - 1), 1, w.get());
  WalkItemValue(data + 1, static_cast<uint32_t>(size - 1), 0, w.get());
  QuelmVZDeallocate(c.get());
  return 0;
}

/*
 * Runs a formula through the host's start, evaluate and stop calls and has the result block
 * formatted into the caller's string.
 */
#include "export/computed_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/rt_item.h"
#include "core/session.h"
#include "export/generation_context.h"
#include "host/host_charset.h"
#include "host/host_formula.h"
#include "host/host_mem.h"
#include "host/host_textlist.h"
#include "host/host_time.h"

bool EvaluateComputedText(xmlgen_info* ctx, const char* formula, size_t length, std::string& out) {
  DHANDLE computation = 0;
  if (HostComputeStart(formula, static_cast<uint16_t>(std::min<size_t>(length, 0xFFFE)), &computation) != NOERROR)
    return false;
  DHANDLE result = 0;
  uint16_t resultLength = 0;
  // Without a context or item the formula is evaluated with note handle 0.
  const DHANDLE note = ctx && ctx->item ? ctx->item->Handle : 0;
  const bool evaluated = HostComputeEvaluate(computation, note, &result, &resultLength) == NOERROR;
  if (evaluated) {
    if (const auto* block = static_cast<const uint8_t*>(HostMemLock(result))) {
      // The smaller of the reported length and the block's real size keeps the formatter inside
      // the locked memory.
      FormatComputedResult(block, std::min<size_t>(resultLength, HostMemSize(result)), out);
      HostMemUnlock(result);
    }
    HostMemFree(result);
  }
  // Reached whether or not the evaluation succeeded, so each started computation is stopped.
  HostComputeStop(computation);
  return evaluated;
}

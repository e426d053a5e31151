// A minimal alteration walk for the matcher tests: a record list built from
// record fixtures, a walk context with the per-record nesting bookkeeping,
// and recorders in place of the three handlers.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/alter_contract.h"
#include "support/records.h"

class QuelmRTChunk;

namespace walktest {

using testsupport::Bytes;

class WalkBench {
 public:
  // Builds the list; a definition of null walks with no levels.
  WalkBench(const std::vector<Bytes>& records, const char* definition);
  ~WalkBench();
  WalkBench(const WalkBench&) = delete;
  WalkBench& operator=(const WalkBench&) = delete;

  bool parsed() const { return parsed_; }
  chunkdef_info* levels() const;
  alterctx_info* context() { return context_.get(); }
  recnode_info* node(uint32_t number) const { return nodes_.at(number - 1); }

  // Steps records 1 to n with the bookkeeping only (no matcher) and leaves
  // the context at record n, as the matcher would see it.
  void positionAt(uint32_t number);

  // The whole walk. Targets as "start:records:end", one per target, blank
  // separated: the record numbers where the start handler ran, the records
  // the record handler received (a-b for a run), and where the end handler
  // ran ($ after the last record).
  std::string run(STATUS* status = nullptr);

  // Handler calls in order, as "S3", "R3", "E7"; the test may fail one.
  std::vector<std::string> calls;
  std::string failAt;  // a call that returns 1028
  STATUS failStatus = 1028;

 private:
  STATUS step(recnode_info* node, bool match);
  void keepNesting(recnode_info* node);

  std::vector<recnode_info*> nodes_;
  std::unique_ptr<alterctx_info> context_;
  QuelmRTChunk* chunk_ = nullptr;
  bool parsed_ = false;
  uint16_t lastStepped_ = 0;
};

}  // namespace walktest

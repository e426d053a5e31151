// The navigation table: chunk moves over a described item, with the
// definition and result each move must give. It is written against the
// item's shape only, so that it runs against any engine that can be given
// such an item: the tests' minimal engine now, the alteration engine later.
#pragma once
#include <vector>

struct NavigationItem {
  std::vector<int> rowsPerTable;  // one entry per table, in order
  int sections;                   // plain sections (hotspot type 12)
};

enum class NavigationMove { Exists, Next, Previous, Last, Count };

struct NavigationCase {
  NavigationItem item;
  const char* definition;  // the chunk's definition before the move
  NavigationMove move;
  const char* countName;   // for Count
  const char* after;       // the chunk's Definition after the move
  int result;
};

inline const std::vector<NavigationCase>& NavigationTable() {
  static const NavigationItem three{{2, 5, 1}, 2};
  static const NavigationItem none{{}, 0};
  static const std::vector<NavigationCase> cases = {
      {three, "Table 1", NavigationMove::Exists, nullptr, "Table 1", 1},
      {three, "Table 4", NavigationMove::Exists, nullptr, "Table 4", 0},
      {three, "Table 2; Row 5", NavigationMove::Exists, nullptr, "Table 2; Row 5", 1},
      {three, "Table 2; Row 6", NavigationMove::Exists, nullptr, "Table 2; Row 6", 0},
      {three, "Table 1", NavigationMove::Next, nullptr, "Table 2", 1},
      {three, "Table 2", NavigationMove::Next, nullptr, "Table 3", 1},
      {three, "Table 3", NavigationMove::Next, nullptr, "Table 4", 0},
      {three, "Table 1,3", NavigationMove::Next, nullptr, "Table 2,4", 1},
      {three, "Table *", NavigationMove::Next, nullptr, "Table *", 0},
      {three, "Table 65535", NavigationMove::Next, nullptr, "Table 65535", 0},
      {three, "Table 1", NavigationMove::Previous, nullptr, "Table 0", 0},
      {three, "Table 3", NavigationMove::Previous, nullptr, "Table 2", 1},
      {three, "Table 2; Row 2-4", NavigationMove::Next, nullptr, "Table 2; Row 3-5", 1},
      {three, "Table 2; Row 2-4", NavigationMove::Previous, nullptr, "Table 2; Row 1-3", 1},
      {three, "Table 2; Row 5-6", NavigationMove::Next, nullptr, "Table 2; Row 6-7", 0},
      {three, "Table 1", NavigationMove::Last, nullptr, "Table 3", 1},
      {three, "Table 3", NavigationMove::Last, nullptr, "Table 3", 1},
      {three, "Section 1", NavigationMove::Last, nullptr, "Section 2", 1},
      {three, "Table 2; Row 1", NavigationMove::Last, nullptr, "Table 2; Row 5", 1},
      {three, "Table *", NavigationMove::Last, nullptr, "Table *", 0},
      {none, "Table 1", NavigationMove::Last, nullptr, "Table 0", 0},
      {none, "Table 1", NavigationMove::Next, nullptr, "Table 2", 0},
      {three, "Table 2", NavigationMove::Count, "Row", "Table 2", 5},
      {three, "Table 1", NavigationMove::Count, "row", "Table 1", 2},
      {three, "Table 4", NavigationMove::Count, "Row", "Table 4", 0},
      {three, "Everything", NavigationMove::Count, "Table", "Everything", 3},
      {three, "Everything", NavigationMove::Count, "Section", "Everything", 2},
      {none, "Everything", NavigationMove::Count, "Table", "Everything", 0},
      {three, "Table 2", NavigationMove::Count, "Row *", "Table 2", 0},
      {three, "Table 2", NavigationMove::Count, "Foo", "Table 2", -1},
      {three, "Everything", NavigationMove::Count, "Row", "Everything", -1},
  };
  return cases;
}

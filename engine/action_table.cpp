// Which actions rewrite the item and which only read it, and which of them
// this build serves.
#include <algorithm>
#include <array>
#include <iterator>

#include "core/alter_contract.h"

namespace {

// Actions of the table that only read the item.
constexpr uint16_t kQueryActions[] = {2365, 2367, 2368, 2369, 2370, 2371, 2398, 2400, 2401,
    2402, 2403, 2407, 2408, 2414, 2418, 2419, 2420, 2421,
                                      2427, 2431, 2432, 2435, 2436, 2444, 2804, 2818};
static_assert(std::size(kQueryActions) == 26);

// Small actions (below the table) that rewrite; every other one reads.
constexpr uint16_t kRewritingSmallActions[] = {4,  6,  8,  10, 17, 21, 23, 25, 30, 32,
                                               34, 40, 42, 44, 48, 49, 54, 55, 68, 69};

// Actions whose whole work (set-up, start, per-record case and end) is
// built, and the small actions that by definition keep every record and do
// nothing else. Every other code is refused with 1031 before anything is
// loaded or written: an action that ran without its work would answer 0
// and leave the item unchanged or rewritten as it was. Sorted.
constexpr uint16_t kServedActions[] = {
       1,    2,    3,    4,    5,    6,    7,    8,    9,   10,   11,   12,   13,   14,   15,   16,
      17,   18,   19,   20,   21,   22,   23,   24,   25,   26,   27,   28,   29,   30,   31,   32,
      33,   34,   35,   36,   37,   38,   39,   40,   41,   42,   43,   44,   45,   46,   47,   48,
      49,   50,   51,   52,   53,   54,   55,   56,   57,   58,   59,   60,   61,   62,   63,   64,
      65,   66,   67,   68,   69,   70, 2304, 2305, 2330, 2351, 2352, 2353, 2354, 2355, 2356, 2357,
    2358, 2359, 2360, 2361, 2362, 2363, 2364, 2366, 2367, 2368, 2372, 2373, 2385, 2386, 2387, 2388,
    2389, 2390, 2391, 2392, 2393, 2394, 2396, 2397, 2398, 2399, 2404, 2405, 2406, 2407, 2409, 2411,
    2413, 2414, 2416, 2417, 2419, 2421, 2422, 2423, 2424, 2430, 2436, 2437, 2438, 2442, 2443, 2447,
    2448, 2601, 2602, 2603, 2615, 2807, 2808, 2809, 2812, 2814, 2815, 2816,
};

constexpr bool isSorted(const uint16_t* first, const uint16_t* last) {
  for (const uint16_t* p = first + 1; p < last; ++p)
    if (p[-1] >= p[0]) return false;
  return true;
}
static_assert(isSorted(std::begin(kServedActions), std::end(kServedActions)));

constexpr bool isQuery(uint16_t action) {
  for (uint16_t a : kQueryActions)
    if (a == action) return true;
  return false;
}

constexpr std::array<alteraction_info, kAlterActionRows> buildTable() {
  std::array<alteraction_info, kAlterActionRows> rows{};
  int i = 0;
  for (uint16_t a = 2351; a <= 2449; ++a, ++i) rows[i] = {a, isQuery(a) ? 0 : 1, 0};
  for (uint16_t a = 2801; a <= 2821; ++a, ++i) rows[i] = {a, isQuery(a) ? 0 : 1, 0};
  return rows;
}

constexpr std::array<alteraction_info, kAlterActionRows> kRows = buildTable();
static_assert(kRows[0].action == 2351 && kRows[98].action == 2449 && kRows[99].action == 2801 &&
              kRows[kAlterActionRows - 1].action == 2821);

}  // namespace

const alteraction_info kAlterActions[kAlterActionRows] = {
#define ROW(i) kRows[i]
    ROW(0),   ROW(1),   ROW(2),   ROW(3),   ROW(4),   ROW(5),   ROW(6),   ROW(7),   ROW(8),   ROW(9),
    ROW(10),  ROW(11),  ROW(12),  ROW(13),  ROW(14),  ROW(15),  ROW(16),  ROW(17),  ROW(18),  ROW(19),
    ROW(20),  ROW(21),  ROW(22),  ROW(23),  ROW(24),  ROW(25),  ROW(26),  ROW(27),  ROW(28),  ROW(29),
    ROW(30),  ROW(31),  ROW(32),  ROW(33),  ROW(34),  ROW(35),  ROW(36),  ROW(37),  ROW(38),  ROW(39),
    ROW(40),  ROW(41),  ROW(42),  ROW(43),  ROW(44),  ROW(45),  ROW(46),  ROW(47),  ROW(48),  ROW(49),
    ROW(50),  ROW(51),  ROW(52),  ROW(53),  ROW(54),  ROW(55),  ROW(56),  ROW(57),  ROW(58),  ROW(59),
    ROW(60),  ROW(61),  ROW(62),  ROW(63),  ROW(64),  ROW(65),  ROW(66),  ROW(67),  ROW(68),  ROW(69),
    ROW(70),  ROW(71),  ROW(72),  ROW(73),  ROW(74),  ROW(75),  ROW(76),  ROW(77),  ROW(78),  ROW(79),
    ROW(80),  ROW(81),  ROW(82),  ROW(83),  ROW(84),  ROW(85),  ROW(86),  ROW(87),  ROW(88),  ROW(89),
    ROW(90),  ROW(91),  ROW(92),  ROW(93),  ROW(94),  ROW(95),  ROW(96),  ROW(97),  ROW(98),  ROW(99),
    ROW(100), ROW(101), ROW(102), ROW(103), ROW(104), ROW(105), ROW(106), ROW(107), ROW(108), ROW(109),
    ROW(110), ROW(111), ROW(112), ROW(113), ROW(114), ROW(115), ROW(116), ROW(117), ROW(118), ROW(119),
#undef ROW
};

const alteraction_info* FindAlterAction(uint16_t action) {
  int index = -1;
  if (action >= 2351 && action <= 2449) index = action - 2351;
  if (action >= 2801 && action <= 2821) index = 99 + (action - 2801);
  return index < 0 ? nullptr : &kAlterActions[index];
}

bool ActionRewrites(uint16_t action) {
  if (const alteraction_info* row = FindAlterAction(action)) return row->rewrite != 0;
  return std::find(std::begin(kRewritingSmallActions), std::end(kRewritingSmallActions), action) !=
         std::end(kRewritingSmallActions);
}

bool CallRewrites(uint16_t action, uint16_t subCode) {
  if ((action == ACT_LINK_MATCHING && subCode == ACT_MATCH_KEYWORDS) ||
      (action == ACT_LINK_MATCHING_EXTENDED && subCode == 2818))
    return false;
  return ActionRewrites(action);
}

bool ActionServed(uint16_t action) {
  return std::binary_search(std::begin(kServedActions), std::end(kServedActions), action);
}

/*
 * Exercises the stack of pending closing tags that a generation context keeps as a linked list
 * with the top first. Tags are pushed, then popped up to a wanted closing, and the popped texts go
 * to the context's buffer or to a string. A table of cases covers the guards that refuse a pop;
 * single tests cover line feeds, a full buffer, look-ups, deep stacks and a stack exchanged from
 * outside. The tests compare three things above all: the result, the text written and the entries
 * left.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/session.h"
#include "export/close_tags.h"
#include "export/generation_context.h"

namespace {
class CloseTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = CreateGenerationContext(&session_);
    // The context writes into the fixture's own array. The cursor carries on from call to call, so
    // a later expectation on buffer_ includes the earlier output.
    ctx_->buffer = buffer_;
    ctx_->bufferSize = sizeof buffer_;
    ctx_->cursor = buffer_;
  }
  void TearDown() override { FreeGenerationContext(ctx_); }

  // Pushes bottom first.
  void stack(std::initializer_list<const char*> texts) {
    for (const char* t : texts) PushCloseTag(ctx_, t);
  }
  // Follows next from the top, so the result is the reverse of the order given to stack().
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const closetag_info* e = ctx_->closeTags; e; e = e->next) out.emplace_back(e->text);
    return out;  // top first
  }

  LSXLsiSession session_;
  char buffer_[256] = {};
  xmlgen_info* ctx_ = nullptr;
};

struct GuardCase {
  const char* name;
  std::vector<const char*> stack;  // bottom first
  const char* closing;
  // The order differs from the call in the test below, where mustExist comes before stopAt.
  bool stopAt, tableGuard, listGuard, mustExist;
  int result;
  const char* written;
  std::vector<std::string> left;  // top first
};

class CloseTagsGuardTable : public CloseTagsTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(CloseTagsGuardTable, PopsAndWrites) {
  const GuardCase& c = GetParam();
  for (const char* t : c.stack) PushCloseTag(ctx_, t);
  EXPECT_EQ(CloseTagsUntil(ctx_, c.closing, true, c.mustExist, c.stopAt, c.tableGuard, c.listGuard), c.result);
  EXPECT_STREQ(buffer_, c.written);
  EXPECT_EQ(entries(), c.left);
}

// A refusal returns 0, writes nothing and leaves the stack whole. In TdAllowedInsideRow the guard
// finds the row and table, so the span and cell are popped and two entries stay. Without
// mustExist, a closing that is not found empties the stack, as in NoListItemPopsAll.
// TableGuardIgnoresCase joins two rules: the guard accepts the upper-case row and table, but the
// pop compares exactly, never meets "</td>" and takes everything. With stopAt the wanted closing
// itself stays, and only what lies above it goes.
const GuardCase kGuardCases[] = {
    {"EmptyStack", {}, "</p>", false, false, false, false, 0, "", {}},
    {"TdRefusedAmongDivs", {"</div>", "</div>"}, "</td>", false, true, false, false, 0, "", {"</div>", "</div>"}},
    {"TdAllowedInsideRow",
     {"</table>", "</tr>", "</td>", "</span>"}, "</td>", false, true, false, false, 1, "</span></td>",
     {"</tr>", "</table>"}},
    {"TrNeedsTable", {"</tr>", "</td>"}, "</tr>", false, true, false, false, 0, "", {"</td>", "</tr>"}},
    {"ParagraphNeedsTableWithTableGuard", {"</p>"}, "</p>", false, true, false, false, 0, "", {"</p>"}},
    {"TableGuardIgnoresCase", {"</TABLE>", "</TR>", "</TD>"}, "</td>", false, true, false, false, 1,
     "</TD></TR></TABLE>", {}},
    {"ListItemBehindCellRefused", {"</li>", "</td>"}, "</li>", false, false, true, false, 0, "", {"</td>", "</li>"}},
    {"ListGuardSeesACellInAnyCase", {"</li>", "</Th>"}, "</LI>", false, false, true, false, 0, "", {"</Th>", "</li>"}},
    {"NoListItemPopsAll", {"</div>", "</span>"}, "</li>", false, false, true, false, 1, "</span></div>", {}},
    {"ListItemReachedFirst", {"</td>", "</li>", "</b>"}, "</li>", false, false, true, false, 1, "</b></li>",
     {"</td>"}},
    {"StopAtTopPopsNothing", {"</ul>", "</li>"}, "</li>", true, false, false, false, 0, "", {"</li>", "</ul>"}},
    {"StopAtKeepsEntry", {"</ul>", "</li>", "</b>"}, "</ul>", true, false, false, false, 1, "</b></li>",
     {"</ul>"}},
    {"MustExistMissing", {"</div>"}, "</p>", false, false, false, true, 0, "", {"</div>"}},
    {"NullClosingPopsOne", {"</div>", "</span>"}, nullptr, false, false, false, false, 1, "</span>", {"</div>"}},
    {"ComparisonIsCaseSensitive", {"</DIV>", "</b>"}, "</div>", false, false, false, false, 1, "</b></DIV>", {}},
    // The closing asked for on top: one pop, unless a guard refuses it.
    {"OnTopPopsItAlone", {"</div>", "</span>"}, "</span>", false, false, false, true, 1, "</span>", {"</div>"}},
    {"OnTopWithoutMustExist", {"</b>", "</b>"}, "</b>", false, false, false, false, 1, "</b>", {"</b>"}},
    {"CellOnTopRefusedOutsideARow", {"</td>"}, "</td>", false, true, false, true, 0, "", {"</td>"}},
    {"ListItemOnTopPassesTheListGuard", {"</td>", "</li>"}, "</li>", false, false, true, true, 1, "</li>",
     {"</td>"}},
    {"StopAtOnTopWithMustExist", {"</p>", "</li>"}, "</li>", true, false, false, true, 0, "", {"</li>", "</p>"}},
};

// The case names become part of the test names, so GoogleTest needs them unique and made up of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Guards, CloseTagsGuardTable, ::testing::ValuesIn(kGuardCases),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// The paragraph and the div each get a line feed, the span none. The second expectation repeats
// the first output because both calls write to the same buffer.
TEST_F(CloseTagsTest, LineFeedAfterBlockClosersWithLineEnds) {
  ctx_->flags |= GEN_LINES_CRLF;
  stack({"</p>", "</span>"});
  EXPECT_EQ(CloseTagsUntil(ctx_, "</p>", true, false, false, false, false), 1);
  EXPECT_STREQ(buffer_, "</span></p>\n");
  // The same for a closing found on top.
  stack({"</div>"});
  EXPECT_EQ(CloseTagsUntil(ctx_, "</div>", true, true, false, false, false), 1);
  EXPECT_STREQ(buffer_, "</span></p>\n</div>\n");
}

TEST_F(CloseTagsTest, NoLineFeedWithQuotedPrintable) {
  ctx_->flags |= GEN_LINES_CRLF;
  ctx_->transferEncoding = TRANSFER_QUOTED_PRINTABLE;
  stack({"</p>"});
  CloseTagsUntil(ctx_, "</p>", true, false, false, false, false);
  EXPECT_STREQ(buffer_, "</p>");
}

// With a target string the popped texts are appended to it, behind the "x" already there, and the
// buffer stays empty.
TEST_F(CloseTagsTest, TargetTextReceivesPoppedTexts) {
  stack({"</table>", "</tr>"});
  std::string target = "x";
  EXPECT_EQ(CloseTagsUntil(ctx_, "</table>", true, false, &target, false, false, false), 1);
  EXPECT_EQ(target, "x</tr></table>");
  stack({"</ul>", "</li>"});
  EXPECT_EQ(CloseTagsUntil(ctx_, "</li>", true, true, &target, false, false, false), 1);
  EXPECT_EQ(target, "x</tr></table></li>");
  // Popped without writing.
  EXPECT_EQ(CloseTagsUntil(ctx_, "</ul>", false, true, &target, false, false, false), 1);
  EXPECT_EQ(target, "x</tr></table></li>");
  EXPECT_EQ(CloseTagCount(ctx_), 0u);
  EXPECT_STREQ(buffer_, "");
}

TEST_F(CloseTagsTest, WritingPastTheBufferIsRefusedAndRecorded) {
  // "</table>" has 8 characters and cannot fit into 6. No part of it is written, and the failure
  // shows in outputStatus.
  ctx_->bufferSize = 6;
  stack({"</table>"});
  CloseTagsUntil(ctx_, "</table>", true, false, false, false, false);
  EXPECT_STREQ(buffer_, "");
  EXPECT_EQ(ctx_->outputStatus, 263);
}

TEST_F(CloseTagsTest, Queries) {
  // From the top the stack reads td, ul with level 3, li, ul with level 2. A level look-up takes
  // the topmost match, so "</ul>" gives 3; limited to the top entry it meets td and gives 0.
  // HasCloseTagBefore searches downwards and fails once a stopping tag comes first, as "</td>"
  // does for "</ul>".
  PushCloseTag(ctx_, "</ul>", 2);
  PushCloseTag(ctx_, "</li>");
  PushCloseTag(ctx_, "</ul>", 3);
  PushCloseTag(ctx_, "</td>");
  EXPECT_TRUE(HasCloseTag(ctx_, "</li>", false));
  EXPECT_FALSE(HasCloseTag(ctx_, "</li>", true));
  EXPECT_TRUE(HasCloseTag(ctx_, "</td>", true));
  EXPECT_EQ(GetCloseTagLevel(ctx_, "</ul>", false), 3);
  EXPECT_EQ(GetCloseTagLevel(ctx_, "</ul>", true), 0);
  EXPECT_EQ(GetCloseTagLevel(ctx_, "</li>", false), 0);
  EXPECT_TRUE(HasCloseTagBefore(ctx_, "</ul>", "</li>"));
  EXPECT_FALSE(HasCloseTagBefore(ctx_, "</li>", "</ul>", "</table>"));
  EXPECT_FALSE(HasCloseTagBefore(ctx_, "</ol>", "</x>"));
  EXPECT_FALSE(HasCloseTagBefore(ctx_, "</ul>", "</td>"));
  EXPECT_TRUE(HasEitherCloseTag(ctx_, "</b>", "</li>"));  // the second, deep in the stack
  EXPECT_TRUE(HasEitherCloseTag(ctx_, "</ul>", nullptr));
  EXPECT_FALSE(HasEitherCloseTag(ctx_, "</b>", "</strong>"));
  EXPECT_FALSE(HasEitherCloseTag(ctx_, "</b>", nullptr));

  // The third entry from the top. Popping to it removes the two above and leaves it as the new
  // top; popping to null empties the stack. The string grows across both calls.
  const closetag_info* li = ctx_->closeTags->next->next;
  std::string popped;
  PopCloseTagsTo(ctx_, li, &popped);
  EXPECT_EQ(popped, "</td></ul>");
  EXPECT_EQ(entries(), (std::vector<std::string>{"</li>", "</ul>"}));
  PopCloseTagsTo(ctx_, nullptr, &popped);
  EXPECT_EQ(popped, "</td></ul></li></ul>");
  EXPECT_EQ(ctx_->closeTags, nullptr);
}
// A stack deeper than the context's own entries goes on in heap entries; a
// clear frees those, and the stack builds again in the same order.
TEST_F(CloseTagsTest, DeepStackOutgrowsTheInlineEntriesAndClearsWhole) {
  // More than twice the inline entries, so the stack must go on in heap entries whatever the
  // constant is.
  constexpr int kDepth = xmlgen_info::kInlineCloseTags * 2 + 3;
  static const char* const kTexts[] = {"</ul>", "</li>", "</span>"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> expected;  // top first
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(PushCloseTag(ctx_, kTexts[i % 3], static_cast<uint16_t>(i)), 0);
      expected.insert(expected.begin(), kTexts[i % 3]);
    }
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(CloseTagCount(ctx_), static_cast<size_t>(kDepth));
    EXPECT_EQ(GetCloseTagLevel(ctx_, kTexts[(kDepth - 1) % 3], true), kDepth - 1);
    // Popping the upper half puts heap and inline entries on the spare list.
    std::string popped;
    // The third entry becomes the top, so two entries leave and kDepth - 2 remain.
    PopCloseTagsTo(ctx_, ctx_->closeTags->next->next, &popped);
    EXPECT_EQ(CloseTagCount(ctx_), static_cast<size_t>(kDepth - 2));
    ClearCloseTags(ctx_);
    EXPECT_EQ(ctx_->closeTags, nullptr);
    EXPECT_EQ(ctx_->spareCloseTags, nullptr);
  }
}

// The look-ups answer from counts kept per known closing: a stack that a
// renderer swaps in behind the functions' back (layers build a style against
// an empty one) is counted again, and the saved one answers as before.
TEST_F(CloseTagsTest, CountsFollowAStackSwappedFromOutside) {
  stack({"</div>", "</span>"});
  closetag_info* saved = ctx_->closeTags;
  // Detaches the two entries without popping them. From here the look-ups must answer for the
  // empty list and not from the counts of the saved one.
  ctx_->closeTags = nullptr;
  EXPECT_FALSE(HasCloseTag(ctx_, "</span>", false));
  EXPECT_EQ(CloseTagCount(ctx_), 0u);
  PushCloseTag(ctx_, "</b>");
  EXPECT_TRUE(HasEitherCloseTag(ctx_, "</b>", nullptr));
  EXPECT_FALSE(HasCloseTagBefore(ctx_, "</div>", "</b>"));
  // Empties the temporary stack before the saved pointer is put back, since the assignment would
  // otherwise drop the last reference to its entry.
  PopCloseTagsTo(ctx_, nullptr, nullptr);
  ctx_->closeTags = saved;
  EXPECT_FALSE(HasCloseTag(ctx_, "</b>", false));
  EXPECT_TRUE(HasCloseTagBefore(ctx_, "</div>", "</p>"));
  EXPECT_EQ(CloseTagCount(ctx_), 2u);
  EXPECT_EQ(CloseTagsUntil(ctx_, "</div>", true, true, false, false, false), 1);
  EXPECT_STREQ(buffer_, "</span></div>");
  EXPECT_EQ(CloseTagCount(ctx_), 0u);
}

// A closing is found by its text, wherever the text is kept and in exactly
// its case, for the closings the stack counts and for any other.
TEST_F(CloseTagsTest, ClosingsAreFoundByTextNotByPointer) {
  // The last entries differ from "</span>" only in case or by one letter, which catches a
  // comparison that folds case or stops at a prefix. Each of the 28 texts is pushed alone and
  // asked for with all 28, so 784 pairs are checked.
  const std::vector<std::string> texts = {"</a>", "</b>", "</body>", "</div>", "</em>", "</font>", "</i>",
                                          "</li>", "</ol>", "</p>", "</span>", "</strong>", "</sup>", "</sub>",
                                          "</s>", "</td>", "</tr>", "</table>", "</th>", "</tbody>", "</thead>",
                                          "</tfoot>", "</u>", "</ul>", "</x>", "</SPAN>", "</spa>", "</spans>"};
  for (const std::string& pushed : texts) {
    SCOPED_TRACE(pushed);
    ClearCloseTags(ctx_);
    PushCloseTag(ctx_, pushed.c_str());
    for (const std::string& asked : texts) {
      const std::string copy = asked;  // another pointer to the same text
      EXPECT_EQ(HasCloseTag(ctx_, copy.c_str(), false), asked == pushed) << asked;
      EXPECT_EQ(HasCloseTag(ctx_, copy.c_str(), true), asked == pushed) << asked;
    }
    std::string written;
    // The temporary string lives until the call returns, so the closing is asked for through yet
    // another pointer.
    EXPECT_EQ(CloseTagsUntil(ctx_, std::string(pushed).c_str(), true, true, &written, false, false, false), 1);
    EXPECT_EQ(written, pushed);
  }
}
}  // namespace

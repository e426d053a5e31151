/*
 * Sends formula texts through the host's compile, evaluate and stop calls and checks the type and
 * bytes that come back. The tests share one note holding a text, a number and a two-entry text
 * list, so results depend on those values. Refused formulas must give a status and leave no
 * handles behind. The last test compiles formulas without evaluating them and turns the compiled
 * bytes back into text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_charset.h"
#include "host/host_formula.h"
#include "host/host_ids.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/host_textlist.h"
#include "support/store_fixture.h"

namespace {
// The base class must be set up first, since the note is created in its db; TearDown goes in the
// reverse order.
class FormulaTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_EQ(HostNoteCreate(db, &note_), 0);
    ASSERT_EQ(HostItemSetText(note_, "Subject", "Hello", 5), 0);
    double n = 42;
    ASSERT_EQ(HostItemSetNumber(note_, "Count", &n), 0);
    // Two appends build one list, so Names reads as ann, bob in that order.
    ASSERT_EQ(HostItemTextListAppend(note_, "Names", 1, "ann", 3), 0);
    ASSERT_EQ(HostItemTextListAppend(note_, "Names", 1, "bob", 3), 0);
  }
  void TearDown() override {
    HostNoteClose(note_);
    StoreFixture::TearDown();
  }

  // The result block of a formula: its type and its value bytes.
  STATUS eval(const std::string& formula, uint16_t* type, std::string* value) {
    DHANDLE c = 0;
    STATUS s = HostComputeStart(formula.data(), static_cast<uint16_t>(formula.size()), &c);
    // A formula that fails to compile returns here, with type and value left as the caller set
    // them.
    if (s) return s;
    DHANDLE r = 0;
    uint16_t length = 0;
    s = HostComputeEvaluate(c, note_, &r, &length);
    if (!s) {
      const auto* p = static_cast<const char*>(HostMemLock(r));
      std::memcpy(type, p, 2);
      // The length counts the two type bytes in front of the value: "Hello!" comes as 8 bytes, of
      // which 6 are value.
      value->assign(p + 2, length - 2);
      HostMemUnlock(r);
      HostMemFree(r);
    }
    // Stopping also after a failed evaluation is what lets Refusals expect no live Formula
    // handles.
    EXPECT_EQ(HostComputeStop(c), 0);
    return s;
  }
  std::string text(const std::string& formula) {
    uint16_t type = 0;
    std::string value;
    EXPECT_EQ(eval(formula, &type, &value), 0) << formula;
    EXPECT_EQ(type, TYPE_TEXT) << formula;
    return value;
  }
  double number(const std::string& formula) {
    uint16_t type = 0;
    std::string value;
    EXPECT_EQ(eval(formula, &type, &value), 0) << formula;
    EXPECT_EQ(type, TYPE_NUMBER) << formula;
    double d = 0;
    // Copies only when exactly one double came back; any other size gives 0 and reads nothing out
    // of bounds.
    if (value.size() == 8) std::memcpy(&d, value.data(), 8);
    return d;
  }

  DHANDLE note_ = 0;
};

TEST_F(FormulaTest, TextsNumbersAndItems) {
  EXPECT_EQ(text("\"a\\\"b\""), "a\"b");
  EXPECT_EQ(text("Subject + \"!\""), "Hello!");
  EXPECT_EQ(text("@UpperCase(Subject)"), "HELLO");
  EXPECT_EQ(text("@Implode(Names; \", \")"), "ann, bob");
  // An item the note lacks reads as empty text, not as an error.
  EXPECT_EQ(text("Missing"), "");
  EXPECT_EQ(text("@If(Count > 40; \"big\"; \"small\")"), "big");
  // Count is 42, so this is 84 - 2, which also shows that * and / bind tighter than -.
  EXPECT_DOUBLE_EQ(number("Count * 2 - 4 / 2"), 82);
  EXPECT_DOUBLE_EQ(number("-(1 + 2)"), -3);
  EXPECT_DOUBLE_EQ(number("@Contains(Names; \"bo\") & !@Begins(Subject; \"x\")"), 1);
  // Text comparison ignores case: the item holds "Hello".
  EXPECT_DOUBLE_EQ(number("SELECT Subject = \"hello\""), 1);
  // With several expressions, the last one gives the result.
  EXPECT_DOUBLE_EQ(number("\"a\"; 7"), 7);
}

TEST_F(FormulaTest, Lists) {
  uint16_t type = 0;
  std::string value;
  // The list is x, ann, bob, y, so the y read below at index 3 shows that entries count from 0.
  ASSERT_EQ(eval("\"x\" : Names : \"y\"", &type, &value), 0);
  EXPECT_EQ(type, TYPE_TEXT_LIST);
  const char* entry = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(HostTextListGetEntry(value.data(), static_cast<uint32_t>(value.size()), 3, &entry, &length), 0);
  EXPECT_EQ(std::string(entry, length), "y");
  ASSERT_EQ(eval("1 : 2 : 3", &type, &value), 0);
  EXPECT_EQ(type, TYPE_NUMBER_RANGE);
  // Three doubles take 24 bytes, after 4 bytes that precede the values.
  EXPECT_EQ(value.size(), 4u + 24u);
}

TEST_F(FormulaTest, Refusals) {
  DHANDLE c = 0;
  // At 60001 bytes the operator runs still fit a 16-bit length, so they are refused for their
  // syntax and not for their size.
  const std::string deep(200, '('), nots = std::string(60000, '!') + "1", minus = std::string(60000, '-') + "1";
  for (const char* bad : {"\"open", "1 +", "(1", "@If(1;2", ")", "x := 1", deep.c_str(), nots.c_str(), minus.c_str()})
    EXPECT_EQ(HostComputeStart(bad, TEXT_TO_NUL, &c), ERR_HOST_FORMULA_SYNTAX) << bad;
  // With its quotes this is 70002 bytes, more than a 16-bit length can hold, so a well-formed
  // literal is still a bad argument.
  const std::string huge = "\"" + std::string(70000, 'x') + "\"";
  EXPECT_EQ(HostComputeStart(huge.c_str(), TEXT_TO_NUL, &c), ERR_HOST_BAD_ARG);
  uint16_t type;
  std::string value;
  EXPECT_EQ(eval("@DbLookup(\"\"; \"x\")", &type, &value), ERR_HOST_FORMULA_UNSUPPORTED);
  // Compiling gets no note, so that Subject is a text shows only during evaluation.
  EXPECT_EQ(eval("Subject * 2", &type, &value), ERR_HOST_FORMULA_UNSUPPORTED);
  EXPECT_EQ(host::liveHandles(host::HandleKind::Formula), 0u);
  EXPECT_EQ(host::liveHandles(host::HandleKind::Result), 0u);
}
}  // namespace

namespace {
// Compiling keeps the checked text, and turning it back gives it unchanged.
TEST_F(FormulaTest, CompileAndTextAgain) {
  struct Case {
    std::string text;
    STATUS status;
  };
  const Case cases[] = {
      {"Subject + \"!\"", NOERROR},
      {"@Command([ToolsRunMacro]; \"(Open)\")", NOERROR},  // hotspot code is compiled, never run here
      {"@If(Count > 1; [Yes]; [No])", NOERROR},
      {"\"open", ERR_HOST_FORMULA_SYNTAX},
      {"(1", ERR_HOST_FORMULA_SYNTAX},
      {"[]", ERR_HOST_FORMULA_SYNTAX},
      {"[Compose", ERR_HOST_FORMULA_SYNTAX},
  };
  const size_t before = host::liveHandles();
  for (const Case& c : cases) {
    DHANDLE compiled = 0;
    uint16_t length = 0;
    ASSERT_EQ(HostFormulaCompile(nullptr, c.text.data(), static_cast<uint16_t>(c.text.size()), &compiled, &length),
              c.status)
        << c.text;
    // A refused text must leave the handle at 0, so there is nothing to free.
    if (c.status) {
      EXPECT_EQ(compiled, 0u);
      continue;
    }
    // The string takes its own copy, so the block can be unlocked and freed before the bytes are
    // used.
    std::string bytes(static_cast<const char*>(HostMemLock(compiled)), length);
    HostMemUnlock(compiled);
    HostMemFree(compiled);
    bytes.push_back('\0');  // as an item value padded to even length
    DHANDLE text = 0;
    uint16_t textLength = 0;
    // The size passed in includes the added NUL, yet the text must come back without it.
    ASSERT_EQ(HostFormulaToText(bytes.data(), static_cast<uint16_t>(bytes.size()), 0, &text, &textLength), NOERROR);
    EXPECT_EQ(std::string(static_cast<const char*>(HostMemLock(text)), textLength), c.text);
    HostMemUnlock(text);
    HostMemFree(text);
  }
  // Counts handles of every kind, so a block left over from either direction shows up here.
  EXPECT_EQ(host::liveHandles(), before);
  // A keyword reads as its text.
  uint16_t type = 0;
  std::string value;
  ASSERT_EQ(eval("@If(Count > 1; [Yes]; [No])", &type, &value), NOERROR);
  EXPECT_EQ(type, TYPE_TEXT);
  EXPECT_EQ(value, "Yes");
}
}  // namespace

// HTML attributes read and written, property text applied to links and
// graphics, and the field capture, over stored items read back after a
// reload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "record_fixtures.h"

namespace altertest {
namespace {

using namespace testsupport;
using walktest::sig;
using walktest::signatures;

constexpr uint16_t ACT_SET_HTML_VALUE = 2422;
constexpr uint16_t ACT_SET_TARGET_PROPERTIES = 2437;
constexpr uint16_t ACT_CAPTURE_FIELD = 2416;

// An attribute record of the six texts (id, class, style, title, other, name).
Bytes attributes(uint16_t signature, const std::vector<std::string>& texts) {
  // The fixed part takes 26 bytes, with a 16-bit length per text from offset 4 on, and the texts
  // follow end to end without terminators. {"a", "big"} gives 30 bytes: lengths 1 and 3 at offsets
  // 4 and 6, "a" at 26 and "big" at 27. Texts left off the end of the list get no length written
  // here.
  size_t total = 26;
  for (const std::string& t : texts) total += t.size();
  Bytes b = wordRecord(signature, static_cast<uint16_t>(total));
  size_t at = 26;
  for (size_t i = 0; i < texts.size(); ++i) {
    put16(b, 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    std::copy(texts[i].begin(), texts[i].end(), b.begin() + static_cast<long>(at));
    at += texts[i].size();
  }
  return b;
}

// A URL link hotspot with the records between its begin and end.
std::vector<Bytes> urlLink(const std::vector<Bytes>& inside) {
  // The given records go straight behind the hotspot begin and ahead of the link's own text
  // "site". The texts before and after the link let a test see that its neighbours stay where they
  // were.
  std::vector<Bytes> r = {textRecord("see "), hotspotBegin(0xB, 0x1000)};
  r.insert(r.end(), inside.begin(), inside.end());
  r.push_back(textRecord("site"));
  r.push_back(hotspotEnd());
  r.push_back(textRecord(" end"));
  return r;
}

// The tests store records as an item, run one action on a named chunk, then split the reloaded
// body into records and compare signatures and bytes at fixed offsets. Reading from the reloaded
// body shows what was stored, not what the session still holds in memory.
class AttributeActionsTest : public AlterationTest {
 protected:
  // Connects to the item anew, so a value written by an earlier run is read from the stored item.
  // The attribute number goes in as the second argument, the same place where run passes it for a
  // write.
  std::string getValue(uint32_t id, const char* definition, uint16_t attribute, uint16_t* length = nullptr) {
    connect(id);
    QuelmRTChunk* c = chunk(definition);
    // The old text and its length of 5 make a read that leaves the buffer alone show up as "stale"
    // instead of passing for an empty value.
    std::strcpy(session_->TextBuffer, "stale");
    session_->TextLength = 5;
    c->AlterRichText(ACT_GET_HTML_VALUE, attribute, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // An EXPECT is used because the fatal ASSERT macros need a function that returns void, and
    // this one returns the text.
    EXPECT_EQ(c->lastStatus, NOERROR);
    if (length) *length = session_->TextLength;
    // The length decides where the text ends, not a terminator, so a wrong TextLength fails the
    // comparison even when the bytes are right.
    return std::string(session_->TextBuffer, session_->TextLength);
  }
  // Hands back the status instead of checking it, so that a test can stop with ASSERT before it
  // indexes into records that may not be there. An attribute value travels in t2 with t1 null,
  // while property text travels in t1.
  STATUS run(uint32_t id, const char* definition, uint16_t action, uint16_t sub, uint16_t n1, const char* t1,
             const char* t2) {
    connect(id);
    QuelmRTChunk* c = chunk(definition);
    c->AlterRichText(action, sub, n1, 0, 0, t1, t2, nullptr, nullptr);
    return c->lastStatus;
  }
  // Keeps the matching records in body order, so an index into the result counts records of that
  // signature from the front.
  static std::vector<Bytes> withSignature(const std::vector<Bytes>& records, uint16_t s) {
    std::vector<Bytes> out;
    for (const Bytes& r : records)
      if (sig(r) == s) out.push_back(r);
    return out;
  }
};

TEST_F(AttributeActionsTest, ReadsTheAskedAttributeOfTheLastRecord) {
  uint32_t one = storeItem(urlLink({attributes(SIG_CD_HTML_ATTRIBUTES, {"a", "big"})}));
  // The attribute numbers do not follow the order of the texts in the record: 2 is the first text
  // (id), 3 the second (class), 4 the third (style) and 1 the sixth (name).
  EXPECT_EQ(getValue(one, "URLLink 1", 3), "big");
  EXPECT_EQ(getValue(one, "URLLink 1", 2), "a");
  // Starting at 99 proves that an empty attribute sets the length to 0 and does not leave it as it
  // was.
  uint16_t length = 99;
  EXPECT_EQ(getValue(one, "URLLink 1", 4, &length), "");  // an empty style
  EXPECT_EQ(length, 0);
  // Both records hold a class, and the later "small" wins over "big". The name is given in UTF-8,
  // where "n€" takes four bytes, and comes back unchanged.
  uint32_t two = storeItem(urlLink({attributes(SIG_CD_HTML_ATTRIBUTES, {"a", "big"}),
                                    attributes(SIG_CD_HTML_ATTRIBUTES, {"b", "small", "", "", "", "n€"})}));
  EXPECT_EQ(getValue(two, "URLLink 1", 3), "small");
  EXPECT_EQ(getValue(two, "URLLink 1", 1), "n€");
}

TEST_F(AttributeActionsTest, WritesAnAttributeInPlaceOrRebuilt) {
  const std::vector<Bytes> records = urlLink({attributes(SIG_CD_HTML_ATTRIBUTES, {"a", "big", "color:red"})});
  struct Case {
    const char* value;
    // The id and style texts stay, so the value alone moves the size: "abc" gives 26 + 1 + 3 + 9 =
    // 39, padded to 40; "x" gives 37, padded to 38; "класс" is 10 bytes in UTF-8 and gives 46 with
    // no padding.
    size_t length;  // of the stored record
  };
  // 26 + "a" + value + "color:red", padded to even.
  for (const Case& k : {Case{"abc", 40u}, Case{"x", 38u}, Case{"класс", 46u}}) {
    SCOPED_TRACE(k.value);
    // A fresh item per value makes each write start from "big". "abc" has the same length as that,
    // "x" is shorter and "класс" is longer, so the three cases cover an equal, a shrinking and a
    // growing record.
    uint32_t id = storeItem(records);
    ASSERT_EQ(run(id, "URLLink 1", ACT_SET_HTML_VALUE, 3, 0, nullptr, k.value), NOERROR);
    const auto back = splitRecords(reloadBody(id));
    const auto attrs = withSignature(back, SIG_CD_HTML_ATTRIBUTES);
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs[0].size(), k.length);
    // The length in the record's header counts the pad byte, while the text length at offset 6
    // does not. For "abc" they are 40 and 3.
    EXPECT_EQ(get16(attrs[0].data() + 2), k.length);
    EXPECT_EQ(get16(attrs[0].data() + 6), std::strlen(k.value));
    EXPECT_EQ(getValue(id, "URLLink 1", 3), k.value);
    // The style text has no stored offset; its place follows from the lengths before it. It starts
    // at 30 behind "big", at 28 behind "x" and at 37 behind "класс", so a class length that
    // disagrees with its bytes would spoil this read.
    EXPECT_EQ(getValue(id, "URLLink 1", 4), "color:red");  // the texts after it moved along
    EXPECT_EQ(getValue(id, "URLLink 1", 2), "a");
  }
}

TEST_F(AttributeActionsTest, EveryCellOfATableTargetGetsOneCellRecord) {
  // The first cell has an attribute record already; the others get one
  // each at the end of their content.
  std::vector<Bytes> records = {tableBegin(), tableCell(0, 0), textRecord("a"),
                                attributes(SIG_CD_CELL_HTML_ATTRIBUTES, {"", "old"}),
                                tableCell(0, 1), textRecord("b"), tableCell(1, 0), textRecord("c"),
                                tableCell(1, 1), textRecord("d"), tableEnd(), textRecord("after")};
  uint32_t id = storeItem(records);
  // With 2 in n1 the write reaches the cells, while the next test passes 1 and gets a record for
  // the table itself.
  ASSERT_EQ(run(id, "Table 1", ACT_SET_HTML_VALUE, 3, 2, nullptr, "cell"), NOERROR);
  const auto back = splitRecords(reloadBody(id));
  // Four cells end up with four attribute records. The first cell's old record is reused, since a
  // second one there would show as an extra signature, and the text after the table gets none.
  EXPECT_EQ(signatures(back),
            (std::vector<uint16_t>{SIG_CD_TABLEBEGIN, SIG_CD_TABLECELL, SIG_CD_TEXT, SIG_CD_CELL_HTML_ATTRIBUTES,
                                   SIG_CD_TABLECELL, SIG_CD_TEXT, SIG_CD_CELL_HTML_ATTRIBUTES, SIG_CD_TABLECELL,
                                   SIG_CD_TEXT, SIG_CD_CELL_HTML_ATTRIBUTES, SIG_CD_TABLECELL, SIG_CD_TEXT,
                                   SIG_CD_CELL_HTML_ATTRIBUTES, SIG_CD_TABLEEND, SIG_CD_TEXT}));
  for (const Bytes& r : withSignature(back, SIG_CD_CELL_HTML_ATTRIBUTES)) {
    EXPECT_EQ(get16(r.data() + 6), 4);
    // The value starts right at offset 26 because the id in front of it is empty, in the old
    // record as well as in the three new ones. "old" has thus been replaced by "cell" and its
    // length of 3 by 4.
    EXPECT_EQ(std::string(r.begin() + 26, r.begin() + 30), "cell");
  }
  // tableCell counts rows and columns from 0 and the definition counts from 1, so this reads the
  // cell built as (1, 1), the last one of the table.
  EXPECT_EQ(getValue(id, "Table 1; Row 2; Column 2", 3), "cell");
}

TEST_F(AttributeActionsTest, ATableWithoutAttributesGetsOneInItsPreTableBracket) {
  std::vector<Bytes> records = {textRecord("x"), wordRecord(SIG_CD_PRETABLEBEGIN, 44), tableBegin(),
                                tableCell(0, 0), textRecord("a"), tableEnd()};
  uint32_t id = storeItem(records);
  // Attribute 2 is the id. No attribute record exists beforehand, so the write has to create the
  // record and the begin and end records around it.
  ASSERT_EQ(run(id, "Table 1", ACT_SET_HTML_VALUE, 2, 1, nullptr, "t1"), NOERROR);
  const auto back = splitRecords(reloadBody(id));
  // The stored records stop at the table end, but the body read back has one more text record
  // behind it, which the expected list has to include.
  EXPECT_EQ(signatures(back), (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_HTML_ATTRIBUTES, SIG_CD_END,
                                                     SIG_CD_PRETABLEBEGIN, SIG_CD_TABLEBEGIN, SIG_CD_TABLECELL,
                                                     SIG_CD_TEXT, SIG_CD_TABLEEND, SIG_CD_TEXT}));
  // The begin and end records both carry the signature of the record they belong to at offset 4,
  // which ties the bracket to the pre-table record behind it.
  EXPECT_EQ(get16(back[1].data() + 4), SIG_CD_PRETABLEBEGIN);
  EXPECT_EQ(get16(back[3].data() + 4), SIG_CD_PRETABLEBEGIN);
  // The bracket stands in front of the pre-table record, where the table's
  // attributes are read from.
  EXPECT_EQ(getValue(id, "Everything", 2), "t1");
}

TEST_F(AttributeActionsTest, ALinkGetsAClassAndATargetFrame) {
  uint32_t id = storeItem(urlLink({}));
  // The sub argument is the target type, here 31 for a URL link. The tests below pass 15 for a
  // graphic, 29 for a layer and 21 for a paragraph.
  ASSERT_EQ(run(id, "URLLink 1", ACT_SET_TARGET_PROPERTIES, 31, 0, "Class=big Target=_blank", nullptr), NOERROR);
  auto back = splitRecords(reloadBody(id));
  // The two new records go to different ends of the link: the target directly behind the hotspot
  // begin, the attributes behind the link text and just before the hotspot end.
  EXPECT_EQ(signatures(back), (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_HOTSPOTBEGIN2, SIG_CD_TARGET, SIG_CD_TEXT,
                                                     SIG_CD_HTML_ATTRIBUTES, SIG_CD_HOTSPOTEND2, SIG_CD_TEXT}));
  EXPECT_EQ(std::string(back[2].begin() + 12, back[2].begin() + 18), "_blank");
  EXPECT_EQ(back[2].size() % 2, 0u);
  EXPECT_EQ(getValue(id, "URLLink 1", 3), "big");

  // A second write changes both records and adds none.
  ASSERT_EQ(run(id, "URLLink 1", ACT_SET_TARGET_PROPERTIES, 31, 0, "Class=x Target=main", nullptr), NOERROR);
  back = splitRecords(reloadBody(id));
  // Stopping here on a wrong count keeps the indexes below in range and shows that both existing
  // records were found again.
  ASSERT_EQ(back.size(), 7u);
  // The shorter frame name must also shrink the length at offset 4 from 6 to 4, or a reader would
  // still take six bytes.
  EXPECT_EQ(get16(back[2].data() + 4), 4);
  EXPECT_EQ(std::string(back[2].begin() + 12, back[2].begin() + 16), "main");
  EXPECT_EQ(getValue(id, "URLLink 1", 3), "x");
  connect(id);
  char frame[64] = {};
  // Reads the frame by its property name, a second way in besides the raw bytes, after connecting
  // again to see the stored state.
  chunk("URLLink 1")->GetPropertyText("TargetFrame", frame, sizeof frame);
  EXPECT_STREQ(frame, "main");
}

TEST_F(AttributeActionsTest, AGraphicGetsItsPropertiesInsideABracket) {
  std::vector<Bytes> records = {textRecord("x"), graphicRecord(), imageHeader(), imageSegment(4), textRecord("y")};
  uint32_t id = storeItem(records);
  ASSERT_EQ(run(id, "Graphic 1", ACT_SET_TARGET_PROPERTIES, 15, 0,
                "AltText='Logo' Caption='Größe' CaptionPosition=Center BorderStyle=SOLID BorderThickness=2 "
                "GraphicHTMLClass=pic",
                nullptr),
            NOERROR);
  const auto back = splitRecords(reloadBody(id));
  // The new records stand behind the last image segment, in an order of their own: the class is
  // named last in the property text, yet its record comes before the border.
  EXPECT_EQ(signatures(back), (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER,
                                                     SIG_CD_IMAGESEGMENT, SIG_CD_ALTTEXT, SIG_CD_CAPTION,
                                                     SIG_CD_HTML_ATTRIBUTES, SIG_CD_BORDERINFO, SIG_CD_END,
                                                     SIG_CD_TEXT}));
  for (const Bytes& r : back)
    if (sig(r) != SIG_CD_TEXT) { EXPECT_EQ(r.size() % 2, 0u) << std::hex << sig(r); }
  const Bytes& caption = back[6];
  // "Größe" is 7 bytes in UTF-8. The text starts at offset 28 and ends at 35, so an even record
  // needs a pad byte, and the length at offset 4 must leave it out.
  EXPECT_EQ(get16(caption.data() + 4), std::strlen("Größe"));
  EXPECT_EQ(caption[6], 1);
  EXPECT_EQ(std::string(caption.begin() + 28, caption.begin() + 28 + std::strlen("Größe")), "Größe");
  EXPECT_EQ(get16(back[8].data() + 8), 1);   // solid
  EXPECT_EQ(get16(back[8].data() + 10), 2);  // top thickness

  // Read back as property text, then changed where the records lie.
  connect(id);
  QuelmRTChunk* g = chunk("Graphic 1");
  // For this read the target type 15 is the third argument, while the write passes it as the
  // second.
  g->AlterRichText(ACT_GET_TARGET_PROPERTIES, 17, 15, 0, 0, nullptr, nullptr, nullptr, nullptr);
  const std::string text(session_->TextBuffer, session_->TextLength);
  EXPECT_NE(text.find("Logo"), std::string::npos);
  EXPECT_NE(text.find("Größe"), std::string::npos);
  // Names the properties in another order and leaves out the caption position, the border style
  // and the class. A property that is not named must keep its stored value.
  ASSERT_EQ(run(id, "Graphic 1", ACT_SET_TARGET_PROPERTIES, 15, 0, "Caption=Ok AltText=New BorderThickness=5",
                nullptr),
            NOERROR);
  const auto again = splitRecords(reloadBody(id));
  ASSERT_EQ(again.size(), back.size());
  EXPECT_EQ(std::string(again[5].begin() + 12, again[5].begin() + 15), "New");
  EXPECT_EQ(std::string(again[6].begin() + 28, again[6].begin() + 30), "Ok");
  EXPECT_EQ(again[6][6], 1);  // the position stays
  EXPECT_EQ(get16(again[8].data() + 10), 5);
}

TEST_F(AttributeActionsTest, ALayerTakesItsPositionSizeAndAttributes) {
  std::vector<Bytes> records = {textRecord("x"), layerRecord(), layerPosition(), byteRecord(SIG_CD_BOXSIZE, 26),
                                htmlAttributes("L1"), textRecord("in")};
  uint32_t id = storeItem(records);
  ASSERT_EQ(run(id, "Layer 1", ACT_SET_TARGET_PROPERTIES, 29, 0,
                "ZIndex=7 Top=12px Scheme=Relative Width=50% LayerHTMLClass=box BrowserLeftOffset=1.5", nullptr),
            NOERROR);
  const auto back = splitRecords(reloadBody(id));
  // Every record the properties need is present already, so the signatures must match the stored
  // ones exactly, with nothing added or moved.
  ASSERT_EQ(signatures(back), signatures(records));
  const Bytes& position = back[2];
  EXPECT_EQ(position[2], 2);  // relative
  EXPECT_EQ(get16(position.data() + 4), 7);
  double value = 0;
  // The value at offset 10 is not aligned for a double, so it is copied out. Its unit byte follows
  // at 10 + 8 = 18; in the size record the width at 4 has its unit at 12.
  std::memcpy(&value, position.data() + 10, sizeof value);
  EXPECT_EQ(value, 12.0);
  EXPECT_EQ(position[18], 2);  // pixels
  std::memcpy(&value, position.data() + 56, sizeof value);
  // Exact comparison works for these doubles because 12, 1.5 and 50 have exact binary forms.
  EXPECT_EQ(value, 1.5);
  std::memcpy(&value, back[3].data() + 4, sizeof value);
  EXPECT_EQ(value, 50.0);
  EXPECT_EQ(back[3][12], 3);  // percent
  EXPECT_EQ(getValue(id, "Layer 1", 3), "box");
  EXPECT_EQ(getValue(id, "Layer 1", 2), "L1");  // the id stays
}

TEST_F(AttributeActionsTest, AParagraphGetsOneBorderRecord) {
  std::vector<Bytes> records = {paragraph(), pabReference(1), textRecord("p1"), paragraph(), pabReference(1),
                                textRecord("p2")};
  uint32_t id = storeItem(records);
  ASSERT_EQ(run(id, "Paragraph 1", ACT_SET_TARGET_PROPERTIES, 21, 0, "BorderStyle=DOUBLE", nullptr), NOERROR);
  auto back = splitRecords(reloadBody(id));
  // The border goes right behind the paragraph record and before its reference, and the second
  // paragraph, which has the same shape, stays without one.
  EXPECT_EQ(signatures(back), (std::vector<uint16_t>{SIG_CD_PARAGRAPH, SIG_CD_BORDERINFO, SIG_CD_PABREFERENCE,
                                                     SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE,
                                                     SIG_CD_TEXT}));
  EXPECT_EQ(get16(back[1].data() + 8), 2);  // double
  // Again: the border is changed where it lies, and no second one is added.
  ASSERT_EQ(run(id, "Paragraph 1", ACT_SET_TARGET_PROPERTIES, 21, 0, "BorderThickness=3", nullptr), NOERROR);
  back = splitRecords(reloadBody(id));
  ASSERT_EQ(back.size(), 7u);
  // The second text names the thickness alone, so the style from the first write must still be 2.
  EXPECT_EQ(get16(back[1].data() + 8), 2);
  EXPECT_EQ(get16(back[1].data() + 10), 3);
}

// A field record with its extended record in front, in a bracket.
std::vector<Bytes> field(const std::string& name) {
  // The extended record keeps the length of the name in one byte at offset 10, so a rewritten
  // field and this record must agree. Names used here have to stay below 256 bytes.
  Bytes ext = wordRecord(SIG_CD_EXT_FIELD, 20);
  ext[10] = static_cast<uint8_t>(name.size());
  return {beginRecord(0, SIG_CD_FIELD), ext, fieldRecord(name), endRecord(0, SIG_CD_FIELD)};
}

TEST_F(AttributeActionsTest, FieldCaptureWithAPatternRewritesOnlyTheFieldsItNames) {
  std::vector<Bytes> records = {textRecord("a")};
  // A field adds four records, so CustName takes indexes 1 to 4 and OrderNo 5 to 8, with the field
  // records themselves at 3 and 7.
  for (const char* name : {"CustName", "OrderNo"})
    for (Bytes& r : field(name)) records.push_back(r);
  records.push_back(textRecord("b"));
  uint32_t id = storeItem(records);
  ASSERT_EQ(run(id, "Everything", ACT_CAPTURE_FIELD, 5, 0, "Cust*", "+BOLD"), NOERROR);
  const auto back = splitRecords(reloadBody(id));
  // Equal signatures also mean equal counts, which the indexes and the range comparison below
  // depend on.
  ASSERT_EQ(signatures(back), signatures(records));
  // CustName is written anew in the bold font, with its extended record.
  EXPECT_EQ(back[3][19] & 0x01, 0x01);
  EXPECT_EQ(back[2], records[2]);
  // The name starts at offset 36 and has eight bytes. It must survive the rewrite while the font
  // bits at offset 19 change.
  EXPECT_EQ(std::string(back[3].begin() + 36, back[3].begin() + 44), "CustName");
  // OrderNo is left as it was.
  EXPECT_TRUE(std::equal(records.begin() + 5, records.end(), back.begin() + 5));

  // Without a pattern every field is taken.
  uint32_t all = storeItem(records);
  // With a null pattern both fields take the font, seen as bit 0x02 for italic where the first run
  // set 0x01 for bold.
  ASSERT_EQ(run(all, "Everything", ACT_CAPTURE_FIELD, 0, 0, nullptr, "+ITALIC"), NOERROR);
  const auto both = splitRecords(reloadBody(all));
  EXPECT_EQ(both[3][19] & 0x02, 0x02);
  EXPECT_EQ(both[7][19] & 0x02, 0x02);
}

TEST_F(AttributeActionsTest, FieldCaptureNamesTheLastJavaScriptEvent) {
  // The event type stands at offset 8 and the script length at 10. That length is fixed at 4 to
  // fit "go()", so a longer script would need another value here.
  auto event = [](uint16_t type) {
    Bytes e = wordRecord(SIG_CD_EVENT, 20);
    put16(e, 8, type);
    put16(e, 10, 4);
    return e;
  };
  // The script text itself follows in a record of its own, with its length at offset 6 and its
  // bytes from 18.
  auto part = [](const std::string& script) {
    Bytes p = wordRecord(SIG_CD_SCRIPT_PART, static_cast<uint16_t>(18 + script.size()));
    put16(p, 6, static_cast<uint16_t>(script.size()));
    std::copy(script.begin(), script.end(), p.begin() + 18);
    return p;
  };
  for (uint16_t type : {uint16_t{0}, uint16_t{12}, uint16_t{22}}) {
    SCOPED_TRACE(type);
    std::vector<Bytes> records = {textRecord("a"), fieldRecord("F"), event(type), part("go()"), textRecord("b")};
    uint32_t id = storeItem(records);
    ASSERT_EQ(run(id, "Everything", ACT_CAPTURE_FIELD, 0, 0, nullptr, nullptr), NOERROR);
    // Type 12 has a name to print, while 0 and 22 have none and fall back to UNDEFINED_EVENT,
    // still followed by the script.
    const std::string expected = type == 12 ? "JavaScript:OnBlur:go()" : "JavaScript:UNDEFINED_EVENT:go()";
    EXPECT_EQ(std::string(session_->TextBuffer, session_->TextLength), expected);
    // With neither a pattern nor a font given, the capture reports its text and leaves the
    // sequence of records as it was.
    EXPECT_EQ(signatures(splitRecords(reloadBody(id))), signatures(records));
  }
}

}  // namespace
}  // namespace altertest

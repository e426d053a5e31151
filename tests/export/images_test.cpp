// Pictures as img elements, the border CSS and the attribute emitters,
// judged by xmllint (XHTML) and onsgmls (HTML 4.01).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/signatures.h"
#include "core/status.h"
#include "export/generation_context.h"
#include "export/attribute_emitters.h"
#include "export/images.h"
#include "core/picture_fixture.h"
#include "core/rt_item.h"
#include "generator_fixture.h"
#include "host/utf8_text.h"
#include "support/validators.h"

using namespace testsupport;

namespace {
// Checks how a picture's records become one img element, and how border and attribute records
// become CSS and attribute text. The helpers build single records by writing fields at fixed byte
// offsets. picture() strings such records into a run on the fixture's list, which render(), or
// prepare() followed by PrXMLStr, turns into markup. Tests of a single emitter call it directly on
// an added record and read the session's ValueSlot2 or output(). For MIME output, mimeMode is set
// on the context between prepare() and PrXMLStr.
Bytes border(uint16_t style, uint16_t width, bool shadow = false) {
  Bytes b = wordRecord(SIG_CD_BORDERINFO, 58);
  put16(b, 8, style);
  for (uint32_t at : {10u, 12u, 14u, 16u}) put16(b, at, width);
  put16(b, 22, shadow ? 1 : 0);
  return b;
}

// The length field counts bytes of the host character set, not of UTF-8, and leaves out the
// padding byte that keeps the record even: 5 bytes of text give a record of 12 + 5 + 1 = 18 bytes
// with 5 at offset 4.
Bytes altText(const std::string& utf8) {
  const std::string t = host::hostTextFromUtf8(utf8);
  Bytes b = wordRecord(SIG_CD_ALTTEXT, static_cast<uint16_t>(12 + t.size() + (t.size() & 1)));
  put16(b, 4, static_cast<uint16_t>(t.size()));
  std::memcpy(b.data() + 12, t.data(), t.size());
  return b;
}

// An HTML attribute record with an id, a class, a style and an other text.
Bytes attributes(const std::string& id, const std::string& cls, const std::string& style, const std::string& other,
                 const std::string& name = "") {
  // The texts stand back to back behind the 26-byte head without separators, so each is found only
  // by adding up the lengths before it. This order must match that of the length fields. The field
  // at offset 10, for a title between style and other, is not set here.
  const std::string all = id + cls + style + other + name;
  Bytes b = wordRecord(SIG_CD_HTML_ATTRIBUTES, static_cast<uint16_t>(26 + all.size() + (all.size() & 1)));
  put16(b, 4, static_cast<uint16_t>(id.size()));
  put16(b, 6, static_cast<uint16_t>(cls.size()));
  put16(b, 8, static_cast<uint16_t>(style.size()));
  put16(b, 12, static_cast<uint16_t>(other.size()));
  put16(b, 14, static_cast<uint16_t>(name.size()));
  std::memcpy(b.data() + 26, all.data(), all.size());
  return b;
}

// Width and height may be 0, which leaves the size to come from the graphic record.
Bytes header(uint16_t type, uint16_t width, uint16_t height) {
  Bytes h = imageHeader();
  put16(h, 6, type);
  put16(h, 8, width);
  put16(h, 10, height);
  put16(h, 12, 4);
  return h;
}

// Records added within a test pile up on the list, so a second render sees the earlier ones until
// FreeRecordListContents empties it.
class ImagesTest : public GeneratorTest {
 protected:
  // A picture run: BEGIN, graphic, image header and segment, the extra
  // records, END; then a text.
  void picture(const std::vector<Bytes>& extra, uint16_t type = 1, uint16_t width = 40, uint16_t height = 30) {
    add(beginRecord(1, SIG_CD_GRAPHIC));
    add(graphicRecord());
    add(header(type, width, height));
    add(imageSegment(4));
    // The extra records must come before END to belong to this picture's run.
    for (const Bytes& b : extra) add(b);
    add(endRecord(1, SIG_CD_GRAPHIC));
    text("after");
  }
  // Returns a copy of the slot, so a later call that fills it again does not change an earlier
  // result.
  std::string borderText(const Bytes& b) {
    recnode_info* n = add(b);
    prepare("");
    EXPECT_EQ(WriteBorderCSS(n, ctx_), 0);
    return session_.ValueSlot2;
  }
};

TEST_F(ImagesTest, BorderCssDeclarationsCarryUnits) {
  Bytes doubled = border(2, 3);
  put16(doubled, 42, 1);
  doubled[44] = 255;
  // Four equal sides shorten to one value, and the colour appears because offset 42 is set, with
  // red in byte 44.
  EXPECT_EQ(borderText(doubled), " border-style:double;border-color:rgb(255,0,0);border-width:3px;");
  // The shadow adds 10 to the right and bottom sides, 2 + 10 = 12, and replaces the solid style by
  // inset in grey.
  EXPECT_EQ(borderText(border(1, 2, true)),
            " border-style:inset;border-color:rgb(211,211,211);border-width: 2px 12px 12px 2px;");
  Bytes outer = border(7, 1);
  // Sides are stored as top, left, bottom, right, while CSS wants top, right, bottom, left. So 1,
  // 2, 3, 4 comes out as 1px 4px 3px 2px. The margins start at offset 34, the paddings at 26.
  put16(outer, 34, 1), put16(outer, 36, 2), put16(outer, 38, 3), put16(outer, 40, 4);
  put16(outer, 26, 5), put16(outer, 28, 5), put16(outer, 30, 5), put16(outer, 32, 5);
  EXPECT_EQ(borderText(outer), " border-style:dotted;border-width:1px;margin: 1px 4px 3px 2px;padding:5px;");
  // Style 99 has no CSS name of its own and falls back to solid. One differing side is enough to
  // write all four widths.
  Bytes uneven = border(99, 1);
  put16(uneven, 16, 4);
  EXPECT_EQ(borderText(uneven), " border-style:solid;border-width: 1px 4px 1px 1px;");
  prepare("");
  // No border record is not an error: the slot gets just the blank that also leads the texts
  // above.
  EXPECT_EQ(WriteBorderCSS(nullptr, ctx_), 0);
  EXPECT_STREQ(session_.ValueSlot2, " ");
}

TEST_F(ImagesTest, AttributesComeInTheirOrderWithTableOnlyPropertiesRemoved) {
  recnode_info* n = add(attributes("a", "b", "", "Caption='x' data-k=\"v\"", "n"));
  prepare("");
  EXPECT_EQ(WriteIdNameAttributes(n, ctx_, nullptr), 0);
  const std::string out = output();
  // The name is stored last but written directly after the id.
  EXPECT_EQ(out.find(" id=\"a\" name=\"n\" class=\"b\" "), 0u) << out;
  EXPECT_EQ(out.find("Caption"), std::string::npos) << out;
  // The 11 characters are the whole of data-k with its leading blank, so nothing trails behind it.
  EXPECT_EQ(out.substr(out.size() - 11), " data-k=\"v\"") << out;
  // Only bare values get quotes: 10 and x do, while the alt text already has its own and keeps its
  // doubled apostrophe unchanged.
  recnode_info* bare = add(attributes("", "", "", "width=10 alt='it''s' title=x"));
  prepare("AutoQuoteHTMLParams=Yes");
  EXPECT_EQ(WriteIdNameAttributes(bare, ctx_, nullptr), 0);
  EXPECT_EQ(output(), " width=\"10\" alt='it''s' title=\"x\"");
}

TEST_F(ImagesTest, DefaultPictureAddressesTheServerAndIsValid) {
  item_.itemName = strdup("Body");
  item_.FilePath = strdup("mail/ada.nsf");
  // Latin-1 has none of these letters and signs, yet the page below is declared ISO-8859-1, so
  // they have to leave as something that encoding can carry.
  picture({altText("Дом € 家"), border(1, 2)});
  const std::string xhtml = render("Generation=Fragment WAICompliant=Yes");
  EXPECT_NE(xhtml.find("<img src=\"/mail/ada.nsf/0/00000000000000000000000000000000/Body/0."), std::string::npos)
      << xhtml;
  EXPECT_NE(xhtml.find("?OpenElement&amp;FieldElemFormat=gif\""), std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find(" height=\"30\" width=\"40\""), std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find(" border=\"2\" style=\"border-style:solid;border-width:2px;\""), std::string::npos) << xhtml;
  EXPECT_EQ(xhtml.find("alt=", xhtml.find("alt=") + 1), std::string::npos) << "one alt only: " << xhtml;
  EXPECT_EQ(XmllintComplaint("</head><body><div>" + xhtml + "</div></body>"), "");
  EXPECT_EQ(XhtmlValidatorMessages(
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
                "Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html "
                "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><div>" +
                xhtml + "</div></body></html>\n"),
            "");
  // The same records are generated again as HTML, this time without WAICompliant. HTML 4.01
  // requires alt on an img, so the validator also notices if the alt record is ignored.
  const std::string html = render("Generation=Fragment", GEN_KIND_HTML);
  EXPECT_EQ(Html401ValidatorMessages("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n"
                                     "<html><head><title>t</title></head><body><div>" +
                                     html + "</div></body></html>\n"),
            "")
      << html;
}

TEST_F(ImagesTest, NoAttributeIsWrittenTwice) {
  // A picture without border record, sizes and alt in its attribute text.
  picture({attributes("p1", "", "color:red", "height=\"5\" alt=\"x\" src=\"http://e/a.gif\"")}, 2);
  const std::string out = render("Generation=Fragment");
  // The address in the attribute text wins over the one the picture would get by default.
  EXPECT_EQ(out.find("<img src=\"http://e/a.gif\""), 0u) << out;
  // The leading blank ties each match to the start of an attribute name. Each must be there
  // exactly once, although height, alt and src come from the attribute text too.
  for (const char* a : {" src=", " alt=", " height=", " width=", " border=", " style=", " id="}) {
    const size_t first = out.find(a);
    EXPECT_NE(first, std::string::npos) << a << out;
    EXPECT_EQ(out.find(a, first + 1), std::string::npos) << a << out;
  }
  EXPECT_EQ(XmllintComplaint("</head><body><div>" + out + "</div></body>"), "");
}

TEST_F(ImagesTest, MimeModeWritesTheContentIdOfThePart) {
  item_.itemName = strdup("Body");
  picture({});
  auto* aux = new pictureaux_info{0x1A4, 0};
  // The second record of the run is the graphic, behind BEGIN. Its 0x1A4 shows up as 000001A4
  // within the content id.
  ASSERT_TRUE(SetRecordAux(list_.head->next, aux));
  prepare("Generation=Fragment");
  ctx_->mimeMode = 1;
  ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  EXPECT_NE(output().find("src=\"cid:_1_0000000001A40000000000000000@LocalDomain\""), std::string::npos) << output();
  // The test owns aux, so the record must let go of it before it is deleted.
  SetRecordAux(list_.head->next, nullptr);
  delete aux;
}

// A bitmap picture of a MIME message gets its Content-ID only with its GIF
// kept for the message's part; otherwise no img element refers to it.
TEST_F(ImagesTest, MimeModeBitmapIsReferredToOnlyWithItsConvertedGif) {
  item_.itemName = strdup("Body");
  picturetest::BitmapSpec good;
  good.width = 6;
  picturetest::BitmapSpec bad = good;
  bad.bitsPerPixel = 4;  // not one the host converts
  for (const auto* spec : {&good, &bad}) {
    add(graphicRecord());
    for (const Bytes& r : picturetest::bitmapRecords(*spec)) add(r);
    text(spec == &good ? "after" : "last");
  }
  std::vector<pictureaux_info*> positions;
  for (recnode_info* n = list_.head; n; n = n->next)
    if (n->signature == SIG_CD_BITMAPHEADER) {
      // The size is read before the push, so the first bitmap gets 0x100 and the second 0x200.
      // That tells their content ids apart.
      positions.push_back(new pictureaux_info{static_cast<uint32_t>(0x100 * (positions.size() + 1)), 0});
      ASSERT_TRUE(SetRecordAux(n, positions.back()));
    }
  const std::string goodId = "_1_0000000001000000000000000000@LocalDomain";
  for (bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "lent" : "no builder");
    bitmapparts_info parts;
    // The parts object lives for one pass only, which is why the pointer to it is cleared below
    // before the pass ends.
    item_.state->bitmapParts = lent ? &parts : nullptr;
    prepare("Generation=Fragment");
    ctx_->mimeMode = 1;
    ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
    const std::string out = output();
    item_.state->bitmapParts = nullptr;
    EXPECT_NE(out.find("after"), std::string::npos) << out;
    EXPECT_NE(out.find("last"), std::string::npos) << out;
    EXPECT_EQ(out.find("_1_000000000200"), std::string::npos) << "an unconverted bitmap has no reference: " << out;
    if (!lent) {
      // With nowhere to keep the GIF, even the convertible bitmap gets no img, as its cid would
      // lead to no part.
      EXPECT_EQ(out.find("<img"), std::string::npos) << out;
      continue;
    }
    EXPECT_NE(out.find("<img src=\"cid:" + goodId + "\""), std::string::npos) << out;
    EXPECT_EQ(out.find("<img", out.find("<img") + 1), std::string::npos) << out;
    ASSERT_EQ(parts.gifs.size(), 1u);
    // The GIF is filed under the same id that the img refers to, without the "cid:" prefix.
    EXPECT_EQ(parts.gifs.begin()->first, goodId);
    EXPECT_EQ(IdentifyPicture(parts.gifs.begin()->second).substr(0, 8), "GIF 6 4 ");
  }
  for (recnode_info* n = list_.head; n; n = n->next)
    if (n->signature == SIG_CD_BITMAPHEADER) SetRecordAux(n, nullptr);
  for (pictureaux_info* p : positions) delete p;
}

TEST_F(ImagesTest, SuppressedAndSizedPictures) {
  picture({});
  EXPECT_EQ(render("Generation=Fragment SuppressImages=Yes").find("<img"), std::string::npos);
  EXPECT_NE(render("Generation=Fragment SuppressImages=Yes").find("after"), std::string::npos);
  FreeRecordListContents(&session_, &list_);
  // A resized graphic of 2,880 x 1,440 twips and no size in its header.
  add(beginRecord(1, SIG_CD_GRAPHIC));
  Bytes g = graphicRecord();
  put16(g, 6, 2880), put16(g, 8, 1440), put16(g, 22, 1);
  add(g);
  // With no size in the header, the twips decide: at 1440 to the inch and 96 pixels to the inch,
  // 2880 gives a width of 192 and 1440 a height of 96.
  add(header(1, 0, 0));
  add(imageSegment(4));
  add(altText("x"));
  add(endRecord(1, SIG_CD_GRAPHIC));
  // The alt text equals BlankAltString, so it is written as an empty alt rather than as "x".
  const std::string out = render("Generation=Fragment BlankAltString=x");
  EXPECT_NE(out.find(" height=\"96\" width=\"192\""), std::string::npos) << out;
  EXPECT_NE(out.find(" alt=\"\""), std::string::npos) << out;
}

TEST_F(ImagesTest, DiskNamesFromTheDocumentStayInTheFolder) {
  const std::string dir = ::testing::TempDir() + "corvane-images";
  // The stored name supplies the file name. Only the part after its last slash survives, and the
  // picture type adds .gif, giving evil.gif in src.
  picture({attributes("", "", "", "", "../../etc/evil")});
  const std::string out = render("Generation=Fragment ImageHandling=DISK ImageUseName=Yes ImageDirectory=" + dir);
  EXPECT_NE(out.find(" src=\"evil.gif\""), std::string::npos) << out;
}
}  // namespace

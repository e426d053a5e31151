#include "export/font_runs.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "export/close_tags.h"
#include "export/computed_text.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"
#include "host/host_charset.h"

namespace {
constexpr uint32_t kSuppressAll = GEN2_SUPPRESS_FACE | GEN2_SUPPRESS_SIZE | GEN2_SUPPRESS_ATTRIBUTES | GEN2_SUPPRESS_COLOR;

bool sameFont(const fontid_info& a, const fontid_info& b) {
  return a.face == b.face && a.attributes == b.attributes && a.color == b.color && a.pointSize == b.pointSize;
}

// A face name as it may stand inside an attribute value or a style rule:
// markup characters escaped, and the characters that would end a CSS
// declaration or rule left out, so a face table entry never adds markup or
// style properties of its own.
std::string faceText(xmlgen_info* ctx, const char* name) {
  std::string cleaned;
  for (const char* p = name; *p; ++p)
    if (!std::strchr(";{}\\\"'", *p)) cleaned.push_back(*p);
  std::string out;
  EscapeTextInto(ctx, cleaned.data(), cleaned.size(), 1, 0, 0, out);
  return out;
}

// The name of the run's face, a generic face name replaced by its substitute.
std::string makeFaceName(xmlgen_info* ctx, uint8_t face) {
  char name[64] = {};
  if (!ctx->item || !ctx->item->FindFaceByID(face, name)) return "";
  for (int i = 0; i < kStandardFaceSlots && ctx->InitialFont[i][0]; ++i)
    if (EqualsNoCase(name, ctx->InitialFont[i])) return faceText(ctx, ctx->SubstituteFont[i]);
  return faceText(ctx, name);
}

// Made when the cache lacks the face (see faceName).
[[gnu::noinline]] const std::string& addFaceName(xmlgen_info* ctx, uint8_t face, uint16_t faceCount,
                                                 uint64_t escaping) {
  xmlgen_info::FaceNames& c = ctx->faceNames;
  if (c.item != ctx->item || c.faceCount != faceCount || c.escaping != escaping) {
    c.item = ctx->item;
    c.faceCount = faceCount;
    c.escaping = escaping;
    c.names.clear();
  }
  if (c.names.capacity() == 0) c.names.reserve(8);  // a document uses few faces
  c.names.emplace_back(face, makeFaceName(ctx, face));
  return c.names.back().second;
}

// The same, made once per face while the item, its faces and the escaping
// stay as they were (the generic face names change only with the options,
// which empty the cache). Inline: a run asks for it every time.
[[gnu::always_inline]] inline const std::string& faceName(xmlgen_info* ctx, uint8_t face) {
  const xmlgen_info::FaceNames& c = ctx->faceNames;
  const uint16_t faceCount = ctx->item && ctx->item->state ? ctx->item->state->faceCount : 0;
  const uint64_t escaping = (ctx->flags & GEN_PRESERVE_SPACES ? 1u : 0u) | (ctx->flags2 & GEN2_XML_ENTITIES ? 2u : 0u) |
                            (ctx->flags1 & GEN1_NO_EXTENDED_SPECIALS ? 4u : 0u) | (uint64_t{ctx->kind} << 8) |
                            (uint64_t{ctx->tabWidth} << 24);
  if (c.item == ctx->item && c.faceCount == faceCount && c.escaping == escaping)
    for (const auto& [id, name] : c.names)
      if (id == face) return name;
  return addFaceName(ctx, face, faceCount, escaping);
}

// Opening tags of bold, italic, underline, strike-through, superscript and
// subscript (the last two are left to the span's text decoration).
void attributeTags(xmlgen_info* ctx, uint8_t attributes, bool decorationsToo, std::string& out) {
  const bool wai = (ctx->flags & GEN_WAI_COMPLIANT) != 0;
  const uint32_t onStack = OpenCloseTagKinds(ctx);  // no closing pushed here is asked for after
  auto open = [&](uint8_t bit, const char* tag, const char* closing, uint8_t kind, uint8_t alt) {
    if (!(attributes & bit) || (onStack >> kind & 1) || (alt && (onStack >> alt & 1))) return;
    out.append(tag);
    PushCloseTagOfKind(ctx, closing, kind, 0);
  };
  if (wai) {
    open(ATTR_BOLD, "<strong>", "</strong>", kCloseStrong, kCloseB);
    open(ATTR_ITALIC, "<em>", "</em>", kCloseEm, kCloseI);
  } else {
    open(ATTR_BOLD, "<b>", "</b>", kCloseB, kCloseStrong);
    open(ATTR_ITALIC, "<i>", "</i>", kCloseI, kCloseEm);
  }
  if (decorationsToo) {
    open(ATTR_UNDERLINE, "<u>", "</u>", kCloseU, 0);
    open(ATTR_STRIKE, "<s>", "</s>", kCloseS, 0);
  }
  open(ATTR_SUPERSCRIPT, "<sup>", "</sup>", kCloseSup, 0);
  open(ATTR_SUBSCRIPT, "<sub>", "</sub>", kCloseSub, 0);
}

void fontElementForm(const fontid_info& font, const ColorValue* cv, xmlgen_info* ctx, int forcedSize, int bidi,
                     std::string& out) {
  const uint32_t sup = ctx->flags2;
  const fontid_info& def = ctx->defaultFont;
  const bool colorOff = sup & GEN2_SUPPRESS_COLOR, faceOff = sup & GEN2_SUPPRESS_FACE, sizeOff = sup & GEN2_SUPPRESS_SIZE;
  const uint16_t runSize = PointSizeToHTMLSize(ctx, font.pointSize), defSize = PointSizeToHTMLSize(ctx, def.pointSize);
  const bool colorNeutral = colorOff || (!ctx->ForceFontColor && font.color == def.color && !cv);
  const bool faceNeutral = faceOff || (!ctx->ForceFontFace && font.face == def.face);
  const bool sizeNeutral = sizeOff || (!ctx->ForceFontSize && !forcedSize && runSize == defSize);
  if (!(colorNeutral && faceNeutral && sizeNeutral)) {
    const bool base = (ctx->flags & GEN_STANDARD_FONT_TAGS) && !(ctx->flags & GEN_FRAGMENT) && ctx->baseFontMode;
    out.append(base ? "<basefont" : "<font");
    if ((ctx->ForceFontColor || RunColorDiffers(ctx, font, cv)) && !colorOff) {
      char color[kColorTextSize + 8];
      if (cv)
        std::snprintf(color, sizeof color, "#%02x%02x%02x", cv->red, cv->green, cv->blue);
      else if (font.color >= kStandardColorCount && font.color < kPaletteSize)  // no name: its value
        std::snprintf(color, sizeof color, "#%02x%02x%02x", RGBRed(ColorPalette[font.color]),
                      RGBGreen(ColorPalette[font.color]), RGBBlue(ColorPalette[font.color]));
      else
        ColorIndexToText(font.color, color, 0);
      out.append(" color='").append(color).append("'");
    }
    if ((ctx->ForceFontSize || forcedSize || runSize != defSize) && !sizeOff)
      out.append(" size='").append(std::to_string(runSize)).append("'");
    if ((ctx->ForceFontFace || font.face != def.face) && !faceOff)
      out.append(" face='").append(faceName(ctx, font.face)).append("'");
    if (bidi) {
      out.append(" dir='rtl'");
      ctx->ForceDirection = 1;
    } else if (ctx->ForceDirection) {
      out.append(" dir='ltr'");
    }
    if (base) {
      out.append("/>");
    } else {
      out.append(">");
      PushCloseTag(ctx, "</font>");
    }
  }
  const uint8_t itemAttributes = ctx->item ? ctx->item->defaultFont.attributes : 0;
  if (font.attributes != itemAttributes && !(sup & GEN2_SUPPRESS_ATTRIBUTES)) attributeTags(ctx, font.attributes, true, out);
}

// Writes the decimal digits of value at at (room for 11) and answers their end.
char* putNumber(char* at, int value) { return std::to_chars(at, at + 11, value).ptr; }
}  // namespace

// Both styles are put together in a local buffer and appended at once: a
// run writes them for nearly every span.
void AppendFontSizeStyle(std::string& out, int pointSize) {
  char text[32] = "font-size: ";
  char* end = putNumber(text + 11, pointSize);
  std::memcpy(end, "pt; ", 4);
  out.append(text, static_cast<size_t>(end + 4 - text));
}

bool RunColorDiffers(const xmlgen_info* ctx, const fontid_info& font, const ColorValue* cv) {
  const fontid_info& def = ctx->defaultFont;
  if (font.color != def.color) return true;
  // A highlight's value holds the highlight's colour, not the text's.
  if (!cv || !(cv->flags & COLOR_VALUE_RGB)) return false;
  const uint32_t defaultRgb = def.color < kPaletteSize ? ColorPalette[def.color] : 0;
  return ColorValueRGB(*cv) != defaultRgb;
}

void AppendColorStyle(std::string& out, const ColorValue* cv, uint16_t colorIndex) {
  int red, green, blue;
  if (cv) {
    red = cv->red, green = cv->green, blue = cv->blue;
  } else {
    const uint32_t rgb = colorIndex < kPaletteSize ? ColorPalette[colorIndex] : 0;
    red = RGBRed(rgb), green = RGBGreen(rgb), blue = RGBBlue(rgb);
  }
  char text[64] = "color: rgb(";
  char* end = putNumber(text + 11, red);
  *end++ = ',';
  end = putNumber(end, green);
  *end++ = ',';
  end = putNumber(end, blue);
  std::memcpy(end, "); ", 3);
  out.append(text, static_cast<size_t>(end + 3 - text));
}

namespace {
// The opening span of a run (nothing when its style says nothing), at the
// end of out; face is the run's face name when the span names one.
void buildSpan(const fontid_info& font, const ColorValue* cv, xmlgen_info* ctx, const std::string* face, int bidi,
               int forcedSize, bool ownColor, std::string& out) {
  const fontid_info& def = ctx->defaultFont;
  // Built in place at the end of out; taken back when it says nothing.
  std::string& span = out;
  const size_t start = span.size();
  span.append("<span style=\"").append(ctx->inlineOpen);
  const size_t bare = span.size();
  if (ctx->ForceFontSize || forcedSize || font.pointSize != def.pointSize) AppendFontSizeStyle(span, font.pointSize);
  if (cv) {
    if (cv->flags & COLOR_HIGHLIGHT_YELLOW)
      span.append("background: #ffffc2;");
    else if (cv->flags & COLOR_HIGHLIGHT_PINK)
      span.append("background: #ffe0e6;");
    else if (cv->flags & COLOR_HIGHLIGHT_BLUE)
      span.append("background: #e0ffff;");
  }
  if (ctx->ForceFontColor || RunColorDiffers(ctx, font, cv) || ownColor) AppendColorStyle(span, cv, font.color);
  const uint8_t deco = font.attributes & (ATTR_UNDERLINE | ATTR_STRIKE);
  if (font.attributes != def.attributes) {
    if (deco == (ATTR_UNDERLINE | ATTR_STRIKE))
      span.append("text-decoration: underline line-through; ");
    else if (deco == ATTR_UNDERLINE)
      span.append("text-decoration: underline; ");
    else if (deco == ATTR_STRIKE)
      span.append("text-decoration: line-through; ");
    else if (ctx->insideAnchor)
      span.append("text-decoration: none; ");
  } else if (ctx->insideAnchor && !(font.attributes & ATTR_UNDERLINE)) {
    span.append("text-decoration: none; ");
  }
  if (face) span.append("font-family: ").append(*face).append("; ");
  if (bidi) {
    span.append("direction: rtl;");
    ctx->ForceDirection = 1;
  } else if (ctx->ForceDirection) {
    span.append("direction: ltr;");
  }
  if (span.size() > bare) {
    span.append(ctx->inlineClose).append("\">");
    PushCloseTag(ctx, "</span>");
  } else {
    span.resize(start);
  }
}

void spanForm(const fontid_info& font, const ColorValue* cv, xmlgen_info* ctx, int forcedSize, int bidi,
              std::string& out) {
  const fontid_info& def = ctx->defaultFont;
  const fontid_info& last = ctx->lastFont;
  const bool faceOff = ctx->flags2 & GEN2_SUPPRESS_FACE;
  const bool colorOff = ctx->flags2 & GEN2_SUPPRESS_COLOR;
  const bool sizeOff = ctx->flags2 & GEN2_SUPPRESS_SIZE;
  // (CloseTagsUntil looks for the closing itself: it must be on the stack.)
  if ((font.face != last.face && !faceOff) || ((font.color != last.color || cv) && !colorOff) ||
      (font.pointSize != last.pointSize && !sizeOff))
    CloseTagsUntil(ctx, "</span>", true, true, false, false, false);

  // Attribute tags the previous run opened and this one lacks close before
  // the new span opens, so that the span keeps its own style.
  // (Most runs find them closed already, as the text before ended.)
  constexpr uint32_t kAttributeKinds = 1u << kCloseB | 1u << kCloseStrong | 1u << kCloseI | 1u << kCloseEm |
                                       1u << kCloseSup | 1u << kCloseSub;
  if ((last.attributes & ~font.attributes & (ATTR_BOLD | ATTR_ITALIC | ATTR_SUPERSCRIPT | ATTR_SUBSCRIPT)) &&
      (OpenCloseTagKinds(ctx) & kAttributeKinds)) {
    const bool wai = (ctx->flags & GEN_WAI_COMPLIANT) != 0;
    struct Closing {
      uint8_t bit;
      const char* tag;
      uint8_t kind;
    } closings[] = {{ATTR_BOLD, wai ? "</strong>" : "</b>", wai ? kCloseStrong : kCloseB},
                    {ATTR_ITALIC, wai ? "</em>" : "</i>", wai ? kCloseEm : kCloseI},
                    {ATTR_SUPERSCRIPT, "</sup>", kCloseSup},
                    {ATTR_SUBSCRIPT, "</sub>", kCloseSub}};
    for (const Closing& c : closings)
      if (!(font.attributes & c.bit) && (last.attributes & c.bit))
        CloseTagsUntilKind(ctx, c.tag, c.kind, true, true, &out, false, false, false);
  }

  // A list item's style names the colour and face of its first text: a run
  // in the body's colour or face there names its own, or it shows the item's.
  bool itemColor = false, itemFace = false;
  if (!ctx->itemColorText.empty() && !colorOff && !ctx->ForceFontColor && !RunColorDiffers(ctx, font, cv)) {
    std::string own;
    AppendColorStyle(own, cv, font.color);
    itemColor = own != ctx->itemColorText;
  }
  if (!ctx->itemFaceText.empty() && !faceOff && !ctx->ForceFontFace && font.face == def.face)
    itemFace = faceName(ctx, font.face) != ctx->itemFaceText;
  const bool plain = sameFont(font, def) && !cv && !ctx->ForceFontFace && !ctx->ForceFontSize && !forcedSize &&
                     !ctx->ForceFontColor && !itemColor && !itemFace;
  const bool continued = sameFont(font, last) && !cv && !bidi && !ctx->ForceDirection &&
                         HasCloseTag(ctx, "</span>", true);
  if (!plain && !continued) {
    const bool family = (ctx->ForceFontFace || font.face != def.face || itemFace) && !faceOff;
    const std::string* face = family ? &faceName(ctx, font.face) : nullptr;
    auto packed = [](const fontid_info& f) {
      return uint64_t{f.face} | uint64_t{f.attributes} << 8 | uint64_t{f.color} << 16 | uint64_t{f.pointSize} << 24;
    };
    // Everything the opening is made of but the face name, which is compared as text.
    const uint64_t fontKey = packed(font) | packed(def) << 32;
    const uint32_t flags = (ctx->ForceFontSize ? 1u : 0u) | (forcedSize ? 2u : 0u) | (ctx->ForceFontColor ? 4u : 0u) |
                           (ctx->ForceFontFace ? 8u : 0u) | (ctx->insideAnchor ? 16u : 0u) | (faceOff ? 32u : 0u) |
                           (bidi ? 64u : 0u) | (ctx->ForceDirection ? 128u : 0u) | (cv ? 256u : 0u) |
                           (itemColor ? 512u : 0u) |
                           (cv ? uint32_t{cv->flags} << 16 : 0u);
    const uint32_t rgb = cv ? uint32_t{cv->red} | uint32_t{cv->green} << 8 | uint32_t{cv->blue} << 16 : 0u;
    // Two slots per opening, its home and the one beside it: a few fonts
    // whose homes meet would otherwise push each other out run after run.
    const size_t home = ((fontKey ^ rgb) * 0x9E3779B97F4A7C15u) >> 60 & (xmlgen_info::kSpanForms - 1);
    auto holds = [&](const xmlgen_info::SpanForm& k) {
      return k.valid && k.font == fontKey && k.rgb == rgb && k.flags == flags && k.open == ctx->inlineOpen &&
             k.close == ctx->inlineClose &&
             (!face || (face->size() == k.faceLength && std::memcmp(face->data(), k.face, k.faceLength) == 0));
    };
    xmlgen_info::SpanForm* found = &ctx->spanForms[home];
    if (!holds(*found)) {
      xmlgen_info::SpanForm& beside = ctx->spanForms[home ^ 1];
      found = holds(beside) ? &beside : nullptr;
    }
    const size_t start = out.size();
    if (found) {
      if (bidi) ctx->ForceDirection = 1;
      if (found->length) {
        out.append(found->text, found->length);
        PushCloseTag(ctx, "</span>");
      }
    } else {
      // A new opening takes its home when that is free, else the slot beside.
      xmlgen_info::SpanForm& kept = ctx->spanForms[ctx->spanForms[home].valid ? home ^ 1 : home];
      buildSpan(font, cv, ctx, face, bidi, forcedSize, itemColor, out);
      // Kept when it fits its slot.
      const size_t built = out.size() - start;
      kept.valid = built <= sizeof kept.text && (!face || face->size() <= sizeof kept.face);
      if (kept.valid) {
        kept.font = fontKey;
        kept.rgb = rgb;
        kept.flags = flags;
        kept.open = ctx->inlineOpen;
        kept.close = ctx->inlineClose;
        kept.faceLength = face ? static_cast<uint8_t>(face->size()) : 0;
        if (face) std::memcpy(kept.face, face->data(), face->size());
        kept.length = static_cast<uint8_t>(built);
        std::memcpy(kept.text, out.data() + start, built);
      }
    }
  }
  if (font.attributes != def.attributes) attributeTags(ctx, font.attributes, false, out);
}
}  // namespace

std::string RunFaceName(xmlgen_info* ctx, uint8_t face) { return faceName(ctx, face); }

void BuildFontRun(const fontid_info& font, const ColorValue* colorValue, xmlgen_info* ctx, int forcedSize, int bidi,
                  std::string& out) {
  out.clear();
  if ((ctx->flags2 & kSuppressAll) != kSuppressAll) {
    if ((ctx->flags & GEN_STANDARD_FONT_TAGS) || (ctx->flags3 & GEN3_HYBRID_FONT_TAGS))
      fontElementForm(font, colorValue, ctx, forcedSize, bidi, out);
    else
      spanForm(font, colorValue, ctx, forcedSize, bidi, out);
  }
  ctx->lastFont = font;
}

STATUS WriteFontRun(const fontid_info& font, const ColorValue* colorValue, xmlgen_info* ctx, int keepInScratch,
                    int forcedSize, int bidi) {
  if (!ctx) return STS_BAD_ARGUMENT;
  std::string& built = ctx->runText;  // kept by the context: a run allocates nothing
  BuildFontRun(font, colorValue, ctx, forcedSize, bidi, built);
  if (keepInScratch) {
    if (ctx->session) {
      char* slot = ctx->session->ValueSlot2;
      size_t n = std::min(built.size(), sizeof ctx->session->ValueSlot2 - 1);
      std::memcpy(slot, built.data(), n);
      slot[n] = '\0';
    }
    return NOERROR;
  }
  return built.empty() ? NOERROR : AppendOutput(ctx, built.data(), built.size());
}

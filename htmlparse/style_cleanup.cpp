// Style declarations and the presentation-to-CSS clean-up.
#include "htmlparse/style_cleanup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "htmlparse/cleanup_steps.h"
#include "htmlparse/tree_links.h"

using namespace cleanup;

namespace {

// Property texts built from attribute values fit this buffer or are left out.
constexpr size_t kPropertyBuffer = 1024;

bool IsStyleBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The parent test matters: a node that is not linked anywhere has no siblings either, yet it is
// nobody's only child.
bool IsOnlyChild(const htmlnode_info* node) { return node->Parent != nullptr && node->Previous == nullptr && node->Next == nullptr; }

// Copies value without the characters that would end a declaration, a rule
// or the style element; false when the result is empty or does not fit.
bool CopyCssValue(const char* value, char* out, size_t outSize, bool lower = false) {
  // Works byte by byte: control characters and the listed signs are skipped, bytes from 0x80 up
  // pass unchanged. For example, red;} comes out as red. On false the buffer may hold an
  // unterminated part, so callers must not read it.
  if (value == nullptr || outSize == 0) return false;
  size_t n = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || std::strchr("\"';{}<>\\()", c) != nullptr) continue;
    // Keeps one byte free for the NUL: a 1024-byte buffer takes 1023 characters, and one more
    // refuses the whole value instead of cutting it.
    if (n + 1 >= outSize) return false;
    out[n++] = lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
  }
  out[n] = '\0';
  // A value made only of skipped characters, such as "();", ends up empty and counts as no value.
  return n > 0;
}

// "<prefix><safe value>" into a property buffer, then onto node's style.
void AddValueProperty(htmlnode_info* node, const char* prefix, const char* value, bool lower = false) {
  char safe[kPropertyBuffer];
  if (!CopyCssValue(value, safe, sizeof safe, lower)) return;
  char property[kPropertyBuffer];
  int n = std::snprintf(property, sizeof property, "%s%s", prefix, safe);
  // snprintf returns the length the full text would have had, so a result of 1024 or more means it
  // was cut. Such a property is left out: with the 13 characters of "font-family: ", a value may
  // be at most 1010 long.
  if (n < 0 || static_cast<size_t>(n) >= sizeof property) return;
  AddStyleProperty(node, property);
}

// Adds the attribute through AddNodeAttribute, then moves it from the end to the front: class, id,
// style becomes style, class, id. FontAttributesToCss relies on this, because it may walk the same
// list while a style is being added. Returns null when nothing was added.
htmlattr_info* AddFrontAttribute(htmlnode_info* node, const char* name, const char* value, htmlparser_info* parser) {
  htmlattr_info* attr = AddNodeAttribute(node, name, value, parser);
  // Either the add failed or the new attribute is the only one, and so already in front.
  if (attr == nullptr || node->Attributes == attr) return attr;
  htmlattr_info* before = node->Attributes;
  while (before->Next != attr) before = before->Next;
  before->Next = nullptr;  // attr was the last one
  attr->Next = node->Attributes;
  node->Attributes = attr;
  return attr;
}

// No memory (a null value): the old value stays.
void ReplaceValue(htmlattr_info* attr, char* value) { ReplaceAttributeValue(attr, value); }

// Both views point into the style text being parsed (or its copy without comments) and are valid
// only as long as that text lives. NewStyleDeclaration makes the lasting copies.
struct DeclText {
  std::string_view name;
  std::string_view value;
};

// strcmp of a text against a name that holds no NUL.
int CompareNameText(const char* text, std::string_view name) {
  // The compare is bounded by the view's size, because the view has no NUL of its own. A text
  // shorter than the name differs at its NUL and stops there; a longer one, such as "color-x"
  // against "color", matches so far and then sorts after it.
  const int order = std::strncmp(text, name.data(), name.size());
  if (order != 0) return order;
  return text[name.size()] == '\0' ? 0 : 1;
}

// A lone declaration with its own copies of name and value, in one block
// with it (one allocation to make and to free); null on no memory.
styledecl_info* NewStyleDeclaration(std::string_view name, std::string_view value) {
  // One block holds the struct, the name and the value, each text with its NUL: "color" and "red"
  // add 6 + 4 bytes to the struct. The texts start right behind the struct, which is fine because
  // char has no alignment needs.
  const size_t size = sizeof(styledecl_info) + name.size() + 1 + value.size() + 1;
  auto* decl = static_cast<styledecl_info*>(AllocParserBlock(size));
  if (decl == nullptr) return nullptr;
  char* text = reinterpret_cast<char*>(decl + 1);
  decl->Name = text;
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!name.empty()) std::memcpy(text, name.data(), name.size());
  text[name.size()] = '\0';
  text += name.size() + 1;
  decl->Value = text;
  if (!value.empty()) std::memcpy(text, value.data(), value.size());
  text[value.size()] = '\0';
  decl->Next = nullptr;
  // Records that Name and Value lie inside this block, so they must not be freed as blocks of
  // their own.
  decl->TextsWithin = true;
  return decl;
}

}  // namespace

// Only looks at the next number and does not use it up; StyleAttributesToClasses raises
// ClassesMade itself. With ClassesMade at 0 the next class is c1.
uint32_t NextClassNumber(const htmllexer_info* lexer) { return lexer->ClassesMade + 1; }

// ---------------------------------------------------------------------------
// CSS text: comments and quotes.

bool OpensCssString(const char* text, size_t at) {
  // A quote right after a letter, digit, hyphen, underscore or non-ASCII byte is taken as an
  // apostrophe inside a word, as in don't, and opens nothing. The quote in url("x") follows a
  // parenthesis and does open a string.
  const char c = text[at];
  if (c != '"' && c != '\'') return false;
  if (at == 0) return true;
  const auto before = static_cast<unsigned char>(text[at - 1]);
  const bool word = (before >= '0' && before <= '9') || ((before | 0x20) >= 'a' && (before | 0x20) <= 'z') ||
                    before == '-' || before == '_' || before >= 0x80;
  return !word;
}

// from must be the index of the opening quote. The result is the index after the closing quote,
// the index of the line break that ends an unclosed string, or length. For "a;b"; with its quotes
// at 0 and 4 it is 5. It is greater than from for any from below length, so the scanning loops
// that call this move forward.
size_t SkipCssQuoted(const char* text, size_t from, size_t length) {
  const char quote = text[from];
  for (size_t i = from + 1; i < length; ++i) {
    // Steps over the escaped character, so an escaped quote does not close the string and an
    // escaped line break does not end it. A backslash at the very end carries i past length, and
    // the loop then returns length.
    if (text[i] == '\\') ++i;
    else if (text[i] == quote) return i + 1;
    else if (text[i] == '\n' || text[i] == '\r' || text[i] == '\f') return i;  // an unclosed string ends with its line
  }
  return length;
}

// True only when at least one comment was taken out; otherwise out is left untouched and the
// caller goes on with its own text. The search for a slash is a cheap exit for the usual style
// text, which has none.
bool CssWithoutComments(const char* text, size_t length, std::string* out) {
  if (text == nullptr || out == nullptr || std::memchr(text, '/', length) == nullptr) return false;
  size_t at = 0;
  bool any = false;
  std::string cleaned;
  for (size_t i = 0; i + 1 < length; ++i) {
    if (OpensCssString(text, i)) {
      // One less than the end of the string, because the loop's ++i follows the continue.
      i = SkipCssQuoted(text, i, length) - 1;
      continue;
    }
    if (text[i] != '/' || text[i + 1] != '*') continue;
    if (!any) cleaned.reserve(length);
    any = true;
    cleaned.append(text + at, i - at);
    cleaned.push_back(' ');
    size_t close = i + 2;
    while (close + 1 < length && !(text[close] == '*' && text[close + 1] == '/')) ++close;
    // An unclosed comment swallows the rest of the text: at becomes length and the final append
    // adds nothing.
    at = close + 1 < length ? close + 2 : length;
    i = at - 1;
  }
  if (!any) return false;
  cleaned.append(text + at, length - at);
  *out = std::move(cleaned);
  return true;
}

// Returns length when c is not found, so the result can be used as an end position without a
// further test. In url("a;b"); x the semicolon at 6 lies in a string and is passed over; the one
// at 10 is found.
size_t FindCssOutsideQuotes(const char* text, size_t from, size_t length, char c) {
  for (size_t i = from; i < length;) {
    if (text[i] == c) return i;
    i = OpensCssString(text, i) ? SkipCssQuoted(text, i, length) : i + 1;
  }
  return length;
}

// ---------------------------------------------------------------------------
// Declarations.

styledecl_info* InsertStyleDeclaration(styledecl_info* list, const char* name, const char* value) {
  if (name == nullptr) return list;
  // Walking the address of the link rather than the node makes inserting at the head, in the
  // middle and at the end the same two assignments.
  styledecl_info** link = &list;
  while (*link != nullptr) {
    int order = std::strcmp((*link)->Name, name);
    // The list holds each name once and in strcmp order. A name already there keeps its value, and
    // the first greater name marks the place of a new one: "font" goes between "color" and
    // "margin".
    if (order == 0) return list;
    if (order > 0) break;
    link = &(*link)->Next;
  }
  styledecl_info* decl = NewStyleDeclaration(name, value != nullptr ? value : "");
  if (decl == nullptr) return list;
  decl->Next = *link;
  *link = decl;
  return list;
}

// The declarations are gathered, sorted once and merged into the list, so
// a long style text costs n log n rather than one list walk per name. A
// usual style attribute holds a few declarations: they are gathered on the
// stack and put in order by insertion, and the list's texts are copied
// straight from the style text.
styledecl_info* ParseStyleDeclarations(styledecl_info* list, const char* text) {
  // The list passed in must already be sorted by name, as this function and InsertStyleDeclaration
  // leave it. Its values win over those in text: a list with color: red and the text "margin: 0;
  // color: blue" gives color: red, margin: 0.
  if (text == nullptr) return list;
  constexpr size_t kOnStack = 16;
  DeclText few[kOnStack];
  std::vector<DeclText> many;
  size_t count = 0;
  // The first 16 declarations go to the stack array. The 17th copies those 16 into the vector and
  // joins them there; from then on only the vector is complete and the array is stale.
  auto add = [&](const DeclText& decl) {
    if (count < kOnStack) {
      few[count++] = decl;
      return;
    }
    if (many.empty()) many.assign(few, few + kOnStack);
    many.push_back(decl);
    ++count;
  };
  // Declared outside the if because the gathered views may point into this string until the merge
  // at the end has copied them.
  std::string uncommented;
  size_t size = std::strlen(text);
  if (CssWithoutComments(text, size, &uncommented)) {
    text = uncommented.c_str();
    size = uncommented.size();
  }
  const char* const end = text + size;
  const char* at = text;
  while (at < end) {
    while (at < end && IsStyleBlank(*at)) ++at;
    if (at >= end) break;
    const char* colon = static_cast<const char*>(std::memchr(at, ':', static_cast<size_t>(end - at)));
    // A tail without a colon is no declaration; reading ends there and what was gathered before it
    // stays.
    if (colon == nullptr) break;
    const char* nameEnd = colon;
    while (nameEnd > at && IsStyleBlank(nameEnd[-1])) --nameEnd;
    const char* value = colon + 1;
    while (value < end && IsStyleBlank(*value)) ++value;
    // A semicolon inside a string does not end the value. Blanks before the semicolon stay part of
    // the value, as only the leading ones were skipped.
    const char* valueEnd = text + FindCssOutsideQuotes(text, static_cast<size_t>(value - text), size, ';');
    const bool more = valueEnd != end;
    add({std::string_view(at, static_cast<size_t>(nameEnd - at)),
         std::string_view(value, static_cast<size_t>(valueEnd - value))});
    if (!more) break;
    at = valueEnd + 1;
  }
  if (count == 0) return list;
  DeclText* found = many.empty() ? few : many.data();
  // byte order, as strcmp; equal names keep their text order
  auto before = [](const DeclText& a, const DeclText& b) { return a.name.compare(b.name) < 0; };
  if (many.empty()) {
    // Insertion sort: an element moves left only past names strictly greater than its own, so
    // equal names keep their text order. The duplicate test in the merge needs that order.
    for (size_t k = 1; k < count; ++k) {
      const DeclText moving = found[k];
      size_t j = k;
      for (; j > 0 && before(moving, found[j - 1]); --j) found[j] = found[j - 1];
      found[j] = moving;
    }
  } else {
    // The sort must be stable for the same reason: for "color: red; color: blue" the first one,
    // red, has to come first after sorting.
    std::stable_sort(many.begin(), many.end(), before);
  }
  // Merges two sorted sequences. link moves only forward from one name to the next, so the list is
  // walked once for all declarations together.
  styledecl_info** link = &list;
  for (size_t k = 0; k < count; ++k) {
    const std::string_view name = found[k].name;
    if (k > 0 && name == found[k - 1].name) continue;  // first value of a name kept
    // Reset for each name, so that a list already at its end cannot leave the previous name's
    // result behind.
    int order = -1;
    while (*link != nullptr && (order = CompareNameText((*link)->Name, name)) < 0) link = &(*link)->Next;
    if (*link != nullptr && order == 0) continue;  // the list's value wins
    styledecl_info* added = NewStyleDeclaration(name, found[k].value);
    // When memory runs out this one declaration is left out; the list stays linked and sorted.
    if (added == nullptr) continue;
    added->Next = *link;
    *link = added;
    // Steps behind the new entry, since the next name is greater than this one.
    link = &added->Next;
  }
  return list;
}

// Measures first, then fills one block of exactly that size. The entries color/red and margin/0
// give "color: red; margin: 0", 21 characters in 22 bytes, with no semicolon after the last. An
// empty list gives an empty text, not null; null means no memory. The caller owns the block.
char* FormatStyleDeclarations(const styledecl_info* list) {
  size_t length = 0;
  for (const styledecl_info* d = list; d != nullptr; d = d->Next)
    length += std::strlen(d->Name) + 2 + std::strlen(d->Value) + (d->Next ? 2 : 0);
  auto* text = static_cast<char*>(AllocParserBlock(length + 1));
  if (text == nullptr) return nullptr;
  char* out = text;
  for (const styledecl_info* d = list; d != nullptr; d = d->Next) {
    size_t n = std::strlen(d->Name);
    std::memcpy(out, d->Name, n);
    out += n;
    *out++ = ':';
    *out++ = ' ';
    n = std::strlen(d->Value);
    std::memcpy(out, d->Value, n);
    out += n;
    if (d->Next != nullptr) {
      *out++ = ';';
      *out++ = ' ';
    }
  }
  *out = '\0';
  return text;
}

// The old text is parsed first, so its values win and added only supplies names that old lacks.
// Either text may be null. The list can be freed at once because the result is a copy; the result
// is null when there is no memory for it.
char* MergeStyleText(const char* old, const char* added) {
  styledecl_info* list = ParseStyleDeclarations(nullptr, old);
  list = ParseStyleDeclarations(list, added);
  char* text = FormatStyleDeclarations(list);
  FreeStyleDeclarations(list);
  return text;
}

// An existing declaration is never overridden: adding "color: blue" to "color: red" changes
// nothing, while adding "margin-left: 2em" gives "color: red; margin-left: 2em". Without a style
// attribute the text is stored as it stands, and is parsed and sorted only when a later property
// is merged in.
void AddStyleProperty(htmlnode_info* node, const char* text) {
  if (node == nullptr || text == nullptr) return;
  if (htmlattr_info* style = FindNodeAttribute(node, "style")) {
    ReplaceValue(style, MergeStyleText(style->Value, text));
    return;
  }
  AddFrontAttribute(node, "style", text, nullptr);
}

// The parent's own values win over the child's, because they are passed as the old text.
void MergeChildStyle(htmlnode_info* parent, const htmlnode_info* child) {
  if (parent == nullptr || child == nullptr) return;
  const htmlattr_info* childStyle = FindNodeAttribute(child, "style");
  if (childStyle == nullptr) return;
  if (htmlattr_info* style = FindNodeAttribute(parent, "style")) {
    ReplaceValue(style, MergeStyleText(style->Value, childStyle->Value));
    return;
  }
  AddFrontAttribute(parent, "style", childStyle->Value, nullptr);
}

void AppendClassName(htmlnode_info* node, const char* name) {
  if (node == nullptr || name == nullptr) return;
  htmlattr_info* cls = FindNodeAttribute(node, "class");
  if (cls == nullptr) {
    AddNodeAttribute(node, "class", name);
    return;
  }
  const size_t oldLength = cls->Value ? std::strlen(cls->Value) : 0;
  const size_t nameLength = std::strlen(name);
  auto* text = static_cast<char*>(AllocParserBlock(oldLength + 1 + nameLength + 1));
  // Nothing has been changed yet, so the element keeps its old class value.
  if (text == nullptr) return;
  if (oldLength) std::memcpy(text, cls->Value, oldLength);
  text[oldLength] = ' ';
  // The extra byte copies the NUL of name along with it.
  std::memcpy(text + oldLength + 1, name, nameLength + 1);
  ReplaceValue(cls, text);
}

// ---------------------------------------------------------------------------
// Font and align attributes.

bool MapFontSize(const char* text, char* out, size_t outSize) {
  // Turns a font size into a CSS one: "5" gives 150%, "-2" gives 64%, "+1" gives 119%. A sign
  // without a digit from 0 to 6 behind it gives smaller or larger, and so does a lone "7", which
  // gives larger. False means that no font-size should be written.
  static const char* const kAbsolute[7] = {"60%", "70%", "80%", nullptr, "120%", "150%", "200%"};
  // Integer parts of 100 x 0.8^n and 100 x 1.2^n (the latter as computed
  // with an extended last product, so 1.2 gives 119).
  static const int kSmaller[7] = {100, 80, 64, 51, 40, 32, 26};
  static const int kLarger[7] = {100, 119, 143, 172, 207, 248, 298};
  if (text == nullptr || text[0] == '\0' || out == nullptr || outSize == 0) return false;
  const char first = text[0];
  // Always readable: text[0] is not the NUL, so at least the NUL follows it.
  const char digit = text[1];
  const bool small = digit >= '0' && digit <= '6';
  int n = 0;
  if (first >= '0' && first <= '6') {
    const char* value = kAbsolute[first - '0'];
    // Size 3 has no entry in the table, so it yields no declaration.
    if (value == nullptr) return false;
    n = std::snprintf(out, outSize, "%s", value);
  } else if (first == '-') {
    n = small ? std::snprintf(out, outSize, "%d%%", kSmaller[digit - '0']) : std::snprintf(out, outSize, "smaller");
  } else {
    n = small ? std::snprintf(out, outSize, "%d%%", kLarger[digit - '0']) : std::snprintf(out, outSize, "larger");
  }
  return n > 0 && static_cast<size_t>(n) < outSize;
}

void FontAttributesToCss(htmllexer_info* lexer, htmlnode_info* node, const htmlattr_info* attributes) {
  // The attributes may be the node's own. A style attribute created on the way goes to the front
  // of the list, behind the walk, so a->Next stays right.
  for (const htmlattr_info* a = attributes; a != nullptr; a = a->Next) {
    if (a->Name == nullptr || a->Value == nullptr) continue;
    if (std::strcmp(a->Name, "face") == 0) {
      AddValueProperty(node, "font-family: ", a->Value);
    } else if (std::strcmp(a->Name, "color") == 0) {
      AddValueProperty(node, "color: ", a->Value);
    } else if (std::strcmp(a->Name, "size") == 0) {
      // A paragraph in size 6, 5 or 4 becomes h1, h2 or h3, and the heading replaces the font-size
      // declaration.
      if (IsTag(node, "p") && (std::strcmp(a->Value, "6") == 0 || std::strcmp(a->Value, "5") == 0 ||
                               std::strcmp(a->Value, "4") == 0)) {
        const char* heading = a->Value[0] == '6' ? "h1" : a->Value[0] == '5' ? "h2" : "h3";
        RenameElement(lexer, node, heading);
        continue;
      }
      char size[32];
      if (MapFontSize(a->Value, size, sizeof size)) AddValueProperty(node, "font-size: ", size);
    }
  }
}

void AlignToTextAlign(htmlnode_info* node) {
  htmlattr_info* align = FindNodeAttribute(node, "align");
  if (align == nullptr) return;
  char value[kPropertyBuffer];
  // The value is copied before the attribute is removed, because the text goes with it. The
  // attribute goes even when its value is null or too long; then no property is added. "CENTER"
  // becomes "text-align: center", unless the style already names text-align.
  const bool has = align->Value != nullptr && CopyParserText(value, sizeof value, align->Value, -1);
  RemoveNodeAttribute(node, align);
  if (has) AddValueProperty(node, "text-align: ", value, true);
}

// ---------------------------------------------------------------------------
// The presentation rules.

namespace {

// After NotApplied and Applied the node still stands in its slot. Again means that another node
// took the slot and needs the rules too; Vacated means that the node no longer stands there and
// the walk must go on behind it.
enum class RuleResult { NotApplied, Applied, Again, Vacated };

// The only child is taken into node: its style merged, the property added,
// the child replaced by its content.
void TakeEmphasisChild(htmllexer_info* lexer, htmlnode_info* node, htmlnode_info* child) {
  // Merged before the tag's own property is added, so a font-weight the child's style sets itself
  // wins over the bold implied by b.
  MergeChildStyle(node, child);
  if (IsTag(child, "b")) AddStyleProperty(node, "font-weight: bold");
  else if (IsTag(child, "i")) AddStyleProperty(node, "font-style: italic");
  else FontAttributesToCss(lexer, node, child->Attributes);
  htmlnode_info* next = nullptr;
  UnwrapHtmlNode(child, &next);
}

// One pass over the rules for node. *next is the node that stands in the
// slot after an Again (the rules run again from it).
RuleResult TryRules(htmllexer_info* lexer, htmlnode_info* node, htmlnode_info** next) {
  const parseroptions_info& options = LexerOptions(lexer);
  // Null both for a node without children and for one with several, which is why rule 2 also tests
  // FirstChild.
  htmlnode_info* only = SingleChild(node);
  const bool list = IsTag(node, "ul") || IsTag(node, "ol");
  // 1: a list holding only an implicit item only indents.
  if ((list || IsTag(node, "dir")) && only != nullptr && only->Implicit && IsTag(only, "li")) {
    RenameElement(lexer, node, "div");
    AddStyleProperty(node, "margin-left: 2em");
    AdoptGrandchildren(node);
    return RuleResult::Applied;
  }
  // 2: list shapes.
  if (list && node->FirstChild != nullptr && only == nullptr) {
    htmlnode_info* c = node->FirstChild;
    while (c != nullptr) {
      // Read before the body runs, since c may leave this list and its Next would then lead
      // elsewhere.
      htmlnode_info* after = c->Next;
      if (IsTag(c, "li") && IsTag(c->LastChild, "br") && c->LastChild != c->FirstChild) RemoveHtmlElement(c->LastChild);
      if ((IsTag(c, "ul") || IsTag(c, "ol")) && IsTag(c->Previous, "li")) LinkLastChild(c->Previous, UnlinkHtmlNode(c));
      c = after;
    }
  } else if (list && only != nullptr && only->FirstChild != nullptr && node->Tag != nullptr &&
             only->FirstChild->Tag != nullptr && only->FirstChild->Tag->Name == node->Tag->Name) {
    // The inner list is taken out and put in front of the outer one first, so that freeing the
    // outer list does not take it along.
    htmlnode_info* inner = UnlinkHtmlNode(only->FirstChild);
    LinkBeforeNode(node, inner);
    FreeHtmlNodeChain(UnlinkHtmlNode(node));
    htmlnode_info* before = inner->Previous;
    if ((IsTag(before, "ul") || IsTag(before, "ol")) && IsElement(before->LastChild)) {
      LinkLastChild(before->LastChild, UnlinkHtmlNode(inner));
      *next = inner;
      return RuleResult::Vacated;
    }
    *next = inner;
    // Each Again has freed one outer list, so lists nested through single items collapse level by
    // level and the loop in ApplyAt ends.
    return RuleResult::Again;
  }
  // 3: center.
  if (IsTag(node, "center")) {
    if (!options.DropFontTags) {
      RenameElement(lexer, node, "div");
      AddStyleProperty(node, "text-align: center");
      return RuleResult::Applied;
    }
    // The br is linked behind the node while the node still marks the place; the unwrapped content
    // then ends up in front of the break.
    if (htmlnode_info* br = InferHtmlElement(lexer, "br")) LinkAfterNode(node, br);
    UnwrapHtmlNode(node, next);
    return RuleResult::Vacated;
  }
  // 4: a div that only wraps a div.
  if (IsTag(node, "div") && IsTag(only, "div")) {
    // The outer div's values win. Children are cleaned before parents, so a chain of nested divs
    // folds from the inside out, one level at each div.
    MergeChildStyle(node, only);
    htmlnode_info* after = nullptr;
    UnwrapHtmlNode(only, &after);
    return RuleResult::Applied;
  }
  const bool emphasis = IsTag(only, "b") || IsTag(only, "i");
  // 5: blocks, definition items and table parts.
  if ((HasModel(node, ModelBlock | ModelDefItem | ModelTable | ModelRowGroup | ModelRowCell)) && !IsTag(node, "table") &&
      !IsTag(node, "tr")) {
    // A caption keeps its align attribute; the other elements reaching this rule have it turned
    // into text-align.
    if (!IsTag(node, "caption")) AlignToTextAlign(node);
    only = SingleChild(node);
    if (IsTag(only, "b") || IsTag(only, "i") || IsTag(only, "font")) {
      TakeEmphasisChild(lexer, node, only);
      return RuleResult::Applied;
    }
    // Whatever enters rule 5 also leaves here, so rules 6 to 8 see only the remaining nodes.
    // Unlike rule 6, this rule takes in b and i without asking for LogicalEmphasis.
    return RuleResult::NotApplied;
  }
  // 6: inline elements and cells.
  if (HasModel(node, ModelInline | ModelRowCell) && !IsTag(node, "font")) {
    if ((emphasis && options.LogicalEmphasis) || IsTag(only, "font")) {
      TakeEmphasisChild(lexer, node, only);
      return RuleResult::Applied;
    }
  }
  // 7: font.
  if (IsTag(node, "font")) {
    if (options.DropFontTags) {
      UnwrapHtmlNode(node, next);
      return RuleResult::Vacated;
    }
    // A font that is an only child is left as it is: its parent is cleaned next and may take it in
    // through rule 5 or 6, which puts the properties on the parent instead of on an extra span.
    if (!IsOnlyChild(node)) {
      FontAttributesToCss(lexer, node, node->Attributes);
      // Only the style attribute, which now carries the converted values, survives. The next
      // pointer is read first because the current attribute may be gone after the call.
      for (htmlattr_info* a = node->Attributes; a != nullptr;) {
        htmlattr_info* after = a->Next;
        if (a->Name == nullptr || std::strcmp(a->Name, "style") != 0) RemoveNodeAttribute(node, a);
        a = after;
      }
      RenameElement(lexer, node, "span");
      return RuleResult::Applied;
    }
  }
  // 8: the blank the end-of-element trim moved behind a span goes back in.
  if (IsTag(node, "span") || IsTag(node, "font")) {
    htmlnode_info* blank = node->Next;
    htmlnode_info* text = node->FirstChild;
    // The blank must be a one-character text holding a space, and the buffer must still have a
    // space right behind the inner text. The second bound is strict because the byte at TextEnd
    // itself is read.
    if (blank != nullptr && blank->Type == NodeText && blank->TextEnd == blank->TextStart + 1 &&
        blank->TextEnd <= lexer->BufferLength && lexer->Buffer[blank->TextStart] == ' ' && text != nullptr &&
        text->Type == NodeText && text->TextEnd > text->TextStart && text->TextEnd < lexer->BufferLength &&
        lexer->Buffer[text->TextEnd] == ' ') {
      // Widening the range by one takes the space back in without copying: for "ab " in the
      // buffer, a text from 0 to 2 becomes 0 to 3.
      ++text->TextEnd;
      if (text->TextEnd < node->TextEnd) ++node->TextEnd;
      RemoveHtmlElement(blank);
    }
    return RuleResult::Applied;
  }
  return RuleResult::NotApplied;
}

// The rules at one slot: *resume is the sibling the tree walk goes on with.
htmlnode_info* ApplyAt(htmllexer_info* lexer, htmlnode_info* node, htmlnode_info** resume) {
  // Remembered before the rules run, because after a Vacated the node can no longer be asked for
  // its sibling.
  htmlnode_info* follow = node != nullptr ? node->Next : nullptr;
  htmlnode_info* current = node;
  while (current != nullptr && IsElement(current)) {
    htmlnode_info* next = nullptr;
    RuleResult result = TryRules(lexer, current, &next);
    if (result == RuleResult::Again) {
      current = next;  // the inner list took the slot
      continue;
    }
    if (result == RuleResult::Vacated) {
      *resume = follow;
      return nullptr;
    }
    break;
  }
  *resume = current != nullptr ? current->Next : follow;
  // resume was read from the node after the rules ran, since rule 8 may have removed the sibling
  // that was next before. Text and other non-elements come through unchanged.
  return current;
}

}  // namespace

// Handles just this one slot, not the children. The result is the node now standing there, or null
// when the slot was vacated.
htmlnode_info* ApplyPresentationRules(htmllexer_info* lexer, htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr) return node;
  htmlnode_info* resume = nullptr;
  return ApplyAt(lexer, node, &resume);
}

// Children before their parent, with an explicit stack: each slot is
// cleaned once, and the walk goes on after whatever stands in it.
htmlnode_info* CleanPresentationTree(htmllexer_info* lexer, htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr) return node;
  struct Frame {
    htmlnode_info* node;
    htmlnode_info* child;
  };
  std::vector<Frame> stack;
  stack.push_back({node, node->FirstChild});
  while (true) {
    Frame& top = stack.back();
    if (top.child != nullptr) {
      // Copied out of the frame, because push_back may move the stack's storage and leave top
      // dangling; top is not used after the push.
      htmlnode_info* child = top.child;
      stack.push_back({child, child->FirstChild});
      continue;
    }
    htmlnode_info* done = top.node;
    stack.pop_back();
    htmlnode_info* resume = nullptr;
    htmlnode_info* standing = ApplyAt(lexer, done, &resume);
    // The starting node was the last frame; the result is null when the rules vacated its slot.
    if (stack.empty()) return standing;
    // The parent's frame still points to the node just cleaned, which may be freed by now, so it
    // has to be replaced before it is read again.
    stack.back().child = resume;
  }
}

// ---------------------------------------------------------------------------
// Generated classes and the style sheet.

namespace {

bool AppendRaw(htmllexer_info* lexer, std::string_view text) {
  for (char c : text)
    if (!AppendLexerByte(lexer, static_cast<unsigned char>(c))) return false;
  return true;
}

// Properties copied from a style attribute keep their semicolons, but
// nothing that could close the rule or the style element, and no quote or
// escape that could run a string over the end of the rule.
bool AppendProperties(htmllexer_info* lexer, const char* text) {
  // Unlike CopyCssValue this keeps parentheses and has no length limit. A value such as
  // font-family: "Arial"; color: red is written without its quotes. False only when the lexer's
  // buffer refused a byte.
  for (const char* p = text; p != nullptr && *p != '\0'; ++p)
    if (std::strchr("{}<\"'\\", *p) == nullptr && !AppendLexerByte(lexer, static_cast<unsigned char>(*p))) return false;
  return true;
}

bool AppendBodyValue(htmllexer_info* lexer, const char* before, const char* value, const char* after) {
  char safe[kPropertyBuffer];
  // A value with nothing usable in it is skipped, which is no failure: false would make
  // AddClassStyleSheet give up the whole sheet.
  if (!CopyCssValue(value, safe, sizeof safe)) return true;
  return AppendRaw(lexer, before) && AppendRaw(lexer, safe) && AppendRaw(lexer, after);
}

}  // namespace

void StyleAttributesToClasses(htmllexer_info* lexer, htmlnode_info* root) {
  if (lexer == nullptr || root == nullptr) return;
  std::unordered_map<std::string, const classstyle_info*> known;
  auto key = [](const char* tag, const char* properties) {
    // The NUL between the parts keeps tag "a" with "bc" apart from tag "ab" with "c". Tag and text
    // must match exactly: two p elements with "color: red" share one class, while a td with the
    // same text gets its own.
    return std::string(tag ? tag : "") + '\0' + (properties ? properties : "");
  };
  // The list is newest first; the first entry of a key is the one kept.
  for (const classstyle_info* e = lexer->ClassStyles; e != nullptr; e = e->Next)
    known.emplace(key(e->TagName, e->Properties), e);
  EachPostOrder(root, [&](htmlnode_info* element) {
    if (!IsElement(element)) return;
    htmlattr_info* style = FindNodeAttribute(element, "style");
    if (style == nullptr) return;
    const char* tag = element->Element ? element->Element : "";
    const char* properties = style->Value ? style->Value : "";
    const std::string k = key(tag, properties);
    const classstyle_info* entry = nullptr;
    if (auto it = known.find(k); it != known.end()) entry = it->second;
    if (entry == nullptr) {
      // Large enough for any 32-bit number: the c, at most ten digits and the NUL.
      char name[16];
      std::snprintf(name, sizeof name, "c%u", NextClassNumber(lexer));
      ++lexer->ClassesMade;
      auto* made = static_cast<classstyle_info*>(AllocParserBlock(sizeof(classstyle_info), lexer->Parser));
      if (made == nullptr) return;
      made->TagName = DupParserText(tag, lexer->Parser);
      made->ClassName = DupParserText(name, lexer->Parser);
      made->Properties = DupParserText(properties, lexer->Parser);
      // Must be null before the check below, so that FreeClassStyles frees this one entry and does
      // not run on into other memory.
      made->Next = nullptr;
      if (made->TagName == nullptr || made->ClassName == nullptr || made->Properties == nullptr) {
        FreeClassStyles(made);
        return;
      }
      // Linked only once all three texts exist, so the list never holds a half-made entry.
      made->Next = lexer->ClassStyles;
      lexer->ClassStyles = made;
      known.emplace(k, made);
      entry = made;
    }
    if (FindNodeAttribute(element, "class") != nullptr) {
      AppendClassName(element, entry->ClassName);
      RemoveNodeAttribute(element, style);
      return;
    }
    // Without a class attribute, the style attribute itself is turned into one. Both texts are
    // made first, so a lack of memory cannot leave it with a new name and an old value.
    char* className = DupParserText("class", lexer->Parser);
    char* value = DupParserText(entry->ClassName, lexer->Parser);
    if (className == nullptr || value == nullptr) {
      FreeParserBlock(className);
      FreeParserBlock(value);
      return;
    }
    ReplaceAttributeName(style, className);
    ReplaceValue(style, value);
    // The definition has to follow the new name, or the attribute would still be treated as a
    // style.
    style->AttrDef = lexer->Parser ? LookupAttributeDef(*lexer->Parser, "class") : nullptr;
  });
}

void AddClassStyleSheet(htmllexer_info* lexer, htmlnode_info* root) {
  if (lexer == nullptr || root == nullptr) return;
  htmlnode_info* body = FindBodyOfRoot(root);
  static const char* const kBodyColours[] = {"background", "bgcolor", "text", "link", "vlink", "alink"};
  // Without generated classes a sheet is worth making only when body carries at least one of the
  // colour attributes; that case is also noted in LayoutProblems.
  if (lexer->ClassStyles == nullptr) {
    bool coloured = false;
    for (const char* name : kBodyColours) coloured = coloured || FindNodeAttribute(body, name) != nullptr;
    if (!coloured) return;
    lexer->LayoutProblems |= LayoutPageColours;
  }
  htmlnode_info* style = InferHtmlElement(lexer, "style");
  if (style == nullptr) return;
  AddNodeAttribute(style, "type", "text/css", lexer->Parser);
  // The sheet is written to the end of the lexer's buffer, and the text node made later refers to
  // the bytes from here to the new end. Nothing else may append to the buffer in between.
  const uint32_t start = lexer->BufferLength;
  bool ok = true;
  // Takes a body attribute off the body, handing its value to write.
  auto take = [&](const char* name, auto write) {
    htmlattr_info* attr = FindNodeAttribute(body, name);
    if (attr == nullptr) return;
    // After a failed write nothing more is written, but the attributes are still taken off the
    // body. The value is used before its attribute is removed.
    if (ok) ok = write(attr->Value);
    RemoveNodeAttribute(body, attr);
  };
  if (FindNodeAttribute(body, "background") || FindNodeAttribute(body, "bgcolor") || FindNodeAttribute(body, "text")) {
    ok = AppendRaw(lexer, " body {\n");
    take("background", [&](const char* v) { return AppendBodyValue(lexer, "  background-image: url(", v, ");\n"); });
    take("bgcolor", [&](const char* v) { return AppendBodyValue(lexer, "  background-color: ", v, ";\n"); });
    take("text", [&](const char* v) { return AppendBodyValue(lexer, "  color: ", v, ";\n"); });
    ok = ok && AppendRaw(lexer, " }\n");
  }
  take("link", [&](const char* v) { return AppendBodyValue(lexer, " :link { color: ", v, " }\n"); });
  take("vlink", [&](const char* v) { return AppendBodyValue(lexer, " :visited { color: ", v, " }\n"); });
  take("alink", [&](const char* v) { return AppendBodyValue(lexer, " :active { color: ", v, " }\n"); });
  // Writes one rule per entry, newest class first, in the form " p.c1 {color: red}".
  for (const classstyle_info* e = lexer->ClassStyles; e != nullptr && ok; e = e->Next) {
    ok = AppendRaw(lexer, " ") && AppendRaw(lexer, e->TagName) && AppendRaw(lexer, ".") &&
         AppendRaw(lexer, e->ClassName) && AppendRaw(lexer, " {") && AppendProperties(lexer, e->Properties) &&
         AppendRaw(lexer, "}\n");
  }
  htmlnode_info* text = ok ? NewSpanNode(lexer, NodeText, start, lexer->BufferLength) : nullptr;
  htmlnode_info* head = FindHeadOfRoot(root);
  // Neither node is in the tree yet, so both have to be freed here.
  if (text == nullptr || head == nullptr) {
    FreeHtmlNodeChain(text);
    FreeHtmlNodeChain(style);
    return;
  }
  LinkLastChild(style, text);
  LinkLastChild(head, style);
}

void ConvertPresentationToCss(htmllexer_info* lexer, htmlnode_info* root) {
  if (lexer == nullptr || root == nullptr) return;
  // The order matters: this pass creates the style attributes that the next step turns into
  // classes, and the sheet is then written from those classes. Without the Clean option the styles
  // stay on their elements.
  CleanPresentationTree(lexer, root);
  if (!LexerOptions(lexer).Clean) return;
  StyleAttributesToClasses(lexer, root);
  AddClassStyleSheet(lexer, root);
}

namespace {

// Looks at direct children only and returns the first match. A null node gives null, so calls can
// be nested: without an html element the head and body lookups below are null too.
htmlnode_info* ChildTagged(htmlnode_info* node, const char* name) {
  for (htmlnode_info* c = node != nullptr ? node->FirstChild : nullptr; c != nullptr; c = c->Next)
    if (IsTag(c, name)) return c;
  return nullptr;
}

}  // namespace

htmlnode_info* FindHeadOfRoot(htmlnode_info* root) { return ChildTagged(ChildTagged(root, "html"), "head"); }
htmlnode_info* FindBodyOfRoot(htmlnode_info* root) { return ChildTagged(ChildTagged(root, "html"), "body"); }

namespace cleanup {

const tagdef_info* TagNamed(const htmllexer_info* lexer, const char* name) {
  // With a parser, tags declared by this parse are found as well; without one, only the shared
  // dictionary is asked. Null for an unknown name or when there is no dictionary.
  if (lexer != nullptr && lexer->Parser != nullptr) return LookupTagDef(*lexer->Parser, name);
  auto dict = SharedParserDictionaries();
  return dict ? dict->LookupTagDef(name) : nullptr;
}

bool RenameElement(const htmllexer_info* lexer, htmlnode_info* node, const char* name) {
  char* copy = DupParserText(name, lexer ? lexer->Parser : nullptr);
  // The copy is made before the node is touched, so on failure the element keeps its old name and
  // tag.
  if (copy == nullptr) return false;
  ReplaceNodeElement(node, copy);
  // Has to run before Tag is overwritten: the tree builder's IsOwnEnd also compares with
  // PreviousTag, so an end tag of the old name still closes the renamed element.
  KeepPreviousTag(node);
  node->Tag = TagNamed(lexer, name);
  return true;
}

}  // namespace cleanup

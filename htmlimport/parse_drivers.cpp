#include "htmlimport/parse_drivers.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/conversion_settings.h"
#include "core/option_strings.h"
#include "core/record_list.h"
#include "core/signatures.h"
#include "core/tracked_alloc.h"
#include "host/host_charset.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/regular_file.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/charset_decoding.h"
#include "htmlimport/charset_names.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/run_styles.h"
#include "htmlimport/table_import.h"
#include "htmlparse/doctype_fixup.h"
#include "htmlparse/html_lexer.h"
#include "htmlparse/import_cleanup.h"
#include "htmlparse/input_stream.h"
#include "htmlparse/parser_messages.h"
#include "htmlparse/parser_options.h"
#include "htmlparse/style_cleanup.h"
#include "htmlparse/tree_builder.h"
#include "htmlparse/tree_links.h"

namespace {

enum class Road { File, RichText, Text };

// The records of a rich text item, from its first record; a TEXT record
// with prepared text gives that text.
class RecordListSource : public RichTextSource {
 public:
  explicit RecordListSource(reclist_info* list) : list_(list) {}
  bool NextPiece(richtextpiece_info* piece) override {
    node_ = FirstOrNextRecord(list_, node_);
    if (!node_) return false;
    if (node_->signature == recsig::TEXT && RecordAux(node_)) {
      const auto* aux = static_cast<const textaux_info*>(RecordAux(node_));
      piece->Kind = RichTextPieceKind::Text;
      piece->Begin = reinterpret_cast<const uint8_t*>(aux->text);
      piece->End = piece->Begin + (aux->text ? aux->length : 0);
      return true;
    }
    *piece = ClassifyRichTextRecord(node_->signature, node_->data, node_->data ? node_->length : 0);
    return true;
  }

 private:
  reclist_info* list_;
  recnode_info* node_ = nullptr;
};

void echo(const char* text) {
  if (HostEchoRoutine routine = HostGetEchoRoutine(3)) routine(text, 6);
}

// The file and rich-text keywords; each only switches on.
void applyKeywords(parseroptions_info& o, const char* kw) {
  if (FindKeyword(kw, "indent")) o.Indent = o.SmartIndent = 1;
  if (FindKeyword(kw, "xml")) o.InputXml = 1;
  if (FindKeyword(kw, "asxml") || FindKeyword(kw, "asxhtml")) o.OutputXhtml = 1;
  if (FindKeyword(kw, "omit")) o.HideEndTags = 1;
  if (FindKeyword(kw, "upper")) o.UpperCaseTags = 1;
  if (FindKeyword(kw, "clean")) o.Clean = 1;
  char value[64];
  if (GetPropertyValue(kw, "CharEncoding=", value, sizeof value)) ReadEncodingName(value, &o.CharEncoding);
  if (FindKeyword(kw, "numeric")) o.NumericEntities = 1;
  if (FindKeyword(kw, "change")) o.WriteBack = 1;
  if (FindKeyword(kw, "errors")) o.Markup = 1;
  if (FindKeyword(kw, "quiet")) o.Quiet = 1;
  if (FindKeyword(kw, "slides")) o.Split = 1;
  if (GetPropertyValue(kw, "Wrap=", value, sizeof value)) o.Wrap = std::atoi(value);
}

// The text road reads indent and the encoding alone.
void applyTextKeywords(parseroptions_info& o, const char* kw, const char* importOptions) {
  if (FindKeyword(kw, "indent")) o.Indent = o.SmartIndent = 1;
  char value[64];
  if (GetPropertyValue(importOptions, "Charset=", value, sizeof value)) {
    if (EqualsNoCase(value, "ascii") || EqualsNoCase(value, "us-ascii"))
      o.CharEncoding = EncodingAscii;
    else if (EqualsNoCase(value, "latin1"))
      o.CharEncoding = EncodingLatin1;
    else
      o.CharEncoding = EncodingUtf8;
  } else if (GetPropertyValue(importOptions, "CharEncoding=", value, sizeof value) ||
             GetPropertyValue(kw, "CharEncoding=", value, sizeof value)) {
    ReadEncodingName(value, &o.CharEncoding);
  }
}

// The word a document link shows: notes.ini, else the keywords, else
// "Link"; outer double quotes dropped, at most 64 characters.
STATUS setDoclinkText(const char* kw, htmlimport_info* im) {
  char* slot = im->Session->ValueSlot1;
  slot[0] = '\0';
  if (!SettingText("iCorvaneDocLinkText", slot, 256) || !*slot) {
    if (!GetPropertyValue(kw, "DoclinkText=", slot, 256)) std::strcpy(slot, "Link");
  }
  size_t n = std::strlen(slot);
  if (n > 1 && slot[0] == '"' && slot[n - 1] == '"') {
    std::memmove(slot, slot + 1, n - 2);
    n -= 2;
    slot[n] = '\0';
  }
  if (n > 64) slot[n = 64] = '\0';
  if (n == 0) return NOERROR;
  im->DoclinkText = TRACKED_STRDUP(im->Session, slot, static_cast<uint32_t>(n));
  return im->DoclinkText ? NOERROR : STS_OUT_OF_MEMORY;
}

void reportLostIntegrity() {
  HostLogText("Panic - HTML tree has lost its integrity", 0);
  echo("Panic - HTML tree has lost its integrity");
}

bool treeIntact(const htmlnode_info* root) {
  if (VerifyHtmlTreeLinks(root)) return true;
  reportLostIntegrity();
  return false;
}

// A picture the page loads from elsewhere (not a part of the message).
bool isRemoteImage(const htmlnode_info* n) {
  // The first letter turns away nearly every other element without a call.
  if ((n->Type != NodeStart && n->Type != NodeEmpty) || !n->Element || (n->Element[0] | 0x20) != 'i' ||
      strcasecmp(n->Element, "img") != 0)
    return false;
  const htmlattr_info* src = FindAttribute(n, "src");
  return src && src->Value && strncasecmp(src->Value, "cid:", 4) != 0;
}

// An element with a source attribute (src, lowsrc, dynsrc and the like, on
// any element: img, input type=image, v:imagedata, frames) whose value is
// not a "cid:" part of the message. Attribute names and values are the
// parser's, so case, entities and blanks around '=' hide nothing; words in
// text or comments are no attributes.
// A name ending in "src", in any case: asked of every attribute of a page.
bool endsInSrc(const char* name) {
  size_t length = 0;
  while (name[length] != '\0') ++length;
  return length >= 3 && (name[length - 3] | 0x20) == 's' && (name[length - 2] | 0x20) == 'r' &&
         (name[length - 1] | 0x20) == 'c';
}

bool hasRemoteSource(const htmlnode_info* n) {
  if (n->Type != NodeStart && n->Type != NodeEmpty) return false;
  for (const htmlattr_info* a = n->Attributes; a; a = a->Next) {
    if (!a->Name || !a->Value || !endsInSrc(a->Name)) continue;
    const char* value = a->Value;
    while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n' || *value == '\f') ++value;
    if (strncasecmp(value, "cid:", 4) != 0) return true;
  }
  return false;
}

// The tree check of a fresh parse, which also notes what the clean-up
// passes look for and, when asked, whether a picture or another source is
// remote: one walk for them all.
struct remotefinds_info {
  bool images = false;
  bool sources = false;
};
bool freshTreeIntact(const htmlnode_info* root, cleanupneeds_info* needs, remotefinds_info* remote) {
  const bool intact = VerifyHtmlTreeLinksVisiting(root, [needs, remote](const htmlnode_info* n) {
    NoteCleanupNeeds(*needs, n);
    if (!remote || (n->Type != NodeStart && n->Type != NodeEmpty)) return;  // only elements have sources
    if (!remote->images) remote->images = isRemoteImage(n);
    if (!remote->sources) remote->sources = hasRemoteSource(n);
  });
  if (!intact) reportLostIntegrity();
  return intact;
}

// Runs the passes the page needs, by the notes of the tree check; a pass
// skipped is one that would have found nothing to change. True when any
// pass ran, so that the tree is checked again.
bool runCleanupPasses(Road road, htmlimport_info* im, cleanupneeds_info needs) {
  htmllexer_info* lexer = im->ParseLexer;
  htmlnode_info* root = im->ParseRoot;
  const parseroptions_info& o = im->Parser->Options;
  bool ran = false;  // once a pass ran, the noted shapes no longer hold: only the tags do
  auto wanted = [&](uint32_t shape, uint32_t tags) {
    return ran ? (needs.Present & tags) == tags : (needs.Shapes & shape) != 0;
  };
  if (wanted(CleanupNestedBoldItalic, CleanupBold) || wanted(CleanupNestedBoldItalic, CleanupItalic)) {
    StripNestedBoldItalic(root);
    ran = true;
  }
  if (road == Road::Text && wanted(CleanupBareDivOfParagraph, CleanupDiv | CleanupParagraph)) {
    UnwrapParagraphDivs(root);
    ran = true;
  }
  if (wanted(CleanupListOfOneImplicit, CleanupList)) {
    IndentListsToBlockquotes(root);
    needs.Present |= CleanupBlockquote;  // its inferred blockquotes are the next pass's work
    ran = true;
  }
  if (wanted(CleanupImplicitBlockquote, CleanupBlockquote)) {
    BlockquotesToIndentedDivs(root);
    ran = true;
  }
  if (o.LogicalEmphasis) {
    UseLogicalEmphasis(root);
    ran = true;
  }
  const bool word = IsWordHtml(root);
  if (road == Road::Text && word) im->WordHtml = 1;
  if (o.Word2000 && word) {
    if (road != Road::File) DropConditionalSections(lexer, root);
    CleanWordHtml(lexer, root);
    needs.Present = ~0u;  // the Word clean-up makes elements of its own
    ran = true;
  }
  if ((needs.Present & CleanupRowGroup) != 0) {
    UnwrapRowGroups(root);
    ran = true;
  }
  if ((needs.Present & CleanupBreak) != 0) {
    RemoveStrayLineBreaks(lexer, root);
    ran = true;
  }
  if (road == Road::File) {
    if ((needs.Present & CleanupCell) != 0) {
      ClampCellRowspans(lexer, root);
      ran = true;
    }
    UnwrapFormControls(lexer, root);
    ran = true;
  }
  if (o.Clean || o.DropFontTags) {
    ConvertPresentationToCss(lexer, root);
    ran = true;
  }
  return ran;
}

// The common frame of the drivers once the parse and its options are set:
// opens the source, parses, checks and cleans the tree.
STATUS parseSource(Road road, std::unique_ptr<htmlstream_info> stream, const char* sourceName,
                   htmlimport_info* im) {
  htmlparser_info* parser = im->Parser;
  if (!stream) return STS_OUT_OF_MEMORY;
  // Answers about an earlier tree, whose addresses the new one may take.
  FreeCollapseImages(im);
  FreeStyleClimbs(im->StyleClimbs);
  im->StyleClimbs = nullptr;
  FreeInlineAnswers(im->InlineAnswers);
  im->InlineAnswers = nullptr;
  htmllexer_info* lexer = CreateHtmlLexer(stream.get());
  if (!lexer) return STS_OUT_OF_MEMORY;
  im->ParseStream = stream.release();
  im->ParseLexer = lexer;
  lexer->MessageFile = parser->MessageFile;
  im->ParseStream->Lexer = lexer;
  const parseroptions_info& o = parser->Options;

  if (road != Road::Text && o.InputXml) {
    im->ParseRoot = ParseXmlTree(lexer);
  } else {
    lexer->Warnings = 0;
    if (!o.Quiet) ReportParseBanner(parser, parser->MessageFile, "4th August 2000", sourceName);
    im->ParseRoot = ParseHtmlTree(lexer);
    if (!im->ParseRoot || parser->OutOfMemory) return STS_OUT_OF_MEMORY;
    cleanupneeds_info needs;
    remotefinds_info remote;
    // Only a page with a source attribute can have a remote source.
    const bool askRemote = road == Road::Text && lexer->SourceNameSeen;
    if (!freshTreeIntact(im->ParseRoot, &needs, askRemote ? &remote : nullptr)) return STS_GENERIC_FAILURE;
    im->RemoteSources = remote.sources ? 1 : 0;
    // The setting is asked only of a page that has remote pictures: most
    // have none.
    if (remote.images && SettingNumber("iCorvaneNoImageSkip") == 0) {
      HostLogText("iCorvane: Rendering skipped due to URL images", 0);
      echo("iCorvane: Rendering skipped due to URL images");
      return STS_RENDERING_REFUSED;
    }
    // A tree no pass changed is the one just checked.
    const bool reworked = runCleanupPasses(road, im, needs);
    if (parser->OutOfMemory) return STS_OUT_OF_MEMORY;
    if (reworked && !treeIntact(im->ParseRoot)) return STS_GENERIC_FAILURE;
    htmlnode_info* root = im->ParseRoot;
    htmlnode_info* doctype = FindDoctypeNode(root);
    if (root->FirstChild) {
      if (o.OutputXhtml)
        ApplyXhtmlDoctype(lexer, root);
      else
        ApplyHtmlDoctype(lexer, root);
    }
    if (o.OutputXml && o.AddXmlPi) EnsureXmlDeclaration(lexer, root);
    parser->TotalWarnings += lexer->Warnings;
    parser->TotalErrors += lexer->Errors;
    if (!o.Quiet && root->FirstChild) {
      ReportDoctypeVersion(parser->MessageFile, lexer, road == Road::RichText ? "rich text" : sourceName, doctype);
      ReportParseTrailer(parser->MessageFile, lexer);
    }
  }
  if (!im->ParseRoot || parser->OutOfMemory) return STS_OUT_OF_MEMORY;
  if (lexer->Errors) ReportFixBeforeLoading(parser->MessageFile);
  return NOERROR;
}

bool readWhole(FILE* file, std::string* out) {
  char block[16384];
  try {
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) out->append(block, n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The page's bytes in UTF-8 through the host's translators, piece by
// piece; each piece ends after a line feed (or, in a very long line, after
// a byte below 0x40, which no supported set uses inside a character), so
// no character is cut. False when a piece does not translate, or when a
// set cannot be loaded (*loadStatus then tells why).
bool translateToUtf8(const std::string& page, uint16_t charsetId, std::string* out, STATUS* loadStatus) {
  HostCharset* set = nullptr;
  HostCharset* utf8 = nullptr;
  if (STATUS s = HostCharsetLoad(charsetId, &set)) {
    *loadStatus = s;
    return false;
  }
  if (STATUS s = HostCharsetLoad(CHARSET_UTF8, &utf8)) {
    HostCharsetFree(set);
    *loadStatus = s;
    return false;
  }
  constexpr size_t kPiece = 8000;
  std::vector<char> host(0xFFF0), text(0xFFF0);
  bool ok = true;
  try {
    for (size_t at = 0; at < page.size() && ok;) {
      size_t n = std::min(kPiece, page.size() - at);
      if (at + n < page.size()) {
        const size_t feed = page.rfind('\n', at + n - 1);
        if (feed != std::string::npos && feed >= at) {
          n = feed + 1 - at;
        } else {
          size_t k = at + n;
          while (k > at + 1 && (static_cast<unsigned char>(page[k - 1]) >= 0x40 || page[k - 1] == 0x1B)) --k;
          n = k - at;
        }
      }
      const uint16_t h = HostCharsetTranslate(XLATE_SET_TO_HOST, set, page.data() + at, static_cast<uint16_t>(n),
                                              host.data(), static_cast<uint16_t>(host.size()));
      const uint16_t u =
          h ? HostCharsetTranslate(XLATE_HOST_TO_SET, utf8, host.data(), h, text.data(), static_cast<uint16_t>(text.size()))
            : 0;
      ok = u > 0;
      out->append(text.data(), u);
      at += n;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  HostCharsetFree(set);
  HostCharsetFree(utf8);
  return ok;
}

// The set the caller's Charset= names; empty when there is none.
std::string namedCharset(const htmlimport_info* im) {
  char value[64];
  if (!GetPropertyValue(im->ImportOptions, "Charset=", value, sizeof value)) return {};
  return value;
}

// Whether a page of that label is read as it stands (no label, UTF-8 or ASCII).
bool readAsItStands(std::string_view label) {
  if (label.empty()) return true;
  const CharsetChoice set = ResolveCharsetLabel(label);
  const CharsetEncoding& utf8 = CharsetEncodingOf(CharsetEncodingId::Utf8);
  return set.encoding == &utf8 || set.hostId == CHARSET_UTF8 || set.hostId == CHARSET_ASCII;
}

// A page labelled with a set other than UTF-8 is read into UTF-8 for the
// parser, as a browser reads it (iso-8859-1 and us-ascii as windows-1252,
// gb2312 as GBK). A label no reader here serves leaves the page to be read
// as UTF-8, the import's default, and the log says so. A set that cannot be
// loaded is the parse's failure: *loadStatus tells it. False when the page
// stays as it was.
bool readAsUtf8(std::string* page, std::string_view label, htmlimport_info* im, STATUS* loadStatus) {
  if (readAsItStands(label)) return false;
  const CharsetChoice set = ResolveCharsetLabel(label);
  const CharsetEncoding& utf8 = CharsetEncodingOf(CharsetEncodingId::Utf8);
  std::string text;
  try {
    bool read = set.encoding ? DecodeToUtf8(*set.encoding, *page, &text)
                : set.hostId   ? translateToUtf8(*page, set.hostId, &text, loadStatus)
                               : false;
    if (*loadStatus != NOERROR) return false;
    if (!read) {
      LogUnreadableCharset(label, "UTF-8");
      text.clear();
      read = DecodeToUtf8(utf8, *page, &text);
    }
    if (!read) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  page->swap(text);
  im->Parser->Options.CharEncoding = EncodingUtf8;
  im->PageMadeUtf8 = 1;
  return true;
}

// A new parse with the default options and write-back on.
STATUS beginParse(htmlimport_info* im) {
  ReleaseImportParse(im);
  im->PageMadeUtf8 = 0;
  InitHTMLParser(1);
  im->Parser = new (std::nothrow) htmlparser_info;
  if (!im->Parser || !im->Parser->Dictionaries) return STS_OUT_OF_MEMORY;
  im->Parser->Options.WriteBack = 1;
  return NOERROR;
}

// A failed parse leaves nothing for the conversion.
STATUS endParse(STATUS status, htmlimport_info* im) {
  if (im->Parser && im->Parser->InputFile) {
    std::fclose(im->Parser->InputFile);
    im->Parser->InputFile = nullptr;
    if (im->ParseStream) im->ParseStream->File = nullptr;
  }
  if (status != NOERROR) ReleaseImportParse(im);
  return status;
}

}  // namespace

void ReleaseImportParse(htmlimport_info* im) {
  if (!im) return;
  FreeRunStyles(im);
  FreeCollapseImages(im);
  FreeIdAnchors(im);
  FreeRecordAnchors(im);
  FreeStyleClimbs(im->StyleClimbs);
  im->StyleClimbs = nullptr;
  FreeInlineAnswers(im->InlineAnswers);
  im->InlineAnswers = nullptr;
  FreeHtmlNodeChain(im->ParseRoot);
  im->ParseRoot = nullptr;
  DestroyHtmlLexer(im->ParseLexer);
  im->ParseLexer = nullptr;
  if (im->Parser && im->Parser->InputFile) std::fclose(im->Parser->InputFile);
  delete im->ParseStream;
  im->ParseStream = nullptr;
  delete im->Parser;
  im->Parser = nullptr;
  FreeTableGrids(im);
}

STATUS ParseHTMLFile(const char* path, const char* keywords, htmlimport_info* im) {
  STATUS status = beginParse(im);
  if (status != NOERROR) return endParse(status, im);
  applyKeywords(im->Parser->Options, keywords);
  ReconcileParserOptions(im->Parser);
  FILE* file = host::openRegularFileStream(path, "r");
  if (!file) return endParse(STS_NOTHING_TO_WORK_ON, im);
  im->Parser->InputFile = file;
  char named[64];
  if (GetPropertyValue(keywords, "CharEncoding=", named, sizeof named))
    return endParse(parseSource(Road::File, OpenHtmlFileStream(im->Parser, file), path, im), im);
  // Without an encoding from the caller, the page's own meta decides.
  std::string page;
  if (!readWhole(file, &page)) return endParse(STS_OUT_OF_MEMORY, im);
  const std::string callerSet = namedCharset(im);
  const std::string declared = callerSet.empty() ? DeclaredCharset(page) : callerSet;
  STATUS loaded = NOERROR;
  readAsUtf8(&page, declared, im, &loaded);
  if (loaded != NOERROR) return endParse(loaded, im);
  if (page.empty() || page.size() > UINT32_MAX / 2) {
    std::rewind(file);
    return endParse(parseSource(Road::File, OpenHtmlFileStream(im->Parser, file), path, im), im);
  }
  // The copy is the parse's own: its pages go as the parse passes them.
  auto stream = OpenHtmlMemoryStream(im->Parser, page.data(), static_cast<unsigned>(page.size()));
  if (stream) stream->ConsumesInput = true;
  status = parseSource(Road::File, std::move(stream), path, im);
  // The stream's bytes end with this call.
  if (im->ParseStream) {
    im->ParseStream->Data = nullptr;
    im->ParseStream->Size = 0;
  }
  return endParse(status, im);
}

STATUS ParseHTMLRichText(reclist_info* source, reclist_info* target, const char* keywords, htmlimport_info* im) {
  STATUS status = beginParse(im);
  if (status != NOERROR) return endParse(status, im);
  applyKeywords(im->Parser->Options, keywords);
  if (!source) return endParse(STS_NOTHING_TO_WORK_ON, im);
  char* value = im->Session->ValueSlot2;
  if (GetPropertyValue(im->ImportOptions, "MarkPassthruHTML=", value) && EqualsNoCase(value, "Yes")) {
    im->PassthruStart = TRACKED_DUP_PROPERTY(im->Session, im->ImportOptions, "PassthruHTMLStart=");
    im->PassthruEnd = TRACKED_DUP_PROPERTY(im->Session, im->ImportOptions, "PassthruHTMLEnd=");
    if (im->PassthruStart && im->PassthruEnd) MarkPassthruRegions(source, im);
    else status = STS_OUT_OF_MEMORY;
    TrackedFree(im->Session, im->PassthruStart);
    TrackedFree(im->Session, im->PassthruEnd);
    im->PassthruStart = im->PassthruEnd = nullptr;
    if (status != NOERROR) return endParse(status, im);
  }
  ReconcileParserOptions(im->Parser);
  // The stream reads the records only while the parse runs.
  RecordListSource records(source);
  status = parseSource(Road::RichText, OpenHtmlRichTextStream(im->Parser, &records, target),
                       "from rich text field", im);
  if (im->ParseStream) im->ParseStream->SourceList = nullptr;
  return endParse(status, im);
}

STATUS ParseHTMLText(const char* text, uint32_t length, const char* keywords, htmlimport_info* im, bool consuming) {
  STATUS status = beginParse(im);
  if (status != NOERROR) return endParse(status, im);
  applyTextKeywords(im->Parser->Options, keywords, im->ImportOptions);
  status = setDoclinkText(keywords, im);
  if (status != NOERROR) return endParse(status, im);
  if (!text) return endParse(STS_NOTHING_TO_WORK_ON, im);
  // A set the parser cannot read itself is read here, into a copy; text the
  // caller marks ASCII (received mail's byte rules kept its UTF-8) the
  // parser reads itself, and so text in UTF-8 (a received part's text comes
  // translated): a copy of megabytes held through the parse for nothing.
  std::string page;
  if (const std::string named = namedCharset(im);
      !readAsItStands(named) && im->Parser->Options.CharEncoding != EncodingAscii) {
    try {
      page.assign(text, length != 0 ? length : std::strlen(text));
    } catch (const std::bad_alloc&) {
      return endParse(STS_OUT_OF_MEMORY, im);
    }
    STATUS loaded = NOERROR;
    if (readAsUtf8(&page, named, im, &loaded)) {
      text = page.data();
      length = static_cast<uint32_t>(page.size());
      consuming = true;  // the copy is the parse's own
    }
    if (loaded != NOERROR) return endParse(loaded, im);
  }
  auto stream = OpenHtmlMemoryStream(im->Parser, text, length);
  if (stream) stream->ConsumesInput = consuming;
  return endParse(parseSource(Road::Text, std::move(stream), "inline text", im), im);
}

bool HasRemoteImages(const htmlnode_info* node) {
  // The walk keeps no stack: down to the first child, else on to the next
  // sibling, else up until an ancestor below the start has one.
  const htmlnode_info* top = node ? node->Parent : nullptr;
  for (const htmlnode_info* n = node; n;) {
    if (isRemoteImage(n)) return true;
    if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    while (n && !n->Next) {
      n = n->Parent;
      if (n == top) return false;
    }
    if (n) n = n->Next;
  }
  return false;
}

namespace {

struct passthrustate_info {
  bool inRegion = false;
  bool justAfterStart = false;
  bool inBlock = false;
  bool blockClosedByRegion = false;
};

recnode_info* newMarkerNode(uint16_t signature) {
  auto* node = new (std::nothrow) recnode_info;
  auto* data = static_cast<uint8_t*>(std::calloc(8, 1));
  if (!node || !data) {
    delete node;
    std::free(data);
    return nullptr;
  }
  std::memcpy(data, &signature, 2);
  data[2] = 8;
  node->signature = signature;
  node->length = 8;
  node->flags = RECNODE_OWNS_COPY;
  node->data = data;
  return node;
}

void insertBefore(reclist_info* list, recnode_info* node, recnode_info* added) {
  if (!added) return;
  if (node->prev) {
    InsertRecordNodeAfter(node->prev, added);
  } else {
    added->next = node;
    node->prev = added;
    list->head = added;
  }
}

void insertAfter(reclist_info* list, recnode_info* node, recnode_info* added) {
  if (!added) return;
  InsertRecordNodeAfter(node, added);
  if (list->tail == node) list->tail = added;
}

bool matchesAt(const uint8_t* text, size_t n, size_t i, const char* marker, size_t length) {
  return length && i + length <= n && std::memcmp(text + i, marker, length) == 0;
}

// One TEXT record; true when its text was written differently.
bool markRecord(reclist_info* list, recnode_info* node, const char* start, const char* end, passthrustate_info& st) {
  const size_t startLength = std::strlen(start), endLength = std::strlen(end);
  const uint8_t* text = node->data + 8;
  const size_t n = node->length - 8;
  std::string out(reinterpret_cast<const char*>(node->data), 8);
  bool changed = false;
  int beginsAfter = 0;
  for (size_t i = 0; i < n;) {
    if (!st.inRegion) {
      if (matchesAt(text, n, i, start, startLength)) {
        if (st.inBlock) {
          insertBefore(list, node, newMarkerNode(SIG_CD_HTMLEND));
          st.inBlock = false;
          st.blockClosedByRegion = true;
        }
        st.inRegion = st.justAfterStart = true;
        out += '[';
        i += startLength;
        changed = true;
      } else {
        out += static_cast<char>(text[i++]);
      }
      continue;
    }
    if (st.justAfterStart && text[i] != '<') {
      out += "<!-- -->";
      changed = true;
    }
    if (matchesAt(text, n, i, end, endLength)) {
      out += ']';
      st.inRegion = false;
      i += endLength;
      changed = true;
      if (st.blockClosedByRegion) {
        ++beginsAfter;
        st.blockClosedByRegion = false;
        st.inBlock = true;
      }
      continue;
    }
    const uint16_t k = HostTextByteCount(nullptr, reinterpret_cast<const char*>(text + i),
                                         static_cast<uint16_t>(std::min<size_t>(n - i, 0xFFFE)), 1);
    if (k > 1) {
      out.append(reinterpret_cast<const char*>(text + i), k);
      i += k;
    } else if (endLength <= startLength && matchesAt(text, n, i, start, endLength)) {
      // A second start marker inside a region closes it.
      out += ']';
      st.inRegion = false;
      ++beginsAfter;
      st.blockClosedByRegion = false;
      st.inBlock = true;
      changed = true;
      ++i;
    } else {
      const char c = static_cast<char>(text[i++]);
      switch (c) {
        case '"': out += "&quot;"; changed = true; break;
        case '&': out += "&amp;"; changed = true; break;
        case '<': out += "&lt;"; changed = true; break;
        case '>': out += "&gt;"; changed = true; break;
        default: out += c;
      }
    }
    st.justAfterStart = false;
  }
  for (int b = 0; b < beginsAfter; ++b) insertAfter(list, node, newMarkerNode(SIG_CD_HTMLBEGIN));
  // A record whose new form no longer fits a 16-bit length stays as it was.
  if (!changed || out.size() > 0xFFFF) return false;
  const size_t size = (out.size() + 1) & ~static_cast<size_t>(1);
  auto* data = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!data) return false;
  std::memcpy(data, out.data(), out.size());
  const uint16_t length = static_cast<uint16_t>(out.size());
  std::memcpy(data + 2, &length, 2);
  if (node->flags & RECNODE_OWNS_COPY) std::free(node->data);
  // A prepared text of the old record would be read in place of the new one.
  FreeRecordNodeAux(node);
  node->data = data;
  node->length = length;
  node->flags |= RECNODE_OWNS_COPY;
  return true;
}

}  // namespace

STATUS MarkPassthruRegions(reclist_info* source, htmlimport_info* im) {
  if (!source || !im || !im->PassthruStart || !im->PassthruEnd) return NOERROR;
  passthrustate_info st;
  const size_t startLength = std::strlen(im->PassthruStart);
  for (recnode_info* node = source->head; node; node = node->next) {
    if (node->signature == SIG_CD_HTMLBEGIN) st.inBlock = true;
    else if (node->signature == SIG_CD_HTMLEND) st.inBlock = false;
    if (node->signature != recsig::TEXT || !node->data || node->length < 8) continue;
    if (!st.inRegion && node->length < startLength + 8) continue;
    markRecord(source, node, im->PassthruStart, im->PassthruEnd, st);
  }
  return NOERROR;
}

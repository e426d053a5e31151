// Wiki matching: texts between wiki delimiters become links to the pages
// they name, or action hotspots that compose the missing page. Links made
// by an earlier run are turned back into their delimited text first, so
// that every run starts from the same text.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/messages.h"
#include "core/notes_db.h"
#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "core/engine_names.h"
#include "core/rt_chunk.h"
#include "engine/engine_api.h"
#include "host/host_ids.h"
#include "host/host_store.h"

namespace {

// Returned when the session, its work state or the item is missing, or when the database, view or
// reference field name is null or empty.
constexpr uint16_t STS_BAD_CALL = 20017;
// Longest tag in bytes; anything beyond it in the Tag= option is cut off.
constexpr size_t kMaxTag = 31;

// Both delimiters are two characters long, by default and when overridden, so the search pattern
// built from them always has five characters.
struct Delimiters {
  std::string open = "((";
  std::string close = "))";
};

// The size test comes first, so the pointer arithmetic never reaches before the start of a text
// shorter than the tail.
bool endsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// A piece pasted between the quote marks of a formula string: quote and
// backslash escaped, so a title cannot end the string.
std::string formulaString(const std::string& text) {
  // For example, a"b comes back as "a\"b", with the outer quote marks included.
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

// name='value' with a quote character the value does not hold.
std::string optionValue(const char* name, const std::string& value) {
  const char q = ChooseQuoteChar(value.c_str(), value.size());
  return std::string(name) + "=" + q + value + q;
}

std::string text(QuelmRTChunk* c) {
  char buffer[4096] = {};
  c->GetPropertyText("Text", buffer, sizeof buffer);
  return buffer;
}

// The delimited text a wiki link was made from: the title, and "|" with
// the shown text when they differ.
std::string delimitedText(const Delimiters& d, const char* tag, const std::string& title, const std::string& shown) {
  // The reverse of the parsing in WikiMatching. Title Home shown as Start gives ((Home|Start)).
  // Title Home#top shown as Home gives ((Home#top)), because the shown text is already the page
  // part before the '#' and needs no '|'. An empty title, or one equal to the shown text, gives
  // just the shown text.
  std::string inner;
  if (!title.empty() && title != shown) {
    inner = title;
    const std::string page = title.substr(0, title.find('#'));
    if (!page.empty() && page != shown) inner += "|" + shown;
  } else {
    inner = shown;
  }
  return d.open + (tag ? std::string(tag) + ":" : "") + inner + d.close;
}

// Undoes the wiki links of one kind: each becomes its delimited text again.
void undoLinks(QuelmRTChunk* chunk, const char* definition, const Delimiters& d, const char* tag, bool hyperlinks) {
  // The caller makes one pass for action hotspots and one for hyperlinks. Links are recognised by
  // their HTML class alone, so links with other classes are left as they are.
  QuelmRTChunk* c = chunk->DefineSubChunk(definition);
  if (!c) return;
  // Each undone link leaves the list, so the first one is looked at again;
  // a bounded count keeps a link that cannot be removed from looping.
  for (int guard = 0; guard < 100000 && c->Exists(); ++guard) {
    const std::string cls = c->GetHTMLValue("Class", nullptr);
    bool ours;
    // An action hotspot must carry exactly WikiLink, or WikiLink plus the tag, in any letter case.
    // With the tag Help, only WikiLinkHelp qualifies, and an untagged run leaves it alone.
    if (!hyperlinks) {
      ours = tag ? strcasecmp(cls.c_str(), ("WikiLink" + std::string(tag)).c_str()) == 0
                 : strcasecmp(cls.c_str(), "WikiLink") == 0;
    } else {
      // Hyperlink classes may carry a further ending after WikiLink. A size of 8 is the bare word
      // itself. The endings http and https are tested separately because a class ending in https
      // does not end in http.
      ours = strncasecmp(cls.c_str(), "WikiLink", 8) == 0;
      if (ours && !tag)
        ours = cls.size() == 8 || endsWithNoCase(cls, "google") || endsWithNoCase(cls, "http") ||
               endsWithNoCase(cls, "https") || endsWithNoCase(cls, "tarno") || endsWithNoCase(cls, "file");
      if (ours && tag)
        ours = endsWithNoCase(cls, tag) || endsWithNoCase(cls, "https") || endsWithNoCase(cls, "tarno") ||
               endsWithNoCase(cls, "file");
    }
    // A foreign link stays in the list, so the walk must step past it here; looking at it again
    // would only use up the bounded count.
    if (!ours) {
      if (!c->GetNextTarget(0)) break;
      continue;
    }
    // Title and shown text are both read before the text is overwritten, since the rebuilt text
    // needs the two of them. The link is removed last, leaving the delimited text behind.
    const std::string title = c->GetHTMLValue("Title", nullptr);
    const std::string rebuilt = delimitedText(d, tag, title, text(c));
    c->SetPropertyText("Text", rebuilt.c_str(), 0);
    const uint16_t removed = hyperlinks ? c->RemoveLinks(1) : c->RemoveHotspots();
    if (removed != NOERROR) break;
  }
}

}  // namespace

// Checks the arguments, reads the options, opens the target database, undoes earlier links, has
// AlterRichText link what it can, then turns the remaining delimited texts into compose hotspots.
// The status is both returned and kept in lastStatus, except that a refused call leaves lastStatus
// untouched.
uint16_t QuelmRTChunk::WikiMatching(const char* server, const char* database, const char* view,
                                    const char* referenceField, const char* urlField, const char* properties) {
  if (!session || !session->WorkState || !item) return STS_BAD_CALL;
  LSXLsiSession* s = session;
  SessionWorkState* ws = s->WorkState;
  auto refuse = [&](const char* message) {
    EchoMessage(message);
    ws->LinkCacheKey.buildTime = 0;
    return STS_BAD_CALL;
  };
  if (!database || !*database) return refuse("TARNO: WikiMatching method passed an invalid database filepath.");
  if (!view || !*view) return refuse("TARNO: WikiMatching method passed an invalid view name.");
  if (!referenceField || !*referenceField) return refuse("TARNO: WikiMatching missing reference fieldname.");
  if (urlField && !*urlField) urlField = nullptr;

  std::string options = properties ? properties : "";
  // This points into the local options string, so the string must not change while the pointer is
  // set, and every way out after this line has to clear it.
  ws->CallOptions = options.empty() ? nullptr : options.c_str();
  char value[kValueSlotSize] = {};
  std::string tagText;
  if (GetPropertyValue(options.c_str(), "Tag=", value, sizeof value)) {
    tagText.assign(value, strnlen(value, kMaxTag));
    // Tag=Help: and Tag=Help mean the same; the colon is added again wherever the prefix is built
    // or compared.
    if (!tagText.empty() && tagText.back() == ':') tagText.pop_back();
  }
  const char* tag = tagText.empty() ? nullptr : tagText.c_str();
  Delimiters d;
  // Only a value of exactly four characters counts: [[]] gives [[ and ]]. Any other length keeps
  // the defaults.
  if (GetPropertyValue(options.c_str(), "WikiDelimiters=", value, sizeof value) && std::strlen(value) == 4) {
    d.open.assign(value, 2);
    d.close.assign(value + 2, 2);
  }
  // Links are resolved unless the option is present with a value other than yes. When switched
  // off, old links are still undone and the delimited texts still restyled.
  bool resolve = true;
  if (GetPropertyValue(options.c_str(), "ResolveTags=", value, sizeof value)) resolve = strcasecmp(value, "yes") == 0;
  std::string form;
  if (GetPropertyValue(options.c_str(), "Form=", value, sizeof value)) form = value;

  // A server starting with '@' is a formula expression. The database is then opened with an empty
  // server name, while the expression itself goes unquoted into the compose formula below.
  const bool localServer = server && server[0] == '@';
  DHANDLE db = 0;
  STATUS st = OpenDatabase(s, localServer ? "" : server, database, &db);
  if (st != NOERROR) {
    lastStatus = static_cast<uint16_t>(st);
    ws->LinkCacheKey.buildTime = 0;
    ws->CallOptions = nullptr;
    return static_cast<uint16_t>(st);
  }
  // AlterRichText is given no database argument below, so the target is left in the work state
  // until closeDatabase clears it.
  ws->LinkTargetDatabase.handle = db;
  auto closeDatabase = [&]() {
    // The collection is closed while its database is still open, and the handle is zeroed so that
    // nobody uses it after the close.
    CloseOpenCollection(s);
    HostDbClose(db);
    ws->LinkTargetDatabase.handle = 0;
    ws->CallOptions = nullptr;
  };
  // Without a URL field the replica id and the view's originator id are looked up and stored in
  // the work state. If any step fails, the later ones are skipped and the link cache is dropped.
  if (!urlField) {
    DBREPLICAINFO_tag replica{};
    uint32_t viewId = 0;
    ORIGINATORID_tag oid{};
    st = HostDbGetReplicaInfo(db, &replica);
    if (st == NOERROR) st = HostDesignFindByName(db, view, NOTE_CLASS_VIEW, "-G40n^", &viewId);
    if (st == NOERROR) st = HostNoteIdFromUnid(db, viewId, &oid, nullptr, nullptr);
    if (st != NOERROR) {
      closeDatabase();
      if (ws->LinkCache) {
        DeleteLinkCache(ws->LinkCache, 1);
        ws->LinkCache = nullptr;
      }
      lastStatus = static_cast<uint16_t>(st);
      return static_cast<uint16_t>(st);
    }
    std::memcpy(ws->LinkTargetDatabase.replicaId, &replica.replicaId, sizeof ws->LinkTargetDatabase.replicaId);
    std::memcpy(ws->PendingNoteLinks.originatorId, &oid, sizeof oid);
  }

  lastStatus = NOERROR;
  // From here to the restoring lines near the end, errors go into result instead of returning. An
  // early return in between would leave the item and chunk with these temporary settings, the
  // database open and CallOptions dangling.
  const uint16_t cacheRecords = item->CacheRecords;
  const uint16_t autoMerge = item->AutoMergeText;
  const uint16_t wildcards = TextWildcards;
  item->CacheRecords = 1;
  item->AutoMergeText = 0;

  undoLinks(this, "ActionHotspot 1", d, tag, false);
  undoLinks(this, "HyperLink 1", d, tag, true);

  // The delimited texts lose the link look before they are matched.
  TextWildcards = 1;
  // The item borrows a local array as its highlight font, so the old pointer must be put back
  // before this function ends.
  char* highlight = item->HighlightFont;
  char plain[] = "-Underline Black";
  item->HighlightFont = plain;
  char pattern[16];
  std::snprintf(pattern, sizeof pattern, "%s*%s", d.open.c_str(), d.close.c_str());
  HighlightText(pattern, 5);
  item->HighlightFont = highlight;

  // STS_QUERY_DONE counts as success here and after AlterRichText.
  uint16_t result = lastStatus == STS_QUERY_DONE ? NOERROR : lastStatus;
  if (resolve && result == NOERROR) {
    if (state) state->linkMatchFlag = 0;
    AlterRichText(ACT_WIKI_MATCHING, ACT_WIKI_MATCHING, 0, 0, 0, view, tag, nullptr, nullptr);
    result = lastStatus == STS_QUERY_DONE ? NOERROR : lastStatus;

    // What stays delimited names no page: an action hotspot composes it.
    const std::string runs = "Text starts '" + d.open + "' 1";
    QuelmRTChunk* c = result == NOERROR ? DefineSubChunk(runs.c_str()) : nullptr;
    std::string noteForm;
    if (form.empty() && !tag) {
      char buffer[256] = {};
      if (item->Handle && HostItemGetText(item->Handle, "Form", buffer, sizeof buffer) > 0) noteForm = buffer;
    }
    // The form is chosen in this order: the Form= option, the tag, the note's own Form item, then
    // Document. The note is read only when the first two are absent.
    const std::string composeForm = !form.empty() ? form : tag ? tagText : !noteForm.empty() ? noteForm : "Document";
    for (int guard = 0; c && guard < 100000 && c->Exists(); ++guard) {
      const std::string run = text(c);
      const bool inside = c->GetPropertyNumber("InsideHotspot") != 0;
      const size_t o = d.open.size(), e = d.close.size();
      // The length test keeps the opening and closing delimiters from overlapping and the
      // subtraction below from wrapping around. Texts already inside a hotspot are passed over.
      bool candidate = !inside && run.size() >= o + e && run.compare(0, o, d.open) == 0 &&
                       run.compare(run.size() - e, e, d.close) == 0;
      std::string inner = candidate ? run.substr(o, run.size() - o - e) : "";
      if (candidate && tag) {
        // The tag prefix must match in exact letter case. With the tag Help, ((Help:Setup)) yields
        // Setup, while ((Setup)) stays plain text.
        const std::string prefix = tagText + ":";
        candidate = inner.compare(0, prefix.size(), prefix) == 0;
        if (candidate) inner.erase(0, prefix.size());
      }
      if (candidate) {
        // Home|Start gives title Home and shown text Start. Home#top keeps the whole title but
        // shows Home. A leading '#' leaves the shown text unshortened.
        std::string title = inner, shown = inner;
        const size_t bar = inner.find('|');
        if (bar != std::string::npos) {
          title = inner.substr(0, bar);
          shown = inner.substr(bar + 1);
          while (!shown.empty() && shown.back() == d.close[0]) shown.pop_back();
        } else if (const size_t hash = inner.find('#'); hash != std::string::npos && hash > 0) {
          shown = inner.substr(0, hash);
        }
        // The formula receives only the page part, so Home#top inserts Home in the Subject field
        // of the new document, while the hotspot's title keeps the full text for a later undo.
        const std::string page = title.substr(0, title.find('#'));
        std::string formula = "@Command([Compose]; ";
        formula += localServer ? std::string(server)
                               : formulaString(server ? server : "") + ":" + formulaString(database);
        formula += "; " + formulaString(composeForm) + "); ";
        formula += "@Command([EditGoToField]; " + formulaString("Subject") + "); ";
        formula += "@Command([EditInsertText]; " + formulaString(page) + ");";
        const std::string opts = optionValue("HotspotHTMLClass", tag ? "WikiLink" + tagText : "WikiLink") + " " +
                                 optionValue("HotspotHTMLTitle", title);
        const uint16_t appended =
            c->AppendHotspot("FORMULA ACTION", formula.c_str(), static_cast<uint16_t>(formula.size()), opts.c_str(),
                             shown.c_str(), static_cast<uint16_t>(shown.size()));
        // The delimited text is emptied only after the hotspot was appended, so a failure leaves
        // it readable and ends the loop.
        if (appended != NOERROR) {
          result = appended;
          break;
        }
        c->SetPropertyText("Text", "", 0);
      }
      if (!c->GetNextTarget(0)) break;
    }
  }

  item->AutoMergeText = autoMerge;
  TextWildcards = wildcards;
  item->CacheRecords = cacheRecords;
  // The commit runs even after an earlier error, and its own status is reported only when there
  // was none.
  const STATUS committed = item->Commit();
  if (result == NOERROR && committed != NOERROR) result = static_cast<uint16_t>(committed);
  closeDatabase();
  lastStatus = result;
  return result;
}

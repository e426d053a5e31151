// Design notes: lookup by name and design-flag pattern, the checks before a
// design note is saved, and the design collection.
#include "host/host_store_internal.h"

namespace host::store {

// Only the first item of that name holding at least the 2-byte type decides the result; a later
// item of the same name is not tried. A type other than text or text list gives false. When a list
// turns out malformed part way, text may already hold its first entries, so callers should use it
// only on true.
bool storedText(const StoredNote& note, std::string_view name, std::string* text) {
  for (const StoredItem& it : note.items) {
    if (!sameName(it.name, name) || it.value.size() < 2) continue;
    uint16_t type;
    std::memcpy(&type, it.value.data(), 2);
    if (type == TYPE_TEXT) {
      text->assign(it.value.begin() + 2, it.value.end());
      return true;
    }
    if (type == TYPE_TEXT_LIST && it.value.size() >= 6) {
      // The whole list joined by "|", as aliases are.
      uint16_t count;
      std::memcpy(&count, it.value.data() + 2, 2);
      // Layout: 2 bytes of type, 2 of count, one 16-bit length per entry, then the strings back to
      // back. With two entries of 3 and 5 bytes, pos starts at 8, the first string fills bytes 8
      // to 10 and the second 11 to 15.
      size_t pos = 4 + size_t{count} * 2;
      if (pos > it.value.size()) return false;
      text->clear();
      for (uint16_t i = 0; i < count; ++i) {
        uint16_t len;
        std::memcpy(&len, it.value.data() + 4 + 2 * i, 2);
        // The subtraction cannot wrap: pos was checked against the size before the loop, and each
        // pass adds only a length that passed this test.
        if (len > it.value.size() - pos) return false;
        if (i) text->push_back('|');
        text->append(reinterpret_cast<const char*>(it.value.data() + pos), len);
        pos += len;
      }
      return true;
    }
    return false;
  }
  return false;
}

namespace {
// Strips spaces only, not tabs. A text that is empty or all spaces gives an empty string, and
// substr is then not reached with an invalid start.
std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// The whole title and each of its "|"-separated aliases, lower-cased.
std::set<std::string> designNames(const std::string& title) {
  // "Memo | Mail" gives "memo | mail", "memo" and "mail". The set folds duplicates, so a title
  // without a bar gives one name.
  std::set<std::string> names;
  names.insert(lowerAscii(trimmed(title)));
  size_t start = 0;
  while (true) {
    size_t bar = title.find('|', start);
    std::string part = trimmed(std::string_view(title).substr(start, bar == std::string::npos ? bar : bar - start));
    if (!part.empty()) names.insert(lowerAscii(part));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // A blank title was inserted above as an empty name; without this, a look-up of a blank name
  // would find such notes.
  names.erase(std::string());
  return names;
}
}  // namespace

// The keys are worked out from the note's current title, so removal must run while the note still
// holds the title it was added with. Otherwise the old names keep the id, and HostDesignFindByName
// fetches each indexed id with notes.at, which throws for an id that is gone.
void indexDesign(Database& db, const StoredNote& note, bool add) {
  if (note.noteClass == NOTE_CLASS_DOCUMENT) return;
  std::string title;
  if (!storedText(note, "$TITLE", &title)) return;
  for (const std::string& name : designNames(title)) {
    auto key = std::make_pair(note.noteClass, name);
    if (add) {
      db.designIndex[key].insert(note.id);
    } else {
      auto it = db.designIndex.find(key);
      if (it == db.designIndex.end()) continue;
      it->second.erase(note.id);
      if (it->second.empty()) db.designIndex.erase(it);
    }
  }
}

}  // namespace host::store

using namespace host::store;

namespace host {
namespace {
// Empty letters give false here but true in hasAll; designFlagsMatch relies on both for sections
// left out of a pattern.
bool hasAny(const std::string& letters, const std::string& flags) {
  for (char c : letters)
    if (flags.find(c) != std::string::npos) return true;
  return false;
}
bool hasAll(const std::string& letters, const std::string& flags) {
  for (char c : letters)
    if (flags.find(c) == std::string::npos) return false;
  return true;
}
}  // namespace

// A leading "(" gives the form "(+ANY-NONE*ALL"; otherwise the pattern is a
// run of terms "+letters" (one present), "-letters" (none present) and "*"
// (everything; letters after it must all be present). Letters compare exactly.
bool designFlagsMatch(const std::string& pattern, const std::string& flags) {
  // With flags "AD", the pattern "(+AB-C*D" matches: A is one of AB, C is absent and D is present.
  // Adding C to the flags makes it fail.
  size_t i = 0;
  if (!pattern.empty() && pattern[0] == '(') {
    std::string any, none, all;
    std::string* section = nullptr;
    for (i = 1; i < pattern.size(); ++i) {
      char c = pattern[i];
      // A sign opens a section only where the order any, none, all allows it; elsewhere it is
      // taken as a letter. Letters before the first sign count as "any".
      if (c == '+' && section == nullptr) section = &any;
      else if (c == '-' && (section == nullptr || section == &any)) section = &none;
      else if (c == '*' && section != &all) section = &all;
      else if (section) section->push_back(c);
      else any.push_back(c);
    }
    return (any.empty() || hasAny(any, flags)) && !hasAny(none, flags) && hasAll(all, flags);
  }
  // Starting with "+" makes leading letters without a sign mean "one present", and lets an empty
  // pattern match everything.
  char sign = '+';
  std::string letters;
  // Tests the term collected so far and empties it for the next. The first sign of a pattern
  // settles an empty "+" term, which must pass, hence the letters.empty() test.
  auto settle = [&]() {
    bool ok = sign == '+' ? letters.empty() || hasAny(letters, flags)
              : sign == '-' ? !hasAny(letters, flags)
                            : hasAll(letters, flags);
    letters.clear();
    return ok;
  };
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '+' || c == '-' || c == '*') {
      if (!settle()) return false;
      sign = c;
    } else {
      letters.push_back(c);
    }
  }
  // No sign follows the last term, so it is tested here. For "+A-B" with flags "A", the "+A" term
  // passes at the "-" and "-B" passes here.
  return settle();
}

// An unknown handle gives 0, the same as an open but empty collection.
size_t collectionEntryCount(uint16_t collection) {
  Guard g(theStore().lock);
  auto it = theStore().collections.find(collection);
  return it == theStore().collections.end() ? 0 : it->second.entries.size();
}
}  // namespace host

STATUS HostDesignFindByName(DHANDLE db, const char* name, uint16_t noteClass, const char* pattern,
                            uint32_t* noteId) {
  // A look-up: threads converting mail find icons and forms side by side.
  DatabaseGuard g(db, Work::Items);
  DbHandle* d = g.db();
  if (!d) return ERR_HOST_BAD_HANDLE;
  if (!name || !noteId) return ERR_HOST_BAD_ARG;
  // The name gets the same trimming and lower-casing as the index keys, so " MEMO " finds a note
  // titled "Memo".
  auto it = d->db->designIndex.find(std::make_pair(noteClass, lowerAscii(trimmed(name))));
  if (it != d->db->designIndex.end()) {
    for (uint32_t id : it->second) {
      std::string flags;
      // A note without the item leaves flags empty: it can still match "-X", but not "+X". A null
      // pattern accepts the first note found under the name.
      storedText(d->db->notes.at(id), "$Flags", &flags);
      if (!pattern || host::designFlagsMatch(pattern, flags)) {
        *noteId = id;
        return NOERROR;
      }
    }
  }
  return ERR_NOT_FOUND;
}

// Only checks that the handle is open; the note itself is not changed.
STATUS HostDesignNotePrepare(DHANDLE note) {
  Guard g(theStore().lock);
  return findNote(note) ? NOERROR : ERR_HOST_BAD_HANDLE;
}

STATUS HostDesignNoteFinish(DHANDLE db, DHANDLE note, uint32_t) {
  Guard g(theStore().lock);
  OpenNote* n = findNote(note);
  if (!n || !findDb(db)) return ERR_HOST_BAD_HANDLE;
  // Both items must exist on the open note; their contents are not examined.
  if (!firstItem(*n, "$TITLE") || !firstItem(*n, "$Flags")) return ERR_HOST_DESIGN_INCOMPLETE;
  return NOERROR;
}

namespace {
// Takes a snapshot of the ids, so design notes added later appear only after HostViewUpdate. The
// caller must hold the store lock.
void fillDesignCollection(Collection& c) {
  c.entries.clear();
  for (const auto& [id, n] : c.db->notes)
    if (n.noteClass != NOTE_CLASS_DOCUMENT) c.entries.push_back(id);
}
}  // namespace

STATUS HostViewOpen(DHANDLE viewDb, DHANDLE dataDb, uint32_t viewNoteId, uint32_t, uint16_t* collection) {
  if (!collection) return ERR_HOST_BAD_ARG;
  *collection = 0;
  Guard g(theStore().lock);
  DbHandle* v = findDb(viewDb);
  DbHandle* d = findDb(dataDb);
  if (!v || !d) return ERR_HOST_BAD_HANDLE;
  auto& cols = theStore().collections;
  // Takes the lowest free handle: with 1 and 3 open the next is 2. Handles start at 1 because 0
  // tells the caller that nothing was opened, and a closed handle's number can be given out again.
  uint16_t h = 1;
  while (cols.count(h)) {
    // Tested before the increment, which would otherwise wrap to 0 and hand out the "none" value.
    if (h == 0xFFFF) return ERR_HOST_NOMEM;
    ++h;
  }
  Collection c;
  c.db = d->db;
  c.viewNoteId = viewNoteId;
  c.dataDb = dataDb;
  // The design collection lists the data database's notes; the view database then only needs a
  // valid handle.
  if (viewNoteId == kDesignCollectionId) {
    fillDesignCollection(c);
  } else {
    if (v->db != d->db) return ERR_HOST_NOT_SUPPORTED;  // views read their own database's documents
    STATUS s = fillView(c);
    if (s != NOERROR) return s;
  }
  // Stored only after the fill succeeded, so a failed open leaves no entry in the table and no
  // handle in use.
  cols[h] = std::move(c);
  *collection = h;
  return NOERROR;
}

STATUS HostViewUpdate(uint16_t collection) {
  Guard g(theStore().lock);
  auto it = theStore().collections.find(collection);
  if (it == theStore().collections.end()) return ERR_HOST_BAD_HANDLE;
  // The collection is refilled in place, so its handle stays valid across the update.
  if (it->second.viewNoteId != kDesignCollectionId) return fillView(it->second);
  fillDesignCollection(it->second);
  return NOERROR;
}

STATUS HostViewClose(uint16_t collection) {
  Guard g(theStore().lock);
  auto it = theStore().collections.find(collection);
  if (it == theStore().collections.end()) return ERR_HOST_BAD_HANDLE;
  // Copied first, since erasing the collection may release the last reference to the database and
  // the key with it.
  std::string key = it->second.db->key;
  theStore().collections.erase(it);
  auto k = theStore().byKey.find(key);
  // byKey does not keep a database alive. Its entry is dropped only if this collection was the
  // last holder; a database still in use stays findable.
  if (k != theStore().byKey.end() && k->second.expired()) theStore().byKey.erase(k);
  return NOERROR;
}

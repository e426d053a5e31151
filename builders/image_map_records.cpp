/*
 * Adds one clickable area to an image map. BuildImageMapRecords turns the shape text and options
 * into an area record, an attribute record and, for a formula, an event record, and refuses bad
 * input before anything is written. It then looks at the current and next node to choose the
 * place: inside the map that is just ending, inside the map that follows, or in a new map. Writes
 * go through Run, which holds the first error. Values are read through ValueSlot2 and refusal
 * messages are made in ValueSlot3.
 */
#include "builders/image_map_records.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "builders/builder_common.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"

namespace {

constexpr uint32_t kEventHead = 32;
constexpr uint16_t EVENT_ON_CLICK = 1;
constexpr uint16_t ACTION_FORMULA = 1;
constexpr uint32_t kFormulaCode = 1;  // HotspotFlags of an area with a compiled formula
constexpr uint32_t kAttributeRoom = 4096;

uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

// The shape word of the text: shape 1 to 4 tested as default, rect, circle,
// poly; 0 when none occurs.
uint16_t shapeOf(const char* shape) {
  if (FindTextNoCase(shape, "default")) return AREA_DEFAULT;
  if (FindTextNoCase(shape, "rect")) return AREA_RECTANGLE;
  if (FindTextNoCase(shape, "circle")) return AREA_CIRCLE;
  if (FindTextNoCase(shape, "poly")) return AREA_POLYGON;
  return 0;
}

// The counter of a shape in the image map record: default, rectangle,
// circle, polygon from byte 10.
uint32_t counterOffset(uint16_t shape) {
  // The last branch serves polygons; callers pass a shape that has been recognised.
  switch (shape) {
    case AREA_DEFAULT: return 10;
    case AREA_RECTANGLE: return 12;
    case AREA_CIRCLE: return 14;
    default: return 16;
  }
}

// A text without a shape word is a rectangle when it starts with a
// coordinate key; a bare word of its own names a shape this build does not
// know.
bool knownShape(const char* shape) {
  if (shapeOf(shape)) return true;
  const char* p = shape;
  while (*p == ' ' || *p == '\t') ++p;
  // "left=5" passes because the first word ends at an equals sign. "hexagon left=5" ends at a
  // blank and is refused. A text of blanks only passes as a rectangle with default coordinates.
  const size_t word = std::strcspn(p, " \t=");
  return *p == '\0' || p[word] == '=';
}

// A whole signed 32-bit number with optional blanks around it.
bool readWhole(const char* text, int32_t* out) {
  errno = 0;
  char* end = nullptr;
  // Parsed in 64 bits so that the range test works whatever the size of long. "12.5" fails because
  // the point is left over, and an empty value fails because no digit was read.
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Reads the key into *out; absent keys leave it. false for a value that is not a whole number.
bool readKey(LSXLsiSession* s, const char* shape, const char* key, bool* present, int32_t* out) {
  *present = GetPropertyValue(shape, key, s->ValueSlot2, sizeof s->ValueSlot2) != 0;
  // An absent key is a success, so callers must look at present to tell it from a value that was
  // read.
  return !*present || readWhole(s->ValueSlot2, out);
}

// Clamped 32-bit sums: a coordinate near the range's end does not wrap.
int32_t add(int32_t a, int64_t b) {
  // The sum is made in 64 bits, then limited: INT32_MAX plus 20 stays INT32_MAX.
  const int64_t v = static_cast<int64_t>(a) + b;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

STATUS refuse(LSXLsiSession* s, const char* what, const char* shape) {
  // The quoted text is cut at 200 characters to leave the reason readable.
  std::snprintf(s->ValueSlot3, sizeof s->ValueSlot3, "Image map area: %s in \"%.200s\"", what, shape);
  return RefuseOption(s, s->ValueSlot3);
}

// Writes each record and stops at the first failure.
class Run {
 public:
  explicit Run(cdwriter_info* w) : w_(w) {}
  void record(const uint8_t* data, uint16_t signature, uint32_t length) {
    // Once an error is stored, later calls do nothing, so callers can issue a whole sequence and
    // ask for the status at the end.
    if (!status_) status_ = WriteRecord(data, signature, length, w_);
  }
  void begin(uint16_t signature) {
    if (!status_) status_ = WriteBeginRecord(1, signature, w_);
  }
  void end(uint16_t signature) {
    if (!status_) status_ = WriteEndRecord(1, signature, w_);
  }
  STATUS status() const { return status_; }

 private:
  cdwriter_info* w_;
  STATUS status_ = NOERROR;
};

bool isBracket(const recnode_info* n, uint16_t bracket, uint16_t named) {
  // The word at byte 4 of a BEGIN or END record names the record kind it encloses; the length test
  // keeps that read inside the data.
  return n && n->signature == bracket && n->data && n->length >= 6 && LoadWord(n->data + 4) == named;
}

}  // namespace

// Returns the number of bytes put into dest, or 0 with status set after a refusal. dest needs room
// for 802 bytes, the size of a polygon with 100 points.
uint16_t ParseAreaCoordinates(LSXLsiSession* s, const char* shape, uint8_t* dest, STATUS* status) {
  *status = NOERROR;
  bool present = false;
  if (FindTextNoCase(shape, "poly")) {
    int32_t count = 0;
    // A polygon without NumPoints= is refused as well, as nothing else tells how many points to
    // read.
    if (!readKey(s, shape, "NumPoints=", &present, &count) || !present || count < 1 || count > kMaxAreaPoints) {
      *status = refuse(s, "the point count is not 1 to 100", shape);
      return 0;
    }
    StoreWord(dest, static_cast<uint16_t>(count));
    char key[16];
    for (int i = 1; i <= count; ++i) {
      for (int axis = 0; axis < 2; ++axis) {
        // Starts at 0 for each coordinate, so a missing x or y key is stored as 0.
        int32_t v = 0;
        std::snprintf(key, sizeof key, axis ? "y%d=" : "x%d=", i);
        if (!readKey(s, shape, key, &present, &v)) {
          *status = refuse(s, "a point is not a whole number", shape);
          return 0;
        }
        // Points follow the count as pairs of 4-byte values: y of point 3 lands at 2 + 16 + 4 =
        // 22.
        StoreLong(dest + 2 + 8 * (i - 1) + 4 * axis, static_cast<uint32_t>(v));
      }
    }
    return static_cast<uint16_t>(2 + 8 * count);
  }
  int32_t left = 0, top = 0, right = 20, bottom = 20, v = 0;
  bool ok = true;
  // ok records only whether the number was readable. An absent key keeps it true and the next keys
  // are still read, while a bad number skips the rest. "left=50" alone moves the right edge from
  // 20 to 70.
  if ((ok = readKey(s, shape, "left=", &present, &v)) && present) {
    left = v;
    if (right <= left) right = add(left, 20);
  }
  if (ok && (ok = readKey(s, shape, "top=", &present, &v)) && present) {
    top = v;
    if (bottom <= top) bottom = add(top, 20);
  }
  // width= wins, and right= is read only without it. A width of 0 or less becomes 20. With right=
  // the given edge is kept and left gives way: left=50 with right=30 ends as 10 to 30.
  if (ok && (ok = readKey(s, shape, "width=", &present, &v))) {
    if (present) {
      right = add(left, v);
      if (right <= left) right = add(left, 20);
    } else if ((ok = readKey(s, shape, "right=", &present, &v)) && present) {
      right = v;
      if (right <= left) left = add(right, -20);
    }
  }
  // The same rule for the vertical edges, which needs top to be settled first.
  if (ok && (ok = readKey(s, shape, "height=", &present, &v))) {
    if (present) {
      bottom = add(top, v);
      if (bottom <= top) bottom = add(top, 20);
    } else if ((ok = readKey(s, shape, "bottom=", &present, &v)) && present) {
      bottom = v;
      if (bottom <= top) top = add(bottom, -20);
    }
  }
  if (!ok) {
    *status = refuse(s, "a coordinate is not a whole number", shape);
    return 0;
  }
  // Circles take this path too and are stored by the same four edges as a rectangle.
  StoreLong(dest, static_cast<uint32_t>(left));
  StoreLong(dest + 4, static_cast<uint32_t>(top));
  StoreLong(dest + 8, static_cast<uint32_t>(right));
  StoreLong(dest + 12, static_cast<uint32_t>(bottom));
  return 16;
}

STATUS BuildImageMapRecords(uint16_t, uint32_t, const char* shape, const char* options, uint16_t,
                            alterctx_info* context) {
  if (!context || !context->session || !shape || !*shape) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = context->session;
  if (!knownShape(shape)) return refuse(s, "unknown shape", shape);

  // Everything is composed and checked before the first write.
  uint8_t area[kImageMapAreaLength + 2 + 8 * kMaxAreaPoints] = {};
  uint32_t areaLength = kImageMapAreaLength;
  const uint16_t found = shapeOf(shape);
  const uint16_t kind = found ? found : static_cast<uint16_t>(AREA_RECTANGLE);
  StoreWord(area + 8, kind);
  // A default area has no coordinates, so its record ends after the fixed part.
  if (kind != AREA_DEFAULT) {
    STATUS status = NOERROR;
    areaLength += ParseAreaCoordinates(s, shape, area + kImageMapAreaLength, &status);
    if (status) return status;
  }
  int32_t tabIndex = 0;
  bool present = false;
  if (options && !readKey(s, options, "TabIndex=", &present, &tabIndex))
    return refuse(s, "the tab index is not a whole number", options);
  StoreWord(area + 10, static_cast<uint16_t>(tabIndex));
  StoreWord(area, SIG_CD_IMAGEMAP_AREA);
  StoreWord(area + 2, static_cast<uint16_t>(areaLength));

  std::vector<uint8_t> attributes(kAttributeRoom, 0);
  StoreWord(attributes.data(), SIG_CD_HTML_ATTRIBUTES);
  StoreWord(attributes.data() + 2, kIdNameHeadLength);
  // One byte of the buffer is held back, so a record of odd length can still be rounded up within
  // it.
  const int set = BuildIdNameRecord(s, attributes.data(), kAttributeRoom - 1, "Hotspot", options, nullptr);
  if (set < 0) return refuse(s, "the HTML attributes do not fit", options ? options : "");
  uint32_t attributeLength = roundEven(LoadWord(attributes.data() + 2));

  std::vector<uint8_t> event;
  // Exactly this value is required; with another one the area is written without an event record.
  const bool formula = s->WorkState && s->WorkState->HotspotFlags == kFormulaCode;
  if (formula) {
    const uint32_t code = s->TextLength;
    // Comes before the length is narrowed to 16 bits and before the buffer is made.
    if (kEventHead + code > kRecordBufferSize) return refuse(s, "the formula is too long", shape);
    event.assign(roundEven(kEventHead + code) + 1, 0);
    StoreWord(event.data(), SIG_CD_EVENT);
    // Counts head and code unpadded: 7 code bytes give 39 here, and 40 bytes are written.
    StoreWord(event.data() + 2, static_cast<uint16_t>(kEventHead + code));
    StoreWord(event.data() + 8, EVENT_ON_CLICK);
    StoreWord(event.data() + 10, ACTION_FORMULA);
    StoreLong(event.data() + 12, code);
    std::memcpy(event.data() + kEventHead, s->TextBuffer, code);
  }
  const bool common = formula && options && GetPropertyValue(options, "CommonJavaScript=", s->ValueSlot2,
                                                              sizeof s->ValueSlot2) &&
                      strcasecmp(s->ValueSlot2, "Yes") == 0;

  // Placement.
  Run run(&context->writer);
  recnode_info* current = context->currentNode;
  recnode_info* next = current ? current->next : nullptr;
  bool newMap = false;
  if (isBracket(current, SIG_CD_END, SIG_CD_IMAGEMAP)) {
    // Into the map whose END is the current record; the caller writes that END.
  } else if (!isBracket(next, SIG_CD_BEGIN, SIG_CD_IMAGEMAP)) {
    // The counters of a new map start at 1 and go to 2 for a shape named in the text. Coordinates
    // without a shape word leave them at 1.
    newMap = true;
    uint8_t map[kImageMapLength] = {};
    StoreWord(map, SIG_CD_IMAGEMAP);
    StoreWord(map + 2, kImageMapLength);
    for (uint16_t k : {AREA_DEFAULT, AREA_RECTANGLE, AREA_CIRCLE, AREA_POLYGON})
      StoreWord(map + counterOffset(k), 1);
    if (FindTextNoCase(shape, "default")) StoreWord(map + counterOffset(AREA_DEFAULT), 2);
    if (FindTextNoCase(shape, "rect")) StoreWord(map + counterOffset(AREA_RECTANGLE), 2);
    if (FindTextNoCase(shape, "circle")) StoreWord(map + counterOffset(AREA_CIRCLE), 2);
    if (FindTextNoCase(shape, "poly")) StoreWord(map + counterOffset(AREA_POLYGON), 2);
    s->ValueSlot2[0] = '\0';
    run.begin(SIG_CD_IMAGEMAP);
    run.record(map, SIG_CD_IMAGEMAP, kImageMapLength);
  } else {
    // The following map is copied up to its END; the walk then skips the
    // copied records (consumedThrough), so each is written once.
    recnode_info* n = next;
    uint32_t copiedThrough = 0;
    for (; n && !isBracket(n, SIG_CD_END, SIG_CD_IMAGEMAP) && n->next; n = n->next) {
      // The counter is raised in the node's own data before the write, so the copied map already
      // counts the new area.
      if (n->signature == SIG_CD_IMAGEMAP && n->data && n->length >= kImageMapLength && shapeOf(shape)) {
        uint8_t* counter = n->data + counterOffset(shapeOf(shape));
        StoreWord(counter, static_cast<uint16_t>(LoadWord(counter) + 1));
      }
      // A node without data is not written, but its sequence still counts as passed.
      if (n->data) run.record(n->data, n->signature, roundEven(n->length));
      copiedThrough = n->sequence;
    }
    // Leaves before consumedThrough is changed, so the walk is not told to skip records whose copy
    // failed.
    if (run.status()) return run.status();
    if (copiedThrough) context->consumedThrough = copiedThrough;
  }
  // The copy loop stopped before the map's END, so the area lands behind the existing ones and
  // still inside the map.
  run.begin(SIG_CD_IMAGEMAP_AREA);
  run.record(area, SIG_CD_IMAGEMAP_AREA, areaLength);
  if (set > 0) run.record(attributes.data(), SIG_CD_HTML_ATTRIBUTES, attributeLength);
  if (formula) {
    const uint32_t length = roundEven(kEventHead + s->TextLength);
    run.record(event.data(), SIG_CD_EVENT, length);
    if (common) {
      // The common copy differs only in its signature, so the same buffer is written a second
      // time.
      StoreWord(event.data(), SIG_CD_REC_FF66);
      run.record(event.data(), SIG_CD_REC_FF66, length);
    }
  }
  run.end(SIG_CD_IMAGEMAP_AREA);
  // Only a map begun here is closed here; an existing map keeps its own END.
  if (newMap) run.end(SIG_CD_IMAGEMAP);
  return run.status();
}

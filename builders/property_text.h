// Records described back as the option text that builds them: pairs of a
// name, "=", a value and a blank, in the builders' own vocabulary, so that
// the text builds the same records again. Each writer appends to one output
// text; `index` is a property's place in its kind's list, the list's
// length asking for all. Done flags (one per index of the kind) keep a
// property met again in a later record of the same target from being
// written twice. A record that is too short for its fields, or of another
// signature, writes nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;

// Counts of the kinds' property lists (the index that asks for all).
constexpr uint16_t kLayerPropertyCount = 17;
constexpr uint16_t kRulePropertyCount = 12;
constexpr uint16_t kTablePropertyCount = 29;
constexpr uint16_t kImageMapPropertyCount = 1;
constexpr uint16_t kMapAreaPropertyCount = 8;
constexpr uint16_t kGraphicPropertyCount = 17;

// The output text: a buffer of `capacity` bytes, `length` in use, always
// terminated. A pair that does not fit is not written and the writer
// answers 263.
struct proptext_info {
  char* text;
  size_t capacity;
  size_t length;
};

STATUS WriteHorizontalRuleProperties(const uint8_t* rule, uint32_t ruleLength, const uint8_t* next,
                                     uint32_t nextLength, proptext_info* out, uint16_t index, int32_t* done);
STATUS WritePreTableProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                               int32_t* done);
STATUS WriteTableTabProperties(const uint8_t* record, uint32_t length, const QuelmRTItem* item,
                               proptext_info* out, uint16_t index, int32_t* done);
STATUS WriteTableBeginProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                                 int32_t* done);
STATUS WriteTimerProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                            int32_t* done);
STATUS WriteImageMapProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index);
STATUS WriteImageMapAreaProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index);
STATUS WriteAltTextProperty(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                            int32_t* done);
STATUS WriteCaptionProperty(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                            int32_t* done);
// Layer properties: the position record (0x6B) gives ZIndex, Scheme, the
// browser offsets, Top and Left; the box size record (0x6A) Width and
// Height; the background colour (0x72), the background record (0x63) and
// the background image's resource link (0xFFF6) BackgroundColor,
// BackgroundRepeat and BackgroundImage.
STATUS WriteLayerPositionProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                                    int32_t* done);
STATUS WriteLayerBoxProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                               int32_t* done);
STATUS WriteLayerBackgroundProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                                      int32_t* done);
// The six texts of an HTML attribute record as prefix+"HTMLId=" and so on.
STATUS WriteIdNameProperties(const uint8_t* record, uint32_t length, proptext_info* out, const char* prefix,
                             uint16_t index, uint16_t firstIndex, uint16_t allIndex, int32_t* done);

// Changes a horizontal rule record (0xFFC9, 16 bytes) from option text:
// FitToWindow=, No3DShadow=, Color=, GradientColor=. Other signatures and
// unknown values are left alone. 0.
STATUS ApplyHorizontalRuleProperties(LSXLsiSession* session, uint16_t signature, uint8_t* rule, uint32_t length,
                                     const char* options);

// Collapsible sections met by the record dispatch: the section bar written
// as a rule and heading, as a pair of script-switched divisions, or (mail
// conversion) as a title bar drawn like the section in the mail client;
// and the closing of a section's divisions at its hotspot end.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_types.h"

struct xmlgen_info;
struct recnode_info;

// Section bar flags (DWORD at offset 4).
constexpr uint32_t SECTION_BAR_EXPANDED = 0x10;
constexpr uint32_t SECTION_BAR_TITLE_FORMULA = 0x2000;

uint32_t SectionBarFlags(const recnode_info* bar);
// The bar's title style, bits 28 to 30 of its flags.
uint16_t SectionBarStyle(const recnode_info* bar);
// The title bytes: from offset 14 up to, not including, the record's last byte.
std::string_view SectionBarTitle(const recnode_info* bar);
// The title colour: "#rrggbb" of a COLOR record directly after the bar,
// else the rgb() text of the title font's colour index.
std::string SectionBarColor(const recnode_info* bar);

// The section bar under the record cursor; moves the cursor on. 0, or the
// status of an output write that did not fit.
STATUS RenderSectionHeader(xmlgen_info* ctx, uint16_t key, uint16_t depth);
// At a hotspot end: closes the divisions a section opened at this hotspot
// depth (with SectionsInCSS= or iCorvaneSections= "Yes"). The cursor stays.
STATUS CloseSectionDivisions(xmlgen_info* ctx, uint16_t key, uint16_t depth);

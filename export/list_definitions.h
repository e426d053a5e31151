// Paragraph-definition look-ups that the list and table renderers share:
// the consolidated-id remap, the table of list definitions, the block test
// of a table cell's first paragraph and the list opening tag.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct xmlgen_info;
struct recnode_info;

// Paragraph-definition flags read here.
constexpr uint16_t PAB_BULLET_LIST = 0x0400;   // flags word at 62
constexpr uint16_t PAB_NUMBERED_LIST = 0x1000;
constexpr uint16_t PAB2_DISC = 0x0002;         // second flags word at 68
constexpr uint16_t PAB2_LEFT_TWIPS = 0x0004;
constexpr uint16_t PAB2_CIRCLE = 0x2000;

// The id a paragraph-definition id was consolidated into, or the id itself.
uint16_t RemapPabId(const xmlgen_info* ctx, uint16_t id);
// Adds a paragraph-definition node to the list definitions unless it is
// there already.
void RegisterListPab(xmlgen_info* ctx, recnode_info* node);
// The first registered definition of the (remapped) id when it is a
// numbered, respectively bulleted, list; else null.
recnode_info* FindNumberedListPab(const xmlgen_info* ctx, uint16_t id);
recnode_info* FindBulletListPab(const xmlgen_info* ctx, uint16_t id);
// 1 when the first paragraph of a table cell needs no block element of its own.
int CellPabSuppressesBlock(const xmlgen_info* ctx, const recnode_info* node);
// Completes the list opening tag that the caller left at the output cursor
// (type word and indentation) and moves the cursor past it. 0, or 1028
// (nothing written) without a reference, a definition or a list paragraph;
// 263 when the tag does not fit the buffer.
STATUS WriteListOpenTag(xmlgen_info* ctx, const recnode_info* reference, const char* style);

// The nearest earlier paragraph definition with the id, or null. Look-ups
// that move forward through the list cost one step per record passed
// (the context's pabsInForce); one behind them walks back.
const recnode_info* FindEarlierPabDefinition(const xmlgen_info* ctx, const recnode_info* from, uint16_t id);
// The highest pabTable index whose definition comes before the record and
// has the id; 0 when none.
uint16_t PabTableIndexInForce(const xmlgen_info* ctx, const recnode_info* at, uint16_t id);
// The definition in force for a paragraph reference at `at` naming the
// (remapped) id: the pabTable entry, or past the table's 255 entries the
// nearest earlier definition of the id; *index receives the pabTable index
// (0 when the definition is not in the table).
const recnode_info* PabDefinitionInForce(const xmlgen_info* ctx, const recnode_info* at, uint16_t id,
                                         uint16_t* index);
// The current paragraph's definition: pabTable[pabIndex], else the one the
// paragraph found by its id (pabDefinition).
const recnode_info* CurrentPabDefinition(const xmlgen_info* ctx);
// The nearest earlier paragraph-hide record (0xFFBB) of the stored
// paragraph id, or null; costs as FindEarlierPabDefinition.
const recnode_info* FindEarlierPabHide(const xmlgen_info* ctx, const recnode_info* from, uint16_t id);
// The nearest paragraph reference before the record, or null; definition
// receives the nearest definition of that reference's id before it.
const recnode_info* FindEarlierPabReference(const xmlgen_info* ctx, const recnode_info* from,
                                            const recnode_info** definition);
// Forgets the definitions taken in (a new walk, pabTable filled anew); the
// visit count goes on.
void ResetPabsInForce(xmlgen_info* ctx);

// Paragraph steps that the block, list, section and table rules share.
// Every failing write or append goes to the import's status word (the
// first failure is kept) and the rules go on.
#pragma once
#include "core/paragraphs.h"
#include "host/host_types.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/import_context.h"

struct alterctx_info;

// Keeps the first failing status of the walk.
void NoteStatus(htmlimport_info* import, STATUS status);

// A text record without text, or holding one line break (a NUL byte), in
// the import's current font.
void AppendEmptyText(alterctx_info* context, htmlimport_info* import);
void AppendLineBreakText(alterctx_info* context, htmlimport_info* import);
// A br's line break. Right after a coloured run in the current font it goes
// into that run's colour bracket: the export writes a run and the breaks
// in it within one span, and a span read back so ends as it began. A br
// in an element of another colour stays out of it. Without a br (a line
// the import ends before a list, a term or after a heading or block) the
// break joins the run the same way, as that br read back would.
void AppendLineBreakInRun(alterctx_info* context, htmlimport_info* import, htmlnode_info* br);
// The current font back to the one in force outside any text run (the font
// elements', else the font a run starts from): a run leaves its font behind,
// which a new block or list item must not take for its empty line. Given
// an element, the face is the one the element's own text takes (its CSS
// family): the export reads a list item's font from that empty line, and a
// face the item's text does not have would pass to its runs on the next
// trip.
void ResetRunFont(alterctx_info* context, htmlimport_info* import, htmlnode_info* element);
// The face text right inside the element takes from its CSS family (4 for
// monospace), else otherwise.
uint8_t ElementFace(alterctx_info* context, htmlimport_info* import, htmlnode_info* element, uint8_t otherwise);
// The record written last (at the insert point) is a line break of its own,
// also one that ends a colour bracket's run.
bool EndsWithLineBreak(const htmlimport_info* import);
// Nothing that shows stands between the insert point and the start of its
// paragraph or cell: text written now opens the paragraph's first line.
bool OpensParagraph(const htmlimport_info* import);
// Only blanks and records that show nothing stand between the insert point
// and a line break before it in its paragraph: text written now opens a line.
bool FollowsLineBreak(const htmlimport_info* import);

// PARAGRAPH, PABREFERENCE with the current id, an empty text record; the
// text-since-paragraph counter starts again.
void ImportParagraphBreak(alterctx_info* context, htmlimport_info* import);
// PABREFERENCE with the current id; the running definition goes in first
// when no record holds it yet.
void WriteRunningReference(alterctx_info* context, htmlimport_info* import);
// Before a record names the current id (a table's closing paragraph): the
// running definition goes in when no record holds it yet.
void WriteRunningDefinition(alterctx_info* context, htmlimport_info* import);

// A new definition: the template under the next free id (raised to the
// highest id among the item's records first), held in the import's
// NewPab.
_CDPABDEFEXT* NewImportDefinition(alterctx_info* context, htmlimport_info* import);
// Raises the context's highest definition id to the highest among the
// item's own records (read once while they stay the same).
void RaiseToInputPabIds(alterctx_info* context, htmlimport_info* import);

// While the item holds no definition at all, the default one goes into the
// list under id 1, the id a table's own paragraph names; the import's first
// definition of its own then takes a later id. The append's status.
STATUS AppendFirstDefinition(alterctx_info* context, htmlimport_info* import);

// Parses a paragraph string into the context's paragraph-change area. With
// preset, the parser's six result words start as 134 in a table (else 0),
// then 0, 0, 0, 4, 0; without, they keep the previous parse's values. False
// when the parser refuses the string.
bool ParseImportParagraph(alterctx_info* context, htmlimport_info* import, const char* string, bool preset);

// Parses a paragraph string and applies it to target (with the list
// indentation rules unless listIndentation is false). A string the parser
// refuses leaves target as it was.
void ParseAndApplyParagraph(alterctx_info* context, htmlimport_info* import, const char* string,
                            _CDPABDEFEXT* target, bool preset, bool listIndentation = true);

// In a table, extended margins of at least one inch lose that inch (the
// cell supplies it).
void CellMarginFix(htmlimport_info* import, _CDPABDEFEXT* definition);

// Writes a definition with its own length. In an item that held no
// definition, id 1 is the one a table's paragraph and the text after a
// block name for the default look: a definition that took id 1 and places
// text otherwise (aligned, indented, a list, hidden) goes in behind the
// default under 1 and takes the next id, so read its id after the write.
void WriteImportDefinition(alterctx_info* context, htmlimport_info* import, _CDPABDEFEXT* definition);

// The block style lookups of the import: its units, both rule lists, the
// direction and the table level (negative levels count as 0).
blockstyle_info ImportBlockStyle(const htmlimport_info* import);

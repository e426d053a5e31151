// The element rules the tree walker dispatches to. Each family keeps its
// own file; the walker owns only the order of start actions, children and
// after-children actions.
//
// A rule may steer the walk through the import context:
//  - SkipChildren: the node's children are not walked (its after-children
//    step still runs);
//  - SkipNode: the node is dropped with its children and gets no
//    after-children step;
//  - EndSiblingChain: the rest of the current sibling chain is not walked
//    (set in a start action, the node's children and after-children step
//    are left out too); the walk goes on with the parent's after-children
//    step.
#pragma once
#include "host/host_types.h"
#include "htmlimport/import_context.h"

struct alterctx_info;

// Paragraph blocks, breaks, headings, rules, pre and dl.
void ImportLineBreak(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void ImportDefinitionList(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void EndDefinitionList(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void ImportDefinitionItem(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void EndDefinitionItem(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void StartBlock(alterctx_info* context, htmlimport_info* import, htmlnode_info* node, int depth);
void EndBlock(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
// A table's caption, which the walker has moved in front of its table (or
// behind it): a paragraph of its own, centred unless its style says
// otherwise.
void StartCaption(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void EndCaption(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void StartHeading(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void EndHeading(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void ImportHorizontalRule(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void StartPre(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void EndPre(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);

// Font elements.
void PushFont(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void PopFont(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);

// Text runs: the status of the run's records.
STATUS ImportTextNode(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);

// Lists.
// The element's direction as CSS inherits it: right to left or not.
bool BlockRightToLeft(htmlimport_info* import, htmlnode_info* node);
void StartList(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void ImportListItem(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void EndList(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);

// Collapsed sections, quoted replies and pass-through HTML. The block
// rules reach the section records through section_rules.h.
bool IsCollapsedSection(htmlimport_info* import, htmlnode_info* element, char* sender, char* subject, char* date);
// Frees the answers IsCollapsedSection gathers for the parse.
void FreeCollapseImages(htmlimport_info* import);
// A div that is the body of a collapsed section: left out with its
// children.
bool IsSectionBody(htmlimport_info* import, htmlnode_info* div);
// A section container or quoted-reply div: writes the section's records
// and moves the insert point into it. True when the div gets no paragraph
// of its own.
bool StartSectionDiv(alterctx_info* context, htmlimport_info* import, htmlnode_info* div);
// At that div's end: what follows the div goes behind the section's end
// rather than into the section.
void EndSectionDiv(alterctx_info* context, htmlimport_info* import, htmlnode_info* div);
// A blockquote of class gmail_quote: no paragraph of its own.
bool IsQuotedReplyBlockquote(const htmlnode_info* node);
// At that blockquote's end the reply's section ends: what follows it is
// imported behind the section (the walk goes on).
void EndQuotedReply(alterctx_info* context, htmlimport_info* import, htmlnode_info* blockquote);
void StartPassthru(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void EndPassthru(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);

// Tables.
void StartTable(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void StartTableRow(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void StartTableCell(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
void EndTable(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
// The width in twips that the table import staged for a column of the table
// at a nesting level (1 for a top-level table); 0 outside levels 1 to 9 and
// columns 0 to 63.
uint16_t StagedColumnWidth(const htmlimport_info* import, int level, int column);

// Links and anchors, images, positioned layers: their status.
STATUS ImportAnchor(alterctx_info* context, htmlimport_info* import, htmlnode_info* node, int depth);
// An element's id is an anchor that in-page links name: an ANCHOR record of
// it and an empty text (nothing without an id).
STATUS ImportIdAnchor(alterctx_info* context, htmlimport_info* import, htmlnode_info* node);
// Any other element's id is an anchor at the start of its content: the
// walk keeps the element until text, a picture or its end shows where that
// is, then writes the anchors kept (not inside a link). A name already
// written in the import is not written again.
void AwaitIdAnchor(htmlimport_info* import, htmlnode_info* node);
// True when an id waits for its anchor (node: when that node's id is the
// last to wait).
bool IdAnchorAwaited(const htmlimport_info* import, const htmlnode_info* node);
void WriteAwaitedIdAnchors(alterctx_info* context, htmlimport_info* import);
// Frees what the anchors kept; with the parse.
void FreeIdAnchors(htmlimport_info* import);
STATUS ImportImage(alterctx_info* context, htmlimport_info* import, htmlnode_info* node, int depth);
STATUS ImportLayer(alterctx_info* context, htmlimport_info* import, htmlnode_info* node, int depth);

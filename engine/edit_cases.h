// The per-record cases of the removal, font and paragraph formatting, and
// paragraph, table and sort-key actions. The driver's case table lists them.
#pragma once
#include "core/alter_contract.h"

// Clears the removal mark on every node of the list (before a removal walk,
// so that a mark left by a walk that failed never drops a record).
void ClearRemovalMarks(reclist_info* list);

// Removal (the whole target, sorted rows, text brackets, hotspots, links,
// sections, fields).
STATUS RemoveTargetCase(alteremit_info* emit, alterctx_info* c);
STATUS DropTargetCase(alteremit_info* emit, alterctx_info* c);
STATUS RemoveTextBracketsCase(alteremit_info* emit, alterctx_info* c);
STATUS RemoveHotspotsCase(alteremit_info* emit, alterctx_info* c);
STATUS RemoveLinksCase(alteremit_info* emit, alterctx_info* c);
STATUS RemoveSectionsCase(alteremit_info* emit, alterctx_info* c);
STATUS RemoveFieldsCase(alteremit_info* emit, alterctx_info* c);

// Fonts and paragraphs.
STATUS ChangeFontCase(alteremit_info* emit, alterctx_info* c);
STATUS FontInUseCase(alteremit_info* emit, alterctx_info* c);
STATUS ChangeParagraphCase(alteremit_info* emit, alterctx_info* c);

// Paragraph, table and sort-key properties.
STATUS SortKeyCase(alteremit_info* emit, alterctx_info* c);        // 2
STATUS SortKeysCase(alteremit_info* emit, alterctx_info* c);       // 11
STATUS ParagraphStyleCase(alteremit_info* emit, alterctx_info* c); // 14
STATUS HideFormulaGetCase(alteremit_info* emit, alterctx_info* c); // 24
STATUS HideFormulaSetCase(alteremit_info* emit, alterctx_info* c); // 25
STATUS PabIdCase(alteremit_info* emit, alterctx_info* c);          // 26
STATUS StyleNameCase(alteremit_info* emit, alterctx_info* c);      // 27
STATUS FitToWindowGetCase(alteremit_info* emit, alterctx_info* c); // 33
STATUS FitToWindowSetCase(alteremit_info* emit, alterctx_info* c); // 34
STATUS MarginsCase(alteremit_info* emit, alterctx_info* c);        // 36
STATUS CellColorGetCase(alteremit_info* emit, alterctx_info* c);   // 38
STATUS RowLabelGetCase(alteremit_info* emit, alterctx_info* c);    // 41
STATUS RowLabelSetCase(alteremit_info* emit, alterctx_info* c);    // 42
STATUS PassthruSetCase(alteremit_info* emit, alterctx_info* c);    // 48
STATUS ExpandPabCase(alteremit_info* emit, alterctx_info* c);      // 69
STATUS CellBordersCase(alteremit_info* emit, alterctx_info* c);    // 2393
STATUS AppendRowCase(alteremit_info* emit, alterctx_info* c);      // 2355

// Table and cell formatting.
STATUS CellColorSetCase(alteremit_info* emit, alterctx_info* c);   // 2394
STATUS MergeCellsCase(alteremit_info* emit, alterctx_info* c);     // 2405
STATUS SplitCellsCase(alteremit_info* emit, alterctx_info* c);     // 2406
STATUS CellBorderGetCase(alteremit_info* emit, alterctx_info* c);  // 2407
STATUS ChangeTableCase(alteremit_info* emit, alterctx_info* c);    // 2413

// Existence queries and the texts held in records.
STATUS PopupTextGetCase(alteremit_info* emit, alterctx_info* c);      // 5
STATUS PopupTextSetCase(alteremit_info* emit, alterctx_info* c);      // 6
STATUS SectionTitleGetCase(alteremit_info* emit, alterctx_info* c);   // 7
STATUS SectionTitleSetCase(alteremit_info* emit, alterctx_info* c);   // 8
STATUS TextGetCase(alteremit_info* emit, alterctx_info* c);           // 9
STATUS TextSetCase(alteremit_info* emit, alterctx_info* c);           // 10
STATUS AnchorTextGetCase(alteremit_info* emit, alterctx_info* c);     // 16
STATUS AnchorTextSetCase(alteremit_info* emit, alterctx_info* c);     // 17
STATUS HotspotBorderGetCase(alteremit_info* emit, alterctx_info* c);  // 18
STATUS HotspotBorderSetCase(alteremit_info* emit, alterctx_info* c);  // 19
STATUS ActionFormulaGetCase(alteremit_info* emit, alterctx_info* c);  // 20
STATUS ActionFormulaSetCase(alteremit_info* emit, alterctx_info* c);  // 21
STATUS ButtonTextGetCase(alteremit_info* emit, alterctx_info* c);     // 22
STATUS ButtonTextSetCase(alteremit_info* emit, alterctx_info* c);     // 23
STATUS ScriptEventGetCase(alteremit_info* emit, alterctx_info* c);    // 61
STATUS EventBlobGetCase(alteremit_info* emit, alterctx_info* c);      // 63
STATUS ContainsSomethingCase(alteremit_info* emit, alterctx_info* c); // 2304
STATUS ContainsTextCase(alteremit_info* emit, alterctx_info* c);      // 2305

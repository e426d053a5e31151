// The per-record cases of the graphic and file actions. The driver's case
// table lists them by action.
#pragma once
#include "core/alter_contract.h"

// Declares the handlers that graphic and file actions are dispatched to, one call per record. All
// of them share one signature, an emit block and an action context in and a STATUS out, so a
// single table of function pointers can hold them; changing one signature alone would break that.
// The number after each declaration is the action it serves. Two handlers serve a pair of actions:
// FileSizeCase takes 66 and 70, AttachmentIconCase takes 2814 and 2815.
STATUS FileNameCase(alteremit_info* emit, alterctx_info* c);              // 12
STATUS GraphicHeightCase(alteremit_info* emit, alterctx_info* c);         // 29
STATUS SetGraphicHeightCase(alteremit_info* emit, alterctx_info* c);      // 30
STATUS GraphicWidthCase(alteremit_info* emit, alterctx_info* c);          // 31
STATUS SetGraphicWidthCase(alteremit_info* emit, alterctx_info* c);       // 32
STATUS ImageInPixelsCase(alteremit_info* emit, alterctx_info* c);         // 39
STATUS SetImageInPixelsCase(alteremit_info* emit, alterctx_info* c);      // 40
STATUS GraphicFormatCase(alteremit_info* emit, alterctx_info* c);         // 50
STATUS GraphicOffsetCase(alteremit_info* emit, alterctx_info* c);         // 51
STATUS GraphicRatioCase(alteremit_info* emit, alterctx_info* c);          // 52
STATUS GraphicUnitCase(alteremit_info* emit, alterctx_info* c);           // 53
STATUS GraphicImageNameCase(alteremit_info* emit, alterctx_info* c);      // 56
STATUS FileTimeCase(alteremit_info* emit, alterctx_info* c);              // 65
STATUS FileSizeCase(alteremit_info* emit, alterctx_info* c);              // 66, 70
STATUS GraphicStorageCase(alteremit_info* emit, alterctx_info* c);        // 67
STATUS ChangeGraphicStorageCase(alteremit_info* emit, alterctx_info* c);  // 68
STATUS ExportGraphicCase(alteremit_info* emit, alterctx_info* c);         // 2367
STATUS ConvertBitmapsCase(alteremit_info* emit, alterctx_info* c);        // 2807
STATUS AttachmentIconCase(alteremit_info* emit, alterctx_info* c);        // 2814, 2815

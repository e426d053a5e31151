// The delimited-HTML pass: text written between "[<" and ">]" in rich text
// becomes passthru HTML before the item is rendered.
#pragma once
#include "host/host_types.h"

class LSXLsiSession;
struct reclist_info;
struct recnode_info;

// Null markers mean "<!--DelimitedStart-->" and "<!--DelimitedEnd-->".
// Changes the in-memory list only; always 0. Markers longer than 55 bytes
// and nodes that cannot be allocated end the pass with the list sound (a
// region opened by this pass is still closed).
STATUS MarkDelimitedRegions(LSXLsiSession* session, reclist_info* list, const char* startMarker,
                            const char* endMarker);
// Links newNode in front of node; the list head is not changed.
void InsertRecordNodeBefore(recnode_info* node, recnode_info* newNode);

// Removing single records from a cached record list.
#pragma once
#include "core/record_list.h"

// Unlinks the node from its list (its neighbours are joined), frees its side
// data and, when the node owns it, its record copy, deletes the node and
// returns the node that followed it (null at the end). When the list is
// given, its head and tail follow the removal, so the list never keeps a
// pointer to the deleted node.
recnode_info* RemoveRecordNode(recnode_info* node, reclist_info* list = nullptr);

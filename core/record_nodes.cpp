/*
 * Joins a node's neighbours before releasing it; next and prev are read first because the node's
 * links cannot be read afterwards.
 */
#include "core/record_nodes.h"

#include <cstdlib>

recnode_info* RemoveRecordNode(recnode_info* node, reclist_info* list) {
  if (!node) return nullptr;
  recnode_info* next = node->next;
  recnode_info* prev = node->prev;
  if (prev) prev->next = next;
  if (next) next->prev = prev;
  if (list) {
    if (list->head == node) list->head = next;
    if (list->tail == node) list->tail = prev;
  }
  ReleaseRecordNode(node);
  return next;
}

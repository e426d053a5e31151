// The pool of one parse: the tokenizer's nodes, attributes and their names
// are cut from large blocks instead of one heap block each, and go all at
// once when the last holder lets the pool go. The parse context, its lexer
// and the root of its tree each hold the pool, so it lives as long as any
// of them whatever order they are freed in.
//
// Only what the tokenizer makes is pooled: each such piece stands for bytes
// of the input, so the pool stays linear in the input however the tree is
// reworked later (copies and clean-up texts come from the heap as before).
#pragma once
#include <cstddef>
#include <cstdint>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

struct htmlparser_info;

// Blocks kept for the next parse with their pages in memory, the process's
// and the calling thread's (for checking what a parse leaves behind).
size_t ParseBlocksKeptInMemory();

class htmlarena_info {
 public:
  // A pool with one holder.
  static htmlarena_info* Create(htmlparser_info* parser);
  void Hold() { ++holders_; }
  // Lets the pool go; frees it with everything cut from it after its last holder.
  static void Release(htmlarena_info* arena);

  // size bytes aligned for a node or an attribute (pointer alignment: a
  // stricter one would pad every one of them), or size bytes for a text;
  // null when memory runs out (reported to the parse as the parser heap does).
  // Inline: every token takes a piece; a new block goes through Cut.
  void* Take(size_t size, htmlparser_info* parser) {
    const size_t pad = (0 - reinterpret_cast<uintptr_t>(next_)) & (alignof(void*) - 1);
    if (size != 0 && room_ >= pad && room_ - pad >= size) {
      char* piece = next_ + pad;
      next_ = piece + size;
      room_ -= pad + size;
      return piece;
    }
    return Cut(size, alignof(void*), parser);
  }
  char* TakeText(size_t size, htmlparser_info* parser);
  // A NUL-terminated copy of n bytes of text.
  char* CopyText(const char* text, size_t n, htmlparser_info* parser);
  // A piece of size bytes let go while the pool lives (a token the tree
  // builder dropped), taken again by TakeRecycled: an end tag costs no
  // new memory. Every recycled piece must have the same size.
  void Recycle(void* piece, size_t size);
  // A recycled piece of size bytes, or null when there is none. Inline: an
  // end tag's token takes one.
  void* TakeRecycled(size_t size) {
    Recycled* r = recycled_;
    if (r == nullptr || size != recycledSize_) return nullptr;
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(r, size);  // it waited poisoned
#endif
    recycled_ = r->next;
    return r;
  }

 private:
  struct Block {
    Block* next;
    size_t size;  // the whole block's; 0 for a large piece's own block
  };
  htmlarena_info() = default;
  ~htmlarena_info();
  char* Cut(size_t size, size_t align, htmlparser_info* parser);

  struct Recycled {
    Recycled* next;
  };
  Block* blocks_ = nullptr;
  Recycled* recycled_ = nullptr;
  size_t recycledSize_ = 0;
  char* next_ = nullptr;  // free room of the newest block
  size_t room_ = 0;
  size_t holders_ = 1;
};

// Level checks kept apart from the definition header, whose match-kind
// names meet the text search's.
#pragma once

struct chunkdef_info;

// True for a plain chunk: one Everything level, or levels that each name
// one target by Everything, Contains, After, or Inside with a further level
// after it. The find methods work only on such chunks.
bool IsPlainChunk(const chunkdef_info* levels);

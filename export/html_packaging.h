// The HTML export of a whole item into a new item of its note, a file or
// a caller's buffer (QuelmRTItem::SaveAsHTMLInternal and its two forms).
#pragma once
#include <cstdint>

class QuelmRTChunk;

// The text callback of the new-item form: appends each piece of generated
// text to the session's OutputChunk, followed by a new paragraph. Outside an
// export it does nothing. Answers the status of a failed append (the export
// then leaves the note as it was), else 0.
uint16_t AppendHTMLToItemCallback(QuelmRTChunk* chunk, const char* text, uint16_t length);

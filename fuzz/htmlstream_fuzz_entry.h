// One run of the input-stream fuzz target: the first bytes choose the
// encoding, the tab size and the source (memory, a file, or rich-text
// records cut at chosen places), the rest is the input. Every character the
// stream delivers is checked against what the encoding can produce.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "htmlparse/input_stream.h"

inline void HtmlStreamFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

inline int HtmlStreamFuzzOne(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  htmlparser_info parser;
  parser.Options.CharEncoding = data[0] % 6;
  parser.Options.TabSize = static_cast<int8_t>(data[1]) % 9;  // zero and negative too
  const int source = (data[0] / 6) % 3;
  const uint8_t cutEvery = static_cast<uint8_t>(data[2] % 7 + 1);
  data += 3;
  size -= 3;

  // Each piece and the memory input get their own exact-size block, so any
  // read past them is caught by the address sanitizer.
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::unique_ptr<htmlstream_info> stream;
  std::unique_ptr<PieceListSource> pieces;
  FILE* file = nullptr;
  if (source == 0) {
    blocks.emplace_back(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(blocks.back().get(), data, size);
    stream = OpenHtmlSpanStream(&parser, blocks.back().get(), blocks.back().get() + size);
  } else if (source == 1) {
    file = std::tmpfile();
    if (file == nullptr) return 0;
    if (size) std::fwrite(data, 1, size, file);
    std::rewind(file);
    stream = OpenHtmlFileStream(&parser, file);
  } else {
    std::vector<richtextpiece_info> list;
    size_t at = 0;
    while (at < size) {
      size_t len = std::min<size_t>(cutEvery, size - at);
      richtextpiece_info piece;
      // A byte below 0x08 at a cut marks a paragraph or another record.
      if (data[at] < 0x04) piece.Kind = RichTextPieceKind::Paragraph;
      else if (data[at] < 0x08) piece.Kind = RichTextPieceKind::Other;
      else piece.Kind = RichTextPieceKind::Text;
      blocks.emplace_back(new uint8_t[len]);
      std::memcpy(blocks.back().get(), data + at, len);
      piece.Begin = blocks.back().get();
      piece.End = piece.Begin + len;
      list.push_back(piece);
      at += len;
    }
    pieces = std::make_unique<PieceListSource>(std::move(list));
    stream = OpenHtmlRichTextStream(&parser, pieces.get(), nullptr);
  }
  HtmlStreamFuzzCheck(stream != nullptr);

  const int encoding = stream->Encoding;
  const size_t tab = parser.Options.TabSize > 0 ? static_cast<size_t>(parser.Options.TabSize) : 1;
  const size_t limit = (size + 2) * tab + 8;  // every byte gives at most a tab's blanks
  size_t delivered = 0;
  for (;;) {
    int c = ReadHtmlChar(stream.get());
    if (c == kEndOfInput) break;
    HtmlStreamFuzzCheck(++delivered <= limit);
    HtmlStreamFuzzCheck(c >= 0 && c <= 0x10FFFF);
    HtmlStreamFuzzCheck(!(c >= 0xD800 && c <= 0xDFFF));
    if (encoding != EncodingRaw) HtmlStreamFuzzCheck(c == 0 || c >= 32 || c == 9 || c == 10 || c == 27);
    if (encoding == EncodingRaw || encoding == EncodingIso2022) HtmlStreamFuzzCheck(c <= 0xFF);
    else HtmlStreamFuzzCheck(c < 128 || c > 159);  // C1 controls are mapped or dropped
    HtmlStreamFuzzCheck(stream->Line >= 1 && stream->Column >= 1);
    // Push back now and then: the same character must come again.
    if ((delivered & 7) == 3) {
      UnreadHtmlChar(c, stream.get());
      HtmlStreamFuzzCheck(ReadHtmlChar(stream.get()) == c);
    }
  }
  HtmlStreamFuzzCheck(ReadHtmlChar(stream.get()) == kEndOfInput);
  HtmlStreamFuzzCheck(IsInputAtEnd(stream.get()));
  stream.reset();
  if (file) std::fclose(file);
  return 0;
}

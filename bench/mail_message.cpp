/*
 * Builds a synthetic mail message of roughly the requested size, as a list of parts and as one
 * joined text. Generators make the raw picture, HTML and plain text; encoders turn these into
 * base64 or quoted-printable lines. MakeMailMessage picks one of two layouts by size, wraps the
 * encoded bodies in fixed headers and boundary lines, and then joins the parts in order, so the
 * list and the joined text hold the same content.
 */
#include "bench/mail_message.h"

#include <cstdio>
#include <string>

#include "core/mime_part_layout.h"

namespace {

// A picture ImageMagick draws, or a 1x1 GIF where it is absent.
std::string Picture() {
  std::string gif;
  // popen succeeds as long as the shell starts, even when the command is not installed. A missing
  // program therefore shows up as empty output, which the signature test below catches.
  if (FILE* in = popen("convert -size 320x240 plasma:fractal -seed 7 gif:- 2>/dev/null", "r")) {
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) gif.append(chunk, n);
    pclose(in);
  }
  if (gif.size() < 6 || gif.compare(0, 4, "GIF8") != 0) {
    static const unsigned char tiny[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0,
                                         0xff, 0xff, 0xff, 0x21, 0xf9, 4, 1, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0,
                                         1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b};
    gif.assign(reinterpret_cast<const char*>(tiny), sizeof tiny);
  }
  return gif;
}

std::string Base64Lines(const std::string& data) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t column = 0;
  // Each three bytes become four digits, and missing bytes count as zero and print as '='. The
  // single byte 0x4D gives v = 0x4D0000, digits 19 and 16, so "TQ==".
  for (size_t i = 0; i < data.size(); i += 3) {
    // The cast through unsigned char stops bytes above 127 from sign-extending over the
    // neighbouring bits of v.
    const uint32_t a = static_cast<unsigned char>(data[i]);
    const uint32_t b = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
    const uint32_t c = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
    const uint32_t v = a << 16 | b << 8 | c;
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < data.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < data.size() ? digits[v & 63] : '=';
    // The column grows by four and 76 is a multiple of four, so the equality test cannot be
    // stepped over. A full line carries 57 input bytes.
    if ((column += 4) == 76) out += "\r\n", column = 0;
  }
  // Ends a partial last line only; a full one already has its line break, and empty input stays
  // empty.
  if (column) out += "\r\n";
  return out;
}

// HTML of about the size, as a mail program sends it: paragraphs with mixed
// styles, a list, a table, a link, and the picture by content id if asked.
std::string Html(size_t size, bool picture, bool tables) {
  std::string html =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"
      "<body style=\"font-family:Arial\">";
  if (picture) html += "<p><img src=\"cid:pic1\" alt=\"chart\" width=\"320\" height=\"240\"></p>\n";
  // The size is tested before each block is added, so the text can overshoot by up to a block. A
  // size below the length of the head gives no blocks at all.
  for (int i = 0; html.size() < size; ++i) {
    html += "<p>Quarterly figures, section " + std::to_string(i) +
            ": the <b>totals</b> rose by <i>four per cent</i>, see <a href=\"https://example.com/r/" +
            std::to_string(i) + "\">the report</a>. Caf\xC3\xA9, \xE2\x82\xAC 12, "
            "<span style=\"color:#336699;font-size:11pt\">notes follow</span>.</p>\n"
            "<ul><li>North</li><li>South <u>and</u> East</li></ul>\n";
    if (tables && i % 2 == 0)
      html +=
          "<table style=\"border-collapse:collapse;width:100%\" cellpadding=\"4\">"
          "<tr><th style=\"border:1px solid #999;background:#eef\">Region</th>"
          "<th style=\"border:1px solid #999;background:#eef\">\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB4\xD0\xB0\xD0\xB6\xD0\xB8</th></tr>"
          "<tr><td style=\"border:1px solid #999\">\xE6\x9D\xB1\xE4\xBA\xAC</td>"
          "<td style=\"border:1px solid #999;text-align:right\">1,204 \xE2\x82\xAC</td></tr>"
          "<tr><td style=\"border:1px solid #999\">West <b>" + std::to_string(i) + "</b></td>"
          "<td style=\"border:1px solid #999;text-align:right\">987 \xF0\x9F\x93\x88</td></tr></table>\n";
    else if (!tables && i % 8 == 0)
      html += "<table border=\"1\"><tr><td>Region</td><td>Sales</td></tr><tr><td>West</td><td>1,204</td></tr></table>\n";
  }
  return html + "</body></html>\n";
}

// Quoted-printable as a mail program writes it: lines of 76 at most.
std::string QuotedPrintable(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  size_t column = 0;
  // Works byte by byte, so a two-byte character such as C3 A9 becomes =C3=A9.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\r\n";
      column = 0;
      continue;
    }
    const bool plain = (c >= 33 && c <= 126 && c != '=') || c == ' ';
    const size_t width = plain ? 1 : 3;
    // The width is checked before writing so that an escape is never split. At column 73 an escape
    // would reach 76, so the line ends first; 75 characters plus the '=' make 76.
    if (column + width > 75) out += "=\r\n", column = 0;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    column += width;
  }
  return out;
}

// The plain text beside the HTML of a multipart/alternative message.
std::string PlainText(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "Quarterly figures, section " + std::to_string(i) +
            ": the totals rose by four per cent, see the report. Caf\xC3\xA9, \xE2\x82\xAC 12, notes follow.\n"
            "  * North\n  * South and East\n";
  return text;
}

}  // namespace

MailMessage MakeMailMessage(size_t size, bool tables) {
  MailMessage m;
  const bool large = size >= (size_t{1} << 20);
  if (large) {
    const std::string gif = Base64Lines(Picture());
    // The encoded picture's length comes off the HTML's share. When the picture is as large as the
    // whole request, the full size is used instead, since the unsigned subtraction would wrap.
    const std::string html = QuotedPrintable(Html(size > gif.size() ? size - gif.size() : size, true, tables));
    m.parts = {{MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "",
                "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b1\"\r\n\r\n", "\r\n"},
               {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n", html},
               {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <pic1>\r\n"
                "Content-Disposition: inline\r\n\r\n",
                gif},
               {MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""}};
  } else {
    // About a quarter of the message is the plain part, the rest the HTML.
    const std::string plain = QuotedPrintable(PlainText(size / 4));
    const size_t used = plain.size() + 400;
    // Quoted-printable makes the text longer, so only nine tenths of the remainder is requested.
    // With size 10000 and 2600 bytes of plain part, used is 3000 and the HTML target 6300. The
    // fallback of 64 is shorter than the HTML head, so it yields a page without blocks.
    const std::string html = QuotedPrintable(Html(size > used ? (size - used) * 9 / 10 : 64, false, tables));
    m.parts = {{MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "",
                "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n", "\r\n"},
               {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
                plain},
               {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n", html},
               {MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""}};
  }
  // These lines have no blank line after them: the first part has an empty boundary, so its MIME
  // headers continue the same header block and end it.
  m.whole = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Figures\r\n";
  for (const MailMessage::Part& p : m.parts) m.whole += p.boundary + p.headers + p.body;
  return m;
}

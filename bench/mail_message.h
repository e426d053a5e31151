// Received messages as mail programs send them, shared by the inbound
// benchmark and the yardstick it runs in a process of its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct MailMessage {
  struct Part {
    uint32_t flags;
    uint8_t type;
    std::string boundary, headers, body;
  };
  std::vector<Part> parts;
  std::string whole;  // the message as it came over the wire
};

// A message of about size bytes. Small ones (below 1 MB) are
// multipart/alternative: a plain part and a quoted-printable HTML part, as
// most mail is. Large ones are multipart/related: quoted-printable HTML and
// an inline GIF in base64, referred to by content id. The same size always
// gives the same message. With tables, a table of three rows (as mail
// programs send them, each cell styled) follows every other block.
MailMessage MakeMailMessage(size_t size, bool tables = false);

// The parts of an inbound MIME message that its rich text does not show: a
// calendar invite, a forwarded message, a signature, a text of its own, a
// picture no element shows, a file. Once the message is rich text they stay
// in the note as attachments (named with the type's extension when the
// sender gave no name), each with its icon in the Body; only the rendered
// HTML, the plain-text alternative of it and the pictures it shows go.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_types.h"

struct htmlnode_info;

struct keptpart_info {
  std::string name;   // the attachment's name in the note (unique there)
  std::string bytes;  // the part's decoded bytes, to attach
  bool attached = false;  // the note holds it already: a body kept in a file
  std::string replaces;   // the file holding the body still encoded, which this one replaces
};

// What a body part of these headers is kept by: its name (the sender's,
// cut to a plain name, in host text; else "part<number>" with the type's
// extension) and its bytes as its transfer encoding gave them. A character
// set of the name that cannot be loaded is a failure: *failed tells it.
std::string KeptPartName(std::string_view headers, size_t number, STATUS* failed);
std::string KeptPartBytes(std::string_view headers, std::string_view body);

// The kept parts of the MIME items of the name, in part order. root is the
// parsed HTML (its "cid:" sources tell the pictures shown); null keeps every
// picture. Names avoid the note's attachments and each other.
STATUS ListKeptParts(DHANDLE note, const char* itemName, const htmlnode_info* root, std::vector<keptpart_info>* out);

// Attaches the parts not attached yet; on a failure the files this call
// attached are detached again and the status is answered.
STATUS AttachKeptParts(DHANDLE note, const std::vector<keptpart_info>& parts);

// Once the Body is rich text: detaches the files of encoded bodies whose
// decoded copies took their place (nothing refers to them any more).
void DetachReplacedFiles(DHANDLE note, const std::vector<keptpart_info>& parts);

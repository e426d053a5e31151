// Outside judges of generated documents: xmllint with the XHTML 1.0 DTD and
// onsgmls with the HTML 4.01 DTD, both from the local catalogues (never the
// network). Each answers the validator's messages; empty means accepted.
// A validator that is not installed answers a message that says so.
#pragma once
#include <string>

namespace testsupport {

// xmllint --valid --nonet over the document (which carries its own
// document type declaration).
std::string XhtmlValidatorMessages(const std::string& document);
// onsgmls -s with the HTML 4.01 SGML declaration over the document.
std::string Html401ValidatorMessages(const std::string& document);
// ImageMagick's identify over picture bytes: "FORMAT WIDTH HEIGHT COLOURS"
// per frame (for example "GIF 28 32 12"), or its complaint.
std::string IdentifyPicture(const std::string& bytes);
// Runs a Python 3 script with one argument; its standard output and error.
std::string RunPythonScript(const std::string& script, const std::string& argument);

}  // namespace testsupport

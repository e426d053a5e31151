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
// Picture bytes made by ImageMagick's convert from its arguments (ending
// in an output such as "gif:-"); empty when it failed.
std::string MakePicture(const std::string& arguments);
// Runs a Python 3 script with one argument; its standard output and error.
std::string RunPythonScript(const std::string& script, const std::string& argument);

// The text a browser shows of an HTML document (Python's html.parser): runs
// of white space collapsed to one blank, a non-breaking space shown as a
// blank, one line per block (div, p, li, list, table cell, line break), and
// nothing of style, script or title. The document is read in charset; the
// text comes back in UTF-8.
std::string BrowserText(const std::string& html, const std::string& charset = "iso-8859-1");
// The lists of an HTML document in the order they open, as
// "<ol|ul>:<items>@<depth>" separated by blanks: the numbers and bullets a
// browser shows (Python's html.parser; end tags of items may be left out).
std::string ListItemCounts(const std::string& html);
// Where each list of an HTML document starts its items' first lines: one
// line per list in the order they open, "<ol|ul> <margin-left>
// <padding-left> <text-indent>" in inches, from its class rules and its
// style attribute together (Python's html.parser).
std::string ListIndents(const std::string& html);
// How far each text inside a table cell stands in from its cell's left
// edge: one line per text, "<text> <inches>", the margin-left and
// padding-left of the blocks between the innermost cell and the text from
// their class rules and style attributes together (Python's html.parser).
std::string CellInsets(const std::string& html);
// What headless Chromium shows of an HTML document (browser_view.py): one
// line per visible text, "<text>|<computed colour>|<list item marker or
// ->"; a MIME message (headers first) is shown by its HTML part.
std::string BrowserView(const std::string& document);
// The direction headless Chromium computes for each visible text's block
// of an HTML page: one line per text, "<text>|<ltr or rtl>".
std::string BrowserDirections(const std::string& html);
// How headless Chromium draws each visible text of an HTML page: one line
// per text, "<text>|<colour>|<font size>|<lines under or through it, or
// none>".
std::string BrowserLooks(const std::string& html);
// The list markers headless Chromium shows before the visible texts of an
// HTML page: one line per text, "<text>|<marker>|<x>", the marker being the
// number a browser counts for its item ("3."), its bullet kind ("disc"), or
// empty where none shows (an item without markers, a text after the first
// of its item); x the text's left position in pixels.
std::string BrowserListMarkers(const std::string& html);
// The font family headless Chromium computes for each visible text of an
// HTML page: one line per text, "<text>|<family>".
std::string BrowserFaces(const std::string& html);
// The font headless Chromium computes for each visible text of an HTML
// page: one line per text, "<text>|<weight>|<style>|<family>|<colour>".
std::string BrowserFonts(const std::string& html);
// What headless Chromium shows of an HTML page as lines: its innerText a
// line a line (empty lines kept, blanks collapsed), then "#", then the
// anchors in-page links land on (ids and a names), one a line.
std::string BrowserLinesAndAnchors(const std::string& html);
// Where the links of an HTML page land in headless Chromium: one line per
// link, "<link text>|<the id or name in the page itself it lands on, or
// ->".
std::string BrowserLinkLandings(const std::string& html);
// The grid of each table of an HTML document as a browser places its cells
// (Python's html.parser): one line per table in the order the tables open,
// "ROWSxCOLUMNS" when every row is as wide as the widest, else the rows
// that are not and the row spans that run past the last row.
std::string TableGrids(const std::string& html);

}  // namespace testsupport

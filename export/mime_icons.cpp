// The built-in icons of converted messages: small GIF pictures drawn for
// this program, kept as Base64 lines of 76 characters.
#include "export/mime_icons.h"

namespace {
// Supplies the icon pictures as ready Base64 text, with a table that ties each one to its file
// name and Content-ID word. MimeWriter::iconPart picks a row by its MimeIcon value, and iconBody
// joins that row's lines, adding CR LF to each. No length is kept: the closing nullptr alone ends
// the walk, so it must stay last in each list.
const char* const kCollapse[] = {"R0lGODlhEAAQAPIEAAAAgHp6vczM5vj4+////wAAAAAAAAAAACH5BAAAAAAALAAAAAAQABAAAAMg", "SLrc/jDKSR24GD+RsYBBF0RDN0jc9U3hSJVnJc/0lAAAOw==", nullptr};
const char* const kTabletab[] = {"R0lGODlhCgAJAPABAMDAwP///yH5BAAAAAAALAAAAAAKAAkAAAIQhI8Qy2vdHnRqBjkx1DGlAgA7", nullptr};
const char* const kChecked[] = {"R0lGODlhBwAHAPMJAAAAAEBAQFVVVVtbW6mpqbS0tNHR0d/f3+/v7////wAAAAAAAAAAAAAAAAAA", "AAAAACH5BAAAAAAALAAAAAAHAAcAAAQWEMgpkTUTpTTELAeAAQQQDEhViCk1RQA7", nullptr};
const char* const kUnchecked[] = {"R0lGODlhBwAHAPECAAAAAO/v7////wAAACH5BAAAAAAALAAAAAAHAAcAAAINhG+hmuLRXhQQBEcR", "KgA7", nullptr};
const char* const kDoclink[] = {"R0lGODlhDAAOAPIFAAAAAODgqe/vtP//wO/v7////wAAAAAAACH5BAAAAAAALAAAAAAMAA4AAAMs", "WLDcpCLKCB4QI2tRYVtBd02SiGkZZ3FfuJLUiqbmB7gQrELzsF+9n41BSAAAOw==", nullptr};
const char* const kViewlink[] = {"R0lGODlhDAAOAPIGAAAAAMXF4NLS7+Dg4O/v7+Dg/////wAAACH5BAAAAAAALAAAAAAMAA4AAAMt", "aLqs8DBCQat9ouithfxQQAFiFWAakG2emq4dWrisTMf0XbSr3oIRgpAwGBoTADs=", nullptr};
const char* const kDblink[] = {"R0lGODlhDAAOAPMLAAAAADo9Ok9TT2h5aJy2nLS2tK/Nr7TStMDgwO/v7/7+/v///wAAAAAAAAAA", "AAAAACH5BAAAAAAALAAAAAAMAA4AAAQ3cMlJaQkg51CkAANhHAYxAMKirat6vDAMuEhtI8cMHLed", "0z2cjhf87YJCYM/IYi0S0Kg0UakuIgA7", nullptr};
const char* const kAnchorlink[] = {"R0lGODlhDAAOAPIHAAAAgJ6ez6mp1LS02tLS6eDg8O/v9////yH5BAAAAAAALAAAAAAMAA4AAAMo", "eLrcC8YxKF90IGu6jAeFV3HjNQ0KNXArCrVMCwgA2qyZ7axBpRCNBAA7", nullptr};
}  // namespace

// Rows must keep the order of MimeIcon, which indexes them: kIconDocLink is 4, so row 4 has to be
// doclink.gif. iconPart also treats values from kIconDocLink upward as link icons. A row left out
// would still compile, but the last entry would hold null pointers.
const mimeicon_info kMimeIcons[kMimeIconCount] = {
    {"collapse.gif", "_a_collapse", kCollapse},
    {"tabletab.gif", "_a_tabletab", kTabletab},
    {"checked.gif", "_a_checked", kChecked},
    {"unchecked.gif", "_a_unchecked", kUnchecked},
    {"doclink.gif", "_a_doclink", kDoclink},
    {"viewlink.gif", "_a_viewlink", kViewlink},
    {"dblink.gif", "_a_dblink", kDblink},
    {"anchorlink.gif", "_an_anchorlink", kAnchorlink},
};

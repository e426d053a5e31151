"""The text a browser shows of an HTML page, read with Python's html.parser.

Runs of white space collapse to one blank, a non-breaking space shows as a
blank, every block (division, paragraph, list item, list, table cell, line
break) starts a line of its own, and style, script, title and head show
nothing. Usage: browser_text.py PAGE [CHARSET]; the text goes out in UTF-8.
With --lists, the lists of the page instead (see list_item_counts); with
--list-indents, where each list's first lines start (see list_indents); with
--cell-insets, how far each cell's text stands in from its cell (see
cell_insets).
"""
import html.parser
import re
import sys

BLOCKS = {"div", "p", "li", "ul", "ol", "br", "table", "tr", "td", "th", "body", "html",
          "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "hr"}
HIDDEN = {"style", "script", "title", "head"}


class _Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lines, self.run, self.hide = [], [], 0

    def flush(self):
        text = re.sub(r"[ \t\r\n\f]+", " ", "".join(self.run)).strip(" ").replace("\xa0", " ")
        if text:
            self.lines.append(text)
        self.run.clear()

    def handle_starttag(self, tag, attrs):
        self.hide += tag in HIDDEN
        if tag in BLOCKS:
            self.flush()

    def handle_endtag(self, tag):
        self.hide -= tag in HIDDEN
        if tag in BLOCKS:
            self.flush()

    def handle_data(self, data):
        if not self.hide:
            self.run.append(data)


def browser_text(page):
    """The lines a browser shows of the page (a str), joined by line feeds."""
    parser = _Page()
    parser.feed(page)
    parser.close()
    parser.flush()
    return "\n".join(parser.lines)


class _Lists(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.done, self.open = [], []

    def handle_starttag(self, tag, attrs):
        if tag in ("ol", "ul"):
            entry = [tag, 0, len(self.open) + 1]
            self.done.append(entry)
            self.open.append(entry)
        elif tag == "li" and self.open:
            self.open[-1][1] += 1

    def handle_endtag(self, tag):
        if tag in ("ol", "ul") and self.open:
            self.open.pop()


def list_item_counts(page):
    """The lists in the order they open, as "<ol|ul>:<items>@<depth>" joined
    by blanks: the numbers and bullets a browser shows (items may leave
    their end tags out)."""
    parser = _Lists()
    parser.feed(page)
    parser.close()
    return " ".join("%s:%d@%d" % tuple(e) for e in parser.done)


class _ListIndents(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rules, self.lists, self.in_style = {}, [], False

    def handle_starttag(self, tag, attrs):
        self.in_style = tag == "style"
        if tag in ("ul", "ol"):
            attrs = dict(attrs)
            style = {}
            for cls in (attrs.get("class") or "").split():
                style.update(self.rules.get(tag + "." + cls, {}))
            style.update(_declarations(attrs.get("style") or ""))
            self.lists.append((tag, style))

    def handle_endtag(self, tag):
        self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            for selector, body in re.findall(r"([\w.#-]+)\s*\{([^}]*)\}", data):
                self.rules.setdefault(selector.lower(), {}).update(_declarations(body))


def _declarations(text):
    out = {}
    for item in text.split(";"):
        if ":" in item:
            name, value = item.split(":", 1)
            out[name.strip().lower()] = value.strip()
    return out


def _inches(value):
    """A length in inches; percentages of a 6.5 inch line."""
    m = re.match(r"(-?[0-9.]+)\s*(in|%)?$", value or "0")
    if not m:
        return 0.0
    number = float(m.group(1))
    return number * 6.5 / 100 if m.group(2) == "%" else number if m.group(2) == "in" else 0.0


def list_indents(page):
    """Each list of the page in the order it opens, as "<ol|ul> <margin>
    <padding> <text-indent>" in inches (its class rules and its style
    attribute taken together), one list a line."""
    parser = _ListIndents()
    parser.feed(page)
    parser.close()
    return "\n".join("%s %.2f %.2f %.2f" % (tag, _inches(s.get("margin-left")), _inches(s.get("padding-left")),
                                              _inches(s.get("text-indent"))) for tag, s in parser.lists)


class _CellInsets(html.parser.HTMLParser):
    """Each text inside a table cell with how far its block stands in from
    that cell's left edge: the margin-left and padding-left of the blocks
    (div, p, ul, ol, li, h1-h6, blockquote) between the innermost cell and
    the text, from their class rules and style attributes together."""

    INSET = {"div", "p", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote"}
    VOID = {"br", "img", "hr", "input", "meta", "link", "col", "area", "base", "param"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rules, self.stack, self.found, self.in_style = {}, [], [], False

    def handle_starttag(self, tag, attrs):
        self.in_style = tag == "style"
        if tag in self.VOID:
            return
        attrs = dict(attrs)
        inset = 0.0
        if tag in self.INSET:
            style = {}
            for cls in (attrs.get("class") or "").split():
                style.update(self.rules.get(tag + "." + cls, {}))
            style.update(_declarations(attrs.get("style") or ""))
            inset = _inches(style.get("margin-left")) + _inches(style.get("padding-left"))
        self.stack.append((tag, inset))

    def handle_endtag(self, tag):
        self.in_style = False
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i][0] == tag:
                del self.stack[i:]
                return

    def handle_data(self, data):
        if self.in_style:
            for selector, body in re.findall(r"([\w.#-]+)\s*\{([^}]*)\}", data):
                self.rules.setdefault(selector.lower(), {}).update(_declarations(body))
            return
        text = data.strip()
        cells = [i for i, (tag, _) in enumerate(self.stack) if tag in ("td", "th")]
        if not text or not cells:
            return
        inset = sum(v for _, v in self.stack[cells[-1] + 1:])
        self.found.append("%s %.2f" % (text, inset))


def cell_insets(page):
    """One line per text inside a table cell: "<text> <inset in inches>"."""
    parser = _CellInsets()
    parser.feed(page)
    parser.close()
    return "\n".join(parser.found)


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a not in ("--lists", "--list-indents", "--cell-insets")]
    charset = args[1] if len(args) > 1 else "iso-8859-1"
    with open(args[0], "rb") as f:
        page = f.read().decode(charset)
    show = (list_item_counts if "--lists" in sys.argv else list_indents if "--list-indents" in sys.argv
            else cell_insets if "--cell-insets" in sys.argv else browser_text)
    sys.stdout.buffer.write(show(page).encode("utf-8"))

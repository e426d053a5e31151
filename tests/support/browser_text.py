"""The text a browser shows of an HTML page, read with Python's html.parser.

Runs of white space collapse to one blank, a non-breaking space shows as a
blank, every block (division, paragraph, list item, list, table cell, line
break) starts a line of its own, and style, script, title and head show
nothing. Usage: browser_text.py PAGE [CHARSET]; the text goes out in UTF-8.
With --lists, the lists of the page instead (see list_item_counts).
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


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--lists"]
    charset = args[1] if len(args) > 1 else "iso-8859-1"
    with open(args[0], "rb") as f:
        page = f.read().decode(charset)
    show = list_item_counts if "--lists" in sys.argv else browser_text
    sys.stdout.buffer.write(show(page).encode("utf-8"))

"""The HTML corpus of the import: real pages and generated ones, and the
word sequence each page shows, read with Python's html.parser.

  html_corpus.py prepare OUT   writes OUT/pages.txt (one page path a line, in
                               order) and the generated pages under OUT/generated
  html_corpus.py compare OUT   compares each page's words with OUT/got/N.txt
                               (the text read back from the imported item, in
                               UTF-8, N the page's line number from 0); lists
                               the pages that differ and why; exits 1 when
                               fewer than 99% of the pages read back word for
                               word, or a page has no read-back text file

The real pages are the HTML manuals of small Debian documentation packages
(m4-doc, gettext-doc, flex-doc) and the API reference of libxslt1-dev,
generated pages with tables, code blocks and navigation pictures, and pages
of three more generators: Sphinx (python-itsdangerous-doc), Doxygen member
tables (libsigc++-3.0-doc) and AsciiDoc (git-doc), and of three kinds more:
gtk-doc (libglib2.0-doc), a manual in eleven languages written in SiSU
(live-manual-html) and publican DocBook in 26 languages, Arabic and Persian
among them (debian-handbook): every .html file the
packages install, sorted by path, at most MAX_REAL pages (scripts/deps.sh
installs them). Of a package listed in SAMPLED only every n-th page of its
sorted list is taken, so that a large package costs a bounded, fixed share.
CORVANE_CORPUS_EXTRA may name more folders (blank-separated) whose pages join
them. Without any real page prepare fails under CI; elsewhere it writes the
reason into OUT/skipped.txt and the test is skipped.

A page's text is what html.parser hands over as data, character references
resolved, outside head, title, script and style (the import shows none of
them). Words are the text split at white space; an element that a reader
sees as a block of its own (a paragraph, a heading, a list item, a table
cell, a line break and the like) also ends a word, since the imported item
ends a paragraph or a cell there.
"""
import html.parser
import os
import random
import subprocess
import sys

PACKAGES = ["m4-doc", "gettext-doc", "flex-doc", "libxslt1-dev", "python-itsdangerous-doc", "libsigc++-3.0-doc",
            "git-doc", "libglib2.0-doc", "live-manual-html", "debian-handbook"]
# Packages with many pages: every n-th of their sorted pages.
SAMPLED = {"libsigc++-3.0-doc": 4, "git-doc": 6, "libglib2.0-doc": 20, "live-manual-html": 10, "debian-handbook": 40}
MAX_REAL = 800
GENERATED = 60
# The share of pages that must read back word for word; the list printed
# names each page that differs.
THRESHOLD = 0.99

HIDDEN = {"head", "title", "script", "style"}
HEAD_CONTENT = {"head", "title", "meta", "link", "style", "script", "base", "noscript", "template"}
BLOCKS = {"address", "article", "aside", "blockquote", "body", "br", "caption", "center", "dd", "dir", "div", "option",
          "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
          "header", "hr", "html", "legend", "li", "main", "menu", "nav", "ol", "p", "pre", "section", "table",
          "tbody", "td", "tfoot", "th", "thead", "tr", "ul"}


# Pictures the import reads; the alt text of any other stands in its place.
READABLE_PICTURES = (".gif", ".jpg", ".jpeg")


class _Text(html.parser.HTMLParser):
    def __init__(self, folder=None):
        super().__init__(convert_charrefs=True)
        self.parts, self.hidden, self.folder = [], [], folder

    def _picture(self, attrs):
        """The alt text of a picture the import cannot read, with blanks."""
        a = dict(attrs)
        src, alt = a.get("src") or "", a.get("alt") or ""
        if not src or not alt or self.folder is None or self.hidden or ":" in src or src.startswith("/"):
            return
        path = os.path.normpath(os.path.join(self.folder, src.split("?")[0].split("#")[0]))
        # A picture outside the page's folder is never read.
        inside = path.startswith(os.path.normpath(self.folder) + os.sep)
        if not (inside and src.lower().endswith(READABLE_PICTURES) and os.path.isfile(path)):
            self.parts.append(" " + alt + " ")

    def handle_starttag(self, tag, attrs):
        # The head's end tag may be left out: what cannot stand in a head
        # ends it.
        if "head" in self.hidden and tag not in HEAD_CONTENT:
            self.hidden = [t for t in self.hidden if t != "head"]
        if tag in BLOCKS:
            self.parts.append(" ")
        if tag in HIDDEN:
            self.hidden.append(tag)
        if tag == "img":
            self._picture(attrs)

    def handle_startendtag(self, tag, attrs):
        if tag in BLOCKS:
            self.parts.append(" ")
        if tag == "img":
            self._picture(attrs)

    def handle_endtag(self, tag):
        if tag in BLOCKS:
            self.parts.append(" ")
        if tag in self.hidden:
            while self.hidden and self.hidden.pop() != tag:
                pass

    def handle_data(self, data):
        if not self.hidden:
            self.parts.append(data)


def page_words(data, folder=None):
    """The words of a page given as bytes (UTF-8, else Latin-1); with the
    page's folder, the alt text of each picture the import cannot read
    (not a GIF or JPEG file beside the page) counts among them."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")
    parser = _Text(folder)
    parser.feed(text)
    parser.close()
    return "".join(parser.parts).split()


def real_pages():
    found = []
    for package in PACKAGES:
        try:
            listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True).stdout
        except OSError:
            listed = ""
        pages = sorted(p for p in listed.splitlines() if p.lower().endswith((".html", ".htm")) and os.path.isfile(p))
        found += pages[::SAMPLED.get(package, 1)]
    for folder in os.environ.get("CORVANE_CORPUS_EXTRA", "").split():
        for root, _, files in os.walk(folder):
            found += [os.path.join(root, f) for f in files if f.lower().endswith((".html", ".htm"))]
    return sorted(set(found))[:MAX_REAL]


WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "Zürich", "naïve", "façade", "€100", "日本語", "中文",
         "Привет", "мир", "Ελλάδα", "emoji😀", "x86_64", "don't", "e-mail", "A&B", "<tag>", "50%"]
ENTITIES = ["&amp;", "&lt;", "&gt;", "&quot;", "&eacute;", "&copy;", "&#8364;", "&#x263A;", "&hellip;", "&mdash;"]
INLINE = ["b", "i", "u", "em", "strong", "code", "span", "font", "a", "tt", "small", "big", "sub", "sup", "s"]


def _phrase(rng, n):
    out = []
    for _ in range(n):
        word = rng.choice(WORDS)
        if rng.random() < 0.1:
            word = rng.choice(ENTITIES) + word
        out.append(word.replace("&", "&amp;").replace("<", "&lt;") if word in ("A&B", "<tag>") else word)
    return " ".join(out)


def _inline(rng, depth):
    if depth > 3 or rng.random() < 0.5:
        return _phrase(rng, rng.randint(1, 8))
    tag = rng.choice(INLINE)
    attrs = ' href="#x"' if tag == "a" else (' color="#336699" size="+1"' if tag == "font" else "")
    return "%s <%s%s>%s</%s> %s" % (_phrase(rng, 2), tag, attrs, _inline(rng, depth + 1), tag, _phrase(rng, 2))


def _block(rng, depth):
    kind = rng.choice(["p", "div", "h", "ul", "ol", "table", "pre", "blockquote", "br", "dl", "hr"])
    if depth > 3:
        kind = "p"
    if kind == "p":
        return "<p>%s</p>" % _inline(rng, 0)
    if kind == "div":
        return "<div>%s</div>" % "".join(_block(rng, depth + 1) for _ in range(rng.randint(1, 3)))
    if kind == "h":
        level = rng.randint(1, 6)
        return "<h%d>%s</h%d>" % (level, _phrase(rng, 4), level)
    if kind in ("ul", "ol"):
        return "<%s>%s</%s>" % (kind, "".join("<li>%s</li>" % _inline(rng, 1) for _ in range(rng.randint(1, 5))),
                                kind)
    if kind == "table":
        rows = "".join("<tr>%s</tr>" % "".join("<td>%s</td>" % _phrase(rng, rng.randint(1, 4))
                                               for _ in range(rng.randint(1, 4)))
                       for _ in range(rng.randint(1, 4)))
        return '<table border="1">%s</table>' % rows
    if kind == "pre":
        return "<pre>%s\n\t%s\n</pre>" % (_phrase(rng, 5), _phrase(rng, 3))
    if kind == "blockquote":
        return "<blockquote>%s</blockquote>" % _block(rng, depth + 1)
    if kind == "br":
        return "%s<br>%s<br/>" % (_phrase(rng, 3), _phrase(rng, 3))
    if kind == "dl":
        return "<dl><dt>%s</dt><dd>%s</dd></dl>" % (_phrase(rng, 2), _inline(rng, 1))
    return "<hr>"


def generated_pages(folder):
    """GENERATED pages from a fixed seed: the same bytes on every run."""
    rng = random.Random(20261214)
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(GENERATED):
        charset = '<meta charset="utf-8">' if i % 3 else ""
        head = "<head>%s<title>Page %d title</title><style>p { margin: 0 }</style>" \
               "<script>var hidden = 'script text';</script></head>" % (charset, i)
        body = "".join(_block(rng, 0) for _ in range(rng.randint(3, 25)))
        if i % 4 == 0:
            body += "<!-- a comment with words --><p>after&nbsp;comment</p>"
        page = "<!DOCTYPE html>\n<html>%s<body>%s</body></html>\n" % (head, body)
        path = os.path.join(folder, "page%03d.html" % i)
        with open(path, "w", encoding="utf-8") as f:
            f.write(page)
        paths.append(path)
    return paths


def prepare(out):
    pages = real_pages()
    if not pages:
        message = "no corpus pages: the documentation packages (%s, installed by scripts/deps.sh) are " \
                  "missing" % ", ".join(PACKAGES)
        if os.environ.get("CI"):
            sys.exit(message + "; CI must have them")
        with open(os.path.join(out, "skipped.txt"), "w", encoding="utf-8") as f:
            f.write(message + "\n")
        return
    pages += generated_pages(os.path.join(out, "generated"))
    with open(os.path.join(out, "pages.txt"), "w", encoding="utf-8") as f:
        f.write("".join(p + "\n" for p in pages))
    print("real pages: %d, generated pages: %d" % (len(pages) - GENERATED, GENERATED))


def why(expected, got):
    """The first place where the word sequences part, in a few words."""
    n = next((i for i, (a, b) in enumerate(zip(expected, got)) if a != b), min(len(expected), len(got)))
    shown = lambda words: " ".join(words[max(0, n - 3):n + 4]) or "(end)"
    return "%d words expected, %d read back; from word %d expected '%s', read back '%s'" % (
        len(expected), len(got), n, shown(expected), shown(got))


def compare(out):
    with open(os.path.join(out, "pages.txt"), encoding="utf-8") as f:
        pages = [line.rstrip("\n") for line in f if line.strip()]
    differing, missing = [], []
    for i, page in enumerate(pages):
        got_path = os.path.join(out, "got", "%d.txt" % i)
        if not os.path.exists(got_path):
            missing.append(page)
            continue
        with open(page, "rb") as f:
            expected = page_words(f.read(), os.path.dirname(page))
        with open(got_path, "rb") as f:
            got = f.read().decode("utf-8", errors="replace").split()
        if expected != got:
            differing.append((page, why(expected, got)))
    for page, reason in differing:
        print("DIFFERS %s: %s" % (page, reason))
    for page in missing:
        print("NOT IMPORTED %s" % page)
    equal = len(pages) - len(differing) - len(missing)
    rate = equal / len(pages) if pages else 0.0
    print("corpus: %d pages, %d read back word for word (%.1f%%), %d differ, %d not imported; needed %.0f%%"
          % (len(pages), equal, 100 * rate, len(differing), len(missing), 100 * THRESHOLD))
    return 0 if pages and not missing and rate >= THRESHOLD else 1


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("prepare", "compare"):
        sys.exit(__doc__)
    if sys.argv[1] == "prepare":
        prepare(sys.argv[2])
    else:
        sys.exit(compare(sys.argv[2]))

"""Runs the examples as a newcomer would and reads what they made as its
readers read it: the memo's table rows each with their own texts and its
link in the HTML page and in the MIME message (Python's email package), the
imported page's text read back from the database with its picture opening
from beside the page, and a received message
opened as rich text with its picture opening from beside the page."""
import base64
import email
import email.policy
import html.parser
import os
import subprocess
import sys
import tempfile
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser_text import browser_text  # noqa: E402

bin_dir = os.path.abspath(sys.argv[1])
failures = []
TEXT = "Grüße aus Köln – Привет, мир – 東京 € 😀"
DOT = base64.b64decode("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==")


class Sources(html.parser.HTMLParser):
    """The pictures, links and table rows (each a list of its cells' texts)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.images, self.links, self.rows, self.cell = [], [], [], None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "img":
            self.images.append(attrs.get("src", ""))
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        if tag == "tr":
            self.rows.append([])
        if tag in ("td", "th"):
            self.cell = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None and self.rows:
            self.rows[-1].append(" ".join("".join(self.cell).split()))
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


def sources(text):
    parser = Sources()
    parser.feed(text)
    return parser


def run(name, *args):
    got = subprocess.run([os.path.join(bin_dir, name), *args], capture_output=True, text=True, timeout=300)
    if got.returncode != 0:
        failures.append(f"{name}: exit {got.returncode}\n{got.stdout}\n{got.stderr}")
    return got


def lines(text):
    return [" ".join(line.split()) for line in browser_text(text).splitlines() if line.strip()]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


with tempfile.TemporaryDirectory() as top:
    # The memo: every row with its own texts, the link's address, in both forms.
    out = os.path.join(top, "memo")
    os.mkdir(out)
    run("memo_to_html_and_mime", out)
    page = read(os.path.join(out, "memo.html"))
    with open(os.path.join(out, "memo.eml"), "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    defects = [d for part in message.walk() for d in part.defects]
    if defects:
        failures.append(f"memo.eml: defects {defects!r}")
    parts = [p.get_content() for p in message.walk() if p.get_content_type() == "text/html"]
    if not parts:
        failures.append("memo.eml: no text/html part")
    for name, text in (("memo.html", page), ("memo.eml", parts[0] if parts else "")):
        shown = lines(text)
        rows = sources(text).rows
        if rows != [["Quarter", "Budget", "Owner"], ["Q1", "1200 EUR", "Ada"], ["Q2", "2400 EUR", "Jane"]]:
            failures.append(f"{name}: the table's rows read {rows!r}")
        if "Quarterly plan" not in shown or "https://example.org/plan" not in sources(text).links:
            failures.append(f"{name}: the heading or the link is missing: {shown!r}")

    # A page with a picture beside it imported and saved, read back from the
    # database; named from the folder it lies in, as a user names it.
    out = os.path.join(top, "page")
    os.mkdir(out)
    source = os.path.join(top, "page.html")
    with open(source, "w", encoding="utf-8") as f:
        f.write(f"<html><head><meta charset='utf-8'></head><body><h1>Heading</h1><p>{TEXT}</p>"
                "<p>Chart <img src='dot.gif' alt='chart'></p><ul><li>one</li><li>two</li></ul></body></html>")
    with open(os.path.join(top, "dot.gif"), "wb") as f:
        f.write(DOT)
    got = subprocess.run([os.path.join(bin_dir, "import_html_page"), "page.html", "page"], cwd=top,
                         capture_output=True, text=True, timeout=300)
    if got.returncode != 0:
        failures.append(f"import_html_page: exit {got.returncode}\n{got.stdout}\n{got.stderr}")
    text = read(os.path.join(out, "page-imported.html"))
    shown = " ".join(lines(text))
    for words in ("Heading", TEXT, "one two"):
        if words not in shown:
            failures.append(f"import_html_page: {words!r} is not shown: {shown!r}")
    images = sources(text).images
    if not images or not all(os.path.isfile(os.path.join(out, src)) for src in images):
        failures.append(f"import_html_page: pictures that do not open from {out}: {images!r}")

    # A received message with an inline picture, opened as rich text.
    out = os.path.join(top, "mail")
    os.mkdir(out)
    mail = MIMEMultipart("related")
    mail["Subject"] = "Report"
    mail["From"] = "Jane <jane@example.com>"
    mail.attach(MIMEText(f"<html><body><p>{TEXT}</p><p>Chart <img src='cid:dot@example'></p></body></html>",
                         "html", "utf-8"))
    dot = MIMEImage(DOT, "gif")
    dot["Content-ID"] = "<dot@example>"
    mail.attach(dot)
    eml = os.path.join(top, "received.eml")
    with open(eml, "wb") as f:
        f.write(mail.as_bytes())
    run("open_received_mail", eml, out)
    opened = os.path.join(out, "received.html")
    text = read(opened) if os.path.exists(opened) else ""
    if TEXT not in " ".join(lines(text)):
        failures.append(f"open_received_mail: the text is not shown: {lines(text)!r}")
    images = sources(text).images
    if not images or not all(os.path.isfile(os.path.join(out, src)) for src in images):
        failures.append(f"open_received_mail: pictures that do not open from {out}: {images!r}")

if failures:
    sys.exit("\n".join(failures))
print("examples: all three ran and showed their results")

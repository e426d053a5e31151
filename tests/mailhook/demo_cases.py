"""The main job's command line, case by case: its three forms (the sample
memo, the user's HTML page, a received message) with their results read as
their readers read them, every picture of both browser files opening from
their folder, each stage's time, a plain-text message as ordinary mail, the
library's own status on a refused rendering, the usage text, and the
arguments, paths and inputs it must refuse with the path and the reason,
creating nothing."""
import base64
import email
import email.policy
import errno
import html.parser
import os
import quopri
import re
import subprocess
import sys
import tempfile
import urllib.parse
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser_text import browser_text  # noqa: E402

demo = os.path.abspath(sys.argv[1])
failures = []
PAGE_TEXT = "Grüße aus Köln – Привет, мир – 東京 € 😀"
MESSAGE_TEXT = "Ответ получен: счёт на €1 200 – 日本語のテキスト"


def run(args, cwd):
    return subprocess.run([demo, *args], capture_output=True, text=True, timeout=600, cwd=cwd)


def results(out, strict=True):
    """The result lines as label -> value; every line must carry a label
    (strict), or the trace's lines are passed over."""
    found = {}
    for line in out.splitlines():
        m = re.match(r"^([^:]+):\s+(\S.*)$", line)
        if not m:
            if strict:
                failures.append(f"an unlabelled output line: {line!r}")
            continue
        found[m.group(1)] = m.group(2)
    return found


def result(found, prefix):
    for label, value in found.items():
        if label.startswith(prefix):
            return value
    failures.append(f"no line '{prefix}...' in {sorted(found)}")
    return None


def html_part(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    defects = [d for part in message.walk() for d in part.defects]
    if defects:
        failures.append(f"{path}: defects {defects!r}")
    for part in message.walk():
        if part.get_content_type() == "text/html":
            return part.get_content()
    failures.append(f"{path}: no text/html part")
    return ""


class Anchors(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.names, self.fragments = set(), []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for key in ("name", "id"):
            if a.get(key):
                self.names.add(a[key])
        if tag == "a" and (a.get("href") or "").startswith("#"):
            self.fragments.append(a["href"][1:])


def message_holds_together(case, path):
    """Each in-page link of the message's HTML part finds its anchor, and
    each picture part is one the HTML part shows (a part nobody shows
    reaches the reader as a stray attachment)."""
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    page = html_part(path)
    anchors = Anchors()
    anchors.feed(page)
    for fragment in anchors.fragments:
        if urllib.parse.unquote(fragment) not in anchors.names:
            failures.append(f"{case}: the link #{fragment} finds no anchor in {sorted(anchors.names)}")
    for part in message.walk():
        cid = (part.get("Content-ID") or "").strip("<> ")
        if part.get_content_maintype() == "image" and cid and f"cid:{cid}" not in page:
            failures.append(f"{case}: the picture part {cid} ({part.get_filename()}) is shown nowhere")
    return len(anchors.fragments)


def shown(path):
    with open(path, "rb") as f:
        return " ".join(browser_text(f.read().decode("utf-8")).split())


class ImageSources(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.sources = []

    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.sources.append(dict(attrs).get("src") or "")


PICTURE_MAGIC = (b"GIF87a", b"GIF89a", b"\x89PNG", b"\xff\xd8\xff", b"BM")


def pictures_open(case, path):
    """Every img of the browser file opens from the file's own folder: a
    relative address naming a picture file there. The count of pictures."""
    parser = ImageSources()
    with open(path, encoding="utf-8", errors="replace") as f:
        parser.feed(f.read())
    folder = os.path.dirname(path)
    for src in parser.sources:
        target = os.path.normpath(os.path.join(folder, src))
        if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:|^/", src) or not target.startswith(folder + os.sep):
            failures.append(f"{case}: {os.path.basename(path)} has a picture that does not open from its folder: {src!r}")
        elif not os.path.isfile(target):
            failures.append(f"{case}: {os.path.basename(path)} points at a missing picture file: {src!r}")
        else:
            with open(target, "rb") as f:
                if not f.read(8).startswith(PICTURE_MAGIC):
                    failures.append(f"{case}: {src!r} is no picture file")
    return len(parser.sources)


OUTCOMES = ("opened as a client would", "its text", "the message as received")


def last_line_true(case, got, label=None):
    """The last line names the outcome (the given one, or any) and a file
    that is there."""
    lines = got.stdout.strip().splitlines()
    m = re.match(r"^([^:]+):\s+(\S.*)$", lines[-1]) if lines else None
    if not m or not m.group(1).startswith(label or OUTCOMES):
        failures.append(f"{case}: the last line is not {label or OUTCOMES}: {lines[-1:]!r}\n{got.stderr}")
    elif not os.path.isfile(m.group(2)):
        failures.append(f"{case}: the last line names no file: {m.group(2)!r}")
    else:
        return m.group(2)
    return None


def expect(case, got, code, stderr_has=(), stdout_has=()):
    if got.returncode != code:
        failures.append(f"{case}: exit {got.returncode}, not {code}\n{got.stdout}\n{got.stderr}")
    for text in stderr_has:
        if text not in got.stderr:
            failures.append(f"{case}: the error does not say {text!r}: {got.stderr!r}")
    for text in stdout_has:
        if text not in got.stdout:
            failures.append(f"{case}: the output does not say {text!r}: {got.stdout[:300]!r}")


with tempfile.TemporaryDirectory() as top:
    # The sample memo, with the server's trace asked for.
    out = os.path.join(top, "memo")
    got = run(["-v", "-o", out], top)
    # The trace in words: what registers for which event, and how the deposit went.
    expect("sample memo", got, 0, stdout_has=["the add-in registers for the mail box deposit (event 164), before",
                                              "the platform's mail box deposit of note", "the add-in library is unloaded"])
    if re.search(r"^(register|deregister|main|deposit) \d", got.stdout, re.M):
        failures.append(f"sample memo: the trace shows raw numbers: {got.stdout[:600]!r}")
    found = results(got.stdout, strict=False)
    message = result(found, "message as sent")
    opened = result(found, "opened as a client")
    if message and "Kind regards, Ada" not in browser_text(html_part(message)):
        failures.append("sample memo: the HTML part lacks the memo's text")
    if message:
        message_holds_together("sample memo", message)
    if opened and "Kind regards, Ada" not in shown(opened):
        failures.append("sample memo: the message opened again lacks the memo's text")
    html = result(found, "its HTML part")
    for path in (html, opened):
        if path and pictures_open("sample memo", path) == 0:
            failures.append(f"sample memo: {path} shows no picture")
    # Each stage says how long it took.
    for stage in ("writing the memo", "the server's deposit", "writing the message files", "opening as a client"):
        if not re.search(r"^time: " + re.escape(stage) + r":\s+\d+\.\d\d s$", got.stdout, re.M):
            failures.append(f"sample memo: no time for {stage!r}: {got.stdout!r}")

    # The user's page: imported into a memo that goes out as MIME. No trace
    # without -v.
    page = os.path.join(top, "page.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(f"<html><head><meta charset='utf-8'><title>T</title></head>"
                f"<body><h1>Heading</h1><p><a href='#Überblick'>Zum Überblick</a></p>"
                f"<p>{PAGE_TEXT}</p><ul><li>one</li><li>two</li></ul><p><a name='Überblick'>Überblick</a></p>"
                # Long enough that the HTML part's body lies in an attachment of the note.
                f"<p>{'Lorem ipsum dolor sit amet. ' * 3000}Last words.</p></body></html>")
    out = os.path.join(top, "page")
    got = run(["-o", out, page], top)
    expect("page", got, 0)
    if "registers for" in got.stdout:
        failures.append("page: the server's trace shows without -v")
    found = results(got.stdout)
    message = result(found, "message as sent")
    html = result(found, "its HTML part")
    if message:
        if message_holds_together("page", message) != 1:
            failures.append("page: the message's HTML part lost its in-page link")
        text = " ".join(browser_text(html_part(message)).split())
        for words in (PAGE_TEXT, "Heading", "one two"):
            if words not in text:
                failures.append(f"page: the message's HTML part does not show {words!r}: {text!r}")
    if html and (PAGE_TEXT not in shown(html) or "Last words." not in shown(html)):
        failures.append("page: the HTML part file does not show the page's text")

    # A page named from the working folder, with a picture beside it: the
    # picture travels as a part of the message and opens in both files.
    folder = os.path.join(top, "site")
    os.mkdir(folder)
    with open(os.path.join(folder, "dot.gif"), "wb") as f:
        f.write(base64.b64decode("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="))
    with open(os.path.join(folder, "pictured.html"), "w", encoding="utf-8") as f:
        f.write(f"<html><body><p>{PAGE_TEXT} <img src='dot.gif' alt='Punkt'></p></body></html>")
    got = run(["-o", os.path.join(top, "pictured"), "pictured.html"], folder)
    expect("relative page", got, 0)
    found = results(got.stdout)
    message, html, opened = (result(found, label) for label in ("message as sent", "its HTML part", "opened as a client"))
    if message:
        message_holds_together("relative page", message)
        with open(message, "rb") as f:
            parts = email.message_from_binary_file(f, policy=email.policy.default)
        if not any(p.get_content_type() == "image/gif" for p in parts.walk()):
            failures.append("relative page: the picture beside the page is no part of the message")
    for path in (html, opened):
        if path and pictures_open("relative page", path) != 1:
            failures.append(f"relative page: {path} does not show the picture beside the page")

    # A received message: stored as MIME and opened as a client opens it.
    mail = MIMEMultipart("alternative")
    mail["Subject"] = Header("Счёт", "utf-8")
    mail["From"] = "Jane <jane@example.com>"
    mail["To"] = "ada@example.com"
    mail.attach(MIMEText(MESSAGE_TEXT, "plain", "utf-8"))
    related = MIMEMultipart("related")
    related.attach(MIMEText(f"<html><body><p>{MESSAGE_TEXT}</p><p>Second paragraph <img src='cid:dot@example'>"
                            "</p></body></html>", "html", "utf-8"))
    dot = MIMEImage(base64.b64decode("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="), "gif")
    dot["Content-ID"] = "<dot@example>"
    related.attach(dot)
    mail.attach(related)
    eml = os.path.join(top, "received.eml")
    with open(eml, "wb") as f:
        # As a mail program saves it: parts nested, lines ending in LF alone.
        f.write(mail.as_bytes())
    out = os.path.join(top, "received")
    got = run(["-o", out, eml], top)
    expect("received message", got, 0)
    opened = result(results(got.stdout), "opened as a client")
    if opened:
        text = shown(opened)
        for words in (MESSAGE_TEXT, "Second paragraph"):
            if words not in text:
                failures.append(f"received message: the rendered HTML does not show {words!r}: {text!r}")
        if pictures_open("received message", opened) == 0:
            failures.append("received message: the rendered HTML shows no picture")

    # A plain-text message is ordinary mail: nothing to render, its text where
    # the user can read it, line for line, in every set and transfer form.
    plain_lines = [MESSAGE_TEXT, "Second line", "", "Grüße, Jane"]
    latin_lines = ["Grüße aus Köln", "zweite Zeile", "", "Jane"]
    for name, lines, charset, transfer in [
        ("utf-8 base64", plain_lines, "utf-8", "base64"),
        ("utf-8 8bit", plain_lines, "utf-8", "8bit"),
        ("latin-1 quoted-printable", latin_lines, "iso-8859-1", "quoted-printable"),
        ("latin-1 8bit", latin_lines, "iso-8859-1", "8bit"),
    ]:
        body = "\r\n".join(lines).encode(charset)
        if transfer == "base64":
            encoded = base64.encodebytes(body)
        elif transfer == "quoted-printable":
            encoded = quopri.encodestring(body)
        else:
            encoded = body
        eml_plain = os.path.join(top, "plain.eml")
        with open(eml_plain, "wb") as f:
            f.write(b"From: Jane <jane@example.com>\r\nSubject: Plain\r\nMIME-Version: 1.0\r\n"
                    b"Content-Type: text/plain; charset=" + charset.encode() +
                    b"\r\nContent-Transfer-Encoding: " + transfer.encode() + b"\r\n\r\n" + encoded + b"\r\n")
        got = run(["-o", os.path.join(top, "plain-" + name.replace(" ", "-")), eml_plain], top)
        expect(f"plain-text message ({name})", got, 0, stdout_has=["plain-text message"])
        text_file = result(results(got.stdout), "its text")
        if text_file:
            with open(text_file, encoding="utf-8") as f:
                text = f.read()
            if text.rstrip("\n").split("\n") != lines:
                failures.append(f"plain-text message ({name}): its text file does not hold its lines: {text!r}")

    # The library's own status when it will not render: a page with a picture
    # on a remote server is refused (5081), and the main job says so.
    remote = os.path.join(top, "remote.html")
    with open(remote, "w", encoding="utf-8") as f:
        f.write("<html><body><p>Chart</p><p><img src='https://example.com/chart.png' alt='chart'></p>"
                "</body></html>")
    # The client keeps such a message MIME, as it should: an outcome, not a
    # failure; the message as sent is what the reader can look at.
    got = run(["-o", os.path.join(top, "remote"), remote], top)
    expect("remote picture", got, 0, stdout_has=["(5081)", "Remote pictures"])
    last_line_true("remote picture", got, "the message as received")
    # Text that merely mentions src= : opened, or refused with the status the
    # library answered; never a guessed reason.
    mentions = os.path.join(top, "mentions.html")
    with open(mentions, "w", encoding="utf-8") as f:
        f.write("<html><body><p>Write the address in src=\"...\" of the img tag.</p></body></html>")
    got = run(["-o", os.path.join(top, "mentions"), mentions], top)
    if got.returncode == 0:
        opened = result(results(got.stdout), "opened as a client")
        if opened and 'src="..."' not in shown(opened):
            failures.append(f"src= text: the opened message does not show the text: {shown(opened)!r}")
    else:
        expect("src= text", got, 1, stderr_has=["failed: ", "(5081)"])
    if "no HTML part" in got.stderr:
        failures.append(f"src= text: a guessed reason: {got.stderr!r}")

    # Received messages the client keeps MIME, each an outcome the job names
    # with the library's status, showing what can be shown, with exit 0.
    png = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489")
    only_files = MIMEMultipart("mixed")
    only_files["Subject"] = Header("Файлы", "utf-8")
    only_files.attach(MIMEApplication("Отчёт € 日本".encode(), "octet-stream", Name="otchet.txt"))
    by_cid = MIMEMultipart("related")
    by_cid.attach(MIMEText("<p>Картинка € <img src='cid:p1@example'></p>", "html", "utf-8"))
    png_part = MIMEImage(png, "png")
    png_part["Content-ID"] = "<p1@example>"
    by_cid.attach(png_part)
    remote_mail = MIMEMultipart("alternative")
    remote_mail.attach(MIMEText(MESSAGE_TEXT, "plain", "utf-8"))
    remote_mail.attach(MIMEText(f"<p>{MESSAGE_TEXT} <img src='https://example.com/c.png' alt='chart'></p>",
                                "html", "utf-8"))
    dangling = MIMEMultipart("related")
    dangling.attach(MIMEText(f"<p>{MESSAGE_TEXT} <img src='cid:gone@example' alt='Фото'></p>", "html", "utf-8"))
    mime_cases = [
        # case, message bytes, status on the left-as-MIME line (None: rendered), last line, its text
        ("plain without Content-Type", f"From: jane@example.com\r\nSubject: x\r\n\r\n{MESSAGE_TEXT}\r\nSecond line\r\n"
         .encode(), "(546)", "its text", f"{MESSAGE_TEXT}\nSecond line\n"),
        ("attachments only", only_files.as_bytes(), "(546)", "the message as received", None),
        ("PNG by cid", by_cid.as_bytes(), "(14409)", "the message as received", None),
        ("remote pictures", remote_mail.as_bytes(), "(5081)", "its text", MESSAGE_TEXT),
        ("headerless", f"{MESSAGE_TEXT}\r\nline two: 東京\r\n".encode(), "(546)", "its text",
         f"{MESSAGE_TEXT}\nline two: 東京\n"),
        ("a byte not UTF-8 and an encoded line end",
         b"Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         b"Content-Transfer-Encoding: quoted-printable\r\n\r\nK=E4se =E2=82=AC=0D=0Anext\r\n", "(546)", "its text",
         "K\ufffdse €\nnext\n"),
        ("dangling cid", dangling.as_bytes(), None, "opened as a client would", None),
    ]
    for case, raw, status, label, text in mime_cases:
        eml_case = os.path.join(top, "case.eml")
        with open(eml_case, "wb") as f:
            f.write(raw)
        got = run(["-o", os.path.join(top, "case-" + re.sub(r"\W+", "-", case)), eml_case], top)
        expect(case, got, 0)
        found = results(got.stdout)
        if status and status not in (found.get("left as MIME, as the client keeps it") or ""):
            failures.append(f"{case}: not said to be left as MIME with {status}: {got.stdout!r}")
        path = last_line_true(case, got, label)
        if path and text is not None:
            with open(path, encoding="utf-8") as f:
                got_text = f.read()
            if text not in got_text:
                failures.append(f"{case}: its text file does not hold {text!r}: {got_text!r}")
        if path and status is None:
            pictures_open(case, path)
            if "cid:" in open(path, encoding="utf-8").read():
                failures.append(f"{case}: the opened message points at a part it lacks")

    # Every message of the project's fixtures: exit 0 and a true last line.
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "mime")
    for name in sorted(os.listdir(fixtures)):
        got = run(["-o", os.path.join(top, "fixture-" + name), os.path.join(fixtures, name)], top)
        expect(name, got, 0)
        last_line_true(name, got)

    # A page read from disk: its relative links go out as the page wrote
    # them, never as paths of the sender's disk; web links unchanged; a
    # cid: picture the page cannot carry leaves no address without a part.
    linked = os.path.join(top, "linked")
    os.mkdir(linked)
    with open(os.path.join(linked, "links.html"), "w", encoding="utf-8") as f:
        f.write(f"<html><body><p><a href='sub/doc.html'>Документ €</a> <a href='https://example.com/x?y=1'>web</a>"
                f" <a href='../up.html'>上</a> <img src='cid:nowhere@example' alt='Фото'></p></body></html>")
    got = run(["-o", os.path.join(top, "links"), "links.html"], linked)
    expect("relative links", got, 0)
    message = result(results(got.stdout), "message as sent")
    if message:
        with open(message, "rb") as f:
            parts = email.message_from_binary_file(f, policy=email.policy.default)
        page_html = html_part(message)
        hrefs = re.findall(r'href="([^"]*)"', page_html)
        for href in ("sub/doc.html", "https://example.com/x?y=1", "../up.html"):
            if href not in hrefs:
                failures.append(f"relative links: {href!r} does not go out as written: {hrefs!r}")
        if top in page_html or os.path.realpath(top) in page_html:
            failures.append(f"relative links: the message carries the sender's folders: {hrefs!r}")
        ids = {(p.get("Content-ID") or "").strip("<> ") for p in parts.walk()}
        for cid in re.findall(r"cid:([^\"'\s>]+)", page_html):
            if cid not in ids:
                failures.append(f"relative links: the message shows cid:{cid} without a part")

    # Arguments and paths it must refuse; each run in an empty directory,
    # which must stay empty.
    plain = os.path.join(top, "plain-file")
    with open(plain, "w") as f:
        f.write("x")
    notes = os.path.join(top, "notes.txt")
    with open(notes, "w") as f:
        f.write("x")
    empty = os.path.join(top, "empty.eml")
    open(empty, "w").close()
    binary = os.path.join(top, "picture.html")
    with open(binary, "wb") as f:
        f.write(base64.b64decode("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="))
    # A directory no one may write in, root included (permission bits do not
    # stop root): a kernel file system refuses new files.
    read_only = None
    for candidate in ("/sys", "/proc/self"):
        try:
            fd = os.open(os.path.join(candidate, "corvane-probe"), os.O_CREAT | os.O_WRONLY, 0o600)
            os.close(fd)
            os.unlink(os.path.join(candidate, "corvane-probe"))
        except OSError as e:
            read_only = (candidate, os.strerror(e.errno))
            break
    cases = [
        ("usage", ["--help"], 0, [], ["usage: corvane_demo", "-o DIR", ".eml", "left as MIME"]),
        ("usage, short", ["-h"], 0, [], ["usage: corvane_demo"]),
        ("unknown option", ["--bogus"], 2, ["unknown option --bogus"], []),
        ("-o without a directory", ["-o"], 2, ["-o needs a directory"], []),
        ("-o followed by an option", ["-o", "--help"], 2, ["-o needs a directory, not --help"], []),
        ("two inputs", [page, eml], 2, ["one input file"], []),
        ("missing parent", ["-o", "/nonexistent-corvane/dir"], 2,
         ["/nonexistent-corvane/dir", os.strerror(errno.ENOENT)], []),
        ("under a plain file", ["-o", os.path.join(plain, "out")], 2,
         [os.path.join(plain, "out"), os.strerror(errno.ENOTDIR)], []),
        ("a plain file as directory", ["-o", plain], 2, [plain, os.strerror(errno.ENOTDIR)], []),
        ("missing input", [os.path.join(top, "missing.html")], 2,
         [os.path.join(top, "missing.html"), os.strerror(errno.ENOENT)], []),
        ("a directory as input", [os.path.join(top, "memo")], 2,
         [os.path.join(top, "memo"), os.strerror(errno.EISDIR)], []),
        ("neither page nor message", [notes], 2, [notes, "not an HTML page"], []),
        ("empty message", [empty], 2, [empty, "empty"], []),
        ("binary page", [binary], 2, [binary, "binary data, not an HTML page"], []),
    ]
    if read_only:
        cases.append(("read-only directory", ["-o", read_only[0]], 2, [read_only[0], read_only[1]], []))
    else:
        failures.append("no directory refuses new files here: the read-only case did not run")
    for case, args, code, errors, outputs in cases:
        cwd = tempfile.mkdtemp(dir=top)
        got = run(args, cwd)
        expect(case, got, code, errors, outputs)
        if os.listdir(cwd):
            failures.append(f"{case}: created {os.listdir(cwd)} in the working directory")
    if os.path.exists("/nonexistent-corvane"):
        failures.append("missing parent: the path was created")

if failures:
    sys.exit("\n".join(failures))
print("main job command line: all cases passed")

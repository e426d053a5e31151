"""Inbound test messages built with Python's email package, itemized the way
a mail router stores a received message: one MIME part item per part.

Usage: mime_fixtures.py OUTDIR. Writes OUTDIR/NAME.parts for each message,
one line per item or fact, fields separated by blanks, texts in Base64:
  P FLAGS TYPE BOUNDARY HEADERS BODY   a part item (flags 1 boundary, 2 headers;
                                       type 1 prolog, 2 body, 3 epilog)
  H HTML                               the HTML part's text, in UTF-8
  T TEXT                               what a browser shows of it (browser_text.py)
  I CONTENTID KIND BYTES               an inline picture (kind 1 GIF, 2 JPEG)
  G COUNT                              how many img elements show one of them
  R REASON                             why the open road must leave it MIME, if it must
  K BYTES                              a part the rich text does not show, decoded:
                                       the opened and saved note must keep it
A message file named on the command line after OUTDIR (as NAME=PATH) is
itemized as it stands, for messages made elsewhere.
"""
import base64
import email
import html.parser
import email.policy
import os
import sys
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_text  # noqa: E402
from email.mime.nonmultipart import MIMENonMultipart
import quopri

GIF = base64.b64decode("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==")
# A 2x2 baseline JPEG: the import measures its frame.
JPEG = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123"
    "251d283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb0043011112"
    "121815182f1a1a2f63423842636363636363636363636363636363636363636363636363636363636363636363636363"
    "6363636363636363636363636363ffc00011080002000203012200021101031101ffc400150001010000000000000000"
    "0000000000000005ffc40014100100000000000000000000000000000000ffc400150101010000000000000000000000"
    "0000000506ffc40014110100000000000000000000000000000000ffda000c03010002110311003f008a00b5e3ffd9")
PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489")

SMTP = email.policy.compat32.clone(linesep="\r\n")


def b64(data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return base64.b64encode(data).decode("ascii") or "-"


def split(part):
    raw = part.as_bytes(policy=SMTP) if hasattr(part, "as_bytes") else bytes(part)
    head, _, body = raw.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", body


def itemize(msg):
    items = []

    def walk(m, delimiter):
        headers, body = split(m)
        flags = 2 | (1 if delimiter else 0)
        # A forwarded message is one part: its body is the message.
        if m.is_multipart() and m.get_content_type() != "message/rfc822":
            boundary = m.get_boundary()
            items.append((flags, 1, delimiter, headers, (m.preamble or "").encode("ascii") + b"\r\n"))
            for sub in m.get_payload():
                walk(sub, ("--%s\r\n" % boundary).encode("ascii"))
            items.append((1, 3, ("--%s--\r\n" % boundary).encode("ascii"), b"", b""))
        else:
            items.append((flags, 2, delimiter, headers, body))

    walk(msg, b"")
    return items


def html_text(msg):
    for p in msg.walk():
        if p.get_content_type() == "text/html":
            data = p.get_payload(decode=True) or b""
            charset = (p.get_content_charset() or "us-ascii").split()[0]
            try:
                return data.decode(charset)
            except (LookupError, UnicodeDecodeError):
                # As the open road reads it: a set no one knows as UTF-8, and
                # a byte that is no UTF-8 as the Latin-1 character of its value.
                text = data.decode("utf-8", errors="surrogateescape")
                return "".join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)
    return ""


class _Sources(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.images, self.sources = [], []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name == "src" and value is not None:
                self.sources.append(value)
                if tag == "img":
                    self.images.append(value)


def pictures(msg):
    """The inline GIF and JPEG parts by content id."""
    found = {}
    for p in msg.walk():
        kind = {"image/gif": 1, "image/jpeg": 2}.get(p.get_content_type())
        cid = (p["Content-ID"] or "").strip()
        if kind and cid:
            found[cid.strip("<>")] = (kind, p.get_payload(decode=True) or b"")
    return found


def left_mime(msg, html, sources):
    """Why the open road leaves the message MIME, or None when it renders it."""
    if not any(p.get_content_type() == "text/html" for p in msg.walk()):
        return "no text/html part"
    for p in msg.walk():
        if p.get_content_maintype() == "image" and p.get_content_subtype() not in ("gif", "jpeg"):
            return "an image/%s part" % p.get_content_subtype()
    if any(not s.lower().startswith("cid:") for s in sources):
        return "a remote picture"
    return None


def write(outdir, name, msg, images=(), kept=(), names=()):
    with open(os.path.join(outdir, name + ".parts"), "w") as out:
        for flags, kind, boundary, headers, body in itemize(msg):
            out.write("P %d %d %s %s %s\n" % (flags, kind, b64(boundary), b64(headers), b64(body)))
        html = html_text(msg)
        out.write("H %s\n" % b64(html.encode("utf-8")))
        out.write("T %s\n" % b64(browser_text.browser_text(html).encode("utf-8")))
        if not images:
            images = [(cid, kind, data) for cid, (kind, data) in pictures(msg).items()]
        for cid, kind, data in images:
            out.write("I %s %d %s\n" % (b64(cid.encode("ascii")), kind, b64(data)))
        sources = _Sources()
        sources.feed(html)
        sources.close()
        cids = {cid for cid, _, _ in images}
        out.write("G %d\n" % sum(1 for s in sources.images if s[:4].lower() == "cid:" and s[4:] in cids))
        reason = left_mime(msg, html, sources.sources)
        if reason:
            out.write("R %s\n" % b64(reason.encode("ascii")))
        for part in kept:
            out.write("K %s\n" % b64(part))
        for given in names:
            out.write("N %s\n" % b64(given.encode("utf-8")))


def single(html, charset, encoding, subject="Report"):
    raw = html.encode(charset)
    m = MIMENonMultipart("text", "html", charset=charset)
    if encoding == "base64":
        m.set_payload(base64.encodebytes(raw).decode("ascii"))
    else:
        m.set_payload(quopri.encodestring(raw).decode("ascii"))
    m["Content-Transfer-Encoding"] = {"base64": "base64", "qp": "quoted-printable"}[encoding]
    m["Subject"] = Header(subject, "utf-8")
    m["From"] = "Jane <jane@example.com>"
    return m


def page(body):
    return "<html><body>%s</body></html>" % body


def attached(part):
    """The decoded bytes of a part as a reader saves it."""
    if part.get_content_type() == "message/rfc822":
        return split(part)[1]
    return part.get_payload(decode=True)


def own_parts(outdir):
    """Messages with parts of their own beside the HTML: the rich text does
    not show them, so an opened and saved note must keep each."""
    invite = MIMEMultipart("alternative")
    invite["Subject"] = "Planning – Grüße"
    invite.attach(MIMEText("Planning meeting, Grüße", "plain", "utf-8"))
    invite.attach(single(page("<p>Planning meeting — Grüße € 😀</p>"), "utf-8", "qp"))
    calendar = MIMEText("BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:Planung für 2027 €\r\n"
                        "DTSTART:20270104T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", "calendar", "utf-8")
    calendar.set_param("method", "REQUEST")
    invite.attach(calendar)
    write(outdir, "own_invite", invite, kept=[attached(calendar)])

    inner = MIMEText("Приветствую, the forwarded words 日本", "plain", "utf-8")
    inner["Subject"] = "Original"
    inner["From"] = "Bob <bob@example.com>"
    forwarded = MIMEMultipart("mixed")
    forwarded["Subject"] = "Fw: Original"
    forwarded.attach(single(page("<p>See the message below.</p>"), "utf-8", "qp"))
    message = MIMENonMultipart("message", "rfc822")
    message.set_payload([inner])
    forwarded.attach(message)
    write(outdir, "own_forwarded", forwarded, kept=[attached(message)])

    signed = MIMEMultipart("signed", protocol="application/pkcs7-signature", micalg="sha-256")
    signed["Subject"] = "Signed"
    content = MIMEMultipart("alternative")
    content.attach(MIMEText("Signed words", "plain", "utf-8"))
    content.attach(single(page("<p>Signed words ✓</p>"), "utf-8", "base64"))
    signed.attach(content)
    signature = MIMEApplication(bytes(range(0x30, 0x80)) + "Sïgnatür€".encode("utf-8"), "pkcs7-signature",
                                name="smime.p7s")
    signature["Content-Disposition"] = 'attachment; filename="smime.p7s"'
    signed.attach(signature)
    write(outdir, "own_signed", signed, kept=[attached(signature)])

    texts = MIMEMultipart("mixed")
    texts["Subject"] = "Two texts"
    body = MIMEMultipart("alternative")
    body.attach(MIMEText("Cover note", "plain", "utf-8"))
    body.attach(single(page("<p>Cover note</p>"), "utf-8", "qp"))
    texts.attach(body)
    first = MIMEText("First text of its own – Ärger\r\n", "plain", "utf-8")
    # Long enough that the router keeps its body in a file of the note.
    second = MIMEText("Second text: 中文 and € and 😀\r\n" * 3000, "plain", "utf-8")
    second["Content-Disposition"] = 'inline; filename="second.txt"'
    texts.attach(first)
    texts.attach(second)
    write(outdir, "own_texts", texts, kept=[attached(first), attached(second)])

    # File names as mail programs write them outside ASCII: RFC 2231 (whole
    # and in numbered pieces), RFC 2047 words (Base64 and Q, another set),
    # and plain UTF-8 in the header.
    named = MIMEMultipart("mixed")
    named["Subject"] = "Names"
    named.attach(single(page("<p>Files attached</p>"), "utf-8", "qp"))
    rows = [
        ("filename*=utf-8''Bericht%20f%C3%BCr%20M%C3%A4rz.pdf", "", "Bericht für März.pdf"),
        ("filename*0*=UTF-8'ja'%E6%97%A5%E6%9C%AC; filename*1*=%E8%AA%9E%E3%81%AE%E8%B3%87%E6%96%99;"
         " filename*2=\".txt\"", "", "日本語の資料.txt"),
        ('filename="=?UTF-8?B?0J7RgtGH0ZHRgiDigqwuZG9jeA==?="', "", "Отчёт €.docx"),
        ("", '; name="=?ISO-8859-1?Q?Gr=FC=DFe_aus?= =?ISO-8859-1?Q?_K=F6ln.txt?="', "Grüße aus Köln.txt"),
        ('filename="\u00dcbersicht \U0001F600.txt"', "", "Übersicht 😀.txt"),
    ]
    kept, names = [], []
    for number, (disposition, type_params, given) in enumerate(rows):
        data = ("Part %d: %s\r\n" % (number, given)).encode("utf-8")
        raw = ("Content-Type: application/octet-stream%s\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment%s\r\n\r\n" % (type_params, "; " + disposition if disposition else ""))
        part = email.message_from_bytes(raw.encode("utf-8") + base64.encodebytes(data).replace(b"\n", b"\r\n"),
                                        policy=SMTP)
        named.attach(part)
        kept.append(data)
        names.append(given)
    write(outdir, "own_names", named, kept=kept, names=names)

    # A file of 0 bytes, named: the reader learns that it was attached.
    empty = MIMEMultipart("mixed")
    empty["Subject"] = "Empty file"
    empty.attach(single(page("<p>Пустой файл – € 空</p>"), "utf-8", "qp"))
    nothing = MIMEApplication(b"", "octet-stream")
    nothing["Content-Disposition"] = "attachment; filename*=utf-8''%D0%9F%D1%83%D1%81%D1%82%D0%BE%20%E2%82%AC.txt"
    empty.attach(nothing)
    write(outdir, "own_empty_file", empty, kept=[b""], names=["Пусто €.txt"])

    # A header block as a mail program writes it, with the fields a reply
    # or a thread needs.
    headed = single(page("<p>Ответ – € 返信</p>"), "utf-8", "base64", "Re: Счёт")
    headed["To"] = "Bob Smith <bob@example.org>, =?utf-8?b?0JjQstCw0L0=?= <ivan@example.ru>"
    headed["Cc"] = "Carol <carol@example.net>"
    headed["Date"] = "Fri, 11 Dec 2026 14:40:00 +0100"
    headed["Message-ID"] = "<reply.42@example.com>"
    headed["In-Reply-To"] = "<first.41@example.com>"
    headed["References"] = "<first.40@example.com> <first.41@example.com>"
    headed["Reply-To"] = "list@example.com"
    headed["Received"] = "from mx.example.com by mail.example.org; Fri, 11 Dec 2026 14:40:05 +0100"
    write(outdir, "own_headers", headed)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    write(outdir, "utf8_base64",
          single(page("<p>Привет, мир — € 😀</p><p>中文 text</p>"), "utf-8", "base64", "Привет € 😀"))
    write(outdir, "utf8_qp", single(page("<p>Grüße aus Köln, naïve café</p>"), "utf-8", "qp"))
    write(outdir, "latin1_qp", single(page("<p>Café crème, déjà vu: ½ × ¼</p>"), "iso-8859-1", "qp"))
    write(outdir, "latin1_base64", single(page("<p>Ærøskøbing Ånæs</p>"), "iso-8859-1", "base64"))
    write(outdir, "cp1252_qp", single(page("<p>Price: 20 € – “quoted” text</p>"), "windows-1252", "qp"))
    write(outdir, "shiftjis_base64", single(page("<p>日本語のテキスト、カタカナ</p>"), "shift_jis", "base64"))
    ascii_page = page("<p>Plain words only.</p>\n<p>Second line</p>")
    write(outdir, "ascii_7bit", MIMEText(ascii_page, "html", "us-ascii"))

    alt = MIMEMultipart("alternative")
    alt["Subject"] = Header("Ünïcode subject", "iso-8859-1")
    alt.attach(MIMEText("Plain alternative", "plain", "utf-8"))
    alt.attach(single(page("<p>The HTML alternative — ✓</p>"), "utf-8", "qp"))
    write(outdir, "alternative", alt)

    related = MIMEMultipart("related")
    related["Subject"] = "Pictures"
    related.attach(single(page("<p>Logo <img src=\"cid:logo@example\"> and photo <img src='cid:photo1'></p>"),
                          "utf-8", "qp"))
    gif = MIMEImage(GIF, "gif")
    gif["Content-ID"] = "<logo@example>"
    gif["Content-Disposition"] = "inline"
    related.attach(gif)
    jpeg = MIMEImage(JPEG, "jpeg")
    jpeg["Content-ID"] = "<photo1>"
    related.attach(jpeg)
    sheet = MIMEApplication(b"col1,col2\r\n1,2\r\n", "octet-stream")
    sheet["Content-Disposition"] = 'inline; filename="figures.csv"'
    related.attach(sheet)
    write(outdir, "related", related, [("logo@example", 1, GIF), ("photo1", 2, JPEG)])

    png = MIMEMultipart("related")
    png.attach(single(page("<p>Chart <img src=\"cid:chart\"></p>"), "utf-8", "qp"))
    chart = MIMEImage(PNG, "png")
    chart["Content-ID"] = "<chart>"
    png.attach(chart)
    write(outdir, "png", png)

    write(outdir, "remote", single(page("<p>Tracker <img src=\"http://example.com/t.gif\"></p>"), "utf-8", "qp"))
    write(outdir, "plain_only", MIMEText("Only plain text here", "plain", "utf-8"))

    own_parts(outdir)

    for arg in sys.argv[2:]:
        name, _, path = arg.partition("=")
        with open(path, "rb") as f:
            write(outdir, name, email.message_from_binary_file(f, policy=SMTP))


if __name__ == "__main__":
    main()

"""Writes the received-mail fixtures under tests/data/mime, one .eml file per
message, built with Python's email package (and, for the hostile ones, cut
or bent afterwards as broken senders do). Run once; the files are committed
and tests/open_mime_fixture opens each as a client would.

Usage: make_mime_files.py [OUTDIR]
"""
import base64
import email.policy
import os
import quopri
import sys
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.nonmultipart import MIMENonMultipart
from email.utils import formatdate

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mime_fixtures import GIF, JPEG  # noqa: E402

SMTP = email.policy.compat32.clone(linesep="\r\n")
DATE = formatdate(1797000000, localtime=False)


def envelope(m, subject, charset="utf-8", number=1):
    m["From"] = Header("Jana Nováková", "utf-8").encode() + " <jana@example.com>"
    m["To"] = "Bob Smith <bob@example.org>"
    m["Subject"] = subject if subject.isascii() else Header(subject, charset)
    m["Date"] = DATE
    m["Message-ID"] = "<fixture.%d@example.com>" % number
    return m


def text_part(text, subtype, charset, encoding):
    """A text part in the given charset and transfer encoding (qp, base64, 8bit, 7bit)."""
    raw = text.encode(charset)
    m = MIMENonMultipart("text", subtype, charset=charset)
    if encoding == "base64":
        m.set_payload(base64.encodebytes(raw).decode("ascii"))
    elif encoding == "qp":
        m.set_payload(quopri.encodestring(raw).decode("ascii"))
    else:
        # 8bit bytes go out as they are.
        m.set_payload(raw.decode("ascii", "surrogateescape"))
    m["Content-Transfer-Encoding"] = {"base64": "base64", "qp": "quoted-printable"}.get(encoding, encoding)
    return m


def page(body, head=""):
    return "<html><head>%s</head><body>\n%s\n</body></html>\n" % (head, body)


def picture(data, subtype, cid, name):
    m = MIMEImage(data, subtype)
    m["Content-ID"] = "<%s>" % cid
    m["Content-Disposition"] = 'inline; filename="%s"' % name
    return m


def as_bytes(m):
    # Fixed boundaries, so that a second run writes the same files.
    for i, part in enumerate(m.walk()):
        if part.is_multipart():
            part.set_boundary("=_corvane_%s_%d" % (m["Message-ID"][9:-13], i))
    return m.as_bytes(policy=SMTP)


def messages():
    out = {}
    out["01_plain_utf8_8bit"] = as_bytes(envelope(
        text_part("Only plain text: Grüße, Привет, 中文, € 10 😀.\r\nSecond line of the note.\r\n",
                  "plain", "utf-8", "8bit"), "Plain text only", number=1))

    out["02_html_utf8_qp"] = as_bytes(envelope(text_part(page(
        "<p>Quoted-printable in UTF-8: Grüße aus Köln, naïve café.</p>\n"
        "<p>A long line that the encoder has to break with soft line breaks, so that the decoder must join "
        "the pieces again without losing a single word of it.</p>"), "html", "utf-8", "qp"),
        "Grüße aus Köln", number=2))

    out["03_html_latin1_qp"] = as_bytes(envelope(text_part(page(
        "<p>ISO-8859-1 quoted-printable: Café crème, déjà vu, ½ × ¼, Ærøskøbing.</p>"),
        "html", "iso-8859-1", "qp"), "Café crème", "iso-8859-1", number=3))

    out["04_html_latin1_base64"] = as_bytes(envelope(text_part(page(
        "<p>ISO-8859-1 in Base64: Señor Müller bezahlt 5 £ für Smørrebrød.</p>"),
        "html", "iso-8859-1", "base64"), "Señor Müller", "iso-8859-1", number=4))

    out["05_html_utf8_base64"] = as_bytes(envelope(text_part(page(
        "<p>UTF-8 in Base64: Привет, мир — € 😀</p>\n<p>中文 text, 日本語のテキスト, 한국어</p>"),
        "html", "utf-8", "base64"), "Привет € 😀 中文", number=5))

    alt = envelope(MIMEMultipart("alternative"), "Alternative: Ünïcode ✓", number=6)
    alt.attach(text_part("The plain alternative: nothing fancy here.\r\n", "plain", "utf-8", "base64"))
    alt.attach(text_part(page("<p>The <b>HTML</b> alternative &mdash; with a tick ✓ and an "
                              "<i>emphasised</i> word.</p>"), "html", "utf-8", "qp"))
    out["06_alternative"] = as_bytes(alt)

    related = envelope(MIMEMultipart("related"), "Inline pictures", number=7)
    related.attach(text_part(page(
        "<p>The photo of the week: <img src=\"cid:photo.1@example.com\" alt=\"photo\"></p>\n"
        "<p>And our logo <img src='cid:logo@example.com'> at the end.</p>"), "html", "utf-8", "qp"))
    related.attach(picture(JPEG, "jpeg", "photo.1@example.com", "photo.jpg"))
    related.attach(picture(GIF, "gif", "logo@example.com", "logo.gif"))
    out["07_related_jpeg"] = as_bytes(related)

    mixed = envelope(MIMEMultipart("mixed"), "Report with attachment", number=8)
    inner = MIMEMultipart("alternative")
    inner.attach(text_part("Dear Bob, the report is attached.\r\n", "plain", "utf-8", "qp"))
    rel = MIMEMultipart("related")
    rel.attach(text_part(page("<p>Dear Bob,</p>\n<p>the report is attached. The chart: "
                              "<img src=\"cid:chart@example.com\"></p>\n<p>Regards, Jana</p>"),
                         "html", "utf-8", "qp"))
    rel.attach(picture(JPEG, "jpeg", "chart@example.com", "chart.jpg"))
    inner.attach(rel)
    mixed.attach(inner)
    pdf = MIMEApplication(b"%PDF-1.4\n% a tiny stand-in\n%%EOF\n", "pdf")
    pdf["Content-Disposition"] = 'attachment; filename="report.pdf"'
    mixed.attach(pdf)
    out["08_mixed_nested_attachment"] = as_bytes(mixed)

    out["09_html_css_style"] = as_bytes(envelope(text_part(page(
        "<h1 class=\"title\">Newsletter</h1>\n"
        "<p class=\"lead\">Styled by a style element in the head.</p>\n"
        "<ul><li>First point</li><li>Second point</li></ul>\n"
        "<table><tr><td class=\"cell\">Cell one</td><td>Cell two</td></tr></table>\n"
        "<p style=\"color: #336699; font-size: 14px\">Inline styled words.</p>",
        "<style type=\"text/css\">\n body { font-family: Arial, sans-serif; }\n"
        " .title { color: navy; font-size: 20pt; }\n p.lead { font-weight: bold; margin: 0 0 1em 0; }\n"
        " td.cell { border: 1px solid #ccc; padding: 4px; }\n</style>"), "html", "utf-8", "qp"),
        "Newsletter", number=9))

    out["10_i18n_8bit"] = as_bytes(envelope(text_part(page(
        "<p>Кириллица: съешь же ещё этих мягких французских булок.</p>\n"
        "<p>中文：我能吞下玻璃而不伤身体。</p>\n<p>日本語：私はガラスを食べられます。</p>\n"
        "<p>Euro € and emoji 😀 🎉 in one line.</p>"), "html", "utf-8", "8bit"),
        "Кириллица 中文 € 😀", number=10))

    # Hostile: the closing boundary never comes.
    broken = envelope(MIMEMultipart("alternative"), "No closing boundary", number=11)
    broken.attach(text_part("Plain words.\r\n", "plain", "utf-8", "7bit"))
    broken.attach(text_part(page("<p>The closing boundary of this message is missing.</p>"),
                            "html", "utf-8", "qp"))
    raw = as_bytes(broken)
    out["11_hostile_no_end_boundary"] = raw[:raw.rindex(b"\r\n--")] + b"\r\n"

    # Hostile: the Base64 body stops in mid line, two characters into a
    # group of four: the one byte they give is a blank, so every whole word
    # before the cut is there.
    html = page("<p>Truncated Base64 body: these words arrive whole,   these words never arrive.</p>")
    blank = html.index("whole,") + len("whole,")
    blank += -blank % 3
    encoded = base64.b64encode(html.encode("utf-8")).decode("ascii")
    trunc = text_part(html, "html", "utf-8", "base64")
    trunc.set_payload(encoded[:blank // 3 * 4 + 2])
    out["12_hostile_truncated_base64"] = as_bytes(envelope(trunc, "Truncated Base64", number=12))

    # Hostile: one header line of 40,000 characters without a fold.
    long_header = text_part(page("<p>A message with a huge header line.</p>"), "html", "utf-8", "7bit")
    long_header["X-Huge"] = "x" * 40000
    raw = as_bytes(envelope(long_header, "Huge header", number=13))
    assert b"x" * 40000 in raw
    out["13_hostile_huge_header"] = raw

    # Hostile: multiparts nested 60 deep, the HTML part at the bottom.
    top = envelope(MIMEMultipart("mixed"), "Deeply nested", number=14)
    node = top
    for _ in range(59):
        child = MIMEMultipart("mixed")
        node.attach(child)
        node = child
    node.attach(text_part(page("<p>Found at the bottom of sixty multiparts.</p>"), "html", "utf-8", "qp"))
    out["14_hostile_deep_nesting"] = as_bytes(top)

    # Hostile: a charset that no one knows (the bytes are UTF-8).
    bad = text_part(page("<p>Unknown charset name, UTF-8 bytes: Grüße €.</p>"), "html", "utf-8", "qp")
    bad.set_param("charset", "x-no-such-charset-at-all")
    out["15_hostile_bad_charset"] = as_bytes(envelope(bad, "Bad charset", number=15))
    # Outlook's Word HTML in windows-1252: conditional comments, Office
    # namespaces and styles, entities, a meta that names another set.
    word = text_part(page(
        "<div class=WordSection1><p class=MsoNormal>Sehr geehrte Damen und Herren,<o:p></o:p></p>\n"
        "<p class=MsoNormal><o:p>&nbsp;</o:p></p>\n"
        "<p class=MsoNormal>\u201eAnf\u00fchrung\u201c kostet 20&nbsp;\u20ac &#8211; "
        "mit freundlichen Gr&uuml;&szlig;en.<o:p></o:p></p></div>",
        "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">"
        "<!--[if gte mso 9]><xml><o:OfficeDocumentSettings><o:AllowPNG/></o:OfficeDocumentSettings></xml>"
        "<![endif]--><style><!-- p.MsoNormal {margin:0cm; font-size:11.0pt; font-family:\"Calibri\",sans-serif;}"
        " @page WordSection1 {size:612.0pt 792.0pt;} --></style>").replace(
        "<html>", "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\">"), "html", "windows-1252", "qp")
    out["16_outlook_word_html"] = as_bytes(envelope(word, "Anfrage", number=16))

    # A newsletter larger than one item value: its body is stored in an
    # attachment of the note. Its table has more rows than one table of
    # records can number.
    rows = "".join("<tr><td>Item %d</td><td>Größe %d cm, Preis %d,%02d €</td></tr>\n" % (i, i % 90, i, i % 100)
                   for i in range(300))
    notes = "".join("<p>Note %d: Lieferung in %d Tagen, Rückgabe innerhalb von 30 Tagen möglich.</p>\n" % (i, i % 9)
                    for i in range(1200))
    big = text_part(page("<h2>Catalogue</h2>\n<table>%s</table>\n%s<p>End of the catalogue.</p>" % (rows, notes)),
                    "html", "utf-8", "base64")
    out["17_large_newsletter"] = as_bytes(envelope(big, "Catalogue", number=17))

    # Hostile: labelled UTF-8, but two bytes are Latin-1.
    mislabelled = text_part(page("<p>Labelled UTF-8, sent as Latin-1: Caf\u00e9 na\u00efve.</p>"),
                            "html", "iso-8859-1", "8bit")
    mislabelled.set_param("charset", "utf-8")
    out["18_hostile_mislabelled_bytes"] = as_bytes(envelope(mislabelled, "Mislabelled", number=18))
    return out


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "mime")
    os.makedirs(outdir, exist_ok=True)
    for name, data in messages().items():
        with open(os.path.join(outdir, name + ".eml"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

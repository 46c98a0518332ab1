
import json, os, sys
from decimal import Decimal, ROUND_HALF_UP
from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.lib.utils import simpleSplit
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

import velunor_helper

payload = json.load(open(sys.argv[1], encoding="utf-8"))
output = os.path.abspath(os.path.expanduser(payload.get("outputPath") or ""))
os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
CENT = Decimal("0.01")


def text(value, fallback=""):
    if value is None or value == "":
        return fallback
    return str(value).strip()


def amount(value, exact=False):
    # Money is decimal, never floating point; the text form of the value is what is read.
    if value is None or value == "" or value == 0:
        number = Decimal("0")
    else:
        number = Decimal(str(value))
    return number if exact else number.quantize(CENT, rounding=ROUND_HALF_UP)


number = text(payload.get("invoiceNumber"), "INV-001")
issue = text(payload.get("issueDate"))
due = text(payload.get("dueDate"))
sender = text(payload.get("fromName"), "Velunor User")
sender_details = text(payload.get("fromDetails"))
recipient = text(payload.get("toName"), "Client")
recipient_details = text(payload.get("toDetails"))
currency = text(payload.get("currency"), "GBP")
notes = text(payload.get("notes"))
rate = amount(payload.get("taxRate"), exact=True)

items = []
for item in payload.get("lineItems") or []:
    if not isinstance(item, dict):
        raise ValueError("each line item must be an object")
    quantity = item.get("quantity")
    quantity = Decimal("1.00") if quantity is None or quantity == "" or quantity == 0 else amount(quantity)
    price = item.get("unitPrice")
    if price is None:
        price = item.get("price")
    price = amount(price)
    line = (quantity * price).quantize(CENT, rounding=ROUND_HALF_UP)
    description = text(item.get("description"), "Item") or "Item"
    items.append((description, quantity, price, line))
subtotal = sum((line for _, _, _, line in items), Decimal("0.00")).quantize(CENT, rounding=ROUND_HALF_UP)
tax = (subtotal * rate / Decimal(100)).quantize(CENT, rounding=ROUND_HALF_UP)
total = subtotal + tax

def fonts():
    """The regular and bold faces: DejaVu embedded, so every name prints with its own letters; the
    standard Helvetica only when DejaVu is missing and every text fits its Western letters."""
    regular, bold = velunor_helper.unicode_font_path("sans"), velunor_helper.unicode_font_path("bold")
    if regular and bold:
        pdfmetrics.registerFont(TTFont("InvoiceSans", regular))
        pdfmetrics.registerFont(TTFont("InvoiceSans-Bold", bold))
        return "InvoiceSans", "InvoiceSans-Bold"
    shown = [number, issue, due, sender, sender_details, recipient, recipient_details, currency, notes]
    shown += [description for description, _, _, _ in items]
    def printable(c):
        try:
            c.encode("cp1252")  # the standard fonts' encoding in reportlab
            return True
        except UnicodeEncodeError:
            return False

    missing = sorted({c for value in shown for c in value if not printable(c)})
    if missing:
        print(json.dumps({"ok": False, "error": "cannot print %s: no font with these letters (DejaVu Sans, from "
                                                "fonts-dejavu-core) was found" % " ".join(missing)}))
        sys.exit(0)
    return "Helvetica", "Helvetica-Bold"


REGULAR, BOLD = fonts()
page = canvas.Canvas(output, pagesize=A4, initialFontName=REGULAR)
width, top = A4
BAND = 62 * mm
page.setFillColor("#0f172a")
page.rect(0, top - BAND, width, BAND, stroke=0, fill=1)
page.setFillColor("#ffffff")
page.setFont(BOLD, 24)
page.drawString(26 * mm, top - 30 * mm, "INVOICE")
page.setFont(REGULAR, 10)
# Number and dates sit inside the dark band, where white reads.
page.drawString(26 * mm, top - 40 * mm, "Invoice # " + number)
if issue:
    page.drawString(26 * mm, top - 46 * mm, "Issue date: " + issue)
if due:
    page.drawString(26 * mm, top - 52 * mm, "Due date: " + due)
page.setFillColor("#000000")
page.setFont(BOLD, 12)
page.drawString(26 * mm, top - 74 * mm, "From")
page.drawString(110 * mm, top - 74 * mm, "Bill to")
for x, name, details in ((26, sender, sender_details), (110, recipient, recipient_details)):
    lines = simpleSplit(name, REGULAR, 10, 76 * mm)[:2]
    lines += [part for line in details.splitlines() if line.strip()
              for part in simpleSplit(line.strip(), REGULAR, 10, 76 * mm)][:5]
    page.setFont(REGULAR, 10)
    for i, line in enumerate(lines):
        page.drawString(x * mm, top - (80 + 5 * i) * mm, line)


def money(value):
    return "%s %s" % (currency, value)


def widest(values, font=None):
    return max(pdfmetrics.stringWidth(value, font or REGULAR, 10) for value in values)


# Columns from the right edge, each as wide as its widest entry, so no amount runs into the next;
# the description takes what is left and wraps inside it.
GAP = 5 * mm
TOTAL_RIGHT = 182 * mm
UNIT_RIGHT = TOTAL_RIGHT - max(widest([money(line) for _, _, _, line in items]), widest(["Total"], BOLD)) - GAP
QTY_RIGHT = UNIT_RIGHT - max(widest([money(price) for _, _, price, _ in items]), widest(["Unit"], BOLD)) - GAP
DESCRIPTION_WIDTH = max(50 * mm, QTY_RIGHT - max(widest([str(q) for _, q, _, _ in items]), widest(["Qty"], BOLD))
                        - GAP - 28 * mm)


def table_header(y):
    page.setFillColor("#e2e8f0")
    page.rect(26 * mm, y, 158 * mm, 10 * mm, stroke=0, fill=1)
    page.setFillColor("#000000")
    page.setFont(BOLD, 10)
    page.drawString(28 * mm, y + 3.5 * mm, "Description")
    for label, x in (("Qty", QTY_RIGHT), ("Unit", UNIT_RIGHT), ("Total", TOTAL_RIGHT)):
        page.drawRightString(x, y + 3.5 * mm, label)


header_y = top - 125 * mm
table_header(header_y)
y = header_y + 2 * mm
LINE = 5 * mm
for description, quantity, price, line in items:
    # The description wraps at word boundaries within its column; a row never splits across pages.
    lines = simpleSplit(description, REGULAR, 10, DESCRIPTION_WIDTH) or [""]
    if y - 3 * mm - LINE * len(lines) < 40 * mm:
        page.showPage()
        table_header(top - 30 * mm)
        y = top - 28 * mm
    y -= 3 * mm + LINE
    page.setFont(REGULAR, 10)
    page.drawRightString(QTY_RIGHT, y, str(quantity))
    page.drawRightString(UNIT_RIGHT, y, money(price))
    page.drawRightString(TOTAL_RIGHT, y, money(line))
    for i, part in enumerate(lines):
        page.drawString(28 * mm, y - i * LINE, part)
    y -= LINE * (len(lines) - 1)

totals = (("Subtotal", money(subtotal), 11), ("Tax (%s%%)" % rate, money(tax), 11), ("Total", money(total), 13))
if y - 34 * mm < 20 * mm:
    page.showPage()
    y = top - 20 * mm
y -= 12 * mm
# The labels end a gap before the widest amount, so neither overprints the other.
label_right = 182 * mm - max(pdfmetrics.stringWidth(value, BOLD, size) for _, value, size in totals) - 8 * mm
for label, value, size in totals:
    y -= 7 * mm
    page.setFont(BOLD, size)
    page.drawRightString(label_right, y, label)
    page.drawRightString(182 * mm, y, value)

if notes:
    # Notes never run off the page: a line whose baseline would fall below 15 mm starts a new one.
    def note_line(font, size, value, y):
        if y < 15 * mm:
            page.showPage()
            y = top - 30 * mm
        page.setFont(font, size)
        page.drawString(26 * mm, y, value)
        return y

    y = note_line(BOLD, 11, "Notes", y - 16 * mm)
    y -= 6 * mm
    for line in notes.split("\n"):
        for part in simpleSplit(line, REGULAR, 10, 158 * mm) or [""]:
            y = note_line(REGULAR, 10, part, y)
            y -= 5 * mm

page.save()
print(json.dumps({"ok": True, "outputPath": output, "subtotal": float(subtotal), "taxAmount": float(tax),
                  "total": float(total), "message": "Generated the invoice PDF at %s." % output}))

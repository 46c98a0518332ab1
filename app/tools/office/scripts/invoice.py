
import json, os, sys
from decimal import Decimal, ROUND_HALF_UP
from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.pdfgen import canvas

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

page = canvas.Canvas(output, pagesize=A4)
width, top = A4
page.setFillColor("#0f172a")
page.rect(0, top - 120, width, 120, stroke=0, fill=1)
page.setFillColor("#ffffff")
page.setFont("Helvetica-Bold", 24)
page.drawString(26 * mm, top - 35 * mm, "INVOICE")
page.setFont("Helvetica", 10)
page.drawString(26 * mm, top - 42 * mm, "Invoice # " + number)
if issue:
    page.drawString(26 * mm, top - 48 * mm, "Issue date: " + issue)
if due:
    page.drawString(26 * mm, top - 54 * mm, "Due date: " + due)
page.setFillColor("#000000")
page.setFont("Helvetica-Bold", 12)
page.drawString(26 * mm, top - 72 * mm, "From")
page.drawString(110 * mm, top - 72 * mm, "Bill to")
for x, name, details in ((26, sender, sender_details), (110, recipient, recipient_details)):
    page.setFont("Helvetica", 10)
    page.drawString(x * mm, top - 78 * mm, name)
    lines = [line for line in details.splitlines() if line.strip()][:5]
    for i, line in enumerate(lines):
        page.drawString(x * mm, top - (84 + 5 * i) * mm, line)

header_y = top - 125 * mm
page.setFillColor("#e2e8f0")
page.rect(26 * mm, header_y, 158 * mm, 10 * mm, stroke=0, fill=1)
page.setFillColor("#000000")
page.setFont("Helvetica-Bold", 10)
for label, x in (("Description", 28), ("Qty", 122), ("Unit", 140), ("Total", 164)):
    page.drawString(x * mm, header_y + 3.5 * mm, label)

y = header_y - 8 * mm
page.setFont("Helvetica", 10)
for description, quantity, price, line in items:
    y -= 8 * mm
    if y < 50 * mm:
        page.showPage()
        page.setFont("Helvetica", 10)
        y = top - 30 * mm
    page.drawString(28 * mm, y, description[:58])
    page.drawRightString(136 * mm, y, str(quantity))
    page.drawRightString(160 * mm, y, "%s %s" % (currency, price))
    page.drawRightString(182 * mm, y, "%s %s" % (currency, line))

y -= 18 * mm
page.setFont("Helvetica-Bold", 11)
page.drawRightString(160 * mm, y, "Subtotal")
page.drawRightString(182 * mm, y, "%s %s" % (currency, subtotal))
y -= 7 * mm
page.drawRightString(160 * mm, y, "Tax (%s%%)" % rate)
page.drawRightString(182 * mm, y, "%s %s" % (currency, tax))
y -= 7 * mm
page.setFont("Helvetica-Bold", 13)
page.drawRightString(160 * mm, y, "Total")
page.drawRightString(182 * mm, y, "%s %s" % (currency, total))

if notes:
    # Notes never run off the page: a line whose baseline would fall below 15 mm starts a new one.
    def note_line(font, size, value, y):
        if y < 15 * mm:
            page.showPage()
            y = top - 30 * mm
        page.setFont(font, size)
        page.drawString(26 * mm, y, value)
        return y

    y = note_line("Helvetica-Bold", 11, "Notes", y - 16 * mm)
    y -= 6 * mm
    for line in notes.split("\n"):
        y = note_line("Helvetica", 10, line[:95], y)
        y -= 5 * mm

page.save()
print(json.dumps({"ok": True, "outputPath": output, "subtotal": float(subtotal), "taxAmount": float(tax),
                  "total": float(total), "message": "Generated the invoice PDF at %s." % output}))

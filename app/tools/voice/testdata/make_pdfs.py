#!/usr/bin/python3
# Writes the PDF fixtures of the voice tests: two pages of text, and one page with a drawing only.
from reportlab.lib.pagesizes import A6
from reportlab.pdfgen import canvas


def pages(path, page_lines):
    c = canvas.Canvas(path, pagesize=A6, invariant=1)
    for lines in page_lines:
        c.setFont("Helvetica", 12)
        y = 360
        for line in lines:
            c.drawString(30, y, line)
            y -= 40
        c.showPage()
    c.save()


pages("text.pdf", [["Caf\u00e9 opening line", "second line here"], ["Last page words"]])

c = canvas.Canvas("scanned.pdf", pagesize=A6, invariant=1)
c.rect(30, 30, 200, 300, fill=1)
c.showPage()
c.save()

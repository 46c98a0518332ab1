#!/usr/bin/python3
# Writes the PDF fixtures of the office tests: three pages of text, and one locked by a password.
from reportlab.lib.pagesizes import A6
from reportlab.lib import pdfencrypt
from reportlab.pdfgen import canvas


def pages(path, texts, encrypt=None):
    c = canvas.Canvas(path, pagesize=A6, encrypt=encrypt, invariant=1)
    for text in texts:
        c.setFont("Helvetica", 12)
        c.drawString(30, 300, text)
        c.showPage()
    c.save()


pages("three-pages.pdf", ["First page text", "Second page text", "Third page text"])
pages("ten-pages.pdf", ["Report page %d" % n for n in range(1, 11)])
pages("two-pages.pdf", ["Appendix one", "Appendix two"])
pages("locked.pdf", ["Secret"], encrypt=pdfencrypt.StandardEncryption("userpw", ownerPassword="ownerpw"))

#!/usr/bin/python3
# Writes formats.xlsx for the spreadsheet tests: openpyxl builds the sheets; the formula's cached
# value (which openpyxl does not write) and a calculation chain are put in afterwards.
import datetime
import zipfile

import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws["A1"] = 3.14159
ws["A1"].number_format = "0.00"
ws["B1"] = 0.5
ws["B1"].number_format = "0%"
ws["C1"] = datetime.date(2024, 3, 1)
ws["C1"].number_format = "yyyy-mm-dd"
ws["D1"] = "=A1*2"
ws["D1"].number_format = "0.000"
ws["E1"] = True
ws["F1"] = 0.1 + 0.2
ws["A3"] = "third row"
wb.create_sheet("Empty")
wb.create_sheet("Sales")["B2"] = "sold"
wb.save("plain.xlsx")

with zipfile.ZipFile("plain.xlsx") as src, zipfile.ZipFile("formats.xlsx", "w", zipfile.ZIP_DEFLATED) as dst:
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename == "xl/worksheets/sheet1.xml":
            data = data.replace(b"<f>A1*2</f><v></v>", b"<f>A1*2</f><v>6.28318</v>")
            data = data.replace(b"<f>A1*2</f><v />", b"<f>A1*2</f><v>6.28318</v>")
            assert b"<v>6.28318</v>" in data, data
            # openpyxl rounds the sum on writing; the file holds the double itself, as a workbook would.
            data = data.replace(b'<c r="F1" t="n"><v>0.3</v>', b'<c r="F1" t="n"><v>0.30000000000000004</v>')
            assert b"0.30000000000000004" in data, data
        elif item.filename == "xl/_rels/workbook.xml.rels":
            data = data.replace(
                b"</Relationships>",
                b'<Relationship Id="rIdCalc" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/></Relationships>')
        elif item.filename == "[Content_Types].xml":
            data = data.replace(
                b"</Types>",
                b'<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>')
        dst.writestr(item, data)
    dst.writestr("xl/calcChain.xml",
                 '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                 '<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="D1" i="1"/></calcChain>')

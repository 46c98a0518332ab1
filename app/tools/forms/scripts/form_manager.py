# The form helper script: the common flow, one handler per format, the preview.
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

import velunor_helper

SUPPORTED = (".pdf", ".docx", ".txt", ".md", ".markdown", ".html", ".htm", ".json", ".csv")
TEXT_FORMATS = (".txt", ".md", ".markdown", ".html", ".htm")
QUALITY_CHECKS = [
    "Original file was preserved.",
    "Filled output path was written.",
    "Preview image was generated for user review.",
    "Field data JSON was saved for audit/retry.",
]
DETECT_BRACES = re.compile(r"\{\{\s*([^{}]{1,80}?)\s*\}\}")
DETECT_ANGLES = re.compile(r"<<\s*([^<>]{1,80}?)\s*>>")


def as_text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (dict, list)):
        return json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return str(value)


def normalize_fields(raw):
    fields = {}
    if isinstance(raw, dict):
        for name, value in raw.items():
            key = as_text(name).strip()
            if key:
                fields[key] = as_text(value).strip()
    return fields


def safe_stem(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    cleaned = "".join(ch if (ch.isalnum() or ch in "-_") else "_" for ch in stem)
    return cleaned.strip("_") or "form"


def replace_placeholders(text, fields):
    changes = 0
    for name, value in fields.items():
        for form in ("{{" + name + "}}", "{{ " + name + " }}", "[" + name + "]", "<<" + name + ">>"):
            if form in text:
                text = text.replace(form, value)
                changes += 1
    return text, changes


def detect_text_placeholders(text):
    names = set()
    for pattern in (DETECT_BRACES, DETECT_ANGLES):
        for match in pattern.finditer(text):
            name = match.group(1).strip()
            if name:
                names.add(name)
    return sorted(names)


def copy_form(source, output):
    shutil.copyfile(source, output)


def find_program(*names):
    # Absolute search-path entries only: the current folder is never searched.
    for name in names:
        for folder in os.environ.get("PATH", "").split(os.pathsep):
            if not folder or not os.path.isabs(folder):
                continue
            candidate = os.path.join(folder, name)
            if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
                return candidate
    return None


def inspect_pdf(source, output, warnings):
    from pypdf import PdfReader

    reader = PdfReader(source)
    names = list((reader.get_fields() or {}).keys())
    copy_form(source, output)
    return {"detected": names, "filled": [], "pageCount": len(reader.pages)}


def summary_pages(path, fields):
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    width, height = A4
    pdf = canvas.Canvas(path, pagesize=A4)
    pdf.setFont("Helvetica-Bold", 18)
    pdf.drawString(72, height - 72, "Filled form values")
    y = height - 72 - 34
    pdf.setFont("Helvetica", 11)
    drawn = False
    for name, value in fields.items():
        for line in textwrap.wrap(name + ": " + value, 86) or [name + ":"]:
            if drawn and y < 72:
                pdf.showPage()
                pdf.setFont("Helvetica", 11)
                y = height - 72
            pdf.drawString(72, y, line)
            drawn = True
            y -= 16
    pdf.save()


TRUE_WORDS = {"yes", "true", "1", "on", "x", "checked", "y", "ja", "oui", "si", "sí"}
FALSE_WORDS = {"no", "false", "0", "off", "", "unchecked", "n", "nein", "non"}


def field_name(field):
    """The fully qualified name of a field: its own /T after its parents' ones."""
    parts = []
    node = field
    while node is not None:
        if "/T" in node:
            parts.append(str(node["/T"]))
        node = node["/Parent"].get_object() if "/Parent" in node else None
    return ".".join(reversed(parts))


def inherited(field, key):
    node = field
    while node is not None:
        if key in node:
            return node[key]
        node = node["/Parent"].get_object() if "/Parent" in node else None
    return None


def on_state(widget):
    """A button widget's own on-state (a name such as /Yes, /On or /pro), from its appearances."""
    try:
        states = list(widget["/AP"].get_object()["/N"].get_object().keys())
    except Exception:
        states = []
    on = [state for state in states if state != "/Off"]
    return on[0] if on else "/Yes"


def pdf_widgets(writer):
    """Field name -> (field, [widgets]) over every page of the document."""
    found = {}
    for page in writer.pages:
        for ref in page.get("/Annots") or []:
            widget = ref.get_object()
            if widget.get("/Subtype") != "/Widget":
                continue
            field = widget if "/T" in widget else widget["/Parent"].get_object() if "/Parent" in widget else widget
            name = field_name(field)
            entry = found.setdefault(name, (field, []))
            entry[1].append(widget)
    return found


def set_button(name, field, widgets, value, warnings):
    """Check boxes and radio groups take a name, the on-state of the widget the value chooses."""
    from pypdf.generic import NameObject

    wanted = value.strip()
    chosen = None
    for widget in widgets:
        state = on_state(widget)
        if wanted.lower() == state[1:].lower():
            chosen = state
    if chosen is None and len(widgets) == 1 and wanted.lower() in TRUE_WORDS:
        chosen = on_state(widgets[0])
    if chosen is None and wanted.lower() not in FALSE_WORDS:
        states = ", ".join(sorted({on_state(widget)[1:] for widget in widgets}))
        warnings.append('Field %s takes one of: %s (or Off); "%s" left it unchanged.' % (name, states, value))
        return False
    field[NameObject("/V")] = NameObject(chosen or "/Off")
    for widget in widgets:
        widget[NameObject("/AS")] = NameObject(chosen if chosen and on_state(widget) == chosen else "/Off")
    return True


def set_choice(name, field, widgets, value, warnings):
    """A list or combo box takes one of its options; its old appearance goes, so viewers draw the new value."""
    from pypdf.generic import NameObject, TextStringObject

    options = []
    for option in inherited(field, "/Opt") or []:
        option = option.get_object()
        if isinstance(option, list) and option:
            options.append((str(option[0].get_object()), str(option[-1].get_object())))
        else:
            options.append((str(option), str(option)))
    editable = int(inherited(field, "/Ff") or 0) & (1 << 18)
    chosen = None
    for export, shown in options:
        if value.strip().lower() in (export.lower(), shown.lower()):
            chosen = export
    if chosen is None and options and not editable:
        warnings.append('Field %s takes one of: %s; "%s" left it unchanged.' % (name, ", ".join(s for _, s in options), value))
        return False
    field[NameObject("/V")] = TextStringObject(chosen if chosen is not None else value)
    for widget in widgets:
        if "/AP" in widget:
            del widget["/AP"]
    return True


UNICODE_FONTS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    os.path.join(os.environ.get("WINDIR", "C:/Windows"), "Fonts", "arial.ttf"),
]


def appearance_font():
    """A TrueType font reportlab embeds (every letter of every name), else its built-in Helvetica."""
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont

    for path in UNICODE_FONTS:
        if os.path.isfile(path):
            try:
                if "VelunorFieldSans" not in pdfmetrics.getRegisteredFontNames():
                    pdfmetrics.registerFont(TTFont("VelunorFieldSans", path))
                return "VelunorFieldSans"
            except Exception:
                continue
    return "Helvetica"


def parse_da(da):
    """The size and fill colour (RGB, 0 to 1) of a default-appearance string such as "/Helv 0 Tf 0 g"."""
    words = str(da or "").split()
    size, colour = 0.0, (0.0, 0.0, 0.0)
    for at, word in enumerate(words):
        try:
            if word == "Tf" and at >= 1:
                size = float(words[at - 1])
            elif word == "g" and at >= 1:
                colour = (float(words[at - 1]),) * 3
            elif word == "rg" and at >= 3:
                colour = tuple(float(w) for w in words[at - 3:at])
            elif word == "k" and at >= 4:
                c, m, y, k = (float(w) for w in words[at - 4:at])
                colour = ((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k))
        except ValueError:
            pass
    return size, colour


def mk_colour(value):
    """An appearance-characteristics colour (gray, RGB or CMYK numbers) as RGB; None for none."""
    try:
        numbers = [float(v) for v in (value.get_object() if value is not None else [])]
    except (TypeError, ValueError):
        return None
    if len(numbers) == 1:
        return (numbers[0],) * 3
    if len(numbers) == 3:
        return tuple(numbers)
    if len(numbers) == 4:
        c, m, y, k = numbers
        return ((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k))
    return None


def text_appearance(writer, field, widget, value, acroform):
    """The widget's normal appearance drawn with the value, as a viewer that does not draw fields shows it."""
    import io

    from pypdf import PdfReader
    from pypdf.generic import ArrayObject, DecodedStreamObject, DictionaryObject, FloatObject, NameObject
    from reportlab.pdfbase.pdfmetrics import stringWidth
    from reportlab.pdfgen import canvas

    x1, y1, x2, y2 = (float(v) for v in widget["/Rect"])
    width, height = abs(x2 - x1), abs(y2 - y1)
    if width < 1 or height < 1:
        return
    size, colour = parse_da(inherited(widget, "/DA") or inherited(field, "/DA") or acroform.get("/DA"))
    flags = int(inherited(field, "/Ff") or 0)
    multiline = bool(flags & (1 << 12))
    align = int(inherited(widget, "/Q") or inherited(field, "/Q") or acroform.get("/Q") or 0)
    if flags & (1 << 13):  # a password field shows no letters
        value = "*" * len(value)
    font = appearance_font()
    pad = 2.0 + (float(widget["/BS"].get_object().get("/W", 1)) if "/BS" in widget else 1.0)
    room = max(width - 2 * pad, 1.0)
    if multiline:
        size = size or 10.0
        lines = []
        for paragraph in value.splitlines() or [""]:
            line = ""
            for word in paragraph.split(" "):
                trial = (line + " " + word) if line else word
                if line and stringWidth(trial, font, size) > room:
                    lines.append(line)
                    line = word
                else:
                    line = trial
            lines.append(line)
    else:
        lines = [" ".join(value.splitlines())]
        if not size:
            size = min(12.0, max((height - 2 * pad) * 0.75, 4.0))
            fits = stringWidth(lines[0], font, 1.0)
            if fits > 0:
                size = max(min(size, room / fits), 4.0)
    buffer = io.BytesIO()
    pdf = canvas.Canvas(buffer, pagesize=(width, height), pageCompression=0)
    # The field's own background and border, as its old appearance had them.
    look = widget.get("/MK")
    look = look.get_object() if look is not None else {}
    border = widget.get("/BS")
    line = float((border.get_object().get("/W", 1)) if border is not None else 1)
    background, frame = mk_colour(look.get("/BG")), mk_colour(look.get("/BC"))
    if background is not None:
        pdf.setFillColorRGB(*background)
        pdf.rect(0, 0, width, height, stroke=0, fill=1)
    if frame is not None and line > 0:
        pdf.setStrokeColorRGB(*frame)
        pdf.setLineWidth(line)
        pdf.rect(line / 2, line / 2, width - line, height - line, stroke=1, fill=0)
    pdf.setFillColorRGB(*colour)
    pdf.setFont(font, size)
    lead = size * 1.15
    top = height - pad - size * 0.9 if multiline else (height - size * 0.72) / 2
    for index, line in enumerate(lines):
        y = top - index * lead
        if y < -size:
            break
        shown = stringWidth(line, font, size)
        x = pad if align == 0 else (width - shown) / 2 if align == 1 else width - pad - shown
        pdf.drawString(x, y, line)
    pdf.showPage()
    pdf.save()
    drawn = PdfReader(io.BytesIO(buffer.getvalue())).pages[0]
    stream = DecodedStreamObject()
    stream.set_data(b"/Tx BMC q 0 0 %.2f %.2f re W n " % (width, height) + drawn.get_contents().get_data() + b" Q EMC")
    resources = drawn.get("/Resources")
    stream.update(
        {
            NameObject("/Type"): NameObject("/XObject"),
            NameObject("/Subtype"): NameObject("/Form"),
            NameObject("/BBox"): ArrayObject([FloatObject(0), FloatObject(0), FloatObject(width), FloatObject(height)]),
            NameObject("/Resources"): resources.get_object().clone(writer) if resources is not None else DictionaryObject(),
        }
    )
    widget[NameObject("/AP")] = DictionaryObject({NameObject("/N"): writer._add_object(stream)})


def set_text(name, field, widgets, value, writer, warnings):
    """A text field takes the value and every widget of it an appearance that shows it."""
    from pypdf.generic import TextStringObject, NameObject

    field[NameObject("/V")] = TextStringObject(value)
    acroform = writer._root_object["/AcroForm"].get_object() if "/AcroForm" in writer._root_object else {}
    for widget in widgets:
        try:
            text_appearance(writer, field, widget, value, acroform)
        except Exception as error:
            warnings.append("The appearance of field %s could not be drawn (%s); viewers draw it from its value." % (name, error))
            if "/AP" in widget:
                del widget["/AP"]
    return True


def fill_pdf(source, output, fields, warnings):
    from pypdf import PdfReader, PdfWriter

    reader = PdfReader(source)
    writer = PdfWriter()
    writer.clone_document_from_reader(reader)
    form_fields = reader.get_fields() or {}
    names = list(form_fields.keys())
    filled = []
    if names and fields:
        # Lists and combo boxes lose their appearance: viewers are asked to draw the fields anew.
        from pypdf.generic import BooleanObject, NameObject

        if "/AcroForm" in writer._root_object:
            writer._root_object["/AcroForm"].get_object()[NameObject("/NeedAppearances")] = BooleanObject(True)
        widgets = pdf_widgets(writer)
        texts = {}
        for name, value in fields.items():
            if name not in form_fields:
                continue
            kind = form_fields[name].get("/FT")
            field, own = widgets.get(name, (None, []))
            if kind == "/Btn" and field is not None:
                if set_button(name, field, own, value, warnings):
                    filled.append(name)
            elif kind == "/Ch" and field is not None:
                if set_choice(name, field, own, value, warnings):
                    filled.append(name)
            elif field is not None:
                if set_text(name, field, own, value, writer, warnings):
                    filled.append(name)
            else:
                texts[name] = value
                filled.append(name)
        if texts:
            for page in writer.pages:
                if "/Annots" not in page:
                    continue
                try:
                    writer.update_page_form_field_values(page, texts)
                except Exception as error:
                    warnings.append("Some PDF field appearances could not be refreshed automatically: " + str(error))
        filled = [name for name in names if name in filled]
        unknown = [name for name in fields if name not in form_fields]
        if unknown:
            warnings.append(
                "These supplied fields were not embedded PDF fields, so they were recorded in the review notes: "
                + ", ".join(unknown)
            )
    elif fields:
        warnings.append(
            "This PDF has no embedded AcroForm fields. Velunor preserved the original PDF and appended a "
            "filled-value summary page."
        )
        handle, temporary = tempfile.mkstemp(suffix=".pdf")
        os.close(handle)
        try:
            summary_pages(temporary, fields)
            for page in PdfReader(temporary).pages:
                writer.add_page(page)
        finally:
            try:
                os.remove(temporary)
            except OSError:
                pass
        filled = list(fields.keys())
    with open(output, "wb") as handle:
        writer.write(handle)
    return {"detected": names, "filled": filled, "pageCount": len(reader.pages)}


def docx_paragraphs(document):
    """Every paragraph a reader sees: the body, its tables, and each section's headers and footers."""

    def of(container):
        for paragraph in container.paragraphs:
            yield paragraph
        for table in container.tables:
            for row in table.rows:
                for cell in row.cells:
                    yield from of(cell)

    yield from of(document)
    seen = set()
    for section in document.sections:
        for part in ("header", "first_page_header", "even_page_header", "footer", "first_page_footer", "even_page_footer"):
            try:
                story = getattr(section, part)
            except AttributeError:
                continue
            # A part linked to the previous section's is that same part: visit it once.
            if story.is_linked_to_previous or id(story.part) in seen:
                continue
            seen.add(id(story.part))
            yield from of(story)


def docx_paragraph_texts(document):
    return [paragraph.text for paragraph in docx_paragraphs(document)]


def inspect_docx(source, output, warnings):
    copy_form(source, output)
    detected = []
    try:
        from docx import Document

        detected = detect_text_placeholders("\n".join(docx_paragraph_texts(Document(source))))
    except Exception as error:
        warnings.append("Could not inspect DOCX placeholders: " + str(error))
    return {"detected": detected, "filled": []}


def fill_docx(source, output, fields, warnings):
    from docx import Document

    document = Document(source)
    recorded = []
    total = 0

    def visit(paragraph):
        nonlocal total
        original = paragraph.text
        recorded.append(original)
        replaced, changes = replace_placeholders(original, fields)
        if changes:
            # One plain run: placeholders split over runs are found, the runs' formatting goes.
            paragraph.text = replaced
            total += changes

    for paragraph in docx_paragraphs(document):
        visit(paragraph)
    if fields and total == 0:
        warnings.append("No DOCX placeholders matched exactly, so Velunor added a filled-value table at the end.")
        document.add_paragraph("")
        document.add_heading("Filled form values", level=1)
        table = document.add_table(rows=1, cols=2)
        table.rows[0].cells[0].text = "Field"
        table.rows[0].cells[1].text = "Value"
        for name, value in fields.items():
            cells = table.add_row().cells
            cells[0].text = name
            cells[1].text = value
    document.save(output)
    return {"detected": detect_text_placeholders("\n".join(recorded)), "filled": list(fields.keys()), "changeCount": total}


def try_convert_docx_to_pdf(docx_path, output_dir, warnings):
    program = find_program("soffice", "libreoffice")
    if not program:
        warnings.append(
            "PDF conversion was requested, but LibreOffice/soffice was not found. Velunor kept the editable DOCX output."
        )
        return None
    try:
        subprocess.run(
            [program, "--headless", "--convert-to", "pdf", "--outdir", output_dir, docx_path],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            timeout=120,
            check=True,
        )
    except subprocess.CalledProcessError as error:
        detail = (error.stdout or b"").decode("utf-8", "replace").strip()
        warnings.append("PDF conversion failed, so Velunor kept the editable output: " + (detail or str(error)))
        return None
    except Exception as error:
        warnings.append("PDF conversion failed, so Velunor kept the editable output: " + str(error))
        return None
    pdf_path = os.path.splitext(docx_path)[0] + ".pdf"
    return pdf_path if os.path.exists(pdf_path) else None


def read_text(path):
    with open(path, "rb") as handle:
        return handle.read().decode("utf-8", "replace")


def fill_text_like(source, output, fields, warnings):
    original = read_text(source)
    detected = detect_text_placeholders(original)
    text, changes = replace_placeholders(original, fields)
    if fields and changes == 0:
        warnings.append("No placeholders matched, so Velunor appended the filled values to the document.")
        lines = [name + ": " + value for name, value in fields.items()]
        text = original.rstrip() + "\n\n\nFilled form values\n" + "=" * 18 + "\n" + "\n".join(lines) + "\n"
    with open(output, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)
    return {"detected": detected, "filled": list(fields.keys()), "changeCount": changes}


def fill_json(source, output, fields, warnings):
    try:
        with open(source, "rb") as handle:
            value = json.loads(handle.read().decode("utf-8"))
    except Exception:
        value = {}
        warnings.append("The JSON file could not be parsed cleanly, so Velunor created a filled JSON wrapper.")
    if isinstance(value, dict):
        merged = value.get("velunorFilledFields", {})
        if not isinstance(merged, dict):
            raise ValueError("velunorFilledFields is not an object")
        merged.update(fields)
        value["velunorFilledFields"] = merged
    else:
        value = {"sourceData": value, "velunorFilledFields": dict(fields)}
    with open(output, "w", encoding="utf-8") as handle:
        handle.write(json.dumps(value, indent=2, ensure_ascii=False))
    return {"detected": list(fields.keys()), "filled": list(fields.keys())}


def fill_csv(source, output, fields, warnings):
    copy_form(source, output)
    side = output + ".filled-values.json"
    with open(side, "w", encoding="utf-8") as handle:
        handle.write(json.dumps({"filledFields": fields}, indent=2, ensure_ascii=False))
    warnings.append("CSV has no standard form-field layer, so Velunor copied it and saved filled values beside it.")
    return {"detected": list(fields.keys()), "filled": list(fields.keys()), "extra": [side]}


def wrapped(text, width, limit):
    return (textwrap.wrap(text, width) or [""])[:limit]


def write_preview_png(path, mode, source, output, detected, fields, notes, warnings):
    from PIL import Image, ImageDraw, ImageFont

    sans, mono_path = velunor_helper.unicode_font_path("sans"), velunor_helper.unicode_font_path("mono")
    if sans and mono_path:
        title = ImageFont.truetype(sans, 34)
        body = ImageFont.truetype(sans, 22)
        mono = ImageFont.truetype(mono_path, 18)
    else:
        # Pillow's own font has Latin-1 only: anything else would stop the drawing half way.
        shown = [source, output, notes] + list(detected) + [k + v for k, v in fields.items()] + list(warnings)
        if any(ord(c) > 255 for text in shown for c in text):
            return False
        title = body = mono = ImageFont.load_default()
    image = Image.new("RGB", (1180, 820), "#f5f2ef")
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((28, 28, 1152, 792), radius=34, fill="#ffffff", outline="#d9e3f7", width=2)
    draw.text((64, 58), "Velunor Form Manager", fill="#0f172a", font=title)
    status = "filled form ready" if mode == "fill" else "form inspected"
    draw.text((64, 105), "Status: " + status, fill="#0f66ff", font=body)
    y = 155
    for label, value in (("Source", source), ("Output", output)):
        draw.text((64, y), label + ":", fill="#334155", font=body)
        for line in wrapped(value, 88, 2):
            draw.text((180, y), line, fill="#475569", font=mono)
            y += 26
        y += 12
    draw.text((64, y), "Detected fields", fill="#0f172a", font=body)
    y += 34
    if detected:
        for name in detected[:10]:
            draw.text((86, y), "- " + name, fill="#475569", font=mono)
            y += 24
    else:
        draw.text(
            (86, y),
            "No embedded fields found. Velunor used supplied values and created a filled output/notes file.",
            fill="#64748b",
            font=body,
        )
        y += 28
    y += 16
    draw.text((64, y), "Filled values", fill="#0f172a", font=body)
    y += 34
    if fields:
        for name, value in list(fields.items())[:12]:
            for line in wrapped(name + ": " + value, 96, 2):
                draw.text((86, y), line, fill="#1e293b", font=mono)
                y += 24
    else:
        draw.text((86, y), "No fill values supplied yet.", fill="#64748b", font=body)
        y += 28
    if notes:
        y += 12
        draw.text((64, y), "Notes", fill="#0f172a", font=body)
        y += 32
        for line in wrapped(notes, 96, 4):
            draw.text((86, y), line, fill="#475569", font=mono)
            y += 24
    if warnings:
        top = min(y + 20, 670)
        draw.rounded_rectangle((64, top, 1116, 762), radius=20, fill="#fff7ed", outline="#fed7aa")
        draw.text((88, top + 18), "Checks and warnings", fill="#9a3412", font=body)
        line_y = top + 54
        for warning in warnings[:4]:
            for line in wrapped(warning, 94, 2):
                draw.text((88, line_y), line, fill="#7c2d12", font=mono)
                line_y += 22
    image.save(path, "PNG")
    return True


def run(payload):
    source = os.path.abspath(str(payload.get("inputPath") or ""))
    output_dir = os.path.abspath(str(payload.get("outputDir") or "."))
    os.makedirs(output_dir, exist_ok=True)
    fields = normalize_fields(payload.get("fields"))
    mode = (as_text(payload.get("mode")).strip().lower()) or "fill"
    output_format = (as_text(payload.get("outputFormat")).strip().lower()) or "original"
    notes = as_text(payload.get("notes")).strip()
    # The paths the user knows, for the preview and the field data file: the helper works on private names.
    shown_source = as_text(payload.get("shownInputPath")) or source
    shown_dir = as_text(payload.get("shownOutputDir")) or output_dir

    extension = os.path.splitext(source)[1].lower()
    if extension not in SUPPORTED:
        sys.stderr.write(json.dumps({"ok": False, "error": "Unsupported form file type: " + extension}) + "\n")
        sys.exit(1)

    stem = safe_stem(source)
    output_extension = ".md" if extension == ".markdown" else extension
    output = os.path.join(output_dir, stem + "-filled" + output_extension)
    preview = os.path.join(output_dir, stem + "-filled-preview.png")
    fields_path = os.path.join(output_dir, stem + "-filled-fields.json")
    warnings = []

    if mode == "inspect":
        if extension == ".pdf":
            outcome = inspect_pdf(source, output, warnings)
        elif extension == ".docx":
            outcome = inspect_docx(source, output, warnings)
        else:
            copy_form(source, output)
            detected = detect_text_placeholders(read_text(source)) if extension in TEXT_FORMATS else []
            outcome = {"detected": detected, "filled": []}
    elif extension == ".pdf":
        outcome = fill_pdf(source, output, fields, warnings)
    elif extension == ".docx":
        outcome = fill_docx(source, output, fields, warnings)
    elif extension in TEXT_FORMATS:
        outcome = fill_text_like(source, output, fields, warnings)
    elif extension == ".json":
        outcome = fill_json(source, output, fields, warnings)
    else:
        outcome = fill_csv(source, output, fields, warnings)

    extra = list(outcome.get("extra", []))
    if extension == ".docx" and output_format == "pdf":
        pdf_path = try_convert_docx_to_pdf(output, output_dir, warnings)
        if pdf_path:
            extra.append(output)
            output = pdf_path

    detected = outcome.get("detected", [])
    shown_output = shown_dir + output[len(output_dir):] if output.startswith(output_dir + os.sep) else output
    previewed = write_preview_png(preview, mode, shown_source, shown_output, detected, fields, notes, list(warnings))
    if not previewed:
        warnings.append("The preview image was left out: no font with every letter of the values "
                        "(DejaVu Sans, from fonts-dejavu-core) was found.")
    with open(fields_path, "w", encoding="utf-8") as handle:
        handle.write(json.dumps({
            "source": shown_source,
            "output": shown_output,
            "mode": mode,
            "detectedFields": detected,
            "filledFields": fields,
            "warnings": warnings,
            "notes": notes,
        }, indent=2, ensure_ascii=False))

    links = [{"label": "Filled form", "path": output}]
    if previewed:
        links.append({"label": "Preview image", "path": preview})
    links.append({"label": "Filled field data", "path": fields_path})
    linked = {link["path"] for link in links}
    for path in extra:
        if path not in linked:
            links.append({"label": os.path.basename(path), "path": path})
            linked.add(path)

    return {
        "ok": True,
        "kind": "form_manager",
        "mode": mode,
        "outputPath": output,
        "previewPath": preview if previewed else None,
        "fieldsPath": fields_path,
        "originalFormat": extension[1:],
        "outputFormat": os.path.splitext(output)[1][1:].lower(),
        "detectedFields": detected,
        "filledFields": fields,
        "filledFieldNames": outcome.get("filled", []),
        "pageCount": outcome.get("pageCount"),
        "changeCount": outcome.get("changeCount", 0),
        "warnings": warnings,
        "qualityChecks": QUALITY_CHECKS if previewed else [c for c in QUALITY_CHECKS if not c.startswith("Preview")],
        "links": links,
        "message": "Filled form ready." if mode == "fill" else "Form inspection ready.",
    }


if __name__ == "__main__":
    velunor_helper.run(run, catch=False, ensure_ascii=False)


import json, os, sys
from pypdf import PdfReader, PdfWriter

payload = json.load(open(sys.argv[1], encoding="utf-8"))
source = payload["inputPath"]
out_dir = payload["outputDir"]
ranges = payload.get("ranges") or []
per_file = int(payload.get("pagesPerFile") or 0)
reader = PdfReader(source)
total = len(reader.pages)
base = os.path.splitext(os.path.basename(source))[0]


def pages_of(item):
    text = str(item).strip()
    if not text:
        return []
    if "-" in text:
        first, second = text.split("-", 1)
        a, b = int(first.strip()), int(second.strip())
        # Ordered first, then held to the document: a range past the end keeps only its pages inside.
        if b < a:
            a, b = b, a
        a, b = max(a, 1), min(b, total)
        return list(range(a, b + 1)) if a <= b else []
    page = int(text)
    return [page] if 1 <= page <= total else []


groups = []
if ranges:
    for i, item in enumerate(ranges, start=1):
        pages = pages_of(item)
        if pages:
            groups.append(("%s-range-%02d.pdf" % (base, i), pages))
elif per_file > 0:
    for start in range(1, total + 1, per_file):
        end = min(start + per_file - 1, total)
        groups.append(("%s-pages-%03d-%03d.pdf" % (base, start, end), list(range(start, end + 1))))
else:
    for page in range(1, total + 1):
        groups.append(("%s-page-%03d.pdf" % (base, page), [page]))

os.makedirs(out_dir, exist_ok=True)
files = []
for name, pages in groups:
    writer = PdfWriter()
    for page in pages:
        writer.add_page(reader.pages[page - 1])
    path = os.path.join(out_dir, name)
    with open(path, "wb") as fh:
        writer.write(fh)
    files.append(path)
print(json.dumps({"ok": True, "inputPath": source, "outputDir": out_dir, "files": files, "pageCount": total,
                  "message": "Split PDF into %d file(s)." % len(files)}))

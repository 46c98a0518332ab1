
import json, os, sys
from pypdf import PdfReader, PdfWriter

payload = json.load(open(sys.argv[1], encoding="utf-8"))
sources = payload["sourcePaths"]
output = payload["outputPath"]
writer = PdfWriter()
# Each source is read whole when opened by its path, so the output may be one of them.
for source in sources:
    for page in PdfReader(source).pages:
        writer.add_page(page)
os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
with open(output, "wb") as fh:
    writer.write(fh)
print(json.dumps({"ok": True, "outputPath": output, "sourcePaths": sources, "pageCount": len(writer.pages),
                  "message": "Merged %d PDF files into %s." % (len(sources), output)}))

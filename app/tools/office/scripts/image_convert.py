
import json, os, sys
from PIL import Image

import velunor_helper

payload = json.load(open(sys.argv[1], encoding="utf-8"))
inputs = payload["inputPaths"]
out_dir = payload["outputDir"]
# The names are chosen in the output folder and the files written into a private one, when given.
write_dir = payload.get("writeDir") or out_dir
fmt = payload["outputFormat"].upper()
if fmt == "JPG":
    fmt = "JPEG"
ext = ".jpg" if fmt == "JPEG" else "." + fmt.lower()

# Every output is named before anything is written, so none can replace an input of the call.
sources = {os.path.realpath(p) for p in inputs}
outputs = []
taken = set()
for p in inputs:
    stem = os.path.splitext(os.path.basename(p))[0]
    out = os.path.join(out_dir, stem + ext)
    if os.path.realpath(out) in sources:
        print(json.dumps({"ok": False, "error": 'output "%s" would overwrite an input image' % out}))
        sys.exit(0)
    # pic.png and pic.jpg in one call: the second gets a name of its own, never an input's.
    n = 2
    while os.path.realpath(out) in taken or os.path.realpath(out) in sources:
        out = os.path.join(out_dir, "%s-%d%s" % (stem, n, ext))
        n += 1
    taken.add(os.path.realpath(out))
    outputs.append(out)

os.makedirs(write_dir, exist_ok=True)
files = []
for source, out in zip(inputs, outputs):
    with Image.open(source) as opened:
        image = velunor_helper.upright(opened)
    if fmt == "JPEG" and image.mode != "L":
        image = velunor_helper.flattened(image)
    image.save(os.path.join(write_dir, os.path.basename(out)), fmt)
    files.append(out)
print(json.dumps({"ok": True, "outputFormat": fmt, "files": files,
                  "message": "Converted %d image file(s) to %s%s." % (
                      len(files), fmt, " (transparent areas on white)" if fmt == "JPEG" else "")}))

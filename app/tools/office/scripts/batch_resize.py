
import json, os, sys
from PIL import Image, ImageOps

import velunor_helper

payload = json.load(open(sys.argv[1], encoding="utf-8"))
inputs = [os.path.abspath(os.path.expanduser(p)) for p in payload.get("inputPaths") or []]
out_dir = os.path.abspath(os.path.expanduser(payload.get("outputDir") or "."))
# The names are chosen in the output folder and the files written into a private one, when given.
write_dir = payload.get("writeDir") or out_dir
width, height = int(payload.get("width") or 0), int(payload.get("height") or 0)
if width <= 0 or height <= 0:
    raise SystemExit("width and height must be greater than zero")
mode = (payload.get("fitMode") or "").strip().lower() or "contain"
target = (payload.get("format") or "").strip().lower()

# Every output is named before anything is written, so none can replace an input of the call.
outputs = []
for source in inputs:
    stem, ext = os.path.splitext(os.path.basename(source))
    outputs.append(os.path.join(out_dir, stem + ("." + target if target else ext)))
sources = {os.path.realpath(p) for p in inputs}
for out in outputs:
    if os.path.realpath(out) in sources:
        print(json.dumps({"ok": False, "error": 'output "%s" would overwrite an input image' % out}))
        sys.exit(0)

os.makedirs(write_dir, exist_ok=True)
written = []
for source, out in zip(inputs, outputs):
    with Image.open(source) as opened:
        image = velunor_helper.upright(opened).convert("RGBA")
    if mode == "cover":
        image = ImageOps.fit(image, (width, height), Image.LANCZOS)
    elif mode == "stretch":
        image = image.resize((width, height), Image.LANCZOS)
    else:
        # Up as well as down: the largest size inside the box.
        image = ImageOps.contain(image, (width, height), Image.LANCZOS)
    if os.path.splitext(out)[1].lower() in (".jpg", ".jpeg"):
        image = velunor_helper.flattened(image)
    image.save(os.path.join(write_dir, os.path.basename(out)))
    written.append(out)
print(json.dumps({"ok": True, "outputDir": out_dir, "written": written,
                  "message": "Resized %d image(s) into %s." % (len(written), out_dir)}))


import json, os, sys
from PIL import Image

payload = json.load(open(sys.argv[1], encoding="utf-8"))
inputs = payload["inputPaths"]
out_dir = payload["outputDir"]
fmt = payload["outputFormat"].upper()
if fmt == "JPG":
    fmt = "JPEG"
ext = ".jpg" if fmt == "JPEG" else "." + fmt.lower()

# Every output is named before anything is written, so none can replace an input of the call.
outputs = [os.path.join(out_dir, os.path.splitext(os.path.basename(p))[0] + ext) for p in inputs]
sources = {os.path.realpath(p) for p in inputs}
for out in outputs:
    if os.path.realpath(out) in sources:
        print(json.dumps({"ok": False, "error": 'output "%s" would overwrite an input image' % out}))
        sys.exit(0)

os.makedirs(out_dir, exist_ok=True)
files = []
for source, out in zip(inputs, outputs):
    with Image.open(source) as image:
        if fmt == "JPEG" and image.mode not in ("RGB", "L"):
            image = image.convert("RGB")
        image.save(out, fmt)
    files.append(out)
print(json.dumps({"ok": True, "outputFormat": fmt, "files": files,
                  "message": "Converted %d image file(s) to %s." % (len(files), fmt)}))

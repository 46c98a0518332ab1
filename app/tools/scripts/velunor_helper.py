"""The protocol of our Python helper scripts: the payload is the JSON file named by the first
argument, the handler's answer goes out as one JSON line, and a failure as {"ok": false, "error":
"..."}, the shape runPythonJSONTool reads. When a helper runs, this module is loaded ahead of it
under its own name (helperProgram); the tests import it from this folder."""
import json
import sys


def failure_text(exc):
    """The error as a sentence: an OSError's reason and the file it names, else its own text."""
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror + (": '%s'" % exc.filename if exc.filename else "")
    return str(exc) or exc.__class__.__name__


def run(handler, catch=True, ensure_ascii=True):
    """Calls handler(payload) and prints its answer. With catch false an exception is left to
    Python (a traceback and exit status 1)."""
    try:
        with open(sys.argv[1], "r", encoding="utf-8") as handle:
            payload = json.load(handle)
        result = handler(payload)
    except Exception as exc:  # every failure goes back as the tool's error text
        if not catch:
            raise
        result = {"ok": False, "error": failure_text(exc)}
    print(json.dumps(result, ensure_ascii=ensure_ascii))


DEJAVU = "/usr/share/fonts/truetype/dejavu/"


def unicode_font_path(style="sans"):
    """The file of a font that has every letter of the European scripts (DejaVu, from
    fonts-dejavu-core): style is "sans", "bold" or "mono". Looks in DejaVu's own folder, then asks
    fontconfig; None when neither has it."""
    import os
    import subprocess

    name = {"bold": "DejaVuSans-Bold.ttf", "mono": "DejaVuSansMono.ttf"}.get(style, "DejaVuSans.ttf")
    if os.path.isfile(DEJAVU + name):
        return DEJAVU + name
    pattern = {"bold": "DejaVu Sans:bold", "mono": "DejaVu Sans Mono"}.get(style, "DejaVu Sans")
    try:
        found = subprocess.run(["fc-match", "--format=%{file}", pattern], capture_output=True, text=True,
                               timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return None
    # fc-match always answers with something; only a DejaVu face is known to cover the letters.
    return found if "dejavu" in os.path.basename(found).lower() and os.path.isfile(found) else None


def upright(image):
    """The Pillow image turned as its EXIF orientation says (a phone's portrait photo is stored on
    its side with orientation 6), the tag dropped so no viewer turns it twice."""
    from PIL import ImageOps

    try:
        return ImageOps.exif_transpose(image)
    except Exception:  # an unreadable EXIF block: the pixels as stored
        return image.copy()


def flattened(image, background=(255, 255, 255)):
    """An RGB copy with any transparency laid over the background colour (white by default), for
    formats without an alpha channel: converting straight to RGB would leave the hidden pixels'
    colour, mostly black."""
    from PIL import Image

    if image.mode in ("RGBA", "LA", "PA") or (image.mode == "P" and "transparency" in image.info):
        rgba = image.convert("RGBA")
        out = Image.new("RGB", rgba.size, background)
        out.paste(rgba, mask=rgba.getchannel("A"))
        return out
    return image if image.mode == "RGB" else image.convert("RGB")

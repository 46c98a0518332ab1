# Frames are quantised one by one; consecutive frames that come out the same are merged by Pillow
# when saving, so durations go as a list and a merged frame keeps the sum of its times.
import math
import os

from PIL import Image

import velunor_helper


def expand(path):
    return os.path.abspath(os.path.expanduser(str(path)))


def as_int(value, default):
    try:
        return int(value)
    except (TypeError, ValueError):
        return default


def make_gif(payload):
    output = expand(payload.get("outputPath") or "")
    parent = os.path.dirname(output)
    if parent:
        os.makedirs(parent, exist_ok=True)
    images = [expand(p) for p in payload.get("imagePaths") or []]
    if not images:
        raise SystemExit("No image paths were provided.")
    duration = max(40, as_int(payload.get("frameDurationMs"), 0) or 420)
    loop = max(0, as_int(payload.get("loopCount"), 0))
    width = as_int(payload.get("width"), 0)
    height = as_int(payload.get("height"), 0)
    hold = payload.get("singleImageHoldS") or 2.5
    hold = max(0.2, float(hold))
    background = str(payload.get("backgroundColor") or "").strip()

    frames = []
    for path in images:
        image = Image.open(path).convert("RGBA")
        if width > 0 or height > 0:
            box_w = max(1, width if width > 0 else image.width)
            box_h = max(1, height if height > 0 else image.height)
            scale = min(box_w / image.width, box_h / image.height)
            size = (max(1, round(image.width * scale)), max(1, round(image.height * scale)))
            image = image.resize(size, Image.Resampling.LANCZOS)
        if background:
            canvas = Image.new("RGBA", image.size, background)
            canvas.alpha_composite(image)
            image = canvas
        frames.append(image.convert("P", palette=Image.Palette.ADAPTIVE))
    if len(frames) == 1:
        frames = frames * max(1, math.ceil(hold * 1000 / duration))

    frames[0].save(
        output,
        save_all=True,
        append_images=frames[1:],
        duration=[duration] * len(frames),
        loop=loop,
        disposal=2,
        optimize=False,
    )
    return {
        "ok": True,
        "outputPath": output,
        "frames": len(frames),
        "message": "Created the animated GIF at %s." % output,
    }


velunor_helper.run(make_gif, catch=False)

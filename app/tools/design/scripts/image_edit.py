# The image editor's helper script: PSD and raster inputs, one operation per run, one JSON line
# out. Imported without running (its name is not "__main__") by the tests, which check its helpers.
import os
import re

from PIL import Image, ImageColor, ImageDraw, ImageEnhance, ImageFilter, ImageFont, ImageOps

import velunor_helper

LANCZOS = Image.Resampling.LANCZOS

SOCIAL_SIZES = [
    ("instagram-square.png", 1080, 1080),
    ("instagram-story.png", 1080, 1920),
    ("facebook-post.png", 1200, 630),
    ("x-post.png", 1600, 900),
    ("linkedin-post.png", 1200, 627),
]

# An outputPath ending so names one file, not a folder of exports.
IMAGE_EXTENSIONS = (".png", ".jpg", ".jpeg", ".webp", ".bmp", ".tif", ".tiff", ".gif")
SOCIAL_WORDS = [("story", 1), ("stories", 1), ("reel", 1), ("facebook", 2), ("fb", 2), ("twitter", 3), ("x", 3),
                ("linkedin", 4)]


def social_size_for(path):
    """The SOCIAL_SIZES entry a file name speaks of ("insta-story.jpg", "linkedin.png"); the
    Instagram square when it names none."""
    words = re.split(r"[^a-z0-9]+", os.path.splitext(os.path.basename(path))[0].lower())
    for word, index in SOCIAL_WORDS:
        if word in words:
            return SOCIAL_SIZES[index]
    return SOCIAL_SIZES[0]


PLACEMENT_PRESETS = {
    "top-left", "top-right", "bottom-left", "bottom-right", "center",
    "center-left", "hero-left", "center-right", "hero-right",
    "top-center", "banner-top", "bottom-center", "banner-bottom",
}

FONT_CANDIDATES = [
    "C:/Windows/Fonts/segoeui.ttf",
    "C:/Windows/Fonts/arial.ttf",
    "C:/Windows/Fonts/calibri.ttf",
]


def as_int(value, default=0):
    if isinstance(value, bool) or value is None:
        return default
    try:
        return int(value)
    except (TypeError, ValueError, OverflowError):
        return default


def as_float(value, default=0.0):
    if isinstance(value, bool) or value is None:
        return default
    try:
        number = float(value)
    except (TypeError, ValueError):
        return default
    if number != number:
        return default
    return number


def as_text(value):
    return value if isinstance(value, str) else ""


def half(value):
    # Halves cut toward zero, as the placement tables want for negative differences too.
    return -((-value) // 2) if value < 0 else value // 2


def safe_name(name):
    cleaned = re.sub(r"[^A-Za-z0-9._-]+", "-", str(name or "").strip()).strip("-")
    return cleaned or "layer"


def parse_color(text):
    return ImageColor.getcolor(text, "RGBA")


def is_psd(path):
    return path.lower().endswith((".psd", ".psb"))


def load_rgba(path):
    if is_psd(path):
        from psd_tools import PSDImage
        document = PSDImage.open(path)
        composite = document.composite()
        if composite is None:
            raise ValueError("the PSD document has no composite image: %s" % path)
        return composite.convert("RGBA"), document
    with Image.open(path) as image:
        return velunor_helper.upright(image).convert("RGBA"), None


def save_single(image, output_path):
    parent = os.path.dirname(output_path)
    if parent:
        os.makedirs(parent, exist_ok=True)
    # A JPEG holds no alpha channel: transparent parts go on white.
    if output_path.lower().endswith((".jpg", ".jpeg")):
        image = velunor_helper.flattened(image)
    image.save(output_path)


def load_font(size):
    for candidate in FONT_CANDIDATES:
        if os.path.exists(candidate):
            try:
                return ImageFont.truetype(candidate, size)
            except OSError:
                pass
    try:
        return ImageFont.truetype("DejaVuSans.ttf", size)
    except OSError:
        return ImageFont.load_default()


def sample_background(image):
    width, height = image.size
    corners = [(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)]
    pixels = [image.getpixel(c) for c in corners]
    return tuple(sum(p[i] for p in pixels) // 4 for i in range(4))


def key_color(image, background_hex):
    background_hex = as_text(background_hex).strip()
    if background_hex:
        return parse_color(background_hex)
    return sample_background(image)


def background_mask(image, key, tolerance):
    """The mask of the corner flood fill and the edge pass, computed per array.

    The fill reaches exactly the 4-connected regions of pixels within the tolerance that hold a
    corner, so those regions are labelled instead of walked pixel by pixel."""
    import numpy
    from scipy import ndimage

    threshold = max(0, tolerance)
    pixels = numpy.asarray(image.convert("RGB"))
    squared = numpy.zeros(pixels.shape[:2], dtype=numpy.int32)
    for channel in range(3):
        diff = pixels[..., channel].astype(numpy.int32) - int(key[channel])
        squared += diff * diff
    del pixels, diff
    distance = numpy.sqrt(squared, dtype=numpy.float64)
    del squared
    height, width = distance.shape
    mask = numpy.full((height, width), 255, dtype=numpy.uint8)

    labels, _ = ndimage.label(distance <= threshold)
    corner_labels = {labels[0, 0], labels[0, width - 1], labels[height - 1, 0], labels[height - 1, width - 1]}
    corner_labels.discard(0)
    filled = numpy.isin(labels, sorted(corner_labels))
    del labels
    if threshold == 0:
        mask[filled] = 0
    else:
        mask[filled] = numpy.trunc(numpy.clip(distance[filled] / max(threshold, 1) * 255, 0, 255))

    # Pixels the fill left at 255 (those at exactly the tolerance included) take the edge ramp.
    edge = (mask == 255) & (distance <= 1.35 * threshold)
    mask[edge] = numpy.trunc(numpy.clip((distance[edge] - threshold) / max(0.35 * threshold, 1) * 255, 0, 255))
    return mask


def remove_background(image, key, tolerance, feather):
    import numpy

    mask = Image.fromarray(background_mask(image, key, tolerance), "L")
    if feather > 0:
        mask = mask.filter(ImageFilter.GaussianBlur(feather))
    alpha = numpy.asarray(image.getchannel("A"), dtype=numpy.uint32)
    weights = numpy.asarray(mask, dtype=numpy.uint32)
    result = image.copy()
    result.putalpha(Image.fromarray((alpha * weights // 255).astype(numpy.uint8), "L"))
    return result


def fit_background_image(background, size, mode):
    mode = as_text(mode).strip().lower() or "cover"
    width, height = size
    if mode == "stretch":
        return background.resize((width, height), LANCZOS)
    if mode == "contain":
        scale = min(width / background.width, height / background.height)
        fitted_size = (max(1, min(width, int(background.width * scale))), max(1, min(height, int(background.height * scale))))
        fitted = background.resize(fitted_size, LANCZOS)
        canvas = Image.new("RGBA", (width, height), (0, 0, 0, 255))
        canvas.paste(fitted, (int((width - fitted.width) / 2), int((height - fitted.height) / 2)))
        return canvas
    return ImageOps.fit(background, (width, height), method=LANCZOS, centering=(0.5, 0.5))


def composite_at(base, overlay, position):
    # Pasting into a clear layer of the base's size cuts off what lies outside it, at any offset.
    layer = Image.new("RGBA", base.size, (0, 0, 0, 0))
    layer.paste(overlay, (int(position[0]), int(position[1])))
    return Image.alpha_composite(base, layer)


def resolve_overlay_position(payload, base_size, overlay_size, x, y):
    preset = as_text(payload.get("placementPreset")).strip().lower()
    anchor = as_text(payload.get("placementAnchor")).strip().lower()
    if anchor:
        preset = anchor
    margin = as_int(payload.get("placementMargin"), 24)
    if margin == 0:
        margin = 24
    margin = max(0, margin)
    if not preset or preset not in PLACEMENT_PRESETS:
        return x, y
    W, H = base_size
    w, h = overlay_size
    m = margin
    if preset == "top-left":
        px, py = m, m
    elif preset == "top-right":
        px, py = W - w - m, m
    elif preset == "bottom-left":
        px, py = m, H - h - m
    elif preset == "bottom-right":
        px, py = W - w - m, H - h - m
    elif preset == "center":
        px, py = half(W - w), half(H - h)
    elif preset in ("center-left", "hero-left"):
        px, py = m, half(H - h)
    elif preset in ("center-right", "hero-right"):
        px, py = W - w - m, half(H - h)
    elif preset in ("top-center", "banner-top"):
        px, py = half(W - w), m
    else:
        px, py = half(W - w), H - h - m
    return max(0, px), max(0, py)


def apply_overlay(payload, base, overlay, x, y, width, height, opacity):
    if width != 0 and height != 0:
        overlay = overlay.resize((width, height), LANCZOS)
    elif width > 0:
        overlay = overlay.resize((width, max(1, int(overlay.height * width / max(overlay.width, 1)))), LANCZOS)
    elif height > 0:
        overlay = overlay.resize((max(1, int(overlay.width * height / max(overlay.height, 1))), height), LANCZOS)
    opacity = min(1.0, max(0.0, opacity))
    if opacity < 1:
        overlay = overlay.copy()
        overlay.putalpha(overlay.getchannel("A").point(lambda a: int(a * opacity)))
    position = resolve_overlay_position(payload, base.size, overlay.size, x, y)
    return composite_at(base, overlay, position)


def draw_shape(image, payload):
    shape = as_text(payload.get("shape")).strip().lower() or "rectangle"
    x = as_int(payload.get("shapeX"))
    y = as_int(payload.get("shapeY"))
    width = as_int(payload.get("shapeWidth"))
    height = as_int(payload.get("shapeHeight"))
    radius = max(0, as_int(payload.get("shapeRadius"), 18))
    fill_text = as_text(payload.get("fillColor")).strip()
    fill = None if fill_text.lower() in ("", "transparent", "#00000000") else parse_color(fill_text)
    stroke_text = as_text(payload.get("strokeColor")).strip()
    outline = parse_color(stroke_text) if stroke_text else None
    stroke_width = max(0, as_int(payload.get("strokeWidth")))
    box = [x, y, x + max(1, width), y + max(1, height)]
    result = image.copy()
    draw = ImageDraw.Draw(result)
    if shape == "ellipse":
        draw.ellipse(box, fill=fill, outline=outline, width=stroke_width)
    elif shape == "rounded_rectangle":
        draw.rounded_rectangle(box, radius=radius, fill=fill, outline=outline, width=stroke_width)
    elif shape == "line":
        color = outline or fill or (255, 255, 255, 255)
        draw.line([(box[0], box[1]), (box[2], box[3])], fill=color, width=stroke_width if stroke_width > 0 else 4)
    else:
        draw.rectangle(box, fill=fill, outline=outline, width=stroke_width)
    return result


def run(payload):
    input_path = as_text(payload.get("inputPath"))
    output_path = as_text(payload.get("outputPath"))
    operation = as_text(payload.get("operation")).strip().lower()
    tolerance = min(255, max(0, as_int(payload.get("tolerance"), 28)))
    feather = min(64, max(0, as_int(payload.get("feather"), 2)))
    overlay_x = as_int(payload.get("overlayX"))
    overlay_y = as_int(payload.get("overlayY"))
    overlay_width = as_int(payload.get("overlayWidth"))
    overlay_height = as_int(payload.get("overlayHeight"))
    overlay_opacity = as_float(payload.get("overlayOpacity"), 1.0)

    image, document = load_rgba(input_path)
    result = {"ok": True, "operation": operation}

    if operation == "create_canvas":
        width = as_int(payload.get("canvasWidth"))
        height = as_int(payload.get("canvasHeight"))
        if width <= 0 or height <= 0:
            raise ValueError("canvasWidth and canvasHeight are required for create_canvas")
        color = as_text(payload.get("canvasColor")).strip() or "#0b1220"
        canvas = Image.new("RGBA", (width, height), parse_color(color))
        save_single(canvas, output_path)
        result.update(outputPath=output_path, width=width, height=height,
                      message="Created a new canvas scene at %s." % output_path)
    elif operation == "export_layers":
        if document is None:
            raise ValueError("export_layers requires a PSD or PSB source file")
        os.makedirs(output_path, exist_ok=True)
        written = []
        for number, layer in enumerate(document.descendants(), start=1):
            if layer.is_group() or not layer.visible:
                continue
            try:
                rendered = layer.composite()
            except Exception:
                continue
            if rendered is None or rendered.width == 0 or rendered.height == 0:
                continue
            target = os.path.join(output_path, "%02d-%s.png" % (number, safe_name(layer.name)))
            rendered.convert("RGBA").save(target, "PNG")
            written.append(target)
        result.update(outputDir=output_path, written=written,
                      message="Exported %d visible layer(s) to %s." % (len(written), output_path))
    elif operation == "export_composite":
        save_single(image, output_path)
        result.update(outputPath=output_path, message="Exported a flattened composite to %s." % output_path)
    elif operation == "convert_format":
        save_single(image.copy(), output_path)
        extension = os.path.splitext(output_path)[1].lstrip(".").lower()
        result.update(outputPath=output_path, format=extension,
                      message="Converted the image asset to %s." % output_path)
    elif operation == "remove_background":
        key = key_color(image, payload.get("backgroundHex"))
        cut = remove_background(image, key, tolerance, feather)
        save_single(cut, output_path)
        result.update(outputPath=output_path, background=list(key[:3]), tolerance=tolerance, feather=feather,
                      message="Removed the background with softer edge cleanup and saved the result to %s."
                      % output_path)
    elif operation == "replace_background":
        replacement_path = as_text(payload.get("replacementBackgroundPath")).strip()
        if not replacement_path:
            raise ValueError("replacementBackgroundPath is required for replace_background")
        replacement, _ = load_rgba(replacement_path)
        key = key_color(image, payload.get("backgroundHex"))
        own_tolerance = as_int(payload.get("tolerance"), 28) or 28
        own_feather = as_int(payload.get("feather"), 2) or 2
        subject = remove_background(image, key, own_tolerance, own_feather)
        background = fit_background_image(replacement, subject.size, payload.get("backgroundFitMode"))
        blur = max(0.0, as_float(payload.get("backgroundBlur"), 0.0))
        if blur > 0:
            background = background.filter(ImageFilter.GaussianBlur(blur))
        scale = as_float(payload.get("subjectScale"), 1.0)
        if scale == 0:
            scale = 1.0
        scale = max(0.1, scale)
        if abs(scale - 1) > 0.001:
            subject = subject.resize((max(1, round(subject.width * scale)), max(1, round(subject.height * scale))),
                                     LANCZOS)
        x = int((background.width - subject.width) / 2) + as_int(payload.get("subjectOffsetX"))
        y = int((background.height - subject.height) / 2) + as_int(payload.get("subjectOffsetY"))
        final = composite_at(background.copy(), subject, (x, y))
        save_single(final, output_path)
        result.update(outputPath=output_path, replacementBackgroundPath=replacement_path,
                      sampledBackground=list(key[:3]), subjectPosition=[x, y],
                      subjectSize=[subject.width, subject.height],
                      message="Cut the subject out, applied the new background image, and saved the result to %s."
                      % output_path)
    elif operation == "portrait_retouch":
        blurred = image.filter(ImageFilter.GaussianBlur(2.2))
        blended = Image.blend(image, blurred, 0.22)
        sharpened = blended.filter(ImageFilter.UnsharpMask(radius=1.5, percent=115, threshold=3))
        corrected = ImageOps.autocontrast(sharpened.convert("RGB"), cutoff=1)
        save_single(corrected.convert("RGBA"), output_path)
        result.update(outputPath=output_path, message="Applied portrait retouching and saved the result to %s."
                      % output_path)
    elif operation == "eye_enhance":
        enhanced = image.filter(ImageFilter.UnsharpMask(radius=2, percent=150, threshold=2))
        enhanced = ImageEnhance.Contrast(enhanced).enhance(1.08)
        enhanced = ImageEnhance.Color(enhanced).enhance(1.06)
        save_single(enhanced, output_path)
        result.update(outputPath=output_path, message="Enhanced the portrait details and saved the result to %s."
                      % output_path)
    elif operation == "social_media_export" and output_path.lower().endswith(IMAGE_EXTENSIONS):
        # A file was asked for: the one size its name speaks of, in the format of its extension.
        name, width, height = social_size_for(output_path)
        save_single(ImageOps.fit(image, (width, height), method=LANCZOS, centering=(0.5, 0.5)), output_path)
        result.update(outputPath=output_path, written=[output_path], size=name[:-4], width=width, height=height,
                      message="Created the %s export (%dx%d) at %s." % (name[:-4], width, height, output_path))
    elif operation == "social_media_export":
        os.makedirs(output_path, exist_ok=True)
        written = []
        for name, width, height in SOCIAL_SIZES:
            target = os.path.join(output_path, name)
            ImageOps.fit(image, (width, height), method=LANCZOS, centering=(0.5, 0.5)).save(target, "PNG")
            written.append(target)
        result.update(outputDir=output_path, written=written,
                      message="Created %d social-media-ready exports in %s." % (len(written), output_path))
    elif operation == "add_image_overlay":
        overlay_path = as_text(payload.get("overlayImagePath")).strip()
        if not overlay_path:
            raise ValueError("overlayImagePath is required for add_image_overlay")
        overlay, _ = load_rgba(overlay_path)
        combined = apply_overlay(payload, image, overlay, overlay_x, overlay_y, overlay_width, overlay_height,
                                 overlay_opacity)
        save_single(combined, output_path)
        result.update(outputPath=output_path, overlayImagePath=overlay_path,
                      message="Added the image overlay and saved the result to %s." % output_path)
    elif operation in ("layer_images", "splice_images"):
        overlay_paths = [p for p in (payload.get("overlayImagePaths") or []) if isinstance(p, str) and p.strip()]
        first = as_text(payload.get("overlayImagePath")).strip()
        if first:
            overlay_paths.insert(0, first)
        if not overlay_paths:
            raise ValueError("overlayImagePath or overlayImagePaths is required for layer_images")
        combined = image
        for path in overlay_paths:
            overlay, _ = load_rgba(path)
            combined = apply_overlay(payload, combined, overlay, overlay_x, overlay_y, overlay_width,
                                     overlay_height, overlay_opacity)
        save_single(combined, output_path)
        result.update(outputPath=output_path, overlayImagePaths=overlay_paths,
                      message="Layered %d image asset(s) and saved the result to %s."
                      % (len(overlay_paths), output_path))
    elif operation == "resize":
        width = as_int(payload.get("resizeWidth"))
        height = as_int(payload.get("resizeHeight"))
        if width <= 0 or height <= 0:
            raise ValueError("resizeWidth and resizeHeight are required for resize")
        save_single(image.resize((width, height), LANCZOS), output_path)
        result.update(outputPath=output_path, width=width, height=height,
                      message="Resized the asset to %dx%d at %s." % (width, height, output_path))
    elif operation == "add_text_overlay":
        text = as_text(payload.get("overlayText"))
        if text == "":
            raise ValueError("overlayText is required for add_text_overlay")
        font = load_font(max(8, as_int(payload.get("fontSize"), 42)))
        fill = parse_color(as_text(payload.get("textColor")).strip() or "#ffffff")
        stroke_text = as_text(payload.get("textStrokeColor")).strip()
        drawn = image.copy()
        draw = ImageDraw.Draw(drawn)
        position = (as_int(payload.get("textX"), 32), as_int(payload.get("textY"), 32))
        if stroke_text:
            draw.text(position, text, font=font, fill=fill, stroke_width=max(0, as_int(payload.get("textStrokeWidth"))),
                      stroke_fill=parse_color(stroke_text))
        else:
            draw.text(position, text, font=font, fill=fill)
        save_single(drawn, output_path)
        result.update(outputPath=output_path, text=text,
                      message="Added the text overlay and saved the result to %s." % output_path)
    elif operation == "draw_shape":
        save_single(draw_shape(image, payload), output_path)
        shape_text = as_text(payload.get("shape"))
        result.update(outputPath=output_path, shape=shape_text if shape_text.strip() else "rectangle",
                      message="Drew the requested shape artwork and saved the result to %s." % output_path)
    else:
        raise ValueError("Unsupported operation: %s" % operation)
    return result


if __name__ == "__main__":
    velunor_helper.run(run)

"""Table tests of the image-edit script's helpers. The script is imported from
../scripts, the shared helper module from app/tools/scripts."""
import collections
import math
import os
import random
import sys
import tempfile
import unittest

from PIL import Image

# Imported from the source tree, which gets no bytecode caches.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "scripts"), os.path.join(HERE, "..", "..", "scripts")]
import image_edit as edit  # noqa: E402


def reference_mask(image, key, tolerance):
    """The corner flood fill and edge pass walked pixel by pixel, breadth first."""
    width, height = image.size
    pixels = image.load()
    threshold = max(0, tolerance)

    def distance(x, y):
        r, g, b = pixels[x, y][:3]
        return math.sqrt((r - key[0]) ** 2 + (g - key[1]) ** 2 + (b - key[2]) ** 2)

    mask = [[255] * width for _ in range(height)]
    seen = set()
    queue = collections.deque([(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)])
    while queue:
        x, y = queue.popleft()
        if not (0 <= x < width and 0 <= y < height) or (x, y) in seen:
            continue
        seen.add((x, y))
        d = distance(x, y)
        if d > threshold:
            continue
        mask[y][x] = 0 if threshold == 0 else int(max(0, min(255, d / max(threshold, 1) * 255)))
        queue.extend([(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)])
    for y in range(height):
        for x in range(width):
            if mask[y][x] < 255:
                continue
            d = distance(x, y)
            if d <= 1.35 * threshold:
                mask[y][x] = int(max(0, min(255, (d - threshold) / max(0.35 * threshold, 1) * 255)))
    return mask


class Mask(unittest.TestCase):
    def test_array_mask_equals_the_breadth_first_walk(self):
        rng = random.Random(7)
        for trial in range(40):
            width, height = rng.randint(1, 24), rng.randint(1, 24)
            key = (rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255))
            image = Image.new("RGBA", (width, height))
            # Pixels near the key colour, so that regions, ramps and exact-threshold cases occur.
            spread = rng.choice([0, 4, 30, 90])
            for y in range(height):
                for x in range(width):
                    if rng.random() < 0.6:
                        c = tuple(max(0, min(255, k + rng.randint(-spread, spread))) for k in key)
                    else:
                        c = tuple(rng.randint(0, 255) for _ in range(3))
                    image.putpixel((x, y), c + (255,))
            tolerance = rng.choice([0, 1, 5, 28, 60, 255])
            got = edit.background_mask(image, key, tolerance).tolist()
            self.assertEqual(got, reference_mask(image, key, tolerance), (trial, tolerance, spread))

    def test_exact_threshold_pixel_in_the_fill_becomes_transparent(self):
        # Distance 5 with tolerance 5: the fill gives 255, the edge pass then (5 - 5) -> 0.
        image = Image.new("RGBA", (3, 1), (255, 255, 255, 255))
        image.putpixel((1, 0), (250, 255, 255, 255))
        self.assertEqual(edit.background_mask(image, (255, 255, 255), 5).tolist(), [[0, 0, 0]])


class Names(unittest.TestCase):
    def test_safe_name(self):
        cases = [
            ("Hero Shot!", "Hero-Shot"),
            ("  logo.v2_final  ", "logo.v2_final"),
            ("--==--", "layer"),
            ("", "layer"),
            (None, "layer"),
            ("Café Menü", "Caf-Men"),
            ("a / b \\ c", "a-b-c"),
        ]
        for name, want in cases:
            self.assertEqual(edit.safe_name(name), want, name)


class Placement(unittest.TestCase):
    def test_resolve_overlay_position(self):
        base, over = (400, 300), (100, 50)
        cases = [
            ({}, (7, 9)),
            ({"placementPreset": "top-left", "placementMargin": 0}, (24, 24)),
            ({"placementPreset": "top-left", "placementMargin": -5}, (0, 0)),
            ({"placementPreset": " Bottom-Right ", "placementMargin": 10}, (290, 240)),
            ({"placementPreset": "center"}, (150, 125)),
            ({"placementPreset": "hero-left", "placementMargin": 24}, (24, 125)),
            ({"placementPreset": "center-right", "placementMargin": 24}, (276, 125)),
            ({"placementPreset": "banner-top", "placementMargin": 24}, (150, 24)),
            ({"placementPreset": "bottom-center", "placementMargin": 24}, (150, 226)),
            ({"placementPreset": "top-right", "placementMargin": 24}, (276, 24)),
            ({"placementPreset": "bottom-left", "placementMargin": 24}, (24, 226)),
            ({"placementPreset": "top-left", "placementAnchor": "bottom-right", "placementMargin": 24}, (276, 226)),
            ({"placementPreset": "diagonal"}, (7, 9)),
        ]
        for payload, want in cases:
            self.assertEqual(edit.resolve_overlay_position(payload, base, over, 7, 9), want, payload)
        # An overlay larger than the base lands at the origin, not off the canvas.
        self.assertEqual(edit.resolve_overlay_position({"placementPreset": "center"}, (100, 100), (151, 201), 0, 0),
                         (0, 0))
        # Odd differences are halved toward zero.
        self.assertEqual(edit.resolve_overlay_position({"placementPreset": "center"}, (101, 101), (0, 0), 0, 0),
                         (50, 50))

    def test_overlay_scaling_and_opacity(self):
        base = Image.new("RGBA", (200, 100), (0, 0, 0, 255))
        overlay = Image.new("RGBA", (40, 20), (255, 0, 0, 200))
        out = edit.apply_overlay({}, base, overlay, 10, 10, 80, 0, 0.5)
        # Width 80 keeps the ratio: 80 x 40 at (10, 10); alpha 200 x 0.5 = 100 over black.
        self.assertEqual(out.size, (200, 100))
        for point in [(10, 10), (50, 30), (89, 49)]:
            red, green, blue, _ = out.getpixel(point)
            self.assertTrue(abs(red - 100) <= 2 and green == 0 and blue == 0, (point, out.getpixel(point)))
        self.assertEqual(out.getpixel((91, 51)), (0, 0, 0, 255))
        # A negative position is cut off at the base's edge.
        out = edit.apply_overlay({}, base, overlay, -30, -10, 0, 0, 1)
        self.assertGreater(out.getpixel((5, 5))[0], 150)
        self.assertEqual(out.getpixel((15, 15)), (0, 0, 0, 255))


class Operations(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.input = os.path.join(self.dir.name, "in.png")
        Image.new("RGBA", (8, 8), (255, 0, 0, 255)).save(self.input)

    def tearDown(self):
        self.dir.cleanup()

    def payload(self, **keys):
        base = {"inputPath": self.input, "outputPath": os.path.join(self.dir.name, "out.png")}
        base.update(keys)
        return base

    def test_script_errors(self):
        cases = [
            (dict(operation="resize", resizeWidth=10), "resizeWidth and resizeHeight are required for resize"),
            (dict(operation="create_canvas", canvasWidth=5, canvasHeight=0),
             "canvasWidth and canvasHeight are required for create_canvas"),
            (dict(operation="add_image_overlay", overlayImagePath="  "),
             "overlayImagePath is required for add_image_overlay"),
            (dict(operation="layer_images", overlayImagePaths=[]),
             "overlayImagePath or overlayImagePaths is required for layer_images"),
            (dict(operation="splice_images"), "overlayImagePath or overlayImagePaths is required for layer_images"),
            (dict(operation="replace_background", replacementBackgroundPath=""),
             "replacementBackgroundPath is required for replace_background"),
            (dict(operation="add_text_overlay", overlayText=""), "overlayText is required for add_text_overlay"),
            (dict(operation="export_layers"), "export_layers requires a PSD or PSB source file"),
            (dict(operation=" Sharpen "), "Unsupported operation: sharpen"),
        ]
        for keys, message in cases:
            with self.assertRaises(ValueError, msg=keys) as caught:
                edit.run(self.payload(**keys))
            self.assertEqual(str(caught.exception), message)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "out.png")))

    def test_every_operation_needs_a_readable_input(self):
        with self.assertRaises(OSError):
            edit.run(self.payload(inputPath=os.path.join(self.dir.name, "missing.png"), operation="create_canvas",
                                  canvasWidth=4, canvasHeight=4))

    def test_text_on_blank_only_text_is_drawn(self):
        # Only the empty text is refused; blanks are drawn as given.
        result = edit.run(self.payload(operation="add_text_overlay", overlayText="  ", fontSize=3))
        self.assertEqual(result["text"], "  ")


if __name__ == "__main__":
    unittest.main()

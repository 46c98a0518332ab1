"""Table tests of the poster renderer's design choices. The script is imported from
../scripts, the shared helper module from app/tools/scripts."""
import os
import sys
import tempfile
import unittest

from PIL import Image

# Imported from the source tree, which gets no bytecode caches.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "scripts"), os.path.join(HERE, "..", "..", "scripts")]
import poster  # noqa: E402


def choices(payload):
    name, reason = poster.choose_template(payload)
    tmpl = poster.POSTER_TEMPLATES[name]
    density = poster.determine_content_density(payload)
    emphasis = poster.determine_image_emphasis(tmpl, payload)
    return {
        "template": name,
        "reason": reason,
        "style": poster.choose_style_profile(name, tmpl, payload),
        "palette": poster.choose_palette_variant(name, tmpl, payload),
        "spacing": poster.choose_spacing_profile(name, tmpl, payload),
        "cta": poster.choose_cta_profile(name, tmpl, payload),
        "density": density,
        "emphasis": emphasis,
        "layout": poster.refine_layout_choice(tmpl["layout"], tmpl, payload, density, emphasis),
    }


class Tables(unittest.TestCase):
    def test_tables_are_complete(self):
        self.assertEqual(len(poster.POSTER_TEMPLATES), 24)
        for name, t in poster.POSTER_TEMPLATES.items():
            self.assertIn(t["layout"], poster.LAYOUTS, name)
        self.assertEqual(len(poster.LAYOUTS), 11)
        self.assertEqual(len(poster.PALETTE_VARIANTS), 9)
        for profile in poster.STYLE_PROFILES.values():
            self.assertEqual(sorted(profile), ["body", "eyebrow", "small", "subtitle", "titleBold"])


class Choosers(unittest.TestCase):
    def check(self, payload, **want):
        got = choices(payload)
        for key, value in want.items():
            self.assertEqual(got[key], value, (payload, key))

    def test_nothing_but_an_output_path(self):
        self.check({}, template="tech-launch-grid", reason="auto-picked (works without hero imagery, score 2)",
                   style="tech", palette="tech-cyan", spacing="default", cta="default", density="minimal",
                   emphasis="none", layout="grid-card")

    def test_one_image(self):
        self.check({"imagePaths": ["a.png", "  "]}, template="travel-flyer",
                   reason="auto-picked (works with hero imagery, score 3)", style="default", palette="travel-sunrise",
                   cta="travel", emphasis="hero", density="minimal", layout="full-bleed-card")

    def test_only_a_qr_text(self):
        self.check({"qrText": "https://example.test"}, template="qr-callout",
                   reason="auto-picked (works without hero imagery, strong QR fit, score 10)", density="minimal",
                   layout="stacked-center")

    def test_template_rules(self):
        cases = [
            ({"templateCategory": " Travel "}, "travel-flyer", "single template in requested category"),
            ({"templateCategory": "event", "title": "Summer music festival"}, "festival-billboard",
             "auto-picked (category match, festival/music fit, score 16)"),
            ({"templateName": " Sale-Burst "}, "sale-burst", "explicit template name"),
            ({"templateName": "poster-grid"}, "tech-launch-grid", "auto-picked (works without hero imagery, score 2)"),
            ({"templateName": "nightlife-neon"}, "nightlife-neon", "explicit template name"),
            ({"title": "Haircut and beard trims"}, "barber-studio", "auto-picked (barber fit, score 12)"),
            ({"title": "Donate to the appeal"}, "fundraiser-drive", "auto-picked (charity campaign fit, score 12)"),
            # "donate" and "food bank" outweigh the one word "food".
            ({"title": "Donate to the food bank"}, "fundraiser-drive", "auto-picked (charity campaign fit, score 12)"),
            ({"title": "Riverside jazz festival", "bodyText": "Live music, local bands and food trucks"},
             "festival-billboard", "auto-picked (festival/music fit, score 16)"),
            ({"title": "Clearance deal"}, "sale-burst", "auto-picked (sales promotion fit, score 12)"),
            ({"title": "Clearance deal", "qrText": "x"}, "qr-callout",
             "auto-picked (works without hero imagery, strong QR fit, promo content, score 16)"),
            ({"title": "Book now", "footerText": "Register today", "imagePaths": ["a", "b"]}, "event-spotlight",
             "auto-picked (works with hero imagery, general event fit, score 12)"),
        ]
        for payload, name, reason in cases:
            got = poster.choose_template(payload)
            self.assertEqual(got, (name, reason), payload)

    def test_scores_weigh_each_word_of_a_rule(self):
        self.assertEqual(poster.keyword_score("haircut and beard trims", ["barber", "salon", "hair", "cut"]), 2)
        # A ten-point template only gets the campaign share when it is not the rule's own.
        name, reason = poster.choose_template({"title": "Charity appeal", "templateCategory": "campaign"})
        self.assertEqual((name, reason), ("fundraiser-drive", "auto-picked (category match, charity campaign fit, "
                                                              "score 18)"))

    def test_ties_go_to_the_name_that_sorts_last(self):
        # Two images, no words: the hero layouts score 3, the multi-image layouts 3 (and 2b does not apply).
        name, reason = poster.choose_template({"imagePaths": ["a", "b"]})
        self.assertEqual(name, "menu-board")
        self.assertEqual(reason, "auto-picked (works with hero imagery, supports multiple images, score 6)")

    def test_profiles(self):
        tmpl = poster.POSTER_TEMPLATES
        cases = [
            ("festival-billboard", {}, "festival", "festival-neon", "event", "event"),
            ("sale-burst", {}, "retail", "promo-electric", "retail", "retail"),
            ("editorial-minimal", {}, "editorial", "editorial-soft", "editorial", "editorial"),
            ("luxury-launch", {}, "premium", "luxury-gold", "default", "default"),
            ("movie-one-sheet", {}, "cinematic", "cinematic-crimson", "cinematic", "cinematic"),
            ("event-spotlight", {"designStyle": "charity"}, "uplifting", "charity-warm", "charity", "charity"),
            ("event-spotlight", {"designStyle": " Minimal "}, "minimal", "", "event", "event"),
            ("menu-board", {"footerText": "Dinner specials"}, "default", "menu-fresh", "default", "default"),
            # The template's own name holds "event", which comes before the travel words.
            ("event-spotlight", {"footerText": "Plan your trip"}, "default", "travel-sunrise", "event", "event"),
            ("travel-flyer", {}, "default", "travel-sunrise", "default", "travel"),
        ]
        for name, payload, style, palette, spacing, cta in cases:
            t = tmpl[name]
            self.assertEqual(poster.choose_style_profile(name, t, payload), style, (name, payload))
            self.assertEqual(poster.choose_palette_variant(name, t, payload), palette, (name, payload))
            self.assertEqual(poster.choose_spacing_profile(name, t, payload), spacing, (name, payload))
            self.assertEqual(poster.choose_cta_profile(name, t, payload), cta, (name, payload))

    def test_density(self):
        dense = {"title": "x" * 48, "subtitle": "y" * 34, "bodyText": "z" * 400, "footerText": "f", "qrText": "q",
                 "imagePaths": ["a", "b"]}
        self.assertEqual(poster.determine_content_density(dense), "dense")
        dense.pop("footerText")
        self.assertEqual(poster.determine_content_density(dense), "balanced")
        self.assertEqual(poster.determine_content_density({"title": "t", "bodyText": "b", "qrText": "q",
                                                           "imagePaths": ["a", "b"]}), "balanced")
        self.assertEqual(poster.determine_content_density({"title": "t", "bodyText": "b", "qrText": "q"}), "minimal")

    def test_emphasis_and_layout(self):
        tmpl = poster.POSTER_TEMPLATES
        self.assertEqual(poster.determine_image_emphasis(tmpl["event-spotlight"], {"imagePaths": ["a", "b", "c"]}),
                         "gallery")
        self.assertEqual(poster.determine_image_emphasis(tmpl["event-spotlight"],
                                                         {"imagePaths": ["a"], "title": "Fashion week"}), "hero")
        self.assertEqual(poster.determine_image_emphasis(tmpl["event-spotlight"], {"imagePaths": ["a"]}),
                         "supporting")
        cases = [
            ("sale-burst", {"imagePaths": ["a", "b", "c"]}, "gallery", "minimal", "grid-card"),
            ("sale-burst", {"qrText": "q"}, "none", "dense", "cta-panel"),
            ("sale-burst", {"imagePaths": ["a"]}, "hero", "dense", "hero-bottom"),
            ("sale-burst", {"imagePaths": ["a"]}, "hero", "minimal", "full-bleed-card"),
            ("sale-burst", {}, "none", "minimal", "stacked-center"),
            ("sale-burst", {"bodyText": "b"}, "none", "minimal", "top-banner"),
            ("event-spotlight", {"imagePaths": ["a"]}, "supporting", "balanced", "split-vertical"),
            ("menu-board", {"imagePaths": ["a"]}, "supporting", "balanced", "split-horizontal"),
        ]
        for name, payload, emphasis, density, layout in cases:
            t = tmpl[name]
            self.assertEqual(poster.refine_layout_choice(t["layout"], t, payload, density, emphasis), layout,
                             (name, payload, emphasis, density))

    def test_opacity_reading(self):
        cases = [(None, 48), (0, 48), ("", 48), (500, 120), (0.5, 16), ("60", 60), (" 70 ", 70), (33.9, 33)]
        for value, want in cases:
            self.assertEqual(poster.read_opacity(value), want, value)
        for bad in ["half", [1], {"a": 1}]:
            with self.assertRaises(ValueError):
                poster.read_opacity(bad)


class Rendering(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.image = os.path.join(self.dir.name, "a.png")
        Image.new("RGB", (40, 30), (200, 30, 30)).save(self.image)

    def tearDown(self):
        self.dir.cleanup()

    def render(self, **keys):
        payload = {"outputPath": os.path.join(self.dir.name, "p.png"), "width": 600, "height": 600}
        payload.update(keys)
        return poster.render(payload)

    def test_layout_plan_and_modes(self):
        self.assertEqual(self.render(layoutPlan={"recommendedLayout": " CTA-Panel "})["layoutUsed"], "cta-panel")
        self.assertEqual(self.render(layoutPlan={"recommendedLayout": "poster-grid"})["layoutUsed"], "grid-card")
        three = [self.image] * 3
        self.assertEqual(self.render(imagePaths=three, supportingImageMode="Hero")["supportingImageMode"], "hero")
        self.assertEqual(self.render(imagePaths=three)["supportingImageMode"], "strip")
        self.assertEqual(self.render(imagePaths=three, layoutPlan={"recommendedSupportingImageMode": " Gallery "})
                         ["supportingImageMode"], "gallery")
        self.assertEqual(self.render(imagePaths=[self.image] * 5, layoutPlan={"recommendedLayout": "hero-left"})
                         ["supportingImageMode"], "gallery")

    def test_text_stays_in_its_boxes(self):
        long_brief = {
            "title": "Riverside Jazz Festival", "subtitle": "Three nights of live music by the water",
            "bodyText": "Local bands, late-night sets and food trucks from across the city. Bring a blanket and "
                        "stay for the fireworks on Saturday.",
            "eyebrowText": "Summer series 2026 at the old harbour promenade by the river",
            "ctaText": "Get your tickets at tacos.example.com/riverside-jazz-festival-2026 today",
        }
        briefs = {
            "long words": dict(long_brief),
            "images, QR and badge": dict(long_brief, imagePaths=[self.image, self.image], qrText="https://x.test",
                                         badgeText="Free entry all weekend"),
            "footer only": {"title": "Taco Tuesday", "footerText": "tacos.example.com/menu/tuesday-specials-and-more"},
            "capsule label": {"title": "Clearance deal", "ctaText": "shop the whole clearance range online now",
                              "templateName": "sale-burst"},
            "white card": {"title": "Supercalifragilisticexpialidocious interviews", "templateName":
                           "editorial-minimal", "ctaText": "Read the full interview"},
        }

        def inside(inner, outer):
            return (inner[0] >= outer[0] - 1 and inner[1] >= outer[1] - 1 and inner[2] <= outer[2] + 1
                    and inner[3] <= outer[3] + 1)

        def meet(a, b):
            return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]

        for width, height in [(1080, 1350), (1200, 800), (1920, 1080)]:
            for name, brief in briefs.items():
                with self.subTest(size=(width, height), brief=name):
                    boxes = []
                    out = os.path.join(self.dir.name, "%s-%d.png" % (name, width))
                    poster.render(dict(brief, width=width, height=height, outputPath=out), boxes)
                    roles = [b["role"] for b in boxes]
                    self.assertIn("cta", roles)
                    self.assertIn("eyebrow", roles)
                    for b in boxes:
                        self.assertTrue(inside(b["text"], b["box"]), b)
                        self.assertTrue(inside(b["text"], [0, 0, width, height]), b)
                    for i, a in enumerate(boxes):
                        for b in boxes[i + 1:]:
                            if "badge" not in (a["role"], b["role"]):
                                self.assertFalse(meet(a["text"], b["text"]), (a, b))
                    if "images" in name:
                        self.assertEqual(roles.count("image"), 2)  # the second image as a thumbnail, and the QR

    def test_every_text_and_image_in_a_type_scale(self):
        green = os.path.join(self.dir.name, "green.png")
        Image.new("RGB", (300, 200), (20, 200, 60)).save(green)
        brief = {
            "title": "Fête de la Musique à Łódź",
            "subtitle": "Trois soirées de concerts gratuits au bord de la rivière avec des artistes locaux et "
                        "internationaux",
            "bodyText": "Entrée libre pour tous. Stands de cuisine, ateliers pour enfants et feu d’artifice le samedi "
                        "soir. Billets VIP à 25 € sur place ou en ligne.",
            "ctaText": "Réservez maintenant", "footerText": "festiwal.example.pl · 21–23 juin",
            "imagePaths": [self.image, green],
        }
        cases = {
            "beside a photo and a QR code": dict(brief, qrText="https://festiwal.example.pl",
                                                 layoutPlan={"recommendedSupportingImageMode": "minimal",
                                                             "recommendedLayout": "hero-right"}),
            "two images, minimal": dict(brief, layoutPlan={"recommendedSupportingImageMode": "minimal"}),
            "gallery of five": dict(brief, imagePaths=[self.image] * 4 + [green], supportingImageMode="gallery"),
        }
        for width, height in [(1080, 1350), (1200, 800)]:
            for name, payload in cases.items():
                with self.subTest(size=(width, height), case=name):
                    boxes = []
                    out = os.path.join(self.dir.name, "scale-%s-%d.png" % (name.replace(" ", "-"), width))
                    result = poster.render(dict(payload, width=width, height=height, outputPath=out), boxes)
                    self.assertNotIn("imagesLeftOut", result)
                    by = {}
                    for b in boxes:
                        by.setdefault(b["role"], []).append(b)
                    # The footer beside the call to action, whole.
                    self.assertEqual([b["line"] for b in by["footer"]], [brief["footerText"]])
                    self.assertEqual([b["role"] for b in boxes].count("cta"), 1)
                    # Title > subtitle > body.
                    title, subtitle, body = (by[r][0]["size"] for r in ("title", "subtitle", "body"))
                    self.assertGreater(title, subtitle)
                    self.assertGreater(subtitle, body)
                    # Lines of body text hold several words (the last may be short), "25 €" on one line.
                    lines = [b["line"] for b in by["body"]]
                    for line in lines[:-1]:
                        self.assertGreaterEqual(len(line.split()), 4, lines)
                    self.assertTrue(any("25 €" in line for line in lines), lines)
                    self.assertFalse(any(line.endswith("…") for line in lines), lines)
                    for i, a in enumerate(boxes):
                        for b in boxes[i + 1:]:
                            self.assertFalse(a["text"][0] < b["text"][2] and b["text"][0] < a["text"][2]
                                             and a["text"][1] < b["text"][3] and b["text"][1] < a["text"][3], (a, b))
                    # The last image is drawn: its green shows at the middle of its thumbnail.
                    thumbs = [b["text"] for b in by["image"] if b["text"][2] - b["text"][0] < 200]
                    with Image.open(out) as image:
                        colours = [image.getpixel(((t[0] + t[2]) // 2, (t[1] + t[3]) // 2)) for t in thumbs]
                    self.assertIn((20, 200, 60), colours)

    def test_label_colours_read_on_their_fill(self):
        for fill, want in [("#ff4fa3", "#081018"), ("#22c55e", "#081018"), ("#1e3a8a", "#ffffff"),
                           ("#08111d", "#ffffff"), ("#ffffff", "#081018")]:
            self.assertEqual(poster.readable_on(poster.parse_color(fill)), poster.parse_color(want), fill)

    def test_sizes_and_failures(self):
        result = self.render(width=300, height=-5)
        with Image.open(result["outputPath"]) as image:
            self.assertEqual((image.size, image.mode), ((600, 600), "RGB"))
        for width, height in [(8193, 600), (600, 100000)]:
            with self.assertRaises(ValueError) as caught:
                self.render(width=width, height=height, outputPath=os.path.join(self.dir.name, "big.png"))
            self.assertEqual(str(caught.exception), "poster width and height must be at most 8192 pixels")
        with self.assertRaises(ValueError):
            self.render(accentColor="#ff000080", outputPath=os.path.join(self.dir.name, "alpha.png"))
        with self.assertRaises(ValueError):
            self.render(extraLayers=[{"type": "glass-card", "opacity": "lots"}],
                        outputPath=os.path.join(self.dir.name, "bad.png"))
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["a.png", "p.png"])
        # Eight extra layers, one of a type that draws nothing: only the first six are looked at.
        layers = [{"type": "glass-card", "opacity": 500}] * 6 + [{"type": "x", "opacity": "bad"}] * 2
        self.assertTrue(self.render(extraLayers=layers)["ok"])


if __name__ == "__main__":
    unittest.main()

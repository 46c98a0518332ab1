# The poster renderer: the design choices (templates, style, palette, spacing and call-to-action
# profiles, density, image emphasis, layout) and the drawing with Pillow and qrcode. The tests
# import it (its name is not "__main__") to check the choosers as tables.
import os
import re

from PIL import Image, ImageColor, ImageDraw, ImageFont, ImageOps

import velunor_helper

LANCZOS = Image.Resampling.LANCZOS
MAX_SIDE = 8192


def template(category, layout, mood, background, accent, text, muted, image_ratio):
    return {"category": category, "layout": layout, "mood": mood, "background": background, "accent": accent,
            "text": text, "muted": muted, "image_ratio": image_ratio}


POSTER_TEMPLATES = {
    "event-spotlight": template("event", "hero-left", "bold", "#0f172a", "#f97316", "#f8fafc", "#cbd5e1", 0.34),
    "sale-burst": template("promo", "top-banner", "loud", "#7c2d12", "#facc15", "#fff7ed", "#fed7aa", 0.22),
    "concert-night": template("event", "hero-right", "dramatic", "#111827", "#8b5cf6", "#f5f3ff", "#ddd6fe", 0.42),
    "menu-board": template("menu", "split-horizontal", "clean", "#111827", "#34d399", "#f9fafb", "#d1fae5", 0.28),
    "luxury-launch": template("business", "editorial", "premium", "#0b1020", "#d4af37", "#f8fafc", "#e5d7a2", 0.30),
    "corporate-clean": template("business", "split-vertical", "clean", "#0f2744", "#38bdf8", "#f8fafc", "#bae6fd",
                                0.30),
    "fundraiser-drive": template("campaign", "hero-left", "uplifting", "#153e75", "#fb7185", "#f8fafc", "#fecdd3",
                                 0.34),
    "travel-flyer": template("travel", "full-bleed-card", "bright", "#134e4a", "#fde047", "#f0fdfa", "#ccfbf1", 0.46),
    "social-square": template("social", "stacked-center", "playful", "#1d4ed8", "#f472b6", "#eff6ff", "#dbeafe", 0.34),
    "qr-callout": template("promo", "cta-panel", "clean", "#0f172a", "#22c55e", "#ffffff", "#bbf7d0", 0.18),
    "festival-billboard": template("event", "hero-right", "festival", "#1e1b4b", "#f472b6", "#fdf4ff", "#f5d0fe",
                                   0.48),
    "real-estate-listing": template("business", "split-vertical", "clean", "#0f172a", "#38bdf8", "#f8fafc", "#dbeafe",
                                    0.42),
    "movie-one-sheet": template("campaign", "hero-bottom", "cinematic", "#09090b", "#ef4444", "#fafafa", "#fecaca",
                                0.56),
    "fitness-energy": template("social", "split-horizontal", "energetic", "#111827", "#22c55e", "#f0fdf4", "#bbf7d0",
                               0.34),
    "tech-launch-grid": template("business", "grid-card", "tech", "#0f172a", "#06b6d4", "#ecfeff", "#a5f3fc", 0.26),
    "editorial-minimal": template("social", "editorial", "minimal", "#f8fafc", "#111827", "#111827", "#475569", 0.18),
    "charity-impact": template("campaign", "hero-left", "uplifting", "#0d2138", "#ff8a65", "#fffaf6", "#ffd7c9", 0.36),
    "retail-window": template("promo", "stacked-center", "retail", "#23110c", "#fb7185", "#fff7f7", "#fecdd3", 0.24),
    "editorial-feature": template("social", "editorial", "editorial", "#f4efe8", "#1f2937", "#111827", "#6b7280",
                                  0.22),
    "nightlife-neon": template("event", "hero-right", "festival", "#190e35", "#ff4fa3", "#fdf4ff", "#f5d0fe", 0.44),
    "barber-studio": template("business", "split-vertical", "premium", "#151515", "#c08457", "#f9f7f4", "#e7d6c6",
                              0.38),
    "restaurant-social": template("menu", "hero-right", "retail", "#1b1712", "#f59e0b", "#fffaf2", "#fde8c4", 0.42),
    "marketing-social": template("social", "grid-card", "tech", "#101827", "#60a5fa", "#f8fbff", "#dbeafe", 0.28),
    "web-banner-clean": template("business", "top-banner", "clean", "#0f172a", "#22c55e", "#f8fafc", "#bbf7d0", 0.24),
}

LAYOUTS = ["hero-left", "hero-right", "hero-bottom", "split-vertical", "split-horizontal", "full-bleed-card",
           "stacked-center", "cta-panel", "grid-card", "editorial", "top-banner"]


def roles(title_bold, subtitle, body, small, eyebrow):
    return {"titleBold": title_bold, "subtitle": subtitle, "body": body, "small": small, "eyebrow": eyebrow}


SANS = ["segoeui.ttf", "arial.ttf", "DejaVuSans.ttf"]
STYLE_PROFILES = {
    "uplifting": roles(["bahnschrift.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"],
                       ["trebucbd.ttf", "segoeui.ttf", "DejaVuSans.ttf"], SANS, SANS,
                       ["bahnschrift.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"]),
    "festival": roles(["impact.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"],
                      ["bahnschrift.ttf", "trebucbd.ttf", "DejaVuSans.ttf"], SANS, SANS,
                      ["impact.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"]),
    "cinematic": roles(["georgiab.ttf", "timesbd.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"],
                       ["georgia.ttf", "times.ttf", "segoeui.ttf", "DejaVuSans.ttf"],
                       ["georgia.ttf", "times.ttf", "arial.ttf", "DejaVuSans.ttf"],
                       ["trebuc.ttf", "segoeui.ttf", "arial.ttf", "DejaVuSans.ttf"],
                       ["trebucbd.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"]),
    "premium": roles(["georgiab.ttf", "timesbd.ttf", "bahnschrift.ttf", "DejaVuSans-Bold.ttf"],
                     ["georgia.ttf", "times.ttf", "segoeui.ttf", "DejaVuSans.ttf"],
                     ["georgia.ttf", "times.ttf", "arial.ttf", "DejaVuSans.ttf"], SANS,
                     ["bahnschrift.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"]),
    "tech": roles(["bahnschrift.ttf", "segoeuib.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"],
                  ["segoeuib.ttf", "trebucbd.ttf", "DejaVuSans.ttf"], SANS, SANS,
                  ["bahnschrift.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"]),
    "retail": roles(["impact.ttf", "bahnschrift.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"],
                    ["bahnschrift.ttf", "trebucbd.ttf", "DejaVuSans.ttf"], SANS, SANS,
                    ["impact.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"]),
    "editorial": roles(["georgiab.ttf", "timesbd.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf"],
                       ["georgia.ttf", "times.ttf", "DejaVuSans.ttf"], ["georgia.ttf", "times.ttf", "DejaVuSans.ttf"],
                       ["trebuc.ttf", "segoeui.ttf", "DejaVuSans.ttf"],
                       ["arialbd.ttf", "bahnschrift.ttf", "DejaVuSans-Bold.ttf"]),
    "minimal": roles(["arialbd.ttf", "bahnschrift.ttf", "DejaVuSans-Bold.ttf"],
                     ["arial.ttf", "segoeui.ttf", "DejaVuSans.ttf"], ["arial.ttf", "segoeui.ttf", "DejaVuSans.ttf"],
                     ["arial.ttf", "segoeui.ttf", "DejaVuSans.ttf"],
                     ["arialbd.ttf", "bahnschrift.ttf", "DejaVuSans-Bold.ttf"]),
    "default": roles(["arialbd.ttf", "segoeuib.ttf", "DejaVuSans-Bold.ttf"], SANS, SANS, SANS,
                     ["arialbd.ttf", "segoeuib.ttf", "DejaVuSans-Bold.ttf"]),
}


def palette(background, accent, text, muted):
    return {"background": background, "accent": accent, "text": text, "muted": muted}


PALETTE_VARIANTS = {
    "charity-warm": palette("#10243b", "#ff8a65", "#fffaf6", "#ffd7c9"),
    "festival-neon": palette("#1f1147", "#ff4fa3", "#fdf4ff", "#f6c1e6"),
    "cinematic-crimson": palette("#09090b", "#dc2626", "#faf7f5", "#f5c2c7"),
    "tech-cyan": palette("#0b1325", "#22d3ee", "#ecfeff", "#a5f3fc"),
    "luxury-gold": palette("#111111", "#d4af37", "#faf7ef", "#e7d59a"),
    "travel-sunrise": palette("#0f3d3e", "#ffd166", "#f4fffd", "#d4f7ef"),
    "menu-fresh": palette("#122321", "#34d399", "#f7fffb", "#c2f5df"),
    "promo-electric": palette("#5b1b14", "#facc15", "#fff7ed", "#fde3b0"),
    "editorial-soft": palette("#f7f3ec", "#1f2937", "#111827", "#6b7280"),
}


def spacing(margin_scale, inner_pad_scale, title_gap, subtitle_gap, body_gap, footer_inset, hero_gap):
    return {"marginScale": margin_scale, "innerPadScale": inner_pad_scale, "titleGap": title_gap,
            "subtitleGap": subtitle_gap, "bodyGap": body_gap, "footerInset": footer_inset, "heroGap": hero_gap}


SPACING_PROFILES = {
    "charity": spacing(1.0, 1.0, 12, 14, 20, 82, 28),
    "retail": spacing(0.88, 0.88, 8, 10, 14, 68, 18),
    "event": spacing(0.94, 0.92, 10, 12, 18, 74, 22),
    "cinematic": spacing(1.02, 1.02, 14, 16, 20, 86, 26),
    "editorial": spacing(1.05, 1.08, 14, 16, 20, 90, 24),
    "default": spacing(1.0, 1.0, 12, 12, 18, 74, 24),
}

CTA_PROFILES = {
    "charity": {"style": "pill", "labelPrefix": "Donate Today", "widthRatio": 0.62, "align": "left"},
    "retail": {"style": "banner", "labelPrefix": "Shop Now", "widthRatio": 0.74, "align": "center"},
    "event": {"style": "pill", "labelPrefix": "Book Now", "widthRatio": 0.56, "align": "left"},
    "travel": {"style": "outline", "labelPrefix": "Plan Your Trip", "widthRatio": 0.58, "align": "left"},
    "cinematic": {"style": "capsule", "labelPrefix": "Watch Now", "widthRatio": 0.54, "align": "left"},
    "editorial": {"style": "underline", "labelPrefix": "Read More", "widthRatio": 0.42, "align": "left"},
    "default": {"style": "pill", "labelPrefix": "Learn More", "widthRatio": 0.56, "align": "left"},
}

HERO_LAYOUTS = {"hero-left", "hero-right", "hero-bottom", "split-vertical", "split-horizontal", "full-bleed-card"}
NO_HERO_LAYOUTS = {"editorial", "cta-panel", "grid-card", "stacked-center"}
MULTI_IMAGE_LAYOUTS = {"grid-card", "editorial", "split-horizontal"}
QR_LAYOUTS = {"cta-panel", "editorial", "grid-card"}
CTA_LAYOUTS = {"cta-panel", "full-bleed-card", "hero-bottom"}

# Keyword rules of the template score: keywords, then (template, points, reason) pairs; a pair
# whose template is a category word ("category:campaign") gives its points to the other templates
# of that category.
SCORE_RULES = [
    (["donate", "donation", "appeal", "charity", "community", "support", "food bank", "hunger", "fundraiser",
      "families in need"],
     [("fundraiser-drive", 10, "charity campaign fit"), ("category:campaign", 4, "campaign content")]),
    (["concert", "festival", "live music", "headline act", "gig", "tour", "dj", "jazz", "band", "lineup"],
     [("festival-billboard", 10, "festival/music fit"), ("concert-night", 8, "concert fit")]),
    (["sale", "offer", "discount", "save", "limited time", "clearance", "deal", "buy now"],
     [("sale-burst", 10, "sales promotion fit"), ("category:promo", 4, "promo content")]),
    (["menu", "breakfast", "lunch", "dinner", "restaurant", "chef", "specials", "drinks", "dessert"],
     [("menu-board", 10, "menu fit")]),
    (["travel", "trip", "route", "holiday", "vacation", "explore", "journey", "destination", "tour"],
     [("travel-flyer", 10, "travel fit")]),
    (["property", "estate", "bedroom", "home", "apartment", "viewing", "realtor", "square feet"],
     [("real-estate-listing", 10, "property fit")]),
    (["barber", "salon", "hair", "fade", "cut", "grooming"], [("barber-studio", 10, "barber fit")]),
    (["restaurant", "food", "chef", "menu", "dining", "burger", "pizza", "grill", "dessert"],
     [("restaurant-social", 10, "restaurant fit")]),
    (["marketing", "agency", "social media", "engagement", "strategy", "campaign", "growth"],
     [("marketing-social", 9, "marketing fit")]),
    (["banner", "hero banner", "web banner", "landing header", "homepage hero"],
     [("web-banner-clean", 9, "banner fit")]),
    (["movie", "film", "screening", "cinema", "premiere", "trailer", "starring"],
     [("movie-one-sheet", 10, "cinematic fit")]),
    (["fitness", "gym", "workout", "training", "coach", "body", "strength", "cardio"],
     [("fitness-energy", 10, "fitness fit")]),
    (["launch", "platform", "software", "product", "innovation", "developer", "startup", "saas", "tech"],
     [("tech-launch-grid", 10, "tech launch fit"), ("corporate-clean", 6, "business-tech fit")]),
    (["luxury", "premium", "exclusive", "signature", "bespoke", "elegant"], [("luxury-launch", 10, "premium fit")]),
    (["editorial", "magazine", "feature", "journal", "story", "interview"],
     [("editorial-minimal", 10, "editorial fit")]),
    (["social", "instagram", "facebook", "share", "follow", "campaign online"],
     [("social-square", 8, "social content fit")]),
    (["event", "tonight", "join us", "book now", "register", "opening night"],
     [("event-spotlight", 7, "general event fit")]),
]
CTA_FOOTER_WORDS = ["donate", "scan", "register", "book", "learn more", "visit", "join"]


def text_of(payload, key):
    value = payload.get(key)
    return value.strip() if isinstance(value, str) else ""


def keyword_score(text, keywords):
    return sum(1 for keyword in keywords if keyword in text)


def has_any(text, keywords):
    return keyword_score(text, keywords) > 0


def image_list(payload):
    images = payload.get("imagePaths")
    if not isinstance(images, list):
        return []
    return [p.strip() for p in images if isinstance(p, str) and p.strip()]


def choose_template(payload):
    explicit = text_of(payload, "templateName").lower()
    if explicit in POSTER_TEMPLATES:
        return explicit, "explicit template name"
    category = text_of(payload, "templateCategory").lower()
    parts = [category] + [text_of(payload, k).lower() for k in ("title", "subtitle", "bodyText", "footerText")]
    text = re.sub(r"\s+", " ", " ".join(parts))
    if category:
        matching = [name for name, t in POSTER_TEMPLATES.items() if t["category"] == category]
        if len(matching) == 1:
            return matching[0], "single template in requested category"
    images = len(image_list(payload))
    has_qr = bool(text_of(payload, "qrText"))
    footer = text_of(payload, "footerText").lower()
    best = None
    for name, t in POSTER_TEMPLATES.items():
        score, reasons = 0, []

        def give(points, reason):
            nonlocal score
            score += points
            reasons.append(reason)

        if category and category == t["category"]:
            give(6, "category match")
        if images >= 1 and t["layout"] in HERO_LAYOUTS:
            give(3, "works with hero imagery")
        elif images == 0 and t["layout"] in NO_HERO_LAYOUTS:
            give(2, "works without hero imagery")
        if images >= 2 and t["layout"] in MULTI_IMAGE_LAYOUTS:
            give(3, "supports multiple images")
        if has_qr and name == "qr-callout":
            give(8, "strong QR fit")
        elif has_qr and t["layout"] in QR_LAYOUTS:
            give(2, "handles CTA and QR")
        for keywords, awards in SCORE_RULES:
            hits = keyword_score(text, keywords)
            if not hits:
                continue
            # The whole brief counts: each further word of the same rule adds two points.
            extra = 2 * (hits - 1)
            named = [award[0] for award in awards]
            for target, points, reason in awards:
                if target == name:
                    give(points + extra, reason)
                elif target.startswith("category:") and t["category"] == target[9:] and name not in named:
                    give(points + extra, reason)
        if footer and has_any(footer, CTA_FOOTER_WORDS) and t["layout"] in CTA_LAYOUTS:
            give(2, "cta-friendly layout")
        if score > 0 and (best is None or score > best[0] or (score == best[0] and name > best[1])):
            best = (score, name, reasons)
    score, name, reasons = best
    return name, "auto-picked (%s, score %d)" % (", ".join(reasons[:3]), score)


def profile_text(name, tmpl, payload, with_footer):
    keys = ["designStyle", "title", "subtitle", "bodyText"] + (["footerText"] if with_footer else [])
    parts = [name, tmpl["category"], tmpl["mood"]] + [text_of(payload, k) for k in keys]
    return " ".join(parts).lower()


def choose_style_profile(name, tmpl, payload):
    style = text_of(payload, "designStyle").lower()
    if style in STYLE_PROFILES:
        return style
    text = profile_text(name, tmpl, payload, False)
    mood = tmpl["mood"]
    if has_any(text, ["donate", "appeal", "charity", "fundraiser", "community", "support", "food bank", "hunger"]):
        return "uplifting"
    if has_any(text, ["concert", "festival", "gig", "dj", "tour", "headline act"]):
        return "festival"
    if has_any(text, ["movie", "film", "screening", "cinema", "premiere", "trailer"]) or mood == "cinematic":
        return "cinematic"
    if has_any(text, ["luxury", "premium", "exclusive", "signature", "bespoke"]) or mood == "premium":
        return "premium"
    if has_any(text, ["sale", "offer", "discount", "shop", "retail", "buy now"]) or mood == "retail":
        return "retail"
    if has_any(text, ["editorial", "magazine", "feature", "story", "interview"]) or mood == "editorial":
        return "editorial"
    if has_any(text, ["tech", "software", "startup", "platform", "developer", "saas"]) or mood == "tech":
        return "tech"
    if mood == "minimal":
        return "minimal"
    return "default"


def choose_palette_variant(name, tmpl, payload):
    text = profile_text(name, tmpl, payload, True)
    rules = [
        (["donate", "appeal", "charity", "fundraiser", "community", "hunger", "food bank"], "charity-warm"),
        (["concert", "festival", "gig", "dj", "tour"], "festival-neon"),
        (["movie", "film", "screening", "premiere", "cinema"], "cinematic-crimson"),
        (["tech", "software", "startup", "developer", "platform", "saas"], "tech-cyan"),
        (["luxury", "premium", "exclusive", "signature", "bespoke"], "luxury-gold"),
        (["travel", "trip", "holiday", "vacation", "destination", "route"], "travel-sunrise"),
        (["menu", "restaurant", "breakfast", "lunch", "dinner", "dessert", "drinks"], "menu-fresh"),
        (["sale", "offer", "discount", "clearance", "deal", "buy now"], "promo-electric"),
    ]
    for keywords, variant in rules:
        if has_any(text, keywords):
            return variant
    if tmpl["mood"] == "minimal":
        return "editorial-soft"
    return ""


def choose_spacing_profile(name, tmpl, payload):
    text = profile_text(name, tmpl, payload, True)
    rules = [
        (["donate", "appeal", "charity", "fundraiser", "community", "food bank", "support"], "charity"),
        (["sale", "offer", "discount", "clearance", "deal", "shop now", "buy now"], "retail"),
        (["concert", "festival", "gig", "event", "register", "book now", "opening night"], "event"),
        (["movie", "film", "screening", "premiere", "cinema"], "cinematic"),
    ]
    for keywords, profile in rules:
        if has_any(text, keywords):
            return profile
    if tmpl["mood"] == "minimal":
        return "editorial"
    return "default"


def choose_cta_profile(name, tmpl, payload):
    text = profile_text(name, tmpl, payload, True)
    rules = [
        (["donate", "appeal", "charity", "fundraiser", "support", "food bank"], "charity"),
        (["sale", "offer", "discount", "deal", "shop now", "buy now"], "retail"),
        (["concert", "festival", "event", "register", "book", "tickets", "join us"], "event"),
        (["travel", "trip", "route", "holiday", "vacation"], "travel"),
        (["movie", "film", "screening", "trailer", "premiere"], "cinematic"),
    ]
    for keywords, profile in rules:
        if has_any(text, keywords):
            return profile
    if tmpl["mood"] == "minimal":
        return "editorial"
    return "default"


def determine_content_density(payload):
    points = 0
    title, subtitle = text_of(payload, "title"), text_of(payload, "subtitle")
    body, footer = text_of(payload, "bodyText"), text_of(payload, "footerText")
    if title:
        points += min(4, max(1, len(title) // 24))
    if subtitle:
        points += min(3, max(1, len(subtitle) // 34))
    if body:
        points += min(8, max(2, len(body) // 95))
    if footer:
        points += 2
    if text_of(payload, "qrText"):
        points += 3
    points += min(3, len(image_list(payload)))
    if points >= 14:
        return "dense"
    if points >= 8:
        return "balanced"
    return "minimal"


def determine_image_emphasis(tmpl, payload):
    images = len(image_list(payload))
    if images == 0:
        return "none"
    if images >= 3:
        return "gallery"
    parts = [tmpl["category"], tmpl["mood"]] + [text_of(payload, k).lower() for k in ("title", "subtitle", "bodyText")]
    text = " ".join(parts)
    if has_any(text, ["poster", "cover", "hero", "launch", "fashion", "festival", "property", "travel", "luxury"]):
        return "hero"
    return "supporting"


def refine_layout_choice(layout, tmpl, payload, density, emphasis):
    images = len(image_list(payload))
    has_qr = bool(text_of(payload, "qrText"))
    if emphasis == "gallery":
        return "grid-card"
    if has_qr and density == "dense" and images == 0:
        return "cta-panel"
    if density == "dense" and emphasis == "hero":
        return "hero-bottom"
    if density == "minimal" and emphasis == "hero":
        return "full-bleed-card"
    if density == "minimal" and not text_of(payload, "bodyText") and tmpl["category"] in ("event", "promo"):
        return "stacked-center"
    if density == "balanced" and emphasis == "supporting" and tmpl["layout"] in ("hero-left", "hero-right"):
        return "split-vertical"
    return layout


# Drawing.

def parse_color(text, opaque=False):
    try:
        rgb = ImageColor.getrgb(text)
    except ValueError:
        raise ValueError("unknown color %r" % text)
    if len(rgb) == 4:
        if opaque and rgb[3] != 255:
            raise ValueError("color %r must be opaque" % text)
        rgb = rgb[:3]
    return rgb


def with_alpha(rgb, alpha):
    return (rgb[0], rgb[1], rgb[2], alpha)


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


BOLD_FALLBACKS = ["arialbd.ttf", "segoeuib.ttf", "DejaVuSans-Bold.ttf",
                  "/System/Library/Fonts/Supplemental/Arial Bold.ttf", "/Library/Fonts/Arial Bold.ttf"]
REGULAR_FALLBACKS = ["arial.ttf", "segoeui.ttf", "DejaVuSans.ttf", "/System/Library/Fonts/Supplemental/Arial.ttf",
                     "/Library/Fonts/Arial.ttf"]
_font_cache = {}


def load_font(size, bold, candidates):
    names = list(candidates) + (BOLD_FALLBACKS if bold else []) + REGULAR_FALLBACKS
    tried = set()
    for name in names:
        if not name or name in tried:
            continue
        tried.add(name)
        key = (name, size)
        if key in _font_cache:
            if _font_cache[key] is not None:
                return _font_cache[key]
            continue
        try:
            font = ImageFont.truetype(name, size)
        except OSError:
            font = None
        _font_cache[key] = font
        if font is not None:
            return font
    return ImageFont.load_default()


def text_size(draw, text, font):
    box = draw.textbbox((0, 0), text, font=font)
    return box[2] - box[0], box[3] - box[1]


def fit_font(draw, text, limit, start, minimum, bold, candidates):
    size = start
    while size > minimum:
        font = load_font(size, bold, candidates)
        box = draw.multiline_textbbox((0, 0), text, font=font, spacing=max(4, size // 8))
        if box[2] - box[0] <= limit:
            return font, size
        size -= 2
    return load_font(minimum, bold, candidates), minimum


# Signs that stay on the line of the word before them ("25 €", "Venez !").
CLINGING = set("€$£¥%:;!?»)]")


def wrap_words(text):
    words = []
    for word in text.split():
        if words and (word in CLINGING or words[-1] == "«"):
            words[-1] += " " + word
        else:
            words.append(word)
    return words


def wrap_text(draw, text, font, width, limit):
    lines, current = [], ""
    for word in wrap_words(text):
        candidate = word if not current else current + " " + word
        if not current or text_size(draw, candidate, font)[0] <= width:
            current = candidate
        else:
            lines.append(current)
            current = word
    if current:
        lines.append(current)
    lines = [ellipsise(draw, line, font, width) for line in lines]
    if len(lines) > limit:
        lines = lines[:limit]
        full = lines[-1]
        last = full
        while last and text_size(draw, last + "…", font)[0] > width:
            last = last[:-1]
        lines[-1] = (last if last else full) + "…"
    return lines


def ellipsise(draw, text, font, width):
    if text_size(draw, text, font)[0] <= width:
        return text
    while text and text_size(draw, text.rstrip() + "…", font)[0] > width:
        text = text[:-1]
    return text.rstrip() + "…"


def fit_line(draw, text, width, start, floor, bold, candidates):
    """The largest size down to the floor that holds the text on one line, ellipsised below it."""
    size = start
    font = load_font(size, bold, candidates)
    while size > floor and text_size(draw, text, font)[0] > width:
        size = max(floor, size - 2)
        font = load_font(size, bold, candidates)
    return font, ellipsise(draw, text, font, width)


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def readable_on(fill):
    """Dark or white label, whichever has the higher contrast on the fill."""
    dark, light = parse_color("#081018"), parse_color("#ffffff")
    lum = luminance(fill)
    on_dark = (lum + 0.05) / (luminance(dark) + 0.05)
    on_light = (luminance(light) + 0.05) / (lum + 0.05)
    return dark if on_dark >= on_light else light


def line_height(draw, font):
    box = draw.textbbox((0, 0), "Ag", font=font)
    return box[3] - box[1]


def draw_lines(draw, lines, x, y, font, fill, gap, record=None, column=None, role="text"):
    step = line_height(draw, font)
    for line in lines:
        lx = x - min(0, draw.textbbox((0, 0), line, font=font)[0])  # a glyph that overhangs its origin stays in
        draw.text((lx, y), line, font=font, fill=fill)
        if record is not None:
            record.append({"role": role, "text": list(draw.textbbox((lx, y), line, font=font)), "box": column,
                           "line": line, "size": getattr(font, "size", 0)})
        y += step + gap
    return y


def lines_height(draw, lines, font, gap):
    return len(lines) * line_height(draw, font) + max(0, len(lines) - 1) * gap


def draw_pill(draw, left, top, text, font, fill, colour, pad_x, pad_y, record, role, radius=None, outline=None):
    """A pill sized from its text, the text centred in it both ways."""
    box = draw.textbbox((0, 0), text, font=font)
    tw, th = box[2] - box[0], line_height(draw, font)
    rect = [left, top, left + tw + 2 * pad_x, top + th + 2 * pad_y]
    r = (rect[3] - rect[1]) // 2 if radius is None else radius
    if fill is not None or outline is not None:
        draw.rounded_rectangle(rect, radius=r, fill=fill, outline=outline, width=3 if outline else 0)
    x = left + pad_x - box[0]
    y = top + pad_y + (th - (box[3] - box[1])) // 2 - box[1]
    draw.text((x, y), text, font=font, fill=colour)
    record.append({"role": role, "text": list(draw.textbbox((x, y), text, font=font)), "box": rect})
    return rect


def rounded_mask(size, radius):
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, size[0] - 1, size[1] - 1], radius=radius, fill=255)
    return mask


def place_image(canvas, path, box, radius):
    x, y, width, height = box
    width, height = max(1, width), max(1, height)
    with Image.open(path) as source:
        picture = ImageOps.fit(source.convert("RGBA"), (width, height), method=LANCZOS, centering=(0.5, 0.5))
    mask = rounded_mask((width, height), radius)
    alpha = Image.composite(picture.getchannel("A"), Image.new("L", (width, height), 0), mask)
    canvas.paste(picture.convert("RGB"), (x, y), alpha)


def qr_image(text, size):
    import qrcode
    code = qrcode.QRCode(version=None, error_correction=qrcode.constants.ERROR_CORRECT_M, box_size=10, border=2)
    code.add_data(text)
    code.make(fit=True)
    image = code.make_image(fill_color="black", back_color="white")
    image = image.get_image() if hasattr(image, "get_image") else image
    return image.convert("RGBA").resize((size, size), Image.Resampling.NEAREST)


def read_opacity(value):
    if value is None or value == 0 or value == "" or value is False:
        return 48
    if isinstance(value, bool):
        raise ValueError("extra layer opacity must be an integer")
    if isinstance(value, str):
        value = value.strip()
        if not re.fullmatch(r"[+-]?\d+", value):
            raise ValueError("extra layer opacity must be an integer: %r" % value)
        value = int(value)
    elif isinstance(value, (int, float)):
        value = int(value)
    else:
        raise ValueError("extra layer opacity must be an integer")
    return min(120, max(16, value))


def dimension(value, default):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value == 0:
        return default
    return int(value)


def save_image(canvas, output_path):
    extension = os.path.splitext(output_path)[1].lower()
    image_format = Image.registered_extensions().get(extension)
    if not image_format:
        raise ValueError("unknown file extension: %s" % (extension or output_path))
    # Written beside the target and renamed, so a failed save never leaves a partial poster.
    temporary = "%s.%d.tmp" % (output_path, os.getpid())
    try:
        canvas.save(temporary, format=image_format)
        os.replace(temporary, output_path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def render(payload, boxes=None):
    """Draws the poster; `boxes`, when given, receives every drawn text box and the box it must stay in."""
    width = max(600, dimension(payload.get("width"), 1080))
    height = max(600, dimension(payload.get("height"), 1350))
    if width > MAX_SIDE or height > MAX_SIDE:
        raise ValueError("poster width and height must be at most 8192 pixels")

    name, reason = choose_template(payload)
    tmpl = POSTER_TEMPLATES[name]
    style_name = choose_style_profile(name, tmpl, payload)
    variant = choose_palette_variant(name, tmpl, payload)
    spacing_name = choose_spacing_profile(name, tmpl, payload)
    cta_name = choose_cta_profile(name, tmpl, payload)
    density = determine_content_density(payload)
    emphasis = determine_image_emphasis(tmpl, payload)
    style = STYLE_PROFILES[style_name]
    space = SPACING_PROFILES[spacing_name]
    cta_profile = CTA_PROFILES[cta_name]

    colors = PALETTE_VARIANTS[variant] if variant else tmpl
    background = parse_color(text_of(payload, "backgroundColor") or colors["background"], opaque=True)
    accent = parse_color(text_of(payload, "accentColor") or colors["accent"], opaque=True)
    text_color = parse_color(text_of(payload, "textColor") or colors["text"])
    muted = parse_color(colors["muted"])

    output_path = os.path.abspath(text_of(payload, "outputPath"))
    folder = os.path.dirname(output_path)
    if folder:
        os.makedirs(folder, exist_ok=True)

    title = text_of(payload, "title")
    subtitle = text_of(payload, "subtitle")
    body = text_of(payload, "bodyText")
    footer = text_of(payload, "footerText")
    eyebrow_text = text_of(payload, "eyebrowText")
    badge_text = text_of(payload, "badgeText")
    cta_text = text_of(payload, "ctaText")
    qr_text = text_of(payload, "qrText")
    background_path = text_of(payload, "backgroundImagePath")
    images = image_list(payload)
    mode = text_of(payload, "supportingImageMode").lower()
    plan = payload.get("layoutPlan") if isinstance(payload.get("layoutPlan"), dict) else {}
    layers = payload.get("extraLayers") if isinstance(payload.get("extraLayers"), list) else []
    planned_mode = plan.get("recommendedSupportingImageMode")
    planned_mode = planned_mode.strip().lower() if isinstance(planned_mode, str) else ""
    own_editorial = tmpl["layout"] == "editorial"

    w, h = width, height
    # The canvas is opaque throughout, so an RGB canvas drawn in RGBA mode blends every
    # translucent shape over what lies beneath it.
    canvas = Image.new("RGB", (w, h), background)
    draw = ImageDraw.Draw(canvas, "RGBA")

    bottom = mix(background, parse_color("#09111d"), 0.4)
    for y in range(h):
        draw.line([(0, y), (w, y)], fill=mix(background, bottom, y / max(1, h - 1)))

    if background_path:
        with Image.open(background_path) as source:
            picture = ImageOps.fit(source.convert("RGBA"), (w, h), method=LANCZOS, centering=(0.5, 0.5))
        canvas.paste(picture.convert("RGB"), (0, 0), Image.new("L", (w, h), 150))

    mood = tmpl["mood"]
    if mood in ("festival", "playful", "energetic"):
        for i in range(4):
            diameter = int(min(w, h) * (0.12 + 0.03 * i))
            left = int(w * (0.08 + 0.18 * i))
            top = int(h * (0.05 + 0.1 * (i % 2)))
            draw.ellipse([left, top, left + diameter, top + diameter], fill=with_alpha(accent, 30))
    elif mood in ("premium", "cinematic", "dramatic"):
        draw.polygon([(0, 0), (0.42 * w, 0), (0, 0.28 * h)], fill=with_alpha(accent, 24))
        draw.polygon([(w, h), (0.62 * w, h), (w, 0.74 * h)], fill=with_alpha(accent, 18))
    elif mood in ("tech", "clean"):
        step = max(28, w // 24)
        for x in range(step, w, step):
            draw.line([(x, 0), (x, h)], fill=with_alpha(accent, 22), width=1)
        for y in range(step, h, step):
            draw.line([(0, y), (w, y)], fill=with_alpha(accent, 18), width=1)
    else:
        draw.rounded_rectangle([int(0.62 * w), int(0.06 * h), int(0.93 * w), int(0.19 * h)], radius=36,
                               fill=with_alpha(accent, 24))

    margin = int(w * 0.065 * space["marginScale"])
    card_w, card_h = w - 2 * margin, h - 2 * margin

    if layers:
        overlay = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        overlay_draw = ImageDraw.Draw(overlay)
        drawn = False
        for i, item in enumerate(layers[:6]):
            if not isinstance(item, dict):
                continue
            kind = item.get("type")
            kind = kind.strip().lower() if isinstance(kind, str) else ""
            opacity = read_opacity(item.get("opacity"))
            if kind not in ("glass-card", "stat-chip", "blur-card", "highlight-block"):
                continue
            box_w = int(w * (0.18 + 0.06 * (i % 3)))
            box_h = int(h * (0.06 + 0.035 * (i % 2)))
            left = margin + 28 + (i % 3) * int(w * 0.12)
            top = margin + 72 + i * int(h * 0.055)
            right, lower = min(left + box_w, w - margin), min(top + box_h, h - margin)
            if right > left and lower > top:
                overlay_draw.rounded_rectangle([left, top, right, lower], radius=24, fill=with_alpha(accent, opacity))
                drawn = True
        if drawn:
            canvas.paste(overlay.convert("RGB"), (0, 0), overlay.getchannel("A"))

    card_fill = with_alpha(parse_color("#ffffff"), 236) if own_editorial else with_alpha(parse_color("#08111d"), 220)
    draw.rounded_rectangle([margin, margin, margin + card_w, margin + card_h], radius=46, fill=card_fill,
                           outline=with_alpha(accent, 160), width=3)
    draw.rounded_rectangle([margin, margin, margin + card_w, margin + 18], radius=46, fill=with_alpha(accent, 255))

    pad = int(42 * space["innerPadScale"])
    cx, cy = margin + pad, margin + pad + 2
    cw, ch = card_w - 2 * pad, card_h - (2 * pad + 4)

    unit = min(w, int(h * 0.9))  # landscape posters size their type by their height too
    title_font, title_size = fit_font(draw, title or "Untitled Poster", int(cw * 0.92), max(44, unit // 10),
                                      max(26, unit // 18), True, style["titleBold"])
    subtitle_font, subtitle_size = fit_font(draw, subtitle or "Subtitle", int(cw * 0.84), max(24, unit // 28),
                                            max(16, unit // 38), False, style["subtitle"])
    body_font = load_font(max(18, unit // 36), False, style["body"])
    small_font = load_font(max(16, unit // 44), False, style["small"])

    layout = refine_layout_choice(tmpl["layout"], tmpl, payload, density, emphasis)
    planned_layout = plan.get("recommendedLayout")
    planned_layout = planned_layout.strip().lower() if isinstance(planned_layout, str) else ""
    if planned_layout in LAYOUTS:
        layout = planned_layout

    if not mode:
        if planned_mode in ("hero", "gallery", "stacked", "strip", "minimal"):
            mode = planned_mode
        elif len(images) <= 1:
            mode = "minimal"
        elif layout in ("grid-card", "editorial", "split-horizontal"):
            mode = "strip"
        elif len(images) >= 4:
            mode = "gallery"
        elif len(images) == 3:
            mode = "stacked"
        else:
            mode = "strip"

    hero_gap = space["heroGap"]
    text_box = (cx, cy, cw, ch)
    hero_box = None
    if images:
        tall = int(ch * 0.66) if density == "minimal" else int(ch * 0.58)
        if layout in ("hero-right", "split-vertical"):
            hero_w = int(cw * 0.44) if emphasis == "hero" else int(cw * 0.38)
            hero_box = (cx + cw - hero_w, cy, hero_w, tall)
            text_box = (cx, cy, hero_box[0] - hero_gap - cx, ch)
        elif layout == "hero-left":
            hero_w = int(cw * 0.42) if emphasis == "hero" else int(cw * 0.36)
            hero_box = (cx, cy, hero_w, tall)
            left = cx + hero_w + hero_gap
            text_box = (left, cy, cx + cw - left, ch)
        elif layout in ("hero-bottom", "full-bleed-card"):
            hero_h = int(ch * 0.46) if emphasis == "hero" else int(ch * 0.38)
            hero_box = (cx, cy + ch - hero_h, cw, hero_h)
            text_box = (cx, cy, cw, hero_box[1] - hero_gap - cy)
        else:
            hero_h = int(ch * max(tmpl["image_ratio"], 0.32 if emphasis == "hero" else 0.26))
            hero_box = (cx, cy, cw, hero_h)
            top = cy + hero_h + hero_gap
            text_box = (cx, top, cw, cy + ch - top)

    record = boxes if boxes is not None else []
    card_bottom, card_right = margin + card_h, margin + card_w

    eyebrow = eyebrow_text or tmpl["category"].upper().replace("-", " ")
    on_accent = readable_on(accent)

    badge_rect = None
    if badge_text:
        badge_font, label = fit_line(draw, badge_text[:28], int(card_w * 0.4), max(16, unit // 42), 14, True,
                                     style["eyebrow"])
        badge_w = text_size(draw, label, badge_font)[0] + 34
        badge_rect = draw_pill(draw, card_right - badge_w - 28, margin + 26, label, badge_font,
                               with_alpha(accent, 242), on_accent, 17, 9, record, "badge")

    # The bottom row first: the call to action, the QR block and the thumbnails bound the text above them.
    label = cta_text or footer or cta_profile["labelPrefix"]
    # A footer given beside the call to action gets a line of its own under it.
    footer_line = footer if cta_text and footer else ""
    cta_style = cta_profile["style"]
    if cta_style == "capsule":
        label = label.upper()
    qr_size = min(180, max(120, w // 6))
    qr_rect = None
    if qr_text:
        caption_h = line_height(draw, small_font)
        qr_left = card_right - qr_size - 42
        qr_top = card_bottom - 24 - caption_h - 12 - qr_size
        qr_rect = [qr_left - 14, qr_top - 14, qr_left + qr_size + 14, qr_top + qr_size + 14]
    cta_limit = (qr_rect[0] - 24 if qr_rect else cx + cw) - cx
    cta_pad_x = 22
    cta_font, label = fit_line(draw, label, cta_limit - 2 * cta_pad_x, max(20, unit // 34), 16, True,
                               style["titleBold"])
    cta_pad_y = max(10, line_height(draw, cta_font) // 3)
    cta_h = line_height(draw, cta_font) + 2 * cta_pad_y
    footer_font, footer_gap, foot_h = small_font, 12, cta_h
    if footer_line:
        footer_font, footer_line = fit_line(draw, footer_line, cta_limit, max(16, unit // 44), 12, False,
                                            style["small"])
        foot_h = cta_h + footer_gap + line_height(draw, footer_font)
    cta_top = card_bottom - max(24, space["footerInset"] - 54) - foot_h
    cta_w = text_size(draw, label, cta_font)[0] + 2 * cta_pad_x
    cta_left = cx + max(0, (cw - cta_w) // 2) if cta_profile["align"] == "center" and not qr_rect else cx

    # Every image after the hero goes in the row of thumbnails, in any mode: smaller when many, and
    # only what cannot fit even at the smallest size is left out (and named in the result).
    thumbs, thumb, thumb_top, left_out = [], min(110, int(w * 0.1)), cta_top, []
    if len(images) >= 2:
        thumbs = images[1:]
        room = (qr_rect[0] - 14 if qr_rect else cx + cw) - cx
        smallest = min(thumb, 56)
        thumb = max(smallest, min(thumb, (room + 14) // len(thumbs) - 14))
        fit = max(1, (room + 14) // (thumb + 14))
        thumbs, left_out = thumbs[:fit], thumbs[fit:]
        thumb_top = cta_top - thumb - 22

    tx, ty, tw = text_box[0], text_box[1], text_box[2]
    text_bottom = min(text_box[1] + text_box[3], thumb_top - 22 if thumbs else cta_top - 22)
    if qr_rect and tx + tw > qr_rect[0]:
        text_bottom = min(text_bottom, qr_rect[1] - 22)

    eyebrow_w = tw
    if badge_rect and badge_rect[3] > ty and badge_rect[0] < tx + tw:
        eyebrow_w = min(tw, badge_rect[0] - 16 - tx)
    eyebrow_font, eyebrow_label = fit_line(draw, eyebrow, eyebrow_w - 32, max(16, unit // 42), 12, True,
                                           style["eyebrow"])
    eyebrow_h = line_height(draw, eyebrow_font) + 16

    if density == "dense":
        share = 0.9
    else:
        share = 0.94
    body_limit = {"dense": 10, "balanced": 8}.get(density, 7)

    def stack(lim):
        title_gap, subtitle_gap = max(8, title_size // 8), max(6, subtitle_size // 7)
        t = wrap_text(draw, title or "Untitled Poster", title_font, tw, lim[0])
        st = wrap_text(draw, subtitle, subtitle_font, int(tw * 0.95), lim[1]) if lim[1] else []
        bd = wrap_text(draw, body, body_font, int(tw * share), lim[2]) if lim[2] else []
        total = eyebrow_h + space["subtitleGap"] + lines_height(draw, t, title_font, title_gap)
        if st:
            total += space["titleGap"] + lines_height(draw, st, subtitle_font, subtitle_gap)
        if bd:
            total += space["bodyGap"] + lines_height(draw, bd, body_font, 8)
        return t, st, bd, total

    def type_at(scale):
        nonlocal title_font, title_size, subtitle_font, subtitle_size, body_font
        title_font, title_size = fit_font(draw, title or "Untitled Poster", int(tw * 0.98),
                                          int(max(44, unit // 10) * scale), max(26, unit // 18), True,
                                          style["titleBold"])
        # A long subtitle wraps (two lines at its start size) rather than shrinking to one line.
        subtitle_font, subtitle_size = fit_font(draw, subtitle or "Subtitle", int(tw * 0.95) * 2,
                                                int(max(24, unit // 28) * scale), max(16, unit // 38), False,
                                                style["subtitle"])
        subtitle_size = min(subtitle_size, int(title_size * 0.8))
        body_size = int(max(18, unit // 36) * scale)
        if subtitle:
            body_size = min(body_size, int(subtitle_size * 0.82))
        # A narrow column keeps lines of some 32 letters rather than of one to three words.
        body_size = max(16, min(body_size, int(tw * share / (0.55 * 32))))
        subtitle_size = max(subtitle_size, body_size + 2) if subtitle else subtitle_size
        subtitle_font = load_font(subtitle_size, False, style["subtitle"])
        body_font = load_font(body_size, False, style["body"])

    # A tall column with little text gets larger type, up to half as large again, before any room is shared out.
    scale = 1.0
    while scale < 1.5:
        type_at(scale + 0.1)
        if stack([3, 4 if subtitle else 0, body_limit if body else 0])[3] > 0.8 * (text_bottom - ty):
            break
        scale += 0.1
    def fit_stack(at, floors):
        type_at(at)
        limits = [3, 4 if subtitle else 0, body_limit if body else 0]
        # Fewer body lines first, then subtitle lines, then title lines, down to their floors.
        fitted = stack(limits)
        for i in (2, 1, 0):
            while fitted[3] > text_bottom - ty and limits[i] > floors[i]:
                limits[i] -= 1
                fitted = stack(limits)
        return fitted

    # Every text the caller gave keeps some lines: the type gets smaller before any of it goes.
    floors = [1, 2 if subtitle else 0, 3 if body else 0]
    fitted = fit_stack(scale, floors)
    while fitted[3] > text_bottom - ty and scale > 0.55:
        scale -= 0.1
        fitted = fit_stack(scale, floors)
    # A hero above the text gives up to half its height to text that still does not fit.
    short = fitted[3] - (text_bottom - ty)
    if short > 0 and hero_box and hero_box[1] + hero_box[3] <= ty:
        cut = min(short, hero_box[3] // 2)
        hero_box = (hero_box[0], hero_box[1], hero_box[2], hero_box[3] - cut)
        ty -= cut
        fitted = fit_stack(scale, floors)
    if fitted[3] > text_bottom - ty:
        fitted = fit_stack(scale, [1, 1 if subtitle else 0, 1 if body else 0])
    title_lines, subtitle_lines, body_lines, total = fitted
    if hero_box:
        place_image(canvas, images[0], hero_box, 30)
        hx, hy, hw, hh = hero_box
        draw.rounded_rectangle([hx, hy, hx + hw, hy + hh], radius=30, outline=(255, 255, 255, 90), width=2)
    # What room is left is shared above and below the stack rather than left as one empty band.
    y = ty + max(0, int((text_bottom - ty - total) * 0.42))
    if not thumbs and not qr_rect and text_bottom == cta_top - 22:
        # Nothing else sits at the foot, so the call to action follows the text and the group is centred.
        y = ty + max(0, (cta_top + foot_h - ty - total - 48 - foot_h) // 2)
        cta_top = y + total + 48
    column = [tx, ty, tx + tw, text_bottom]

    draw_pill(draw, tx, y, eyebrow_label, eyebrow_font, with_alpha(accent, 255), on_accent, 16, 8, record, "eyebrow")
    y += eyebrow_h + space["subtitleGap"]
    title_gap, subtitle_gap = max(8, title_size // 8), max(6, subtitle_size // 7)
    y = draw_lines(draw, title_lines, tx, y, title_font, text_color, title_gap, record, column, "title")
    if subtitle_lines:
        y += space["titleGap"]
        y = draw_lines(draw, subtitle_lines, tx, y, subtitle_font, muted if own_editorial else accent, subtitle_gap,
                       record, column, "subtitle")
    if body_lines:
        y += space["bodyGap"]
        draw_lines(draw, body_lines, tx, y, body_font, text_color if own_editorial else muted, 8, record, column,
                   "body")

    card_tone = (255, 255, 255) if own_editorial else (8, 17, 29)
    if cta_style == "banner":
        draw_pill(draw, cta_left, cta_top, label, cta_font, with_alpha(accent, 255), on_accent, cta_pad_x, cta_pad_y,
                  record, "cta", radius=18)
    elif cta_style == "outline":
        draw_pill(draw, cta_left, cta_top, label, cta_font, (255, 255, 255, 18), readable_on(card_tone), cta_pad_x,
                  cta_pad_y, record, "cta", outline=with_alpha(accent, 255))
    elif cta_style == "underline":
        # No pill is drawn, so the label lines up with the text above it.
        rect = draw_pill(draw, cta_left - cta_pad_x, cta_top, label, cta_font, None, readable_on(card_tone), cta_pad_x, cta_pad_y,
                         record, "cta")
        draw.rectangle([rect[0] + cta_pad_x, rect[3] - cta_pad_y + 4, rect[2] - cta_pad_x, rect[3] - cta_pad_y + 7],
                       fill=with_alpha(accent, 255))
    else:
        draw_pill(draw, cta_left, cta_top, label, cta_font, with_alpha(accent, 230 if cta_style == "capsule" else 255),
                  on_accent, cta_pad_x, cta_pad_y, record, "cta")

    if footer_line:
        footer_top = cta_top + cta_h + footer_gap
        fy = footer_top - draw.textbbox((0, 0), footer_line, font=footer_font)[1]
        draw.text((cx, fy), footer_line, font=footer_font, fill=text_color if own_editorial else muted)
        record.append({"role": "footer", "text": list(draw.textbbox((cx, fy), footer_line, font=footer_font)),
                       "box": [margin, margin, card_right, card_bottom], "line": footer_line})

    if qr_rect:
        left, top = qr_rect[0] + 14, qr_rect[1] + 14
        draw.rounded_rectangle(qr_rect, radius=24, fill=(255, 255, 255, 245))
        code = qr_image(qr_text, qr_size)
        canvas.paste(code.convert("RGB"), (left, top))
        record.append({"role": "image", "text": qr_rect, "box": [margin, margin, card_right, card_bottom]})
        caption_font, caption = fit_line(draw, "Scan for details", qr_size + 28, max(16, unit // 44), 12, False,
                                         style["small"])
        cy_text = qr_rect[3] + 10 - draw.textbbox((0, 0), caption, font=caption_font)[1]
        draw.text((qr_rect[0], cy_text), caption, font=caption_font, fill=text_color)
        record.append({"role": "caption", "text": list(draw.textbbox((qr_rect[0], cy_text), caption, font=caption_font)),
                       "box": [margin, margin, card_right, card_bottom]})

    for i, path in enumerate(thumbs):
        left = cx + i * (thumb + 14)
        place_image(canvas, path, (left, thumb_top, thumb, thumb), 18)
        draw.rounded_rectangle([left, thumb_top, left + thumb, thumb_top + thumb], radius=18,
                               outline=(255, 255, 255, 90), width=2)
        record.append({"role": "image", "text": [left, thumb_top, left + thumb, thumb_top + thumb],
                       "box": [margin, margin, card_right, card_bottom]})

    save_image(canvas, output_path)
    return {
        "ok": True,
        "outputPath": output_path,
        "templateName": name,
        "templateCategory": tmpl["category"],
        "templateReason": reason,
        "styleProfile": style_name,
        "paletteVariant": variant or "template-default",
        "spacingProfile": spacing_name,
        "ctaProfile": cta_name,
        "layoutUsed": layout,
        "supportingImageMode": mode,
        "message": "Created the poster at " + output_path + " using the " + name + " layout."
        + (" %d image(s) did not fit and were left out." % len(left_out) if left_out else ""),
        **({"imagesLeftOut": left_out} if left_out else {}),
    }


if __name__ == "__main__":
    velunor_helper.run(render)

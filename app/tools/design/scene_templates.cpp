/*
 * Holds the catalogue of scene templates and the rules that turn loose user input into a template,
 * a layout, an export format, an asset kind and a colour palette. Input is matched by lower-casing
 * it and comparing it with fixed words, and whatever matches nothing gets a default instead of an
 * error. Template choice and palette choice share one substring search, and in both the first
 * matching group wins, so the order of the groups is part of the behaviour. The functions keep no
 * changing state; the catalogue is built anew on each call and handed out by value.
 */
#include "app/tools/design/scene_templates.hpp"

#include <array>

#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Plain substring search, not whole words: "gardens" matches "garden". It is case-sensitive and
// the word lists are lower case, so callers must lower the text first, as both callers here do. An
// empty list gives false, while an empty word would match any text.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Writes the template under lower camel case keys, with BestFor as a list. The fields are copied
// by hand, so a field added to the struct stays out of the JSON until it gets a line here.
OJson templateJSON(const velunor3DSceneTemplate& t) {
  OJson o = OJson::object();
  o["id"] = t.ID;
  o["name"] = t.Name;
  o["category"] = t.Category;
  o["bestFor"] = t.BestFor;
  o["layout"] = t.Layout;
  o["style"] = t.Style;
  o["mood"] = t.Mood;
  o["camera"] = t.Camera;
  o["theme"] = t.Theme;
  o["environment"] = t.Environment;
  o["description"] = t.Description;
  return o;
}

// The entries are filled by position, in the order templateJSON lists the fields. Nearly all of
// them are strings, so two swapped values would still compile and show up as wrong text on the
// pages. The order of entries matters too: the first one is the default of select3DSceneTemplate.
// The IDs are also referred to by its keyword groups, and the layouts used are all names that
// normalize3DLayout accepts.
std::vector<velunor3DSceneTemplate> velunor3DSceneTemplates() {
  return {
      {"museum-tour", "Immersive Museum Tour", "gallery", {"virtual tours", "museum exhibits", "heritage showcases"}, "museum-tour", "immersive museum", "dramatic", "guided dolly", "midnight-glass", "gallery corridor",
       "A premium walkthrough-ready museum hall with layered glass panels, floating labels, soft spotlight pools, and a cinematic tour mood."},
      {"luxury-lounge", "Luxury Lounge Room", "room", {"interiors", "premium brands", "high-end mockups"}, "showroom-walkthrough", "luxury lounge", "warm", "angled room", "champagne-velvet", "lounge suite",
       "A refined 3D room scene with wall lighting, framed panels, curved glass surfaces, and elegant premium staging."},
      {"poster-gallery", "Poster Gallery Hall", "gallery", {"charity posters", "event posters", "campaign walls"}, "museum-tour", "gallery display", "clean", "walkthrough wall", "slate-gallery", "poster hall",
       "A modern exhibition gallery with repeating illuminated frames, suspended glass callouts, and a curated poster wall."},
      {"showroom-orbit", "Showroom Orbit Stage", "showroom", {"tech launches", "gaming", "music drops"}, "showroom-walkthrough", "neon showroom", "electric", "hero orbit", "neon-orbit", "orbital showcase",
       "A high-contrast showroom with glossy floors, cyan-magenta edges, light rails, and immersive orbit-style presentation framing."},
      {"tower-penthouse", "Tower Penthouse Window", "building", {"skyline scenes", "real estate", "corporate promos"}, "skyline-window", "tower penthouse", "dramatic", "window vista", "city-ember", "glass penthouse",
       "A cinematic skyline-facing interior with glass reflections, dusk haze, and a commanding city backdrop."},
      {"retail-window", "Retail Window Feature", "retail", {"products", "packaging", "store visuals"}, "showroom-walkthrough", "retail display", "bright", "shop-front angle", "electric-boutique", "retail runway",
       "A polished storefront set with bold framing, lit shelves, and retail-ready callout zones."},
      {"creator-studio", "Creator Editing Studio", "room", {"video covers", "creator branding", "social content"}, "interior-room", "creator studio", "focused", "desk sweep", "studio-signal", "creator suite",
       "A hybrid editing room with display panels, monitor glow, acoustic detailing, and layered set dressing."},
      {"courtyard-stage", "Architectural Courtyard Stage", "building", {"fashion", "performance", "public campaigns"}, "garden-stage", "architectural courtyard", "open air", "runway drift", "stone-air", "courtyard stage",
       "A structural courtyard with stone planes, elevated stairs, and a centered hero platform for bold public-facing scenes."},
      {"museum-cube", "Museum Cube Room", "gallery", {"art presentations", "clean showcases", "case studies"}, "museum-tour", "museum cube", "minimal", "slow parallax", "white-cube", "gallery cube",
       "A calm gallery room with precise lighting, matte walls, and museum-style spacing for minimalist artwork or product exhibits."},
      {"rooftop-garden", "Rooftop Garden Terrace", "garden", {"travel", "hospitality", "lifestyle"}, "garden-stage", "rooftop terrace", "sunset", "panoramic", "sunset-air", "roof terrace",
       "A rooftop scene with planted edges, skyline distance, and a premium outdoor showcase area."},
      {"botanical-atrium", "Botanical Atrium", "garden", {"eco brands", "spa promos", "organic launches"}, "garden-stage", "botanical atrium", "fresh", "sunlit dolly", "verdant-glass", "indoor atrium",
       "A bright indoor garden with layered planters, skylight beams, and elegant glass framing."},
      {"heritage-library", "Heritage Library Room", "room", {"book covers", "education", "prestige branding"}, "interior-room", "heritage library", "scholarly", "aisle glide", "heritage-amber", "library aisle",
       "A moody library space with tall shelving, brass highlights, and intimate reading-pool lighting."},
      {"skyscraper-boardroom", "Skyscraper Boardroom", "building", {"finance", "corporate presentations", "executive campaigns"}, "skyline-window", "executive boardroom", "commanding", "wide skyline", "executive-night", "boardroom deck",
       "A premium boardroom with panoramic city glass, polished surfaces, and clean presentation zones."},
      {"industrial-loft", "Industrial Loft Studio", "room", {"streetwear", "music promos", "creative brand kits"}, "showroom-walkthrough", "industrial loft", "gritty", "wide crane", "steel-smoke", "loft set",
       "A textured loft set with concrete, steel, overhead lights, and poster-ready negative space."},
      {"festival-mainstage", "Festival Main Stage", "event", {"concert posters", "festival promos", "live events"}, "showroom-walkthrough", "festival stage", "energetic", "front-row hero", "laser-haze", "main stage",
       "A large performance stage with truss lighting, haze, LED walls, and dynamic event-scale framing."},
      {"wedding-garden", "Wedding Garden Scene", "garden", {"weddings", "invitations", "romantic campaigns"}, "garden-stage", "romantic garden", "soft", "aisle reveal", "rose-mist", "floral venue",
       "A floral outdoor venue with arch details, candlelight warmth, and gentle pastel depth."},
      {"cafe-corner", "Cafe Corner Set", "room", {"food promos", "local campaigns", "coffee branding"}, "interior-room", "cafe lifestyle", "inviting", "table angle", "coffee-window", "cafe corner",
       "A warm hospitality corner with window light, menu boards, and lifestyle-ready table staging."},
      {"warehouse-runway", "Warehouse Runway", "building", {"fashion drops", "sportswear", "urban launches"}, "showroom-walkthrough", "warehouse runway", "bold", "center aisle", "runway-shadow", "warehouse runway",
       "A cavernous industrial hall with runway energy, high contrast lighting, and large-format display walls."},
      {"showhome-living", "Showhome Living Room", "room", {"furniture", "property staging", "homeware"}, "interior-room", "showhome living", "comfortable", "corner sweep", "linen-daylight", "living suite",
       "A polished residential set with layered textures, soft furnishings, and calm daylight balance."},
      {"campus-lab", "Campus Innovation Lab", "room", {"STEM projects", "education tech", "science showcases"}, "showroom-walkthrough", "innovation lab", "smart", "lab pass", "glass-circuit", "innovation lab",
       "A bright modern lab with glass partitions, interface screens, and modular workbench composition."},
      {"seaside-pavilion", "Seaside Pavilion", "garden", {"travel", "resort campaigns", "summer launches"}, "garden-stage", "coastal pavilion", "breezy", "shoreline pan", "coastal-light", "coastal pavilion",
       "An open-air coastal scene with soft horizon light, architectural shade, and premium summer atmosphere."},
      {"night-market", "Night Market Arcade", "retail", {"street food", "night events", "urban campaigns"}, "showroom-walkthrough", "night market", "vibrant", "alley tracking", "market-neon", "night market lane",
       "A colorful urban retail lane with hanging lights, signage, and lively storefront depth."},
      {"auto-showcase", "Automotive Showcase Bay", "showroom", {"car launches", "motorsport", "premium vehicles"}, "showroom-walkthrough", "automotive bay", "sleek", "orbit hero", "carbon-beam", "vehicle bay",
       "A dramatic vehicle-style presentation bay with reflective flooring and sculpted light lines."},
      {"classroom-forum", "Classroom Forum", "room", {"training materials", "course promos", "youth projects"}, "gallery", "learning forum", "clear", "front-center", "learning-sky", "forum classroom",
       "A contemporary classroom forum with screen walls, collaborative seating, and easy presentation focus."},
      {"sculpture-atrium", "Sculpture Atrium", "gallery", {"art launches", "designer exhibits", "gallery promos"}, "museum-tour", "sculpture atrium", "prestige", "atrium glide", "bronze-mist", "atrium hall",
       "A double-height atrium with spotlight islands, plinths, and premium exhibition pacing."},
      {"boutique-runway", "Boutique Runway Hall", "retail", {"luxury retail", "fashion launches", "editorial campaigns"}, "showroom-walkthrough", "boutique runway", "couture", "runway track", "midnight-gold", "boutique hall",
       "A fashion-forward retail corridor with edge lighting, mirrored bays, and a premium runway centre line."},
      {"penthouse-skydeck", "Penthouse Skydeck", "building", {"property showcases", "luxury launches", "city campaigns"}, "skyline-window", "penthouse skydeck", "grand", "deck sweep", "skydeck-blue", "skydeck terrace",
       "A glass-lined penthouse deck with skyline depth, reflective floors, and cinematic horizon glow."},
      {"wellness-sanctuary", "Wellness Sanctuary", "garden", {"spa visuals", "health brands", "mindfulness campaigns"}, "garden-stage", "wellness sanctuary", "serene", "soft reveal", "mint-fog", "spa sanctuary",
       "A calm sanctuary with stone paths, water reflections, and minimal premium wellness styling."},
  };
}

// Picks a template in three steps: by ID, then by keywords in the other four texts, then the first
// of the catalogue. It always returns a template, so a caller cannot tell from the result whether
// the ID was found or a default was used.
velunor3DSceneTemplate select3DSceneTemplate(std::string_view templateID, std::string_view title,
                                             std::string_view style, std::string_view caption,
                                             std::string_view layout) {
  auto all = velunor3DSceneTemplates();
  // The ID is compared without regard to case, so "Museum-Tour" finds "museum-tour". It is not
  // trimmed here. An unknown ID is no error: it drops through to the keyword search, which does
  // not look at the ID itself.
  if (!templateID.empty()) {
    for (const auto& t : all) {
      if (base::equalFold(t.ID, templateID)) return t;
    }
  }
  // The four texts are searched as one, so a keyword in the layout counts as much as one in the
  // title: an otherwise empty request with "skyline-window" gives "tower-penthouse". The blanks
  // between them keep a keyword from forming across the end of one text and the start of the next.
  // Lower-casing is needed because the keywords are lower case.
  std::string text = base::toLowerUnicode(std::string(title) + " " + std::string(style) + " " +
                                          std::string(caption) + " " + std::string(layout));
  struct Group {
    // An initializer_list does not own its elements. These are initialised in place inside a
    // static table, so their backing arrays last as long as the table does; a list filled some
    // other way could outlive its words.
    std::initializer_list<std::string_view> words;
    std::string_view id;
  };
  // Groups 1, 9 and 10 take the first fitting template of the catalogue.
  static const std::array<Group, 13> groups = {{
      {{"garden", "nature", "outdoor"}, "rooftop-garden"},
      {{"festival", "concert", "event", "stage"}, "festival-mainstage"},
      {{"room", "interior", "lounge"}, "luxury-lounge"},
      {{"library", "education", "book"}, "heritage-library"},
      {{"museum", "tour", "walkthrough", "exhibit"}, "museum-tour"},
      {{"gallery", "poster", "wall"}, "poster-gallery"},
      {{"showroom", "gaming", "tech", "neon"}, "showroom-orbit"},
      {{"car", "automotive", "vehicle"}, "auto-showcase"},
      {{"tower", "building", "city", "skyline"}, "tower-penthouse"},
      {{"retail", "shop", "store"}, "retail-window"},
      {{"food", "cafe", "coffee", "restaurant"}, "cafe-corner"},
      {{"wedding", "romance", "bridal"}, "wedding-garden"},
      {{"warehouse", "fashion", "streetwear"}, "warehouse-runway"},
  }};
  // Groups are tried from top to bottom and the first hit decides, however many words a later
  // group would match. "Neon museum" gives "museum-tour", because the museum group stands before
  // the one with "neon". Moving a group or adding a short, common word to an early one can change
  // the result for existing requests.
  for (const auto& g : groups) {
    if (!containsAny(text, g.words)) continue;
    // An exact comparison is enough, as the group IDs are literals spelled as in the catalogue. If
    // a template were renamed there but not here, this loop would find nothing and the search
    // would quietly go on with the next group.
    for (const auto& t : all) {
      if (t.ID == g.id) return t;
    }
  }
  // Reached when no keyword fits, for example with nothing but the layout "product-plinth"; the
  // result is then "museum-tour". The catalogue must therefore not be empty.
  return all.front();
}

// Tests the trimmed value and also returns it trimmed: "  Gala " gives "Gala", and a value of
// blanks gives the fallback. The fallback itself is passed on untouched, blanks included.
std::string defaultString(std::string_view value, std::string_view fallback) {
  std::string v = base::trim(value);
  return v.empty() ? std::string(fallback) : v;
}

// Maps free input to one of the known layout names, ignoring case and outer blanks: " Museum-Tour
// " gives "museum-tour". The hyphen is required, so "museum tour" becomes "hero-card", as does
// empty input. A new layout has to be added to this list, or requests for it end up as
// "hero-card".
std::string normalize3DLayout(std::string_view value) {
  std::string v = base::toLowerUnicode(base::trim(value));
  for (std::string_view known : {"hero-card", "gallery", "product-plinth", "poster-wall", "video-cover", "interior-room",
                                 "garden-stage", "skyline-window", "museum-tour", "showroom-walkthrough"}) {
    if (v == known) return v;
  }
  return "hero-card";
}

// Works like normalize3DLayout, with "web-viewer" as the default: "PLY " gives "ply", while empty
// input or a name outside the list, such as "glb", gives "web-viewer". The caller gets no sign
// that its format was replaced.
std::string normalize3DExportFormat(std::string_view value) {
  std::string v = base::toLowerUnicode(base::trim(value));
  for (std::string_view known : {"ply", "compressed-ply", "splat", "sog", "png", "web-viewer", "manifest"}) {
    if (v == known) return v;
  }
  return "web-viewer";
}

// Judges a file by its extension alone and never opens it, so a missing or mislabelled file is
// classified just the same. An unlisted or absent extension gives the general kind "asset".
std::string classify3DAsset(std::string_view path) {
  // Both kinds of slash count as separators, so Windows paths work on any platform.
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  std::string ext;
  // The last dot counts if it lies in the file name, not in a folder. In "/scans.v2/room" the dot
  // stands before the last slash, so there is no extension and the result is "asset". For
  // "room.old.GLB" the text from the last dot is lowered to ".glb", which gives "mesh-model".
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    ext = base::toLowerUnicode(path.substr(dot));
  }
  if (ext == ".ply" || ext == ".splat" || ext == ".sog") return "gaussian-splat";
  if (ext == ".glb" || ext == ".gltf" || ext == ".obj" || ext == ".fbx") return "mesh-model";
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp" || ext == ".gif" || ext == ".bmp") {
    return "image-texture";
  }
  return "asset";
}

// Chooses a palette from the template's theme and the requested style. The four values are filled
// by position: accent, soft accent and the two background colours, as the scene page prints them.
threeDTokens threeDThemeTokens(std::string_view style, const velunor3DSceneTemplate& t) {
  // Theme and style are searched together, so either can decide. A theme keyword in an early
  // family cannot be overruled by the style: "champagne-velvet" stays with the first palette
  // whatever style is asked for.
  std::string text = base::toLowerUnicode(base::trim(t.Theme + " " + std::string(style)));
  // The families are tried in order and the first match returns. The template "museum-tour" with
  // its own style "immersive museum" passes the first three and takes the museum colours from
  // "#b6d7ff"; with the style "gold" it stops here and takes "#f3c977". Reordering these lines
  // would recolour scenes whose text fits several families.
  if (containsAny(text, {"gold", "luxury", "champagne"})) return {"#f3c977", "#f7e3a6", "#120c07", "#2a1d14"};
  if (containsAny(text, {"garden", "mint", "verdant", "wellness"})) return {"#65f0b3", "#d8fff1", "#041612", "#0b2b24"};
  if (containsAny(text, {"rose", "romantic"})) return {"#ffb7d2", "#ffe6f0", "#17070e", "#341120"};
  if (containsAny(text, {"museum", "gallery", "slate", "white-cube"})) return {"#b6d7ff", "#eff7ff", "#07111f", "#1a2232"};
  if (containsAny(text, {"market", "neon", "laser", "orbit"})) return {"#4fe8ff", "#ff58ea", "#040816", "#1b1031"};
  if (containsAny(text, {"ember", "city", "executive", "skydeck"})) return {"#7dc3ff", "#ffcc88", "#050d18", "#22192b"};
  // The palette for text without a keyword, such as the theme "studio-signal" with an empty style.
  // The page test compares these exact values, so a change here has to be made there too.
  return {"#36d6ff", "#d9f8ff", "#020617", "#0b1120"};
}

}  // namespace velunor::tools

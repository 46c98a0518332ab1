#include "app/tools/design/scene_pages.hpp"

#include <fmt/format.h>

#include "app/tools/editor_files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

constexpr const char* kFontStack = R"("Segoe UI", Inter, Roboto, "Helvetica Neue", Arial, sans-serif)";

std::string e(std::string_view s) { return escape3DHTML(s); }

std::string rootColours(std::string_view style, const velunor3DSceneTemplate& t) {
  auto c = threeDThemeTokens(style, t);
  return fmt::format(":root{{--accent:{};--accent-soft:{};--bg-a:{};--bg-b:{};}}", c.accent, c.accentSoft, c.bgA,
                     c.bgB);
}

std::string imageURL(std::string_view imagePath) {
  return base::trim(imagePath).empty() ? std::string() : fileURL(imagePath);
}

std::string head(std::string_view title, std::string_view css) {
  return fmt::format(
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>{}</title>\n<style>\n{}\n"
      "</style>\n</head>\n",
      e(title), css);
}

}  // namespace

std::string normalize3DLabel(std::string_view text) {
  std::string s = base::replaceAll(base::trim(text), "-", " ");
  auto words = base::fields(s);
  if (words.empty()) return "velunor theme";
  std::vector<std::string> out;
  for (auto w : words) {
    std::string word(w);
    if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    out.push_back(std::move(word));
  }
  return base::join(out, " ");
}

std::string normalize3DCompareText(std::string_view text) {
  std::string s = base::toLowerUnicode(base::trim(text));
  for (char& c : s) {
    if (std::string_view("-_|,.:;/").find(c) != std::string_view::npos) c = ' ';
  }
  std::vector<std::string> words;
  for (auto w : base::fields(s)) words.emplace_back(w);
  return base::join(words, " ");
}

bool shouldShow3DOverlayText(std::string_view text, std::string_view reference) {
  std::string t = base::trim(text), r = base::trim(reference);
  if (t.empty()) return false;
  if (r.empty()) return true;
  std::string a = normalize3DCompareText(t), b = normalize3DCompareText(r);
  if (a.empty() || a == b) return false;
  return a.find(b) == std::string::npos && b.find(a) == std::string::npos;
}

std::string sceneImageOrFallback(std::string_view url, std::string_view title) {
  if (!url.empty()) return fmt::format("<img src=\"{}\" alt=\"{}\">", e(url), e(title));
  return fmt::format("<div class=\"fallback\"><strong>{}</strong></div>", e(title));
}

std::string build3DHotspots(std::string_view layout, const velunor3DSceneTemplate& t) {
  std::string first = base::isBlank(t.Style) ? t.Name : t.Style;
  std::string label = normalize3DLabel(base::isBlank(layout) ? std::string_view(t.Category) : layout);
  return fmt::format(
      "<div class=\"hotspot\" style=\"left:8%;top:23%\"><strong>{}</strong><span>{}</span></div>\n"
      "<div class=\"hotspot\" style=\"right:6%;top:12%\"><strong>{}</strong><span>{}</span></div>\n",
      e(first), e(t.Camera), e(label), e(t.Environment));
}

std::string build3DTemplateDecor(const velunor3DSceneTemplate& t) {
  std::string cat = base::toLowerUnicode(t.Category);
  const char* d = "<div class=\"decor\" aria-hidden=\"true\" style=\"position:absolute;pointer-events:none;";
  if (cat == "room") {
    return fmt::format(
        "{0}left:10%;top:16%;width:18%;height:46%;border-radius:26px;background:linear-gradient(180deg,rgba(255,255,255,.16),rgba(255,255,255,.02))\"></div>\n"
        "{0}right:10%;top:14%;width:22%;height:50%;border-radius:28px;background:linear-gradient(180deg,rgba(255,255,255,.14),rgba(255,255,255,.02))\"></div>\n",
        d);
  }
  if (cat == "garden") {
    return fmt::format(
        "{0}left:8%;right:8%;bottom:10%;height:18%;background:radial-gradient(ellipse at center,rgba(74,222,128,.28),transparent 70%);filter:blur(14px)\"></div>\n"
        "{0}left:8%;bottom:18%;width:18%;height:24%;border-radius:60% 60% 12px 12px;background:linear-gradient(180deg,rgba(74,222,128,.55),rgba(21,128,61,.25));transform:rotate(-8deg)\"></div>\n"
        "{0}right:10%;bottom:18%;width:16%;height:22%;border-radius:60% 60% 12px 12px;background:linear-gradient(180deg,rgba(125,211,252,.5),rgba(14,116,144,.22));transform:rotate(7deg)\"></div>\n",
        d);
  }
  if (cat == "gallery") {
    return fmt::format(
        "{0}left:10%;top:20%;width:12%;height:28%;border:1px solid rgba(255,255,255,.35);border-radius:20px\"></div>\n"
        "{0}right:12%;top:24%;width:14%;height:32%;border:1px solid rgba(255,255,255,.35);border-radius:20px\"></div>\n"
        "{0}left:20%;right:20%;top:18%;height:2px;background:rgba(255,255,255,.55)\"></div>\n",
        d);
  }
  if (cat == "building") {
    return fmt::format(
        "{0}left:7%;bottom:14%;width:14%;height:42%;border-radius:18px;background:linear-gradient(180deg,rgba(186,230,253,.45),transparent)\"></div>\n"
        "{0}right:8%;bottom:14%;width:12%;height:52%;border-radius:18px;background:linear-gradient(180deg,rgba(59,130,246,.5),transparent)\"></div>\n",
        d);
  }
  if (cat == "event" || cat == "retail" || cat == "showroom") {
    return fmt::format(
        "{0}left:12%;right:12%;top:14%;height:12%;border-radius:999px;background:linear-gradient(90deg,transparent,rgba(255,255,255,.22),transparent)\"></div>\n"
        "{0}left:16%;right:16%;bottom:18%;height:4px;background:linear-gradient(90deg,transparent,rgba(255,255,255,.7),transparent)\"></div>\n",
        d);
  }
  return "";
}

bool isVelunor3DWalkthrough(std::string_view layout, const velunor3DSceneTemplate& t) {
  return layout == "museum-tour" || layout == "showroom-walkthrough" || t.Category == "gallery" ||
         t.Category == "showroom" || t.Category == "event" ||
         base::toLowerUnicode(t.Camera).find("walk") != std::string::npos;
}

std::string buildVelunor3DStudioHTML(std::string_view sessionName, std::string_view task, std::string_view kind,
                                     std::string_view sourcePath, std::string_view manifestPath,
                                     std::string_view exportFormat) {
  std::string css = fmt::format(R"CSS(:root{{color-scheme:dark;}}
*{{box-sizing:border-box;}}
body{{margin:0;min-height:100vh;font-family:{};color:#e2e8f0;background:radial-gradient(circle at 70% 20%,#12305a,#020617 60%);display:grid;grid-template-columns:320px 1fr;}}
aside{{padding:28px 24px;background:rgba(2,6,23,.78);border-right:1px solid rgba(148,163,184,.2);}}
.tag{{font-size:11px;letter-spacing:.18em;text-transform:uppercase;color:#67e8f9;}}
h1{{margin:6px 0 22px;font-size:30px;}}
.panel{{margin:0 0 14px;padding:12px 14px;border-radius:14px;background:rgba(15,23,42,.8);border:1px solid rgba(148,163,184,.18);}}
.panel b{{display:block;font-size:12px;text-transform:uppercase;letter-spacing:.08em;color:#94a3b8;margin-bottom:4px;}}
.panel code{{word-break:break-all;}}
.stage{{display:grid;place-items:center;perspective:1200px;overflow:hidden;}}
.box{{position:relative;width:78vw;max-width:900px;aspect-ratio:16/10;animation:float 6s ease-in-out infinite;transform-style:preserve-3d;}}
@keyframes float{{0%,100%{{transform:translateY(0) rotate(-1deg);}}50%{{transform:translateY(-14px) rotate(1deg);}}}}
.card{{position:absolute;inset:0;border-radius:28px;transform:rotateX(10deg) rotateY(-14deg);background:linear-gradient(135deg,rgba(34,211,238,.28),rgba(15,23,42,.92));border:1px solid rgba(103,232,249,.4);box-shadow:0 40px 90px rgba(0,0,0,.55);overflow:hidden;padding:48px;}}
.grid{{position:absolute;inset:0;background-image:linear-gradient(rgba(255,255,255,.07) 1px,transparent 1px),linear-gradient(90deg,rgba(255,255,255,.07) 1px,transparent 1px);background-size:42px 42px;}}
.orb{{position:absolute;top:-40px;right:-30px;width:220px;height:220px;border-radius:50%;background:radial-gradient(circle,#67e8f9,rgba(34,211,238,0) 70%);filter:blur(6px);}}
.asset{{position:absolute;right:8%;bottom:12%;width:30%;aspect-ratio:1;object-fit:cover;border-radius:20px;transform:translateZ(90px) rotate(-10deg);box-shadow:0 24px 60px rgba(0,0,0,.6);}}
.card h2{{position:relative;font-size:48px;line-height:1.05;margin:0 0 18px;}}
.card p{{position:relative;max-width:46%;color:#cbd5e1;font-size:17px;}}
.rail{{position:absolute;left:48px;right:48px;bottom:36px;height:2px;background:linear-gradient(90deg,#22d3ee,transparent);}})CSS",
                                kFontStack);
  std::string preview;
  if (!base::trim(sourcePath).empty()) {
    preview = fmt::format("<img class=\"asset\" src=\"{}\" alt=\"Source asset preview\">\n", e(fileURL(sourcePath)));
  }
  return head("Velunor 3D Studio", css) +
         fmt::format(
             "<body>\n<aside>\n<div class=\"tag\">Velunor built-in</div>\n<h1>3D Studio</h1>\n"
             "<div class=\"panel\"><b>Session</b>{}</div>\n<div class=\"panel\"><b>Task</b>{}</div>\n"
             "<div class=\"panel\"><b>Source kind</b>{}</div>\n<div class=\"panel\"><b>Export target</b>{}</div>\n"
             "<div class=\"panel\"><b>LLM workflow</b>Use this page to inspect the asset/session. For real splats, "
             "perform crop, select, transform and export planning. For normal images, use "
             "<code>velunor_3d_scene_builder</code> for a polished 3D presentation scene.</div>\n"
             "<div class=\"panel\"><b>Manifest</b><code>{}</code></div>\n</aside>\n"
             "<main class=\"stage\">\n<div class=\"box\">\n<div class=\"card\">\n<div class=\"grid\"></div>\n"
             "<div class=\"orb\"></div>\n{}<h2>Ready for<br/>3D work</h2>\n"
             "<p>Velunor has prepared this asset for background editing, inspection, scene building, and export "
             "planning.</p>\n<div class=\"rail\"></div>\n</div>\n</div>\n</main>\n</body>\n</html>\n",
             e(sessionName), e(task), e(kind), e(exportFormat), e(manifestPath), preview);
}

std::string buildVelunor3DSceneHTML(std::string_view title, std::string_view style, std::string_view layout,
                                    std::string_view caption, std::string_view imagePath,
                                    const velunor3DSceneTemplate& t) {
  if (isVelunor3DWalkthrough(layout, t)) return buildVelunor3DWalkthroughHTML(title, style, layout, caption, imagePath, t);
  std::string css = rootColours(style, t) + fmt::format(R"CSS(
*{{box-sizing:border-box;}}
html,body{{margin:0;height:100%;}}
body{{font-family:{};color:#f8fafc;background:radial-gradient(circle at 50% 0%,var(--bg-b),var(--bg-a) 70%);overflow:hidden;display:grid;place-items:center;}}
.scene{{position:relative;width:min(1280px,94vw);height:min(820px,82vh);perspective:1500px;}}
.floor{{position:absolute;left:-10%;right:-10%;bottom:-30%;height:70%;border-radius:50%;transform:rotateX(76deg);background:radial-gradient(ellipse at center,color-mix(in srgb,var(--accent) 45%,transparent),transparent 68%),repeating-linear-gradient(90deg,rgba(255,255,255,.08) 0 1px,transparent 1px 72px);}}
.hero{{position:absolute;inset:6% 6% 10%;transform-style:preserve-3d;transition:transform .2s ease-out;}}
.float{{position:absolute;inset:0;transform-style:preserve-3d;animation:float 7s ease-in-out infinite;}}
@keyframes float{{0%,100%{{transform:translateY(0) rotate(-.8deg);}}50%{{transform:translateY(-18px) rotate(.8deg);}}}}
.back-card{{position:absolute;inset:8% 14%;border-radius:30px;background:linear-gradient(135deg,color-mix(in srgb,var(--accent) 22%,transparent),rgba(255,255,255,.03));border:1px solid rgba(255,255,255,.12);}}
.back-card.one{{transform:translateZ(-120px) scale(.96);}}
.back-card.two{{transform:translateZ(-240px) scale(.9);opacity:.6;}}
.wall{{position:absolute;top:4%;bottom:8%;width:16%;background:linear-gradient(180deg,rgba(255,255,255,.1),rgba(255,255,255,.02));border:1px solid rgba(255,255,255,.08);}}
.wall.left{{left:0;transform:rotateY(58deg);transform-origin:left center;}}
.wall.right{{right:0;transform:rotateY(-58deg);transform-origin:right center;}}
.ceiling-glow{{position:absolute;left:20%;right:20%;top:-4%;height:16%;border-radius:50%;background:radial-gradient(ellipse,var(--accent-soft),transparent 70%);opacity:.35;filter:blur(18px);}}
.lane{{position:absolute;inset:12% 22% 16%;border:1px solid color-mix(in srgb,var(--accent) 40%,transparent);border-radius:26px;}}
.walk-line{{position:absolute;left:50%;bottom:2%;width:2px;height:22%;background:linear-gradient(180deg,var(--accent),transparent);box-shadow:0 0 18px var(--accent);}}
.halo{{position:absolute;left:30%;right:30%;top:18%;height:50%;border-radius:50%;background:radial-gradient(circle,color-mix(in srgb,var(--accent) 35%,transparent),transparent 70%);filter:blur(24px);}}
.hotspot{{position:absolute;padding:10px 14px;border-radius:14px;background:rgba(2,6,23,.68);border:1px solid color-mix(in srgb,var(--accent) 55%,transparent);font-size:13px;transform:translateZ(60px);}}
.hotspot strong{{display:block;color:var(--accent-soft);}}
.hotspot span{{color:#cbd5e1;}}
.panel{{position:absolute;left:30%;right:30%;top:16%;bottom:26%;border-radius:26px;overflow:hidden;transform:translateZ(80px) rotateY(-10deg) rotateX(4deg);box-shadow:0 40px 80px rgba(0,0,0,.55),0 0 40px color-mix(in srgb,var(--accent) 40%,transparent);background:linear-gradient(135deg,var(--bg-b),var(--bg-a));}}
.panel img{{width:100%;height:100%;object-fit:cover;display:block;}}
.fallback{{display:grid;place-items:center;height:100%;padding:24px;text-align:center;font-size:30px;background:linear-gradient(135deg,color-mix(in srgb,var(--accent) 40%,transparent),transparent);}}
.copy{{position:absolute;left:4%;bottom:4%;max-width:40%;transform:translateZ(110px);}}
.copy h1{{margin:0 0 8px;font-size:44px;line-height:1.05;}}
.copy p{{margin:0;color:#e2e8f0;font-size:17px;}}
.note{{position:absolute;right:4%;bottom:6%;max-width:30%;padding:12px 16px;border-radius:16px;background:rgba(2,6,23,.66);font-size:13px;color:#cbd5e1;transform:translateZ(90px);}}
.note b{{display:block;color:#fff;margin-bottom:4px;}}
.chip,.pill{{position:absolute;padding:7px 14px;border-radius:999px;font-size:12px;letter-spacing:.05em;background:color-mix(in srgb,var(--accent) 22%,rgba(2,6,23,.7));border:1px solid color-mix(in srgb,var(--accent) 60%,transparent);}}
.chip{{left:4%;top:2%;}}
.pill{{right:4%;top:2%;text-transform:uppercase;}}
@media (max-width:900px){{
.panel{{left:10%;right:10%;transform:none;}}
.copy{{left:4%;right:4%;max-width:none;}}
.note,.chip,.pill{{position:static;display:inline-block;margin:6px;max-width:none;transform:none;}}
}})CSS",
                                                         kFontStack);
  std::string shownCaption = base::trim(caption).empty() ? std::string("Built with Velunor 3D Studio") : std::string(caption);
  std::string body = fmt::format(
      "<body data-velunor-layout=\"{}\">\n<main class=\"scene\">\n<div class=\"floor\"></div>\n"
      "<div class=\"hero\" id=\"hero\"><div class=\"float\">\n"
      "<div class=\"back-card two\"></div>\n<div class=\"back-card one\"></div>\n"
      "<div class=\"wall left\"></div>\n<div class=\"wall right\"></div>\n<div class=\"ceiling-glow\"></div>\n"
      "<div class=\"lane\"></div>\n<div class=\"walk-line\"></div>\n<div class=\"halo\"></div>\n{}{}"
      "<div class=\"panel\">{}</div>\n<div class=\"copy\"><h1>{}</h1><p>{}</p></div>\n"
      "<div class=\"note\"><b>{}</b>{}</div>\n<div class=\"chip\">{} | {}</div>\n<div class=\"pill\">{} | {}</div>\n"
      "</div></div>\n</main>\n",
      e(layout), build3DTemplateDecor(t), build3DHotspots(layout, t), sceneImageOrFallback(imageURL(imagePath), title),
      e(title), e(shownCaption), e(t.Name), e(t.Description), e(normalize3DLabel(t.Theme)), e(layout), e(t.Category),
      e(t.Camera));
  std::string script = R"JS(<script>
(function () {
  var hero = document.getElementById("hero");
  window.addEventListener("pointermove", function (ev) {
    var x = (ev.clientX / window.innerWidth - 0.5) * 10;
    var y = (ev.clientY / window.innerHeight - 0.5) * 8;
    hero.style.transform = "translateY(" + (-1.2 * y) + "px) rotateX(" + (-0.35 * y) + "deg) rotateY(" + (0.65 * x) + "deg)";
  });
})();
</script>
</body>
</html>
)JS";
  return head(title, css) + body + script;
}

std::string buildVelunor3DWalkthroughHTML(std::string_view title, std::string_view style, std::string_view layout,
                                          std::string_view caption, std::string_view imagePath,
                                          const velunor3DSceneTemplate& t) {
  std::string shownCaption = base::trim(caption).empty() ? t.Description : std::string(caption);
  bool heading = shouldShow3DOverlayText(title, t.Name);
  bool paragraph = shouldShow3DOverlayText(shownCaption, t.Description);
  bool badgeText = shouldShow3DOverlayText(t.Description, shownCaption);
  std::string url = imageURL(imagePath);

  std::string css = rootColours(style, t) + fmt::format(R"CSS(
*{{box-sizing:border-box;}}
html,body{{margin:0;height:100%;}}
body{{font-family:{};color:#f8fafc;background:radial-gradient(circle at 50% -10%,var(--bg-b),var(--bg-a) 72%);overflow:hidden;}}
.viewport{{position:fixed;inset:0;perspective:1600px;display:grid;place-items:center;}}
.topbar{{position:fixed;left:24px;right:24px;top:18px;display:flex;justify-content:space-between;align-items:flex-start;gap:16px;z-index:5;}}
.badge h2{{margin:0;font-size:30px;}}
.badge p{{margin:6px 0 0;max-width:560px;color:#cbd5e1;font-size:14px;}}
.mode{{padding:8px 14px;border-radius:999px;font-size:12px;background:color-mix(in srgb,var(--accent) 22%,rgba(2,6,23,.7));border:1px solid color-mix(in srgb,var(--accent) 60%,transparent);white-space:nowrap;}}
.controls{{position:fixed;left:24px;right:24px;bottom:18px;display:flex;justify-content:space-between;gap:12px;flex-wrap:wrap;z-index:5;}}
.controls button{{font:inherit;font-size:13px;color:#f8fafc;padding:8px 14px;margin:0 4px 4px 0;border-radius:999px;border:1px solid rgba(255,255,255,.2);background:rgba(2,6,23,.66);cursor:pointer;}}
.controls button.active{{background:var(--accent);color:#020617;}}
#sceneFrame{{position:relative;width:min(1340px,98vw);height:min(860px,88vh);touch-action:none;cursor:grab;}}
#scene{{position:absolute;inset:0;transform-style:preserve-3d;transition:transform .65s ease;}}
.ambient{{position:absolute;left:15%;right:15%;top:5%;height:60%;border-radius:50%;background:radial-gradient(circle,color-mix(in srgb,var(--accent) 30%,transparent),transparent 70%);filter:blur(30px);}}
.floor{{position:absolute;left:-8%;right:-8%;bottom:-26%;height:70%;transform:rotateX(78deg);background:radial-gradient(ellipse at center,color-mix(in srgb,var(--accent) 40%,transparent),transparent 70%),repeating-linear-gradient(90deg,rgba(255,255,255,.08) 0 1px,transparent 1px 72px),repeating-linear-gradient(0deg,rgba(255,255,255,.08) 0 1px,transparent 1px 72px);}}
.core{{position:absolute;inset:0;transform-style:preserve-3d;}}
.side-wall{{position:absolute;top:8%;bottom:12%;width:20%;background:linear-gradient(180deg,rgba(255,255,255,.12),rgba(255,255,255,.02));border:1px solid rgba(255,255,255,.1);}}
.side-wall.left{{left:2%;transform:rotateY(60deg);transform-origin:left center;}}
.side-wall.right{{right:2%;transform:rotateY(-60deg);transform-origin:right center;}}
.glass{{position:absolute;left:18%;top:14%;width:18%;height:46%;border-radius:24px;background:linear-gradient(135deg,rgba(255,255,255,.16),rgba(255,255,255,.03));border:1px solid rgba(255,255,255,.2);transform:translateZ(-60px) rotateY(24deg);}}
.totem{{position:absolute;right:20%;bottom:18%;width:7%;height:40%;border-radius:16px;background:linear-gradient(180deg,var(--accent-soft),color-mix(in srgb,var(--accent) 30%,transparent));opacity:.55;transform:translateZ(40px);}}
.floating-card{{position:absolute;left:8%;top:20%;width:22%;padding:16px;border-radius:18px;background:rgba(2,6,23,.72);border:1px solid color-mix(in srgb,var(--accent) 50%,transparent);font-size:13px;color:#cbd5e1;transform:translateZ(70px) rotateY(14deg);}}
.floating-card strong{{display:block;color:#fff;font-size:16px;margin-bottom:6px;}}
.corner-chip{{position:absolute;left:4%;top:4%;padding:6px 12px;border-radius:999px;font-size:12px;text-transform:uppercase;background:rgba(2,6,23,.7);border:1px solid rgba(255,255,255,.2);}}
.caption-rail{{position:absolute;left:26%;right:26%;bottom:12%;height:3px;background:linear-gradient(90deg,transparent,var(--accent),transparent);box-shadow:0 0 16px var(--accent);}}
.exhibit{{position:absolute;padding:8px 12px;border-radius:12px;font-size:12px;background:rgba(2,6,23,.7);border:1px solid rgba(255,255,255,.14);transform:translateZ(50px);}}
.exhibit b{{display:block;color:var(--accent-soft);font-size:11px;text-transform:uppercase;letter-spacing:.08em;}}
.main-panel{{position:absolute;left:32%;right:32%;top:18%;bottom:26%;border-radius:26px;overflow:hidden;transform:translateZ(120px) rotateY(-12deg) rotateX(6deg);background:linear-gradient(135deg,var(--bg-b),var(--bg-a));box-shadow:0 40px 90px rgba(0,0,0,.6),0 0 44px color-mix(in srgb,var(--accent) 40%,transparent);}}
.main-panel img{{width:100%;height:100%;object-fit:cover;display:block;}}
.fallback{{display:grid;place-items:center;height:100%;padding:24px;text-align:center;font-size:28px;background:linear-gradient(135deg,color-mix(in srgb,var(--accent) 40%,transparent),transparent);}}
#hotspots{{position:absolute;inset:0;transition:opacity .3s;transform-style:preserve-3d;}}
.hotspot{{position:absolute;padding:10px 14px;border-radius:14px;background:rgba(2,6,23,.7);border:1px solid color-mix(in srgb,var(--accent) 55%,transparent);font-size:13px;transform:translateZ(90px);}}
.hotspot strong{{display:block;color:var(--accent-soft);}}
.hotspot span{{color:#cbd5e1;}}
.hero-copy{{position:fixed;left:32px;bottom:96px;max-width:460px;z-index:4;}}
.hero-copy h1{{margin:0 0 8px;font-size:42px;line-height:1.05;}}
.hero-copy p{{margin:0;color:#e2e8f0;}}
.instructions{{position:fixed;right:32px;bottom:96px;max-width:320px;padding:12px 16px;border-radius:16px;font-size:13px;color:#cbd5e1;background:rgba(2,6,23,.7);z-index:4;}}
.instructions b{{display:block;color:#fff;margin-bottom:4px;}}
@media (max-width:980px){{
.topbar,.controls{{flex-direction:column;}}
.side-wall,.glass,.totem,.exhibit{{display:none;}}
}})CSS",
                                                         kFontStack);

  std::string body = "<body>\n<div class=\"topbar\">\n<div class=\"badge\"><h2>" + e(t.Name) + "</h2>";
  if (badgeText) body += "<p>" + e(t.Description) + "</p>";
  body += "</div>\n<div class=\"mode\">" + e(normalize3DLabel(t.Theme)) + " | " + e(t.Environment) + "</div>\n</div>\n";
  body += R"(<div class="controls">
<div id="nav"><button data-view="0" class="active">Arrival</button><button data-view="1">Hero Frame</button><button data-view="2">Feature Bay</button><button data-view="3">Exit View</button></div>
<div class="tools"><button id="zoomOut">Zoom -</button><button id="zoomIn">Zoom +</button><button id="saveView">Save camera</button><button id="restoreView">Restore camera</button><button id="toggleHotspots">Hotspots</button><button id="resetView">Reset view</button></div>
</div>
<div class="viewport">
<div id="sceneFrame">
<div id="scene">
<div class="ambient"></div>
<div class="floor"></div>
<div class="core">
<div class="side-wall left"></div>
<div class="side-wall right"></div>
<div class="glass"></div>
<div class="totem"></div>
)";
  if (url.empty()) {
    body += "<div class=\"floating-card\"><strong>" + e(t.Name) +
            "</strong>Add a source image to turn this template into a filled 3D walkthrough scene.</div>\n";
  }
  body += "<div class=\"corner-chip\">" + e(t.Category) + " | " + e(t.Camera) + "</div>\n<div class=\"caption-rail\"></div>\n";
  struct Label {
    bool shown;
    const char* name;
    std::string text;
    const char* place;
  } labels[] = {
      {shouldShow3DOverlayText(style, t.Style), "Main Theme", std::string(style), "left:12%;bottom:30%"},
      {shouldShow3DOverlayText(layout, t.Layout), "Layout", std::string(layout), "right:12%;bottom:34%"},
      {shouldShow3DOverlayText(t.Environment, t.Name), "Environment", t.Environment, "left:40%;bottom:8%"},
  };
  for (const auto& l : labels) {
    if (l.shown) body += fmt::format("<div class=\"exhibit\" style=\"{}\"><b>{}</b>{}</div>\n", l.place, l.name, e(l.text));
  }
  body += "<div class=\"main-panel\">" + sceneImageOrFallback(url, title) + "</div>\n";
  body += "<div id=\"hotspots\">\n" + build3DHotspots(layout, t) + "</div>\n</div>\n</div>\n</div>\n</div>\n";
  if (heading || paragraph) {
    body += "<div class=\"hero-copy\">";
    if (heading) body += "<h1>" + e(title) + "</h1>";
    if (paragraph) body += "<p>" + e(shownCaption) + "</p>";
    body += "</div>\n";
  }
  body += "<div class=\"instructions\"><b>Walkthrough mode</b>";
  body += url.empty() ? "Use the preset chips, orbit drag, zoom wheel, or pan with Shift + drag. Add a source image to turn "
                        "this into a filled walkthrough scene."
                      : "Use the preset chips, orbit drag, zoom wheel, or pan with Shift + drag to move through the scene.";
  body += "</div>\n";

  std::string script = "<script>\n(function () {\n  var storageKey = " +
                       base::json::writeString("velunor-3d-camera-" + t.ID) + ";\n" + R"JS(  var views = [
    "rotateX(4deg) rotateY(-12deg) translate3d(-20px, 0px, 0px)",
    "rotateX(2deg) rotateY(-3deg) translate3d(0px, -6px, 20px)",
    "rotateX(3deg) rotateY(10deg) translate3d(18px, 0px, 10px)",
    "rotateX(4deg) rotateY(18deg) translate3d(30px, 4px, -10px)"
  ];
  var cam = { view: 0, orbitX: 0, orbitY: 0, panX: 0, panY: 0, zoom: 1, hotspots: true };
  var scene = document.getElementById("scene");
  var frame = document.getElementById("sceneFrame");
  var hotspots = document.getElementById("hotspots");
  var buttons = document.querySelectorAll("#nav [data-view]");
  var drag = null;

  function clampZoom(z) { return Math.min(1.42, Math.max(0.72, z)); }
  function finite(v, fallback) { return Number.isFinite(v) ? v : fallback; }
  function apply() {
    cam.zoom = clampZoom(cam.zoom);
    scene.style.transform = "translate(" + cam.panX + "px, " + cam.panY + "px) scale(" + cam.zoom + ") rotateX(" +
      cam.orbitX + "deg) rotateY(" + cam.orbitY + "deg) " + views[cam.view];
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].classList.toggle("active", Number(buttons[i].getAttribute("data-view")) === cam.view);
    }
  }
  function selectView(index) {
    cam.view = ((Math.trunc(index) % 4) + 4) % 4;
    apply();
  }
  function zoomBy(step) {
    cam.zoom = clampZoom(cam.zoom + step);
    apply();
  }
  function save() {
    var saved = { view: cam.view, orbitX: cam.orbitX, orbitY: cam.orbitY, panX: cam.panX, panY: cam.panY, zoom: cam.zoom };
    try { window.localStorage.setItem(storageKey, JSON.stringify(saved)); } catch (err) {}
  }
  function restore() {
    var raw = null;
    try { raw = window.localStorage.getItem(storageKey); } catch (err) { return; }
    if (raw === null) return;
    var saved;
    try { saved = JSON.parse(raw); } catch (err) { return; }
    if (!saved || typeof saved !== "object") return;
    cam.orbitX = finite(saved.orbitX, 0);
    cam.orbitY = finite(saved.orbitY, 0);
    cam.panX = finite(saved.panX, 0);
    cam.panY = finite(saved.panY, 0);
    cam.zoom = clampZoom(finite(saved.zoom, 1));
    selectView(finite(saved.view, 0));
  }

  for (var i = 0; i < buttons.length; i++) {
    buttons[i].addEventListener("click", function (ev) {
      selectView(Number(ev.currentTarget.getAttribute("data-view")));
    });
  }
  document.getElementById("zoomIn").addEventListener("click", function () { zoomBy(0.08); });
  document.getElementById("zoomOut").addEventListener("click", function () { zoomBy(-0.08); });
  document.getElementById("saveView").addEventListener("click", save);
  document.getElementById("restoreView").addEventListener("click", function () { restore(); apply(); });
  document.getElementById("resetView").addEventListener("click", function () {
    cam.orbitX = 0; cam.orbitY = 0; cam.panX = 0; cam.panY = 0; cam.zoom = 1;
    selectView(0);
  });
  document.getElementById("toggleHotspots").addEventListener("click", function () {
    cam.hotspots = !cam.hotspots;
    hotspots.style.opacity = cam.hotspots ? "1" : "0.08";
  });
  window.addEventListener("keydown", function (ev) {
    var k = ev.key;
    if (k === "+" || k === "=") zoomBy(0.08);
    else if (k === "-") zoomBy(-0.08);
    else if (k === "ArrowRight" || k === "d" || k === "D") selectView(cam.view + 1);
    else if (k === "ArrowLeft" || k === "a" || k === "A") selectView(cam.view - 1);
  });
  frame.addEventListener("wheel", function (ev) {
    ev.preventDefault();
    zoomBy(ev.deltaY < 0 ? 0.06 : -0.06);
  }, { passive: false });
  frame.addEventListener("pointerdown", function (ev) {
    drag = { pan: ev.shiftKey, x: ev.clientX, y: ev.clientY, orbitX: cam.orbitX, orbitY: cam.orbitY, panX: cam.panX, panY: cam.panY };
    try { frame.setPointerCapture(ev.pointerId); } catch (err) {}
  });
  frame.addEventListener("pointerup", function () { drag = null; });
  frame.addEventListener("pointerleave", function () { drag = null; });
  frame.addEventListener("pointermove", function (ev) {
    var x = (ev.clientX / window.innerWidth - 0.5) * 8;
    var y = (ev.clientY / window.innerHeight - 0.5) * 6;
    scene.style.filter = "drop-shadow(" + (-1.4 * x) + "px " + (1.1 * y) + "px 40px rgba(0, 0, 0, 0.45))";
    if (!drag) return;
    var dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
    if (drag.pan) {
      cam.panX = drag.panX + 0.35 * dx;
      cam.panY = drag.panY + 0.35 * dy;
    } else {
      cam.orbitY = drag.orbitY + 0.08 * dx;
      cam.orbitX = drag.orbitX - 0.06 * dy;
    }
    apply();
  });

  restore();
  apply();
})();
</script>
</body>
</html>
)JS";
  return head(title, css) + body + script;
}

}  // namespace velunor::tools

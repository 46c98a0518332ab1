/*
 * Builds a PowerPoint package as named XML parts and writes it out as one ZIP file. buildPPTXParts
 * puts an opening slide in front of the caller's slides and hands the resulting count or list to
 * the content-type, property, presentation and slide builders, so they agree on the number of
 * slides. The links between parts rest on paths and rId numbers repeated in several functions,
 * which must change together. Titles and slide text are escaped where they enter the markup.
 * writePresentationDeckPPTX packs the parts in memory and touches the destination only as its last
 * step.
 */
#include "app/tools/office/pptx_writer.hpp"

#include <fmt/format.h>

#include <ctime>

#include "app/tools/xml_escape.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "internal/document/zip.hpp"

namespace velunor::tools {

namespace {

// Must stay the first thing in a part, since XML allows nothing before the declaration, not even
// white space.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
// Namespace of the r:id attributes inside parts. kRelNs below is a different one, for the root
// element of the .rels files, and the two can't be swapped.
constexpr std::string_view kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a slash because relationship() appends a short type name such as "slide" or "theme" to
// it.
constexpr std::string_view kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string nsARP() { return fmt::format(R"(xmlns:a="{}" xmlns:r="{}" xmlns:p="{}")", kNsA, kNsR, kNsP); }

// Nothing is escaped here, so the arguments must already be fit for an XML attribute. A target is
// relative to the folder of the part that owns the .rels file, which is why slides use
// "../slideLayouts/..." and the presentation uses "slides/...".
std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
  return fmt::format(R"(<Relationship Id="{}" Type="{}{}" Target="{}"/>)", id, kRelType, type, target);
}

// The body goes in as raw markup: pass only the output of relationship() or an equally complete
// element.
std::string relationships(const std::string& body) {
  return fmt::format("{}<Relationships xmlns=\"{}\">\n  {}\n</Relationships>\n", kDecl, kRelNs, body);
}

// Leaves p:spTree open so that callers can append shapes, and each caller must write the closing
// tag itself. The group takes shape id 1, so shapes added to the tree have to start at 2. The
// indent is repeated through the indexed {0} placeholder.
std::string emptyShapeTree(std::string_view indent) {
  return fmt::format(
      "{0}<p:spTree>\n"
      "{0}  <p:nvGrpSpPr>\n"
      "{0}    <p:cNvPr id=\"1\" name=\"\"/>\n"
      "{0}    <p:cNvGrpSpPr/>\n"
      "{0}    <p:nvPr/>\n"
      "{0}  </p:nvGrpSpPr>\n"
      "{0}  <p:grpSpPr>\n"
      "{0}    <a:xfrm>\n"
      "{0}      <a:off x=\"0\" y=\"0\"/>\n"
      "{0}      <a:ext cx=\"0\" cy=\"0\"/>\n"
      "{0}      <a:chOff x=\"0\" y=\"0\"/>\n"
      "{0}      <a:chExt cx=\"0\" cy=\"0\"/>\n"
      "{0}    </a:xfrm>\n"
      "{0}  </p:grpSpPr>\n",
      indent);
}

// Escapes the text itself, so callers pass it raw; escaping it beforehand would show entities on
// the slide. The size is in hundredths of a point, so 1800 means 18 pt, and it is repeated on the
// end mark so that the paragraph's end has the same size as its text.
std::string buildPPTXParagraph(std::string_view text, bool bullet, int size, bool bold) {
  std::string out = "          <a:p>\n";
  // The left margin and the equal negative indent make a hanging bullet: the mark sits at the box
  // edge and wrapped lines align with the text, 342900 EMU (0.375 inch) further in.
  if (bullet) out += "            <a:pPr marL=\"342900\" indent=\"-342900\">\n              <a:buChar char=\"•\"/>\n            </a:pPr>\n";
  out += fmt::format(
      "            <a:r>\n"
      "              <a:rPr lang=\"en-GB\" sz=\"{}\"{}/>\n"
      "              <a:t>{}</a:t>\n"
      "            </a:r>\n"
      "            <a:endParaRPr lang=\"en-GB\" sz=\"{}\"/>\n"
      "          </a:p>\n",
      size, bold ? " b=\"1\"" : "", xmlEscape(text), size);
  return out;
}

// Positions and sizes are in EMU, 914400 to the inch. The id must be unique within the slide. All
// paragraphs of one shape share the same size and weight; only the bullet varies.
std::string buildPPTXTextShape(int id, std::string_view name, std::string_view fallback, long x, long y, long cx, long cy,
                               int size, bool bold, const std::vector<presentationParagraph>& paragraphs) {
  std::string paras;
  // A text body needs at least one paragraph to be valid, so an empty list yields a single one
  // with the fallback text.
  if (paragraphs.empty()) paras = buildPPTXParagraph(fallback, false, size, bold);
  for (const auto& p : paragraphs) paras += buildPPTXParagraph(p.Text, p.Bullet, size, bold);
  return fmt::format(
      "      <p:sp>\n"
      "        <p:nvSpPr>\n"
      "          <p:cNvPr id=\"{}\" name=\"{}\"/>\n"
      "          <p:cNvSpPr txBox=\"1\"/>\n"
      "          <p:nvPr/>\n"
      "        </p:nvSpPr>\n"
      "        <p:spPr>\n"
      "          <a:xfrm>\n"
      "            <a:off x=\"{}\" y=\"{}\"/>\n"
      "            <a:ext cx=\"{}\" cy=\"{}\"/>\n"
      "          </a:xfrm>\n"
      "          <a:prstGeom prst=\"rect\">\n"
      "            <a:avLst/>\n"
      "          </a:prstGeom>\n"
      "          <a:noFill/>\n"
      "          <a:ln>\n"
      "            <a:noFill/>\n"
      "          </a:ln>\n"
      "        </p:spPr>\n"
      "        <p:txBody>\n"
      "          <a:bodyPr wrap=\"square\"/>\n"
      "          <a:lstStyle/>\n"
      "{}"
      "        </p:txBody>\n"
      "      </p:sp>\n",
      id, xmlEscape(name), x, y, cx, cy, paras);
}

// Parts ending in .xml would otherwise get the generic "application/xml" type from the Default
// entry, so each one PowerPoint must recognise needs an Override. A new .xml part in
// buildPPTXParts therefore usually needs a line here too. The .rels parts are covered by their own
// Default.
std::string buildPPTXContentTypes(size_t n) {
  constexpr std::string_view kPml = "application/vnd.openxmlformats-officedocument.presentationml.";
  std::string overrides;
  // Part names here start with a slash, while the ZIP entry names in buildPPTXParts don't.
  auto add = [&](std::string_view part, std::string_view type) {
    overrides += fmt::format(R"(<Override PartName="/{}" ContentType="{}"/>)", part, type);
  };
  add("ppt/presentation.xml", fmt::format("{}presentation.main+xml", kPml));
  add("ppt/presProps.xml", fmt::format("{}presProps+xml", kPml));
  add("ppt/tableStyles.xml", fmt::format("{}tableStyles+xml", kPml));
  add("ppt/slideMasters/slideMaster1.xml", fmt::format("{}slideMaster+xml", kPml));
  add("ppt/slideLayouts/slideLayout1.xml", fmt::format("{}slideLayout+xml", kPml));
  add("ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
  add("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  add("docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  // Counts from 1 to match the slide file names: n = 2 lists slide1.xml and slide2.xml.
  for (size_t i = 1; i <= n; ++i) add(fmt::format("ppt/slides/slide{}.xml", i), fmt::format("{}slide+xml", kPml));
  return fmt::format(
      "{}<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
      "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
      "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
      "  {}\n"
      "</Types>\n",
      kDecl, overrides);
}

// Expects the list with the opening slide included, so that the slide count matches the package.
// Each slide adds exactly one title entry, which keeps the vector's size attribute equal to the
// number of its items; an empty title becomes "Slide" rather than being left out.
std::string buildPPTXAppProps(const std::vector<presentationSlide>& slides) {
  std::string titles;
  for (const auto& s : slides) {
    std::string t = xmlEscape(s.Title);
    titles += "<vt:lpstr>" + (t.empty() ? std::string("Slide") : t) + "</vt:lpstr>";
  }
  return fmt::format(
      "{}<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">\n"
      "  <Application>Velunor AI</Application>\n"
      "  <PresentationFormat>Widescreen</PresentationFormat>\n"
      "  <Slides>{}</Slides>\n"
      "  <Notes>0</Notes>\n"
      "  <HiddenSlides>0</HiddenSlides>\n"
      "  <MMClips>0</MMClips>\n"
      "  <ScaleCrop>false</ScaleCrop>\n"
      "  <HeadingPairs>\n"
      "    <vt:vector size=\"2\" baseType=\"variant\">\n"
      "      <vt:variant>\n"
      "        <vt:lpstr>Theme</vt:lpstr>\n"
      "      </vt:variant>\n"
      "      <vt:variant>\n"
      "        <vt:i4>1</vt:i4>\n"
      "      </vt:variant>\n"
      "    </vt:vector>\n"
      "  </HeadingPairs>\n"
      "  <TitlesOfParts>\n"
      "    <vt:vector size=\"{}\" baseType=\"lpstr\">{}</vt:vector>\n"
      "  </TitlesOfParts>\n"
      "  <Company>Velunor AI</Company>\n"
      "  <LinksUpToDate>false</LinksUpToDate>\n"
      "  <SharedDoc>false</SharedDoc>\n"
      "  <HyperlinksChanged>false</HyperlinksChanged>\n"
      "  <AppVersion>1.0</AppVersion>\n"
      "</Properties>\n",
      kDecl, slides.size(), slides.size(), titles);
}

// The stamp is inserted unescaped and declared as W3CDTF, so it must look like
// 2024-05-01T09:30:00Z. It fills both the created and the modified time, as the package is always
// written afresh.
std::string buildPPTXCoreProps(std::string_view title, std::string_view stamp) {
  return fmt::format(
      "{}<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "  <dc:title>{}</dc:title>\n"
      "  <dc:creator>Velunor AI</dc:creator>\n"
      "  <cp:lastModifiedBy>Velunor AI</cp:lastModifiedBy>\n"
      "  <dcterms:created xsi:type=\"dcterms:W3CDTF\">{}</dcterms:created>\n"
      "  <dcterms:modified xsi:type=\"dcterms:W3CDTF\">{}</dcterms:modified>\n"
      "</cp:coreProperties>\n",
      kDecl, xmlEscape(title), stamp, stamp);
}

// The slide size of 12192000 by 6858000 EMU is 13.33 by 7.5 inches; the box positions in
// buildPPTXSlideXML are chosen against it, so a change here means changing those too.
std::string buildPPTXPresentationXML(size_t n) {
  std::string ids;
  // Slide ids may not be lower than 256, hence 255 + i. The relationship number is offset by 3
  // because rId1 to rId3 belong to the master and the two property parts: slide 1 gets id 256 and
  // rId4, slide 2 gets 257 and rId5.
  for (size_t i = 1; i <= n; ++i) ids += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 255 + i, i + 3);
  return fmt::format(
      "{}<p:presentation {}>\n"
      "  <p:sldMasterIdLst>\n"
      "    <p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>\n"
      "  </p:sldMasterIdLst>\n"
      "  <p:sldIdLst>{}</p:sldIdLst>\n"
      "  <p:sldSz cx=\"12192000\" cy=\"6858000\" type=\"screen16x9\"/>\n"
      "  <p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n"
      "  <p:defaultTextStyle/>\n"
      "</p:presentation>\n",
      kDecl, nsARP(), ids);
}

// Must hand out the same rId numbers as buildPPTXPresentationXML uses. Adding another fixed
// relationship shifts the slides, so the offset of 3 has to change in both places.
std::string buildPPTXPresentationRelationships(size_t n) {
  std::string body = relationship("rId1", "slideMaster", "slideMasters/slideMaster1.xml") +
                     relationship("rId2", "presProps", "presProps.xml") + relationship("rId3", "tableStyles", "tableStyles.xml");
  for (size_t i = 1; i <= n; ++i) body += relationship(fmt::format("rId{}", i + 3), "slide", fmt::format("slides/slide{}.xml", i));
  return relationships(body);
}

// Ignores case and outer blanks, so " Dark " gives 22D3EE. Any other name, including an empty one
// or "corporate", falls to the last colour and is not an error.
std::string themeAccent(std::string_view theme) {
  std::string t = base::toLowerAscii(base::trim(theme));
  if (t == "cyan") return "0891B2";
  if (t == "dark") return "22D3EE";
  if (t == "light") return "2563EB";
  return "0EA5E9";
}

// The rId1 in the layout list refers to the master's own .rels part, where it is the slide layout,
// and not to the presentation's rId1. The layout id follows directly on the master id 2147483648
// because masters and layouts share one range of ids that must not repeat. The colour map ties tx1
// to dk1 and bg1 to lt1, whose values come from buildPPTXTheme.
std::string slideMaster() {
  return fmt::format(
      "{}<p:sldMaster {}>\n"
      "  <p:cSld name=\"Velunor Master\">\n"
      "{}"
      "    </p:spTree>\n"
      "  </p:cSld>\n"
      "  <p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" accent3=\"accent3\" "
      "accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>\n"
      "  <p:sldLayoutIdLst>\n"
      "    <p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>\n"
      "  </p:sldLayoutIdLst>\n"
      "  <p:txStyles>\n"
      "    <p:titleStyle/>\n"
      "    <p:bodyStyle/>\n"
      "    <p:otherStyle/>\n"
      "  </p:txStyles>\n"
      "</p:sldMaster>\n",
      kDecl, nsARP(), emptyShapeTree("    "));
}

// Holds no shapes of its own, as the slides bring their own text boxes with explicit positions. It
// takes its colours through the master's mapping.
std::string slideLayout() {
  return fmt::format(
      "{}<p:sldLayout {} type=\"obj\" preserve=\"1\">\n"
      "  <p:cSld name=\"Velunor Layout\">\n"
      "{}"
      "    </p:spTree>\n"
      "  </p:cSld>\n"
      "  <p:clrMapOvr>\n"
      "    <a:masterClrMapping/>\n"
      "  </p:clrMapOvr>\n"
      "</p:sldLayout>\n",
      kDecl, nsARP(), emptyShapeTree("    "));
}

// Uses UTC to match the trailing "Z". gmtime_r fills a local struct, so concurrent calls don't
// share a buffer.
std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0, hence the two additions; the zero padding keeps
  // the fixed width that the date format needs.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

// The theme name changes accent1 only; the other colours, the fonts and the fill styles are the
// same for every deck. In the format scheme, phClr stands for whatever colour the shape using the
// style supplies.
std::string buildPPTXTheme(std::string_view theme) {
  return fmt::format(
      "{}<a:theme xmlns:a=\"{}\" name=\"Velunor Theme\">\n"
      "  <a:themeElements>\n"
      "    <a:clrScheme name=\"Velunor\">\n"
      "      <a:dk1><a:srgbClr val=\"0F172A\"/></a:dk1>\n"
      "      <a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>\n"
      "      <a:dk2><a:srgbClr val=\"1E293B\"/></a:dk2>\n"
      "      <a:lt2><a:srgbClr val=\"E2E8F0\"/></a:lt2>\n"
      "      <a:accent1><a:srgbClr val=\"{}\"/></a:accent1>\n"
      "      <a:accent2><a:srgbClr val=\"38BDF8\"/></a:accent2>\n"
      "      <a:accent3><a:srgbClr val=\"6366F1\"/></a:accent3>\n"
      "      <a:accent4><a:srgbClr val=\"14B8A6\"/></a:accent4>\n"
      "      <a:accent5><a:srgbClr val=\"F59E0B\"/></a:accent5>\n"
      "      <a:accent6><a:srgbClr val=\"EF4444\"/></a:accent6>\n"
      "      <a:hlink><a:srgbClr val=\"2563EB\"/></a:hlink>\n"
      "      <a:folHlink><a:srgbClr val=\"7C3AED\"/></a:folHlink>\n"
      "    </a:clrScheme>\n"
      "    <a:fontScheme name=\"Velunor\">\n"
      "      <a:majorFont>\n"
      "        <a:latin typeface=\"Aptos Display\"/>\n"
      "        <a:ea typeface=\"\"/>\n"
      "        <a:cs typeface=\"\"/>\n"
      "      </a:majorFont>\n"
      "      <a:minorFont>\n"
      "        <a:latin typeface=\"Aptos\"/>\n"
      "        <a:ea typeface=\"\"/>\n"
      "        <a:cs typeface=\"\"/>\n"
      "      </a:minorFont>\n"
      "    </a:fontScheme>\n"
      "    <a:fmtScheme name=\"Velunor\">\n"
      "      <a:fillStyleLst>\n"
      "        <a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>\n"
      "        <a:gradFill rotWithShape=\"1\">\n"
      "          <a:gsLst>\n"
      "            <a:gs pos=\"0\"><a:schemeClr val=\"phClr\"><a:lumMod val=\"110000\"/><a:satMod val=\"105000\"/></a:schemeClr></a:gs>\n"
      "            <a:gs pos=\"100000\"><a:schemeClr val=\"phClr\"><a:lumMod val=\"90000\"/><a:satMod val=\"130000\"/></a:schemeClr></a:gs>\n"
      "          </a:gsLst>\n"
      "          <a:lin ang=\"5400000\" scaled=\"0\"/>\n"
      "        </a:gradFill>\n"
      "      </a:fillStyleLst>\n"
      "      <a:lnStyleLst>\n"
      "        <a:ln w=\"9525\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">\n"
      "          <a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>\n"
      "          <a:prstDash val=\"solid\"/>\n"
      "        </a:ln>\n"
      "      </a:lnStyleLst>\n"
      "      <a:effectStyleLst>\n"
      "        <a:effectStyle><a:effectLst/></a:effectStyle>\n"
      "      </a:effectStyleLst>\n"
      "      <a:bgFillStyleLst>\n"
      "        <a:solidFill><a:schemeClr val=\"lt1\"/></a:solidFill>\n"
      "      </a:bgFillStyleLst>\n"
      "    </a:fmtScheme>\n"
      "  </a:themeElements>\n"
      "  <a:objectDefaults/>\n"
      "  <a:extraClrSchemeLst/>\n"
      "</a:theme>\n",
      kDecl, kNsA, themeAccent(theme));
}

// Makes up to two text boxes: a title that is always there and a body that appears only when there
// is something to show. The number serves only for the fallback title.
std::string buildPPTXSlideXML(std::string_view title, std::string_view content, const std::vector<std::string>& bullets,
                              int number) {
  std::string titleText = base::trim(title);
  // A blank title on slide 3 becomes "Slide 3", which is then used both in the title box and as
  // the slide's internal name.
  if (titleText.empty()) titleText = fmt::format("Slide {}", number);
  // The box starts 685800 EMU from the left and is 10820400 wide, which leaves the same 685800 on
  // the right of the 12192000 slide. Size 2800 is 28 pt.
  std::string shapes =
      buildPPTXTextShape(2, "Title", titleText, 685800, 457200, 10820400, 914400, 2800, true, {{titleText, false}});
  // The content becomes one plain paragraph ahead of the bullets, and blank entries are dropped so
  // that they leave no empty bullet marks.
  std::vector<presentationParagraph> paragraphs;
  if (!base::isBlank(content)) paragraphs.push_back({base::trim(content), false});
  for (const auto& b : bullets) {
    if (!base::isBlank(b)) paragraphs.push_back({base::trim(b), true});
  }
  // The title box ends at 457200 + 914400 = 1371600, so starting the body at 1600200 leaves a gap
  // of a quarter inch. The side margins are 914400 each. The fallback text stays unused because
  // the list isn't empty here.
  if (!paragraphs.empty()) shapes += buildPPTXTextShape(3, "Content", "", 914400, 1600200, 10363200, 4023360, 1800, false, paragraphs);
  return fmt::format(
      "{}<p:sld {}>\n"
      "  <p:cSld name=\"{}\">\n"
      "{}"
      "{}"
      "    </p:spTree>\n"
      "  </p:cSld>\n"
      "  <p:clrMapOvr>\n"
      "    <a:masterClrMapping/>\n"
      "  </p:clrMapOvr>\n"
      "</p:sld>\n",
      kDecl, nsARP(), xmlEscape(titleText), emptyShapeTree("    "), shapes);
}

// Pure text building with no file access. The timestamp comes from the caller, so the same
// arguments give the same parts.
std::vector<std::pair<std::string, std::string>> buildPPTXParts(std::string_view title, std::string_view subtitle,
                                                                std::string_view theme,
                                                                const std::vector<presentationSlide>& slides,
                                                                std::string_view timestamp) {
  std::vector<presentationSlide> all;
  // From here on, counts and numbers include the opening slide: two slides from the caller make n
  // = 3, and the caller's first slide is slide2.xml.
  all.push_back({base::trim(title), base::trim(subtitle), {}});
  all.insert(all.end(), slides.begin(), slides.end());
  size_t n = all.size();
  // The core-properties relationship is written out by hand because its type lies outside
  // kRelType. In the table style entry the doubled braces are fmt escapes and come out as single
  // ones around the id.
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", buildPPTXContentTypes(n)},
      {"_rels/.rels", relationships(relationship("rId1", "officeDocument", "ppt/presentation.xml") +
                                    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
                                    "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>" +
                                    relationship("rId3", "extended-properties", "docProps/app.xml"))},
      {"docProps/app.xml", buildPPTXAppProps(all)},
      {"docProps/core.xml", buildPPTXCoreProps(title, timestamp)},
      {"ppt/presentation.xml", buildPPTXPresentationXML(n)},
      {"ppt/_rels/presentation.xml.rels", buildPPTXPresentationRelationships(n)},
      {"ppt/presProps.xml", fmt::format("{}<p:presentationPr {} autoCompressPictures=\"0\" saveSubsetFonts=\"1\"/>\n", kDecl, nsARP())},
      {"ppt/tableStyles.xml",
       fmt::format("{}<a:tblStyleLst xmlns:a=\"{}\" def=\"{{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}}\"/>\n", kDecl, kNsA)},
      {"ppt/slideMasters/slideMaster1.xml", slideMaster()},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
       relationships(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
                     relationship("rId2", "theme", "../theme/theme1.xml"))},
      {"ppt/slideLayouts/slideLayout1.xml", slideLayout()},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
       relationships(relationship("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"))},
      {"ppt/theme/theme1.xml", buildPPTXTheme(theme)},
  };
  // The index counts from 0 while file names and slide numbers count from 1.
  for (size_t i = 0; i < n; ++i) {
    parts.emplace_back(fmt::format("ppt/slides/slide{}.xml", i + 1),
                       buildPPTXSlideXML(all[i].Title, all[i].Content, all[i].Bullets, static_cast<int>(i + 1)));
  }
  // Each slide needs its own .rels part, named after the slide file, even though they all point at
  // the one layout. The layout leads on to the master, and the master to the theme.
  for (size_t i = 0; i < n; ++i) {
    parts.emplace_back(fmt::format("ppt/slides/_rels/slide{}.xml.rels", i + 1),
                       relationships(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")));
  }
  return parts;
}

base::Result<> writePresentationDeckPPTX(const ScopedFiles& files, const std::string& path, std::string_view title,
                                         std::string_view subtitle, std::string_view theme,
                                         const std::vector<presentationSlide>& slides) {
  auto zip = document::ZipWriter::createInMemory();
  if (!zip) return base::fail(zip.error());
  // Every entry carries the same fixed time, so two writes of one deck differ only in the
  // properties' time stamps. ZIP times are local.
  std::tm epoch{};
  // tm_year counts from 1900 and tm_mon stays 0, so this is 1 January 1980, the earliest date a
  // ZIP entry's DOS time field can hold.
  epoch.tm_year = 80;
  epoch.tm_mday = 1;
  // Lets mktime work out whether daylight saving applied, instead of being told that it did not.
  epoch.tm_isdst = -1;
  base::Time fixed = base::Time::fromUnix(static_cast<int64_t>(std::mktime(&epoch)));
  // The stamp is taken once, when the parts are built. The list lives until the loop ends, so each
  // text can be moved out of it without a copy.
  for (auto& [name, text] : buildPPTXParts(title, subtitle, theme, slides, utcStamp())) {
    // An early return here or below comes before overwriteFile, so a deck that can't be packed
    // never reaches the destination.
    if (auto ok = zip->addBytes(name, std::move(text), fixed); !ok) return ok;
  }
  auto bytes = zip->closeToBytes();
  if (!bytes) return base::fail(bytes.error());
  return files.overwriteFile(path, *bytes);
}

}  // namespace velunor::tools

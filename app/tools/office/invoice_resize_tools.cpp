// "invoice_generation" and "batch_image_resize": an A4 invoice drawn with reportlab, and a batch
// of images resized with Pillow, each by a small Python helper.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/office_tools.hpp"
#include "app/tools/python.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

constexpr int kHelperTimeout = 240;

constexpr std::string_view kInvoiceScript = R"PY(
import json, os, sys
from decimal import Decimal, ROUND_HALF_UP
from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.pdfgen import canvas

payload = json.load(open(sys.argv[1], encoding="utf-8"))
output = os.path.abspath(os.path.expanduser(payload.get("outputPath") or ""))
os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
CENT = Decimal("0.01")


def text(value, fallback=""):
    if value is None or value == "":
        return fallback
    return str(value).strip()


def amount(value, exact=False):
    # Money is decimal, never floating point; the text form of the value is what is read.
    if value is None or value == "" or value == 0:
        number = Decimal("0")
    else:
        number = Decimal(str(value))
    return number if exact else number.quantize(CENT, rounding=ROUND_HALF_UP)


number = text(payload.get("invoiceNumber"), "INV-001")
issue = text(payload.get("issueDate"))
due = text(payload.get("dueDate"))
sender = text(payload.get("fromName"), "Velunor User")
sender_details = text(payload.get("fromDetails"))
recipient = text(payload.get("toName"), "Client")
recipient_details = text(payload.get("toDetails"))
currency = text(payload.get("currency"), "GBP")
notes = text(payload.get("notes"))
rate = amount(payload.get("taxRate"), exact=True)

items = []
for item in payload.get("lineItems") or []:
    if not isinstance(item, dict):
        raise ValueError("each line item must be an object")
    quantity = item.get("quantity")
    quantity = Decimal("1.00") if quantity is None or quantity == "" or quantity == 0 else amount(quantity)
    price = item.get("unitPrice")
    if price is None:
        price = item.get("price")
    price = amount(price)
    line = (quantity * price).quantize(CENT, rounding=ROUND_HALF_UP)
    description = text(item.get("description"), "Item") or "Item"
    items.append((description, quantity, price, line))
subtotal = sum((line for _, _, _, line in items), Decimal("0.00")).quantize(CENT, rounding=ROUND_HALF_UP)
tax = (subtotal * rate / Decimal(100)).quantize(CENT, rounding=ROUND_HALF_UP)
total = subtotal + tax

page = canvas.Canvas(output, pagesize=A4)
width, top = A4
page.setFillColor("#0f172a")
page.rect(0, top - 120, width, 120, stroke=0, fill=1)
page.setFillColor("#ffffff")
page.setFont("Helvetica-Bold", 24)
page.drawString(26 * mm, top - 35 * mm, "INVOICE")
page.setFont("Helvetica", 10)
page.drawString(26 * mm, top - 42 * mm, "Invoice # " + number)
if issue:
    page.drawString(26 * mm, top - 48 * mm, "Issue date: " + issue)
if due:
    page.drawString(26 * mm, top - 54 * mm, "Due date: " + due)
page.setFillColor("#000000")
page.setFont("Helvetica-Bold", 12)
page.drawString(26 * mm, top - 72 * mm, "From")
page.drawString(110 * mm, top - 72 * mm, "Bill to")
for x, name, details in ((26, sender, sender_details), (110, recipient, recipient_details)):
    page.setFont("Helvetica", 10)
    page.drawString(x * mm, top - 78 * mm, name)
    lines = [line for line in details.splitlines() if line.strip()][:5]
    for i, line in enumerate(lines):
        page.drawString(x * mm, top - (84 + 5 * i) * mm, line)

header_y = top - 125 * mm
page.setFillColor("#e2e8f0")
page.rect(26 * mm, header_y, 158 * mm, 10 * mm, stroke=0, fill=1)
page.setFillColor("#000000")
page.setFont("Helvetica-Bold", 10)
for label, x in (("Description", 28), ("Qty", 122), ("Unit", 140), ("Total", 164)):
    page.drawString(x * mm, header_y + 3.5 * mm, label)

y = header_y - 8 * mm
page.setFont("Helvetica", 10)
for description, quantity, price, line in items:
    y -= 8 * mm
    if y < 50 * mm:
        page.showPage()
        page.setFont("Helvetica", 10)
        y = top - 30 * mm
    page.drawString(28 * mm, y, description[:58])
    page.drawRightString(136 * mm, y, str(quantity))
    page.drawRightString(160 * mm, y, "%s %s" % (currency, price))
    page.drawRightString(182 * mm, y, "%s %s" % (currency, line))

y -= 18 * mm
page.setFont("Helvetica-Bold", 11)
page.drawRightString(160 * mm, y, "Subtotal")
page.drawRightString(182 * mm, y, "%s %s" % (currency, subtotal))
y -= 7 * mm
page.drawRightString(160 * mm, y, "Tax (%s%%)" % rate)
page.drawRightString(182 * mm, y, "%s %s" % (currency, tax))
y -= 7 * mm
page.setFont("Helvetica-Bold", 13)
page.drawRightString(160 * mm, y, "Total")
page.drawRightString(182 * mm, y, "%s %s" % (currency, total))

if notes:
    # Notes never run off the page: a line whose baseline would fall below 15 mm starts a new one.
    def note_line(font, size, value, y):
        if y < 15 * mm:
            page.showPage()
            y = top - 30 * mm
        page.setFont(font, size)
        page.drawString(26 * mm, y, value)
        return y

    y = note_line("Helvetica-Bold", 11, "Notes", y - 16 * mm)
    y -= 6 * mm
    for line in notes.split("\n"):
        y = note_line("Helvetica", 10, line[:95], y)
        y -= 5 * mm

page.save()
print(json.dumps({"ok": True, "outputPath": output, "subtotal": float(subtotal), "taxAmount": float(tax),
                  "total": float(total), "message": "Generated the invoice PDF at %s." % output}))
)PY";

constexpr std::string_view kResizeScript = R"PY(
import json, os, sys
from PIL import Image, ImageOps

payload = json.load(open(sys.argv[1], encoding="utf-8"))
inputs = [os.path.abspath(os.path.expanduser(p)) for p in payload.get("inputPaths") or []]
out_dir = os.path.abspath(os.path.expanduser(payload.get("outputDir") or "."))
width, height = int(payload.get("width") or 0), int(payload.get("height") or 0)
if width <= 0 or height <= 0:
    raise SystemExit("width and height must be greater than zero")
mode = (payload.get("fitMode") or "").strip().lower() or "contain"
target = (payload.get("format") or "").strip().lower()

# Every output is named before anything is written, so none can replace an input of the call.
outputs = []
for source in inputs:
    stem, ext = os.path.splitext(os.path.basename(source))
    outputs.append(os.path.join(out_dir, stem + ("." + target if target else ext)))
sources = {os.path.realpath(p) for p in inputs}
for out in outputs:
    if os.path.realpath(out) in sources:
        print(json.dumps({"ok": False, "error": 'output "%s" would overwrite an input image' % out}))
        sys.exit(0)

os.makedirs(out_dir, exist_ok=True)
written = []
for source, out in zip(inputs, outputs):
    with Image.open(source) as opened:
        image = opened.convert("RGBA")
    if mode == "cover":
        image = ImageOps.fit(image, (width, height), Image.LANCZOS)
    elif mode == "stretch":
        image = image.resize((width, height), Image.LANCZOS)
    else:
        # Up as well as down: the largest size inside the box.
        image = ImageOps.contain(image, (width, height), Image.LANCZOS)
    if os.path.splitext(out)[1].lower() in (".jpg", ".jpeg"):
        image = image.convert("RGB")
    image.save(out)
    written.append(out)
print(json.dumps({"ok": True, "outputDir": out_dir, "written": written,
                  "message": "Resized %d image(s) into %s." % (len(written), out_dir)}))
)PY";

std::string answerSummary(const OJson& answer, std::string fallback) {
  auto it = answer.find("message");
  if (it != answer.end() && it->is_string() && !base::isBlank(it->get<std::string>())) return it->get<std::string>();
  return fallback;
}

class invoiceGenerationTool : public Tool {
 public:
  explicit invoiceGenerationTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "invoice_generation"; }
  std::string Description() const override {
    return fmt::format(
        "Generate polished invoice PDFs in {} for client work, freelance billing, project charges, and payment handoff.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"outputPath", "string", "Output invoice PDF path."},
                         {"invoiceNumber", "string", "Invoice identifier."},
                         {"issueDate", "string", "Invoice issue date."},
                         {"dueDate", "string", "Invoice due date."},
                         {"fromName", "string", "Sender or business name."},
                         {"fromDetails", "string", "Sender address or details."},
                         {"toName", "string", "Recipient or client name."},
                         {"toDetails", "string", "Recipient address or details."},
                         {"currency", "string", "Currency symbol or code. Defaults to GBP."},
                         {"taxRate", "number", "Optional tax rate percentage."},
                         {"notes", "string", "Optional invoice notes."},
                         {"lineItems", "array", "Array of line items with description, quantity, and unitPrice.", "object"}},
                        {"outputPath", "lineItems"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string raw = base::trim(textArg(args, "outputPath"));
    if (raw.empty()) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
    auto resolved = resolvePath(policy, raw);
    if (!resolved) return base::fail(resolved.error());
    std::string path = *resolved;
    size_t cut = path.find_last_of("/\\");
    if (path.find('.', cut == std::string::npos ? 0 : cut) == std::string::npos) path += ".pdf";
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create output directory"));
    if (auto made = files->makeDirs(base::path::dir(path)); !made) return base::fail(made.error().wrap("create output directory"));
    const OJson& items = argValue(args, "lineItems");
    if (!items.is_array() || items.empty()) return base::fail("lineItems must include at least one item", base::ErrorKind::InvalidArgument);
    auto python = ensurePythonRequirements(ctx, {{"reportlab", "reportlab"}});
    if (!python) return base::fail(python.error());
    OJson payload = OJson::object();
    for (const char* key : {"currency", "dueDate", "fromDetails", "fromName", "invoiceNumber", "issueDate", "notes", "toDetails", "toName"}) {
      payload[key] = textArg(args, key);
    }
    payload["lineItems"] = items;
    payload["outputPath"] = path;
    payload["taxRate"] = argValue(args, "taxRate");
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_invoice_generation_tool.py",
                                    std::string(kInvoiceScript), payload, kHelperTimeout);
    if (!answer) return base::fail(answer.error());
    std::string summary = answerSummary(*answer, fmt::format("Generated the invoice PDF at {}.", path));
    return ToolResult{std::move(*answer), summary};
  }

 private:
  FileAccessPolicy policy;
};

class batchImageResizingTool : public Tool {
 public:
  explicit batchImageResizingTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "batch_image_resize"; }
  std::string Description() const override {
    return fmt::format("Resize many images in {} at once for websites, product packs, listings, posters, slides, and video assets.",
                       scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"inputPaths", "array", "Image files to resize.", "string"},
                         {"outputDir", "string", "Folder for resized images."},
                         {"width", "integer", "Target width in pixels."},
                         {"height", "integer", "Target height in pixels."},
                         {"fitMode", "string", "contain, cover, or stretch. Defaults to contain."},
                         {"format", "string", "Optional output format such as png, jpg, or webp."}},
                        {"inputPaths", "outputDir", "width", "height"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto inputs = stringSliceValue(argValue(args, "inputPaths"));
    if (inputs.empty()) return base::fail("inputPaths must include at least one image", base::ErrorKind::InvalidArgument);
    std::string dirRaw = base::trim(textArg(args, "outputDir"));
    if (dirRaw.empty()) return base::fail("outputDir is required", base::ErrorKind::InvalidArgument);
    auto dir = resolvePath(policy, dirRaw);
    if (!dir) return base::fail(dir.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create output directory"));
    if (auto made = files->makeDirs(*dir); !made) return base::fail(made.error().wrap("create output directory"));
    OJson resolved = OJson::array();
    for (const auto& s : inputs) {
      auto p = resolvePath(policy, s);
      if (!p) return base::fail(p.error());
      resolved.push_back(*p);
    }
    auto python = ensurePythonRequirements(ctx, {{"pillow", "PIL"}});
    if (!python) return base::fail(python.error());
    OJson payload = {{"fitMode", base::trim(textArg(args, "fitMode"))},
                     {"format", base::trim(textArg(args, "format"))},
                     {"height", truncatedInt(argValue(args, "height")).value_or(0)},
                     {"inputPaths", resolved},
                     {"outputDir", *dir},
                     {"width", truncatedInt(argValue(args, "width")).value_or(0)}};
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_batch_resize_tool.py", std::string(kResizeScript),
                                    payload, kHelperTimeout);
    if (!answer) return base::fail(answer.error());
    std::string summary = answerSummary(*answer, fmt::format("Resized {} image(s).", inputs.size()));
    return ToolResult{std::move(*answer), summary};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewInvoiceGenerationTool(const FileAccessPolicy& policy) { return std::make_shared<invoiceGenerationTool>(policy); }
std::shared_ptr<Tool> NewBatchImageResizeTool(const FileAccessPolicy& policy) { return std::make_shared<batchImageResizingTool>(policy); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"invoice_generation", ToolGroup::Workspace, [](const ToolSupplies& s) { return NewInvoiceGenerationTool(s.Policy); }});
  catalogue.add({"batch_image_resize", ToolGroup::Workspace, [](const ToolSupplies& s) { return NewBatchImageResizeTool(s.Policy); }});
}

}  // namespace velunor::tools

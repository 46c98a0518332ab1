# The QR code helper: the text drawn by qrcode over Pillow, saved as PNG.
import os

import qrcode
from qrcode.constants import ERROR_CORRECT_M

import velunor_helper


def make(payload):
    text = str(payload.get("text") or "").strip()
    output = os.path.abspath(os.path.expanduser(str(payload.get("outputPath") or "")))
    folder = os.path.dirname(output)
    if folder:
        os.makedirs(folder, exist_ok=True)
    box_size = int(payload.get("boxSize") or 0) or 10
    border = int(payload.get("border") or 0) or 4
    fill = str(payload.get("fillColor") or "") or "black"
    back = str(payload.get("backColor") or "") or "white"

    code = qrcode.QRCode(version=None, error_correction=ERROR_CORRECT_M, box_size=box_size, border=border)
    code.add_data(text)
    code.make(fit=True)
    image = code.make_image(fill_color=fill, back_color=back)
    image.save(output, format="PNG")
    return {
        "ok": True,
        "outputPath": output,
        "text": text,
        "boxSize": box_size,
        "border": border,
        "fillColor": fill,
        "backColor": back,
    }


velunor_helper.run(make, catch=False)

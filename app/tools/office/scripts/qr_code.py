# The QR code helper: the text drawn by qrcode over Pillow, saved as PNG.
import os

import qrcode
from qrcode.constants import ERROR_CORRECT_M
from qrcode.exceptions import DataOverflowError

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
    try:
        code.make(fit=True)
    except (DataOverflowError, ValueError):
        # The largest code (version 40) at this correction level (M) holds no more; some qrcode
        # releases say so as an invalid version 41.
        return {
            "ok": False,
            "error": "text is too long for a QR code: %d characters (%d bytes as UTF-8); a QR code holds at most "
            "2331 bytes of text, 3391 upper-case letters and digits, or 5596 digits"
            % (len(text), len(text.encode("utf-8"))),
        }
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

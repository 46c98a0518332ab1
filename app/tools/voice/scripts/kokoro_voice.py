import os

import velunor_helper


def speak(payload):
    text = str(payload.get("text") or "").strip()
    output = str(payload.get("outputPath") or "").strip()
    model = str(payload.get("modelPath") or "").strip()
    voices = str(payload.get("voicesPath") or "").strip()
    voice = str(payload.get("voiceName") or "").strip().lower() or "bf_emma"
    if not text:
        return {"ok": False, "error": "text is required"}
    if not output:
        return {"ok": False, "error": "outputPath is required"}
    if not model or not voices:
        return {"ok": False, "error": "kokoro model assets are required"}
    folder = os.path.dirname(output)
    if folder:
        os.makedirs(folder, exist_ok=True)

    import numpy as np
    import soundfile as sf
    from kokoro_onnx import Kokoro

    lang = "en-gb" if voice.startswith(("bf_", "bm_")) else "en-us"
    samples, rate = Kokoro(model, voices).create(text, voice=voice, lang=lang)
    if samples is None or len(samples) == 0:
        return {"ok": False, "error": "kokoro returned no audio"}
    sf.write(output, np.asarray(samples, dtype=np.float32), rate)
    return {"ok": True, "outputPath": output, "voiceName": voice}


velunor_helper.run(speak, catch=False)

import os
import sys

text = sys.stdin.read().strip()
voice = (os.environ.get("VELUNOR_VOICE_NAME") or "bf_emma").strip().lower()
output = os.environ.get("VELUNOR_VOICE_OUTPUT", "")
model = os.environ.get("VELUNOR_KOKORO_MODEL", "")
voices = os.environ.get("VELUNOR_KOKORO_VOICES", "")
if not text:
    sys.exit("text is required")
if not output:
    sys.exit("output path is required")
if not model or not voices:
    sys.exit("kokoro model assets are required")

import numpy as np
import soundfile as sf
from kokoro_onnx import Kokoro

lang = "en-gb" if voice.startswith(("bf_", "bm_")) else "en-us"
engine = Kokoro(model, voices)
samples, rate = engine.create(text, voice=voice, lang=lang)
if samples is None or len(samples) == 0:
    sys.exit("kokoro returned no audio")
sf.write(output, np.asarray(samples, dtype=np.float32), rate)
print(output)

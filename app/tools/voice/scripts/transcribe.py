import json
import os

import velunor_helper


def srt_time(seconds):
    # Rounded to the microsecond first, so that 1.001 stays 1001 ms; fractions of a millisecond are cut.
    ms = int(round(max(0.0, float(seconds)) * 1000.0, 3))
    hours, rest = divmod(ms, 3600000)
    minutes, rest = divmod(rest, 60000)
    secs, millis = divmod(rest, 1000)
    return f"{hours:02d}:{minutes:02d}:{secs:02d},{millis:03d}"


def srt_text(segments):
    blocks = []
    for index, segment in enumerate(segments, 1):
        start = srt_time(segment.get("start", 0))
        end = srt_time(segment.get("end", 0))
        blocks.append(f"{index}\n{start} --> {end}\n{str(segment.get('text', '')).strip()}")
    return "\n\n".join(blocks) + "\n" if blocks else ""


def transcribe(payload):
    input_path = os.path.abspath(os.path.expanduser(str(payload.get("inputPath") or "")))
    output_path = str(payload.get("outputPath") or "").strip()
    if output_path:
        output_path = os.path.abspath(os.path.expanduser(output_path))
    fmt = str(payload.get("format") or "").strip().lower() or "text"
    language = str(payload.get("language") or "").strip() or None
    model_name = str(payload.get("model") or "").strip() or "base"

    import whisper

    model = whisper.load_model(model_name)
    result = model.transcribe(input_path, language=language, fp16=False, verbose=None)
    text = str(result.get("text") or "").strip()
    segments = result.get("segments") or []
    if fmt == "json":
        serialised = json.dumps(result, indent=2, ensure_ascii=False, default=str)
    elif fmt == "srt":
        serialised = srt_text(segments)
    else:
        serialised = text
    if output_path:
        folder = os.path.dirname(output_path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        with open(output_path, "w", encoding="utf-8", newline="\n") as handle:
            handle.write(serialised)
    names = {"text": "plain text", "srt": "SRT subtitles", "json": "JSON"}
    return {
        "ok": True,
        "sourcePath": str(payload.get("sourcePath") or "") or input_path,
        "outputPath": output_path,
        "format": fmt,
        "text": text,
        "segmentCount": len(segments),
        "language": str(result.get("language") or ""),
        "message": f"Transcribed the media file into {names.get(fmt, fmt)}.",
    }


velunor_helper.run(transcribe, catch=False)

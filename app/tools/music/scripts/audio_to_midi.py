import math
import os
import wave

import mido

import velunor_helper

try:
    import numpy
except ImportError:  # the plain loop below does the same, only slower
    numpy = None

WINDOW = 2048
HOP = 512
MERGE_GAP = 0.045
CHANGE_FRAMES = 2

PROGRAMS = {
    "piano": 0, "acoustic piano": 0, "bright piano": 1, "electric piano": 4,
    "guitar": 24, "acoustic guitar": 24, "electric guitar": 27, "bass": 33,
    "violin": 40, "cello": 42, "harp": 46, "strings": 48, "choir": 52, "trumpet": 56,
    "sax": 65, "oboe": 68, "flute": 73, "synth": 80, "lead": 80, "pad": 88,
}


def read_wav(path):
    with wave.open(path, "rb") as handle:
        channels = handle.getnchannels()
        width = handle.getsampwidth()
        rate = handle.getframerate()
        raw = handle.readframes(handle.getnframes())
    if width not in (1, 2, 4):
        raise SystemExit("Unsupported WAV sample width: %d" % width)
    if numpy is not None:
        if width == 1:
            values = (numpy.frombuffer(raw, dtype=numpy.uint8).astype(float) - 128) / 128.0
        elif width == 2:
            values = numpy.frombuffer(raw[:len(raw) // 2 * 2], dtype="<i2") / 32768.0
        else:
            values = numpy.frombuffer(raw[:len(raw) // 4 * 4], dtype="<i4") / 2147483648.0
        if channels > 1:
            values = values[:len(values) // channels * channels].reshape(-1, channels).mean(axis=1)
        return values, rate
    if width == 1:
        values = [(b - 128) / 128.0 for b in raw]
    elif width == 2:
        values = [int.from_bytes(raw[i:i + 2], "little", signed=True) / 32768.0 for i in range(0, len(raw) - 1, 2)]
    else:
        values = [int.from_bytes(raw[i:i + 4], "little", signed=True) / 2147483648.0
                  for i in range(0, len(raw) - 3, 4)]
    if channels > 1:
        values = [sum(values[i:i + channels]) / channels for i in range(0, len(values) - channels + 1, channels)]
    return values, rate


def frame_starts(count):
    return range(0, max(1, count - WINDOW), HOP)


def rms(values):
    if len(values) == 0:
        return 0.0
    if numpy is not None:
        values = numpy.asarray(values, dtype=float)
        return float(numpy.sqrt(numpy.dot(values, values) / len(values)))
    return math.sqrt(sum(v * v for v in values) / len(values))


def lag_range(rate, length):
    return max(2, int(rate / 1200)), min(length - 2, int(rate / 55))


def best_lag(centred, low, high):
    n = len(centred)
    if numpy is not None:
        x = numpy.asarray(centred, dtype=float)
        if high <= low:
            return low, None
        scores = numpy.array([numpy.dot(x[:n - lag], x[lag:]) for lag in range(low, high)])
        index = int(numpy.argmax(scores))  # the first of equal maxima
        return low + index, float(scores[index])
    best, best_score = low, None
    for lag in range(low, high):
        score = 0.0
        for i in range(n - lag):
            score += centred[i] * centred[i + lag]
        if best_score is None or score > best_score:
            best, best_score = lag, score
    return best, best_score


def detect_pitch(frame, rate):
    if numpy is not None:
        frame = numpy.asarray(frame, dtype=float)
        centred = frame - frame.mean()
    else:
        mean = sum(frame) / len(frame)
        centred = [v - mean for v in frame]
    if rms(centred) < 0.0001:
        return None
    low, high = lag_range(rate, len(frame))
    if high <= low:
        return None
    lag, score = best_lag(centred, low, high)
    if score is None or score <= 0:
        return None
    frequency = rate / lag
    note = round(69 + 12 * math.log2(frequency / 440.0))
    return max(21, min(108, note))


def frame_pitches(samples, rate, threshold):
    out = []
    for start in frame_starts(len(samples)):
        frame = samples[start:start + WINDOW]
        pitch = None
        if len(frame) and rms(frame) >= threshold:
            pitch = detect_pitch(frame, rate)
        out.append((start / rate, pitch))
    return out


def segment(frames, rate):
    # A step of one semitone is a new note once it holds for CHANGE_FRAMES frames (a single odd
    # frame is jitter); a bigger step is a new note at once.
    notes = []
    current = None  # [start, pitch]
    pending = None  # [start, pitch, frames]
    for time, pitch in frames:
        if pitch is None:
            if current is not None:
                notes.append((current[0], time, current[1]))
                current = None
            pending = None
        elif current is None:
            current = [time, pitch]
        elif pitch == current[1]:
            pending = None
        elif abs(pitch - current[1]) == 1:
            if pending is not None and pending[1] == pitch:
                pending[2] += 1
            else:
                pending = [time, pitch, 1]
            if pending[2] >= CHANGE_FRAMES:
                notes.append((current[0], pending[0], current[1]))
                current = [pending[0], pitch]
                pending = None
        else:
            notes.append((current[0], time, current[1]))
            current = [time, pitch]
            pending = None
    if current is not None and frames:
        notes.append((current[0], frames[-1][0] + HOP / rate, current[1]))
    return notes


def filter_notes(notes, min_seconds):
    kept = []
    for start, end, pitch in notes:
        if end - start < min_seconds:
            continue
        if kept and kept[-1][2] == pitch and start - kept[-1][1] < MERGE_GAP:
            kept[-1] = (kept[-1][0], end, pitch)
            continue
        kept.append((start, end, pitch))
    return kept


def note_ticks(start, end, tempo):
    start_tick = round(start * tempo / 60 * 480)
    end_tick = max(start_tick + 1, round(end * tempo / 60 * 480))
    return start_tick, end_tick


def as_int(value, default):
    try:
        return int(value) or default
    except (TypeError, ValueError):
        return default


def convert(payload):
    source = os.path.abspath(os.path.expanduser(str(payload.get("inputPath") or "")))
    output = os.path.abspath(os.path.expanduser(str(payload.get("outputPath") or "")))
    parent = os.path.dirname(output)
    if parent:
        os.makedirs(parent, exist_ok=True)

    track_name = str(payload.get("trackName") or os.path.splitext(os.path.basename(output))[0]).strip()
    track_name = track_name or "Velunor MIDI"
    tempo = max(40, min(240, as_int(payload.get("tempo"), 120)))
    instrument = str(payload.get("instrument") or "piano").strip().lower()
    program = PROGRAMS.get(instrument, 0)
    min_ms = max(40, min(2000, as_int(payload.get("minNoteDurationMs"), 120)))
    threshold = float(payload.get("silenceThreshold") or 0.018)

    samples, rate = read_wav(source)
    notes = filter_notes(segment(frame_pitches(samples, rate, threshold), rate), min_ms / 1000.0)
    if not notes:
        raise SystemExit("No strong melodic notes were detected. Try a cleaner lead, vocal, or single-instrument source.")

    song = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    track.append(mido.MetaMessage("track_name", name=track_name, time=0))
    track.append(mido.MetaMessage("set_tempo", tempo=round(60000000 / tempo), time=0))
    track.append(mido.Message("program_change", channel=0, program=program, time=0))
    previous_end = 0
    for start, end, pitch in notes:
        start_tick, end_tick = note_ticks(start, end, tempo)
        track.append(mido.Message("note_on", channel=0, note=pitch, velocity=86, time=max(0, start_tick - previous_end)))
        track.append(mido.Message("note_off", channel=0, note=pitch, velocity=0, time=max(1, end_tick - start_tick)))
        previous_end = end_tick
    track.append(mido.MetaMessage("end_of_track", time=0))
    song.tracks.append(track)
    song.save(output)
    return {
        "ok": True,
        "outputPath": output,
        "notes": len(notes),
        "tempo": tempo,
        "instrument": instrument,
        "message": "Converted the source audio into a MIDI guide with %d detected notes." % len(notes),
    }


if __name__ == "__main__":
    velunor_helper.run(convert, catch=False)

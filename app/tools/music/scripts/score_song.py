import math
import os
import shutil
import subprocess
import wave

import mido

import velunor_helper

RATE = 22050
ATTACK = 220
RELEASE = 1102
MIDI_EXTENSIONS = (".mid", ".midi", ".kar")
NOTATION_EXTENSIONS = (".musicxml", ".xml", ".mxl", ".abc", ".krn")


def expand(path):
    return os.path.abspath(os.path.expanduser(str(path))) if path else ""


def source_midi_path(midi_output):
    return os.path.splitext(midi_output)[0] + ".source.mid"


def load_source(path, midi_output):
    extension = os.path.splitext(path)[1].lower()
    if extension in MIDI_EXTENSIONS:
        return mido.MidiFile(path)
    if extension in NOTATION_EXTENSIONS:
        import music21

        intermediate = source_midi_path(midi_output)
        parent = os.path.dirname(intermediate)
        if parent:
            os.makedirs(parent, exist_ok=True)
        music21.converter.parse(path).write("midi", fp=intermediate)
        return mido.MidiFile(intermediate)
    raise SystemExit("Unsupported score format. Use MusicXML, MXL, MIDI, or KAR. For photographed or scanned sheet "
                     "images, export to MusicXML or MIDI first for reliable playback.")


def arrange(source, tempo, transpose):
    # tempo None keeps the score's own tempos (110 where it has none); the answer's tempo is the
    # song's first.
    song = mido.MidiFile(ticks_per_beat=source.ticks_per_beat)
    note_count = 0
    has_tempo = False
    first_tempo = None
    for track in source.tracks:
        copy = mido.MidiTrack()
        for message in track:
            if message.type == "set_tempo":
                if tempo is not None:
                    message = message.copy(tempo=mido.bpm2tempo(tempo))
                if first_tempo is None:
                    first_tempo = message.tempo
                has_tempo = True
            elif hasattr(message, "note"):
                message = message.copy(note=max(0, min(127, message.note + transpose)))
                if message.type == "note_on" and message.velocity > 0:
                    note_count += 1
            copy.append(message)
        song.tracks.append(copy)
    if not has_tempo:
        first_tempo = mido.bpm2tempo(tempo if tempo is not None else 110)
        first = mido.MidiTrack()
        first.append(mido.MetaMessage("set_tempo", tempo=first_tempo, time=0))
        song.tracks.insert(0, first)
    return song, note_count, int(round(mido.tempo2bpm(first_tempo)))


def note_events(song, tempo):
    current = mido.bpm2tempo(tempo)
    now = 0.0
    waiting = {}
    events = []
    for message in mido.merge_tracks(song.tracks):
        now += mido.tick2second(message.time, song.ticks_per_beat, current)
        if message.type == "set_tempo":
            current = message.tempo
        elif message.type == "note_on" and message.velocity > 0:
            waiting.setdefault(message.note, []).append((now, message.velocity))
        elif message.type in ("note_off", "note_on"):
            queue = waiting.get(message.note)
            if queue:
                start, velocity = queue.pop(0)
                events.append((message.note, start, max(now, start + 0.08), velocity))
    return events


def wave_value(name, phase):
    p = phase - math.floor(phase)
    if name == "square":
        return 1.0 if p < 0.5 else -1.0
    if name == "triangle":
        return 1 - 4 * abs(p - 0.5)
    if name == "saw":
        return 2 * p - 1
    if name == "soft-lead":
        return 0.75 * math.sin(2 * math.pi * p) + 0.15 * math.sin(4 * math.pi * p)
    if name == "warm-pad":
        return 0.6 * math.sin(2 * math.pi * p) + 0.2 * math.sin(4 * math.pi * p) + 0.08 * math.sin(6 * math.pi * p)
    return math.sin(2 * math.pi * p)


def envelope(elapsed, remaining):
    level = 1.0
    if elapsed < ATTACK:
        level *= elapsed / ATTACK
    if remaining < RELEASE:
        level *= remaining / RELEASE
    return level


def render(events, duration, waveform, velocity_scale):
    buffer = [0.0] * max(1, int(duration * RATE))
    for note, start, end, velocity in events:
        frequency = 440 * 2 ** ((note - 69) / 12)
        first = max(0, int(start * RATE))
        last = min(len(buffer), int(end * RATE))
        amplitude = max(0.05, min(1.25, velocity / 127 * velocity_scale)) * 0.25
        for index in range(first, last):
            elapsed = index - first
            buffer[index] += wave_value(waveform, elapsed * frequency / RATE) * amplitude * envelope(elapsed, last - index)
    peak = max(abs(v) for v in buffer)
    if peak > 0:
        buffer = [v / peak * 0.92 for v in buffer]
    return [int(max(-1.0, min(1.0, v)) * 32767) for v in buffer]


def write_wav(path, samples):
    parent = os.path.dirname(path)
    if parent:
        os.makedirs(parent, exist_ok=True)
    with wave.open(path, "wb") as handle:
        handle.setnchannels(1)
        handle.setsampwidth(2)
        handle.setframerate(RATE)
        handle.writeframes(b"".join(int(v).to_bytes(2, "little", signed=True) for v in samples))


def write_preview(requested, samples):
    if requested.lower().endswith(".wav"):
        write_wav(requested, samples)
        return requested
    wav_path = os.path.splitext(requested)[0] + ".wav"
    write_wav(wav_path, samples)
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        return wav_path
    run = subprocess.run([ffmpeg, "-y", "-i", wav_path, requested], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("ffmpeg could not convert the rendered WAV preview into the requested output format: "
                         + (run.stderr or "").strip())
    os.remove(wav_path)
    return requested


def build(payload):
    source_path = expand(payload.get("inputPath"))
    midi_output = expand(payload.get("midiOutputPath"))
    audio_output = expand(payload.get("audioOutputPath"))
    tempo = int(payload["tempo"]) if payload.get("tempo") else None
    transpose = int(payload.get("transposeSemitones") or 0)
    waveform = str(payload.get("waveform") or "warm-pad").strip().lower() or "warm-pad"
    velocity_scale = float(payload.get("velocityScale") or 1.0)

    song, note_count, tempo = arrange(load_source(source_path, midi_output), tempo, transpose)
    parent = os.path.dirname(midi_output)
    if parent:
        os.makedirs(parent, exist_ok=True)
    song.save(midi_output)

    events = note_events(mido.MidiFile(midi_output), tempo)
    duration = max([end for _, _, end, _ in events], default=0) + 0.5
    written = ""
    if audio_output:
        written = write_preview(audio_output, render(events, duration, waveform, velocity_scale))
    return {
        "ok": True,
        "inputPath": source_path,
        "midiOutputPath": midi_output,
        "audioOutputPath": written,
        "noteCount": note_count,
        "durationSeconds": round(duration, 2),
        "tempo": tempo,
        "waveform": waveform,
        "message": "Built the score into a playable song arrangement.",
    }


if __name__ == "__main__":
    velunor_helper.run(build, catch=False)

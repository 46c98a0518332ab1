import json
import os
import sys

import mido

TICKS_PER_BEAT = 480
BAR_TICKS = 1920

GM_PROGRAMS = [
    "acoustic grand piano", "bright acoustic piano", "electric grand piano", "honky tonk piano",
    "electric piano 1", "electric piano 2", "harpsichord", "clavi",
    "celesta", "glockenspiel", "music box", "vibraphone", "marimba", "xylophone", "tubular bells", "dulcimer",
    "drawbar organ", "percussive organ", "rock organ", "church organ", "reed organ", "accordion", "harmonica",
    "tango accordion",
    "acoustic guitar nylon", "acoustic guitar steel", "electric guitar jazz", "electric guitar clean",
    "electric guitar muted", "overdriven guitar", "distortion guitar", "guitar harmonics",
    "acoustic bass", "electric bass finger", "electric bass pick", "fretless bass", "slap bass 1", "slap bass 2",
    "synth bass 1", "synth bass 2",
    "violin", "viola", "cello", "contrabass", "tremolo strings", "pizzicato strings", "orchestral harp", "timpani",
    "string ensemble 1", "string ensemble 2", "synthstrings 1", "synthstrings 2", "choir aahs", "voice oohs",
    "synth voice", "orchestra hit",
    "trumpet", "trombone", "tuba", "muted trumpet", "french horn", "brass section", "synthbrass 1", "synthbrass 2",
    "soprano sax", "alto sax", "tenor sax", "baritone sax", "oboe", "english horn", "bassoon", "clarinet",
    "piccolo", "flute", "recorder", "pan flute", "blown bottle", "shakuhachi", "whistle", "ocarina",
    "lead 1 square", "lead 2 sawtooth", "lead 3 calliope", "lead 4 chiff", "lead 5 charang", "lead 6 voice",
    "lead 7 fifths", "lead 8 bass lead",
    "pad 1 new age", "pad 2 warm", "pad 3 polysynth", "pad 4 choir", "pad 5 bowed", "pad 6 metallic", "pad 7 halo",
    "pad 8 sweep",
    "fx 1 rain", "fx 2 soundtrack", "fx 3 crystal", "fx 4 atmosphere", "fx 5 brightness", "fx 6 goblins",
    "fx 7 echoes", "fx 8 sci fi",
    "sitar", "banjo", "shamisen", "koto", "kalimba", "bag pipe", "fiddle", "shanai",
    "tinkle bell", "agogo", "steel drums", "woodblock", "taiko drum", "melodic tom", "synth drum", "reverse cymbal",
    "guitar fret noise", "breath noise", "seashore", "bird tweet", "telephone ring", "helicopter", "applause",
    "gunshot",
]
PROGRAM_TABLE = {name: number for number, name in enumerate(GM_PROGRAMS)}

STYLE_PROGRESSIONS = {
    "ambient": ["CM7", "Am7", "FM7", "G7sus"],
    "cinematic": ["Dm", "Bb", "F", "C"],
    "pop": ["C", "G", "Am", "F"],
    "trap": ["Cm", "Ab", "Eb", "Bb"],
    "edm": ["Fm", "Db", "Ab", "Eb"],
    "lofi": ["CM7", "Bm7", "Em7", "A7"],
    "uplifting": ["C", "G", "Am", "F"],
    "waltz": ["C", "F", "G7", "C"],
}

# Styles in three: a waltz by its name in the languages our users write.
TRIPLE_WORDS = ("waltz", "valse", "walc", "walzer", "vals", "valzer")

ROOTS = {
    "C": 0, "B#": 0, "C#": 1, "DB": 1, "D": 2, "D#": 3, "EB": 3, "E": 4, "FB": 4, "F": 5, "E#": 5,
    "F#": 6, "GB": 6, "G": 7, "G#": 8, "AB": 8, "A": 9, "A#": 10, "BB": 10, "B": 11, "CB": 11,
}

# (note, velocity, ticks): each hit sounds for its ticks before the next one.
DRUM_PATTERNS = {
    "standard": [(36, 96, 0), (42, 54, 240), (38, 94, 240), (42, 50, 240), (36, 88, 240), (42, 52, 240),
                 (38, 90, 240), (42, 56, 240)],
    "trap": [(36, 96, 0), (42, 56, 120), (42, 52, 120), (38, 92, 240), (42, 56, 120), (42, 52, 120), (36, 90, 240),
             (46, 60, 240), (38, 88, 240), (42, 54, 240)],
    "cinematic": [(36, 110, 0), (49, 62, 480), (38, 96, 480), (49, 58, 480)],
    "lofi": [(36, 74, 0), (42, 40, 240), (38, 68, 240), (42, 38, 240), (36, 70, 240), (42, 36, 240), (38, 66, 240),
             (42, 40, 240)],
    # One, two, three: the kick on the downbeat, the hi-hat on the other two.
    "waltz": [(36, 92, 480), (42, 56, 480), (42, 50, 480)],
}


def normalize(text):
    text = str(text or "").strip().lower()
    for ch in "_-().',+":
        text = text.replace(ch, " ")
    return " ".join(text.split())


def text_value(payload, key, default=""):
    value = payload.get(key)
    if value is None:
        return default
    value = str(value).strip()
    return value if value else default


def int_value(payload, key, default, low, high):
    try:
        value = int(payload.get(key) or 0)
    except (TypeError, ValueError):
        value = 0
    if value == 0:
        value = default
    return max(low, min(high, value))


def is_triple(style):
    return any(word in TRIPLE_WORDS for word in normalize(style).split())


def choose_progression(style, mood, key):
    style = normalize(style)
    if is_triple(style):
        style = "waltz"
    if style in STYLE_PROGRESSIONS:
        chords = list(STYLE_PROGRESSIONS[style])
    else:
        mood = normalize(mood)
        if mood in ("dark", "tense", "moody"):
            chords = ["Cm", "Ab", "Eb", "Bb"]
        elif mood in ("warm", "dreamy", "hopeful", "playful"):
            chords = ["CM7", "Am7", "FM7", "G7"]
        else:
            chords = ["C", "Am", "F", "G"]
    return transposed(chords, key)


SHARP_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
FLAT_NAMES = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"]


def split_root(name):
    name = str(name or "").strip()
    if len(name) > 1 and name[1] in ("#", "b", "B"):
        return name[:2], name[2:]
    return name[:1], name[1:]


def key_signature(key):
    """(root, minor) of a key such as G, Dm, F#m, Bb major or A minor; None for what is no key."""
    root, mode = split_root(key)
    if root.upper() not in ROOTS:
        return None
    mode = mode.strip()
    if mode in ("m", "-") or mode.lower() in ("min", "minor", "moll"):
        return ROOTS[root.upper()], True
    if mode in ("", "M") or mode.lower() in ("maj", "major", "dur"):
        return ROOTS[root.upper()], False
    return None


def transposed(chords, key):
    """The style's progression moved whole into the key asked, each chord keeping its quality.

    A progression's home is its first chord; a minor key takes a major home's relative minor and
    the other way round, so every chord stays within the key. C major (the default) keeps the
    progression as the style writes it."""
    signature = key_signature(key)
    if signature is None or signature == (0, False) or not chords:
        return chords
    root, minor = signature
    home_name, home_quality = split_root(chords[0])
    home = ROOTS.get(home_name.upper(), 0)
    home_minor = chord_intervals(home_quality)[1] == 3
    if minor and not home_minor:
        home += 9
    elif home_minor and not minor:
        home += 3
    shift = (root - home) % 12
    flat_keys = {5} if not minor else {2, 7, 0, 5}
    names = FLAT_NAMES if "b" in str(key).strip()[1:2] or root in flat_keys else SHARP_NAMES
    out = []
    for chord in chords:
        name, quality = split_root(chord)
        out.append(names[(ROOTS.get(name.upper(), 0) + shift) % 12] + quality)
    return out


def chord_intervals(quality):
    # A capital M before the 7 is a major seventh; the other rules read the quality in lower case.
    if quality.startswith("M7"):
        return [0, 4, 7, 11]
    q = quality.lower()
    if "dim" in q:
        return [0, 3, 6]
    if "aug" in q:
        return [0, 4, 8]
    if "sus" in q:
        return [0, 5, 7]
    if "m7" in q:
        return [0, 3, 7, 10]
    if "maj7" in q:
        return [0, 4, 7, 11]
    if "m" in q and "maj" not in q:
        return [0, 3, 7, 10] if "7" in q else [0, 3, 7]
    if "7" in q:
        return [0, 4, 7, 10]
    return [0, 4, 7]


def parse_chord(name):
    name = str(name or "").strip() or "C"
    if len(name) > 1 and name[1] in ("#", "b", "B"):
        root, quality = name[:2].upper(), name[2:]
    else:
        root, quality = name[0].upper(), name[1:]
    return ROOTS.get(root.upper(), 0), chord_intervals(quality)


def chord_notes(name, octave):
    root, intervals = parse_chord(name)
    return [12 * (octave + 1) + root + i for i in intervals]


def program_for(name, fallback):
    name = normalize(name)
    if not name:
        return fallback
    if name in PROGRAM_TABLE:
        return PROGRAM_TABLE[name]
    for number, key in enumerate(GM_PROGRAMS):
        if name in key or key in name:
            return number
    return fallback


def drum_pattern(kit):
    if is_triple(kit):
        return DRUM_PATTERNS["waltz"]
    kit = normalize(kit)
    for word in ("trap", "cinematic", "lofi"):
        if word in kit:
            return DRUM_PATTERNS[word]
    return DRUM_PATTERNS["standard"]


def melodic_track(name, channel, program):
    track = mido.MidiTrack()
    track.append(mido.MetaMessage("track_name", name=name, time=0))
    track.append(mido.Message("program_change", channel=channel, program=program, time=0))
    return track


def add_note(track, channel, note, velocity, length, delay=0):
    track.append(mido.Message("note_on", channel=channel, note=note, velocity=velocity, time=delay))
    track.append(mido.Message("note_off", channel=channel, note=note, velocity=0, time=length))


def add_block(track, channel, notes, velocity, length, delay=0):
    for index, note in enumerate(notes):
        track.append(mido.Message("note_on", channel=channel, note=note, velocity=velocity,
                                  time=delay if index == 0 else 0))
    for index, note in enumerate(notes):
        track.append(mido.Message("note_off", channel=channel, note=note, velocity=0, time=length if index == 0 else 0))


def compose(payload):
    output = os.path.abspath(os.path.expanduser(text_value(payload, "outputPath")))
    if not output.lower().endswith((".mid", ".midi")):
        output += ".mid"
    parent = os.path.dirname(output)
    if parent:
        os.makedirs(parent, exist_ok=True)

    style = text_value(payload, "style")
    mood = text_value(payload, "mood")
    key = text_value(payload, "key", "C")
    arrangement = text_value(payload, "arrangement")
    tempo = int_value(payload, "tempo", 110, 50, 200)
    bars = int_value(payload, "bars", 8, 1, 64)
    lead = text_value(payload, "leadInstrument", "Lead 2 (sawtooth)")
    chord_instrument = text_value(payload, "chordInstrument", "Acoustic Grand Piano")
    bass = text_value(payload, "bassInstrument", "Electric Bass (finger)")
    pad = text_value(payload, "padInstrument", "Pad 2 (warm)")
    drum_kit = text_value(payload, "drumKit", style or "standard")
    include_drums = payload.get("includeDrums")
    include_drums = True if include_drums is None else bool(include_drums)

    given = [str(c) for c in (payload.get("chordProgression") or []) if str(c).strip()]
    progression = given if given else choose_progression(style, mood, key)

    n_style = normalize(style)
    n_arrangement = normalize(arrangement)
    velocity = 94 if normalize(mood) in ("tense", "dark") else 80

    triple = is_triple(style)
    beats = 3 if triple else 4
    bar_ticks = beats * TICKS_PER_BEAT
    song = mido.MidiFile(ticks_per_beat=TICKS_PER_BEAT)
    meta = mido.MidiTrack()
    meta.append(mido.MetaMessage("track_name", name="Velunor composition", time=0))
    meta.append(mido.MetaMessage("time_signature", numerator=beats, denominator=4, clocks_per_click=24,
                                 notated_32nd_notes_per_beat=8, time=0))
    meta.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(tempo), time=0))
    song.tracks.append(meta)

    lead_track = melodic_track("Lead", 0, program_for(lead, 81))
    chord_track = melodic_track("Chords", 1, program_for(chord_instrument, 0))
    bass_track = melodic_track("Bass", 2, program_for(bass, 33))
    pad_track = melodic_track("Pad", 3, program_for(pad, 89))
    bass_rest = 0
    for bar in range(bars):
        chord = progression[bar % len(progression)]
        top = 3 if len(parse_chord(chord)[1]) > 3 else 2
        notes = chord_notes(chord, 5)
        if triple:
            # Oom-pah-pah: the bass on the downbeat, the chord on two and three, the pad held.
            for index in (0, 2, 1, top, 2, 1):
                add_note(lead_track, 0, notes[index % len(notes)], velocity, 240)
            chord_low = chord_notes(chord, 4)
            add_block(chord_track, 1, chord_low, 60, TICKS_PER_BEAT, delay=TICKS_PER_BEAT)
            add_block(chord_track, 1, chord_low, 56, TICKS_PER_BEAT)
            low = chord_notes(chord, 2)
            # The root, and the fifth on every other bar, as a waltz bass walks.
            bass_note = low[0] if bar % 2 == 0 else (low[2] if len(low) > 2 else low[0] + 7)
            add_note(bass_track, 2, bass_note, 82, TICKS_PER_BEAT, delay=bass_rest)
            bass_rest = bar_ticks - TICKS_PER_BEAT
            add_block(pad_track, 3, chord_notes(chord, 5), 48, bar_ticks)
            continue
        if "ambient" in n_style or "underscore" in n_arrangement:
            pattern, length = [0, 2, 1, 2], 480
        elif "trailer" in n_arrangement or "cinematic" in n_style:
            pattern, length = [0, top, 1, 2, 0, 2, 1, top], 240
        else:
            pattern, length = [0, 1, 2, 1, top, 1, 2, 0], 240
        for index in pattern:
            add_note(lead_track, 0, notes[index % len(notes)], velocity, length)

        add_block(chord_track, 1, chord_notes(chord, 4), 64, BAR_TICKS)

        low = chord_notes(chord, 2)
        fifth = low[2] if len(low) > 2 else low[0] + 7
        for note in (low[0], low[0], fifth, low[0]):
            add_note(bass_track, 2, note, 78, 480)

        high = chord_notes(chord, 5)
        if "ambient" in n_style:
            add_block(pad_track, 3, high, 52, BAR_TICKS)
        else:
            add_block(pad_track, 3, high, 52, 960)
            add_block(pad_track, 3, high, 46, 960)
    if bass_rest:
        bass_track.append(mido.MetaMessage("end_of_track", time=bass_rest))
    song.tracks.extend([lead_track, chord_track, bass_track, pad_track])

    if include_drums:
        drums = mido.MidiTrack()
        drums.append(mido.MetaMessage("track_name", name="Drums", time=0))
        # A kit's pattern is a bar of four; a bar of three takes the waltz's.
        hits = DRUM_PATTERNS["waltz"] if triple else drum_pattern(drum_kit)
        bar_length = sum(ticks for _, _, ticks in hits)
        rest = 0
        for _ in range(bars):
            for index, (note, hit_velocity, ticks) in enumerate(hits):
                # A bar shorter than the others rests until the next bar line.
                delay = rest if index == 0 else 0
                drums.append(mido.Message("note_on", channel=9, note=note, velocity=hit_velocity, time=delay))
                drums.append(mido.Message("note_off", channel=9, note=note, velocity=0, time=ticks))
            rest = max(0, bar_ticks - bar_length)
        drums.append(mido.MetaMessage("end_of_track", time=rest))
        song.tracks.append(drums)

    song.save(output)
    return {
        "ok": True,
        "outputPath": output,
        "tempo": tempo,
        "bars": bars,
        "style": style or "custom",
        "mood": mood,
        "key": key,
        "arrangement": arrangement,
        "leadInstrument": lead,
        "chordInstrument": chord_instrument,
        "bassInstrument": bass,
        "padInstrument": pad,
        "drumKit": drum_kit,
        "includeDrums": include_drums,
        "chordProgression": progression,
        "timeSignature": "%d/4" % beats,
        "message": "Created a multi-track MIDI sketch at %s." % output,
    }


def main():
    try:
        with open(sys.argv[1], "r", encoding="utf-8") as handle:
            payload = json.load(handle)
        result = compose(payload)
    except Exception as exc:  # every failure is reported as the tool's error
        result = {"ok": False, "error": str(exc)}
    print(json.dumps(result))


if __name__ == "__main__":
    main()

import json
import os
import sys


def text_value(payload, key, default):
    value = payload.get(key)
    value = value.strip() if isinstance(value, str) else ""
    return value or default


def clamp(value, low, high, default):
    try:
        number = int(value)
    except (TypeError, ValueError):
        number = default
    return max(low, min(high, number))


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)


def build(payload):
    output_dir = str(payload.get("outputDir") or "")
    # The files go to writeDir when given; the answer and the project JSON name them in output_dir.
    write_dir = str(payload.get("writeDir") or "") or output_dir
    title = str(payload.get("title") or "")
    genre = text_value(payload, "genre", "cinematic")
    setting = text_value(payload, "setting", "a bold production world")
    mood = text_value(payload, "mood", "dramatic")
    style = text_value(payload, "style", "cinematic")
    characters = [c for c in (payload.get("characters") or []) if isinstance(c, str) and c.strip()]
    if not characters:
        characters = ["Narrator", "Lead", "Support"]
    scene_count = clamp(payload.get("sceneCount"), 1, 12, 5)
    duration = clamp(payload.get("durationSeconds"), 15, 1800, 60)
    os.makedirs(write_dir, exist_ok=True)

    scenes = []
    for n in range(1, scene_count + 1):
        scenes.append({
            "sceneNumber": n,
            "title": f"Scene {n}: {title}",
            "summary": f"A {mood} {genre} moment set in {setting}, presented in a {style} style.",
            "visualPrompt": f"{style} shot of {setting}, scene {n} of {scene_count}, {mood} lighting, rich detail, "
                            "production-ready composition",
            "dialoguePrompt": f"Write the key dialogue beat for scene {n} in {title}.",
        })
    featured = ", ".join(characters[:3])
    narration = "\n".join(
        f"{s['title']}. {s['summary']} Feature {featured} and move the story forward with a {mood} tone."
        for s in scenes)

    header = [f"# {title}", "", f"- Genre: {genre}", f"- Setting: {setting}", f"- Mood: {mood}",
              f"- Style: {style}", f"- Duration: {duration} seconds", f"- Characters: {', '.join(characters)}", ""]
    blocks = ["\n".join([f"## {s['title']}", f"- Summary: {s['summary']}", f"- Visual prompt: {s['visualPrompt']}",
                         f"- Dialogue prompt: {s['dialoguePrompt']}"]) for s in scenes]
    storyboard_path = os.path.join(output_dir, "storyboard.md")
    prompts_path = os.path.join(output_dir, "image_prompts.txt")
    narration_path = os.path.join(output_dir, "narration.txt")
    project_path = os.path.join(output_dir, "movie_project.json")
    def written(path):
        return os.path.join(write_dir, os.path.basename(path))

    write_text(written(storyboard_path), "\n".join(header) + "\n" + "\n\n".join(blocks) + "\n")
    write_text(written(prompts_path), "\n\n".join(s["visualPrompt"] for s in scenes) + "\n")
    # The narration as it is read and returned, to the byte.
    write_text(written(narration_path), narration)

    result = {
        "ok": True,
        "title": title,
        "genre": genre,
        "setting": setting,
        "mood": mood,
        "style": style,
        "characters": characters,
        "durationSeconds": duration,
        "sceneCount": scene_count,
        "storyboardPath": storyboard_path,
        "projectJsonPath": project_path,
        "promptsPath": prompts_path,
        "narrationPath": narration_path,
        "narrationText": narration,
        "scenes": scenes,
        "message": f"Built a movie project pack for {title} in {output_dir}.",
    }
    write_text(written(project_path), json.dumps(result, indent=2) + "\n")
    return result


def main():
    try:
        with open(sys.argv[1], encoding="utf-8") as handle:
            payload = json.load(handle)
        print(json.dumps(build(payload)))
    except Exception as exc:
        print(json.dumps({"ok": False, "error": str(exc)}))


main()

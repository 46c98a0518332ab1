
import json
import os
import sys
import urllib.parse
import urllib.request

USER_AGENT = "Mozilla/5.0 VelunorAI/1.0"
IMAGE_EXTENSIONS = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp", ".svg"}


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


class WebOnlyRedirects(urllib.request.HTTPRedirectHandler):
    # Found addresses come from outside: never follow one to another kind of URL (ftp, file).
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        if urllib.parse.urlsplit(newurl).scheme.lower() not in ("http", "https"):
            return None
        return super().redirect_request(req, fp, code, msg, headers, newurl)


OPENER = urllib.request.build_opener(WebOnlyRedirects)


def is_web_url(url):
    return urllib.parse.urlsplit(url).scheme.lower() in ("http", "https")


def service_base(variable, default):
    value = os.environ.get(variable, "").strip() or default
    return value.rstrip("/")


def get_json(url):
    request = urllib.request.Request(url, headers={"User-Agent": USER_AGENT, "Accept": "application/json"})
    with OPENER.open(request, timeout=30) as reply:
        return json.loads(reply.read().decode("utf-8"))


def search_duckduckgo(query, count, safe):
    from duckduckgo_search import DDGS

    return list(DDGS().images(keywords=query, safesearch="on" if safe else "off", max_results=count) or [])


def search_openverse(query, count, safe):
    address = service_base("VELUNOR_OPENVERSE_API_BASE", "https://api.openverse.org")
    address += "/v1/images/?q=" + urllib.parse.quote(query, safe="") + "&page_size=" + str(count)
    if safe:
        address += "&sensitive=false"
    data = get_json(address)
    results = data.get("results") if isinstance(data, dict) else None
    return list(results or [])


def search_wikimedia(query, count, safe):
    address = service_base("VELUNOR_WIKIMEDIA_API_BASE", "https://commons.wikimedia.org")
    address += (
        "/w/api.php?action=query&generator=search&gsrsearch=" + urllib.parse.quote(query, safe="")
        + "&gsrnamespace=6&gsrlimit=" + str(count) + "&prop=imageinfo&iiprop=url&format=json&origin=*"
    )
    data = get_json(address)
    pages = ((data.get("query") or {}).get("pages") or {}) if isinstance(data, dict) else {}
    if isinstance(pages, dict):
        pages = list(pages.values())
    results = []
    for page in pages or []:
        info = page.get("imageinfo") if isinstance(page, dict) else None
        if isinstance(info, list) and info and isinstance(info[0], dict) and info[0].get("url"):
            results.append({"url": info[0]["url"]})
    return results


def file_stem(query, number):
    text = "%s_%d" % (query, number)
    cleaned = "".join(ch if (ch.isalpha() or ch.isdigit() or ch in "-_.") else "_" for ch in text)
    return cleaned.strip("._") or "image"


def extension_of(url):
    ext = os.path.splitext(urllib.parse.urlsplit(url).path)[1].lower()
    return ext if ext in IMAGE_EXTENSIONS else ".jpg"


def image_url(result, thumbnails):
    if thumbnails and str(result.get("thumbnail") or "").strip():
        return str(result["thumbnail"]).strip()
    for key in ("image", "url", "src", "thumbnail_url"):
        value = str(result.get(key) or "").strip()
        if value:
            return value
    return ""


def main():
    if len(sys.argv) > 1:
        with open(sys.argv[1], "r", encoding="utf-8") as handle:
            payload = json.load(handle)
    else:
        payload = json.load(sys.stdin)
    query = str(payload.get("query") or "").strip()
    if not query:
        fail("query is required")
    output = str(payload.get("outputDir") or "") or os.getcwd()
    count = int(payload.get("maxImages") or 0) or 20
    thumbnails = payload.get("thumbnails", True) is not False
    safe = payload.get("safeSearch", True) is not False
    os.makedirs(output, exist_ok=True)

    results, source = [], ""
    for label, search in (("duckduckgo", search_duckduckgo), ("openverse", search_openverse),
                          ("wikimedia", search_wikimedia)):
        try:
            found = search(query, count, safe)
        except Exception:
            continue
        if found:
            results, source = found, label
            break

    # The program downloads the images itself, so that every address goes through its checks.
    images = []
    for number, result in enumerate(results, start=1):
        if not isinstance(result, dict):
            continue
        url = image_url(result, thumbnails)
        if not url or not is_web_url(url):
            continue
        images.append({"url": url, "name": file_stem(query, number) + extension_of(url)})

    if not images:
        fail("no images could be downloaded from available public sources")
    print(json.dumps({"ok": True, "query": query, "source": source, "images": images, "count": len(images)}))


main()

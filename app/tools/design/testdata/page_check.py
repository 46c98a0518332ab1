#!/usr/bin/python3
"""Opens one page in headless Chromium over the DevTools pipe and prints what happened as JSON.

Argument: a JSON object {"pages": [{"url": ..., "steps": [script, ...], "still": true,
"screenshot": true}, ...], "width": 1280, "height": 800}. The pages are opened one after another in tabs of one browser. Each step is
evaluated in the page after it loaded (promises awaited). The answer holds, per page, every
request it made, the script exceptions it threw, the value of each step and the number of
distinct colours of a screenshot taken after the steps.
"""
import base64
import fcntl
import io
import json
import os
import shutil
import signal
import sys
import tempfile

from PIL import Image


def spawn(argv, to_chrome, from_chrome):
    devnull = os.open(os.devnull, os.O_RDWR)
    actions = [
        (os.POSIX_SPAWN_DUP2, devnull, 0),
        (os.POSIX_SPAWN_DUP2, devnull, 1),
        (os.POSIX_SPAWN_DUP2, devnull, 2),
        (os.POSIX_SPAWN_DUP2, to_chrome, 3),
        (os.POSIX_SPAWN_DUP2, from_chrome, 4),
    ]
    pid = os.posix_spawn(argv[0], argv, dict(os.environ), file_actions=actions, setpgroup=0)
    os.close(devnull)
    return pid


class Pipe:
    def __init__(self, write_fd, read_fd):
        self.write_fd, self.read_fd = write_fd, read_fd
        self.buf = b""
        self.next_id = 0
        self.events = []

    def read_message(self):
        while b"\0" not in self.buf:
            chunk = os.read(self.read_fd, 65536)
            if not chunk:
                raise RuntimeError("browser closed the DevTools pipe")
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\0", 1)
        return json.loads(raw)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.write_fd, json.dumps(msg).encode() + b"\0")
        while True:
            m = self.read_message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(method + ": " + json.dumps(m["error"]))
                return m.get("result", {})
            if "method" in m:
                self.events.append(m)

    def wait_event(self, name):
        for i, m in enumerate(self.events):
            if m["method"] == name:
                del self.events[i]
                return m
        while True:
            m = self.read_message()
            if m.get("method") == name:
                return m
            if "method" in m:
                self.events.append(m)


WHERE = ["starting the browser"]


def timed_out(signum, frame):
    raise TimeoutError("page check timed out while " + WHERE[0])


def check(pipe, page, width, height):
    out = {"requests": [], "exceptions": [], "steps": []}
    target = pipe.send("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = pipe.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    pipe.events = []
    for domain in ("Page.enable", "Network.enable", "Runtime.enable", "Animation.enable"):
        pipe.send(domain, session=session)
    # Endless CSS animations would keep a software-rendering browser drawing frames; a page is
    # judged standing still unless it asks for its clock ("still": false), which also stops the
    # time stamps of animation frames. A page that draws every frame can skip the screenshot
    # ("screenshot": false), which then waits long for a quiet frame.
    if page.get("still", True):
        pipe.send("Animation.setPlaybackRate", {"playbackRate": 0}, session=session)
    pipe.send("Emulation.setDeviceMetricsOverride",
              {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, session=session)
    WHERE[0] = "loading " + page["url"]
    pipe.send("Page.navigate", {"url": page["url"]}, session=session)
    pipe.wait_event("Page.loadEventFired")
    for step in page.get("steps", []):
        WHERE[0] = "running " + step
        r = pipe.send("Runtime.evaluate", {"expression": step, "awaitPromise": True, "returnByValue": True},
                      session=session)
        if "exceptionDetails" in r:
            d = r["exceptionDetails"]
            out["steps"].append({"exception": d.get("exception", {}).get("description", d.get("text", ""))})
        else:
            out["steps"].append(r.get("result", {}).get("value"))
    if page.get("screenshot", True):
        WHERE[0] = "taking a screenshot of " + page["url"]
        shot = pipe.send("Page.captureScreenshot", {"format": "png"}, session=session)
        image = Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB")
        out["size"] = list(image.size)
        out["colors"] = len(image.getcolors(maxcolors=1 << 24))
    for m in pipe.events:
        if m.get("sessionId") != session:
            continue
        p = m.get("params", {})
        if m["method"] == "Network.requestWillBeSent":
            out["requests"].append(p["request"]["url"])
        elif m["method"] == "Runtime.exceptionThrown":
            d = p.get("exceptionDetails", {})
            out["exceptions"].append(d.get("exception", {}).get("description", d.get("text", "")))
    pipe.send("Target.closeTarget", {"targetId": target})
    return out


def main():
    req = json.loads(sys.argv[1])
    signal.signal(signal.SIGALRM, timed_out)
    signal.alarm(int(req.get("timeout", 240)))
    width, height = req.get("width", 1280), req.get("height", 800)
    to_r, to_w = os.pipe()
    from_r, from_w = os.pipe()
    to_r, from_w = fcntl.fcntl(to_r, fcntl.F_DUPFD_CLOEXEC, 10), fcntl.fcntl(from_w, fcntl.F_DUPFD_CLOEXEC, 10)
    profile = tempfile.mkdtemp(prefix="velunor-page-check-")
    argv = [os.environ.get("VELUNOR_CHROMIUM", "/usr/bin/chromium"), "--headless=new", "--disable-gpu",
            "--remote-debugging-pipe", "--user-data-dir=" + profile, "--no-first-run",
            "--no-default-browser-check", "--window-size=%d,%d" % (width, height), "about:blank"]
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")
    pid = spawn(argv, to_r, from_w)
    os.close(to_r)
    os.close(from_w)
    pipe = Pipe(to_w, from_r)
    results = []
    try:
        for page in req["pages"]:
            results.append(check(pipe, page, width, height))
        try:
            pipe.send("Browser.close")
        except RuntimeError:
            pass
    finally:
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(results))


if __name__ == "__main__":
    main()

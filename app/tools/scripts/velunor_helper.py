"""The protocol of our Python helper scripts: the payload is the JSON file named by the first
argument, the handler's answer goes out as one JSON line, and a failure as {"ok": false, "error":
"..."}, the shape runPythonJSONTool reads. When a helper runs, this module is loaded ahead of it
under its own name (helperProgram); the tests import it from this folder."""
import json
import sys


def failure_text(exc):
    """The error as a sentence: an OSError's reason and the file it names, else its own text."""
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror + (": '%s'" % exc.filename if exc.filename else "")
    return str(exc) or exc.__class__.__name__


def run(handler, catch=True, ensure_ascii=True):
    """Calls handler(payload) and prints its answer. With catch false an exception is left to
    Python (a traceback and exit status 1)."""
    try:
        with open(sys.argv[1], "r", encoding="utf-8") as handle:
            payload = json.load(handle)
        result = handler(payload)
    except Exception as exc:  # every failure goes back as the tool's error text
        if not catch:
            raise
        result = {"ok": False, "error": failure_text(exc)}
    print(json.dumps(result, ensure_ascii=ensure_ascii))

def _velunor_payload_argument():
    import os
    import sys
    args = sys.argv[1:]
    path = ""
    if len(args) >= 2:
        for i, arg in enumerate(args[:-1]):
            if arg in ("--payload", "--payload-path"):
                path = args[i + 1]
                break
    if not path and args and not args[0].startswith("--"):
        path = args[0]
    if not path:
        path = os.environ.get("VELUNOR_PAYLOAD_PATH", "").strip()
    if not path:
        return
    if not args:
        sys.argv.append(path)
    elif args[0].startswith("--"):
        sys.argv.insert(1, path)


_velunor_payload_argument()
del _velunor_payload_argument

# The accessibility walk of the desktop tools. Standard input: {"query", "windowTitle",
# "controlType", "maxResults"}, or {"focused": true}. Walks the top-level windows of every
# application on the accessibility bus, each window's subtree in pre-order (the window first), and
# prints the matching elements (or the one holding the keyboard focus) as standard Base64 of UTF-8
# JSON on its last line: one object when exactly one matched, else an array ("[]" for none).
# A field's label is the name of what labels it (LABELLED_BY); a label names what it labels
# (LABEL_FOR) as "labelFor".
import base64
import json
import sys

import pyatspi  # noqa: F401  (brings the Atspi bindings and their set-up)
from gi.repository import Atspi

ROLES = {
    "push button": "Button", "toggle button": "Button",
    "text": "Edit", "entry": "Edit", "password text": "Edit",
    "check box": "CheckBox", "radio button": "RadioButton",
    "menu item": "MenuItem", "check menu item": "MenuItem", "radio menu item": "MenuItem",
    "menu": "Menu", "menu bar": "MenuBar", "combo box": "ComboBox",
    "list": "List", "list box": "List", "list item": "ListItem",
    "label": "Text", "static": "Text", "heading": "Text", "paragraph": "Text",
    "frame": "Window", "window": "Window", "dialog": "Window", "alert": "Window", "file chooser": "Window",
    "panel": "Pane", "filler": "Pane", "split pane": "Pane", "scroll pane": "Pane", "viewport": "Pane",
    "page tab": "TabItem", "page tab list": "Tab",
    "table": "Table", "tree table": "Tree", "table cell": "DataItem",
    "column header": "HeaderItem", "row header": "HeaderItem", "table column header": "HeaderItem",
    "tree": "Tree", "tree item": "TreeItem",
    "scroll bar": "ScrollBar", "slider": "Slider", "spin button": "Spinner", "progress bar": "ProgressBar",
    "tool bar": "ToolBar", "status bar": "StatusBar", "tool tip": "ToolTip",
    "image": "Image", "icon": "Image", "link": "Hyperlink", "separator": "Separator",
    "document frame": "Document", "document web": "Document", "document text": "Document",
    "grouping": "Group", "group": "Group", "calendar": "Calendar", "title bar": "TitleBar",
}


def control_type(obj):
    role = obj.get_role_name() or ""
    return "ControlType." + ROLES.get(role, "Custom")


def related(obj, kind):
    out = []
    try:
        for rel in obj.get_relation_set() or []:
            if rel.get_relation_type() == kind:
                for i in range(rel.get_n_targets()):
                    target = rel.get_target(i)
                    if target is not None:
                        out.append(target)
    except Exception:
        pass
    return out


def label_of(obj):
    names = []
    for target in related(obj, Atspi.RelationType.LABELLED_BY):
        try:
            text = (target.get_name() or "").strip()
        except Exception:
            text = ""
        if text:
            names.append(text)
    return " ".join(names)


def element(window_title, obj, follow=True):
    name = obj.get_name() or ""
    label = label_of(obj)
    if not name.strip() and label:
        # An unnamed field is known by its label, as screen readers name it.
        name = label
    try:
        ident = obj.get_accessible_id() or ""
    except Exception:
        ident = ""
    attrs = obj.get_attributes() or {}
    cls = attrs.get("class", "")
    box = obj.get_extents(Atspi.CoordType.SCREEN)
    states = obj.get_state_set()
    rec = {
        "windowTitle": window_title,
        "name": name,
        "automationId": ident,
        "className": cls,
        "controlType": control_type(obj),
        "x": int(round(box.x)),
        "y": int(round(box.y)),
        "width": int(round(box.width)),
        "height": int(round(box.height)),
        "enabled": states.contains(Atspi.StateType.ENABLED),
        "offscreen": not states.contains(Atspi.StateType.SHOWING),
        "editable": states.contains(Atspi.StateType.EDITABLE),
    }
    if label:
        rec["label"] = label
    if follow:
        for target in related(obj, Atspi.RelationType.LABEL_FOR):
            try:
                rec["labelFor"] = element(window_title, target, False)
                break
            except Exception:
                pass
    return rec


def main():
    req = json.loads(sys.stdin.read() or "{}")
    query = (req.get("query") or "").lower()
    window_filter = (req.get("windowTitle") or "").lower()
    control_filter = (req.get("controlType") or "").lower()
    limit = max(1, min(25, int(req.get("maxResults") or 1)))
    focused = bool(req.get("focused"))
    if focused:
        limit = 1
    desktop = Atspi.get_desktop(0)
    if desktop is None:
        raise SystemExit("no accessibility desktop")
    records = []
    for a in range(desktop.get_child_count()):
        if len(records) >= limit:
            break
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            if len(records) >= limit:
                break
            try:
                window = app.get_child_at_index(w)
                if window is None:
                    continue
                title = window.get_name() or ""
                if not title.strip() or (window_filter and window_filter not in title.lower()):
                    continue
                stack = [window]
                while stack and len(records) < limit:
                    obj = stack.pop()
                    try:
                        if focused:
                            if obj.get_state_set().contains(Atspi.StateType.FOCUSED):
                                records.append(element(title, obj, False))
                            raise LookupError
                        rec = element(title, obj)
                        text = " ".join([rec["name"], rec["automationId"], rec["className"], rec["controlType"]])
                        if (not query or query in text.lower()) and (
                            not control_filter or control_filter in rec["controlType"].lower()
                        ) and rec["width"] > 0 and rec["height"] > 0:
                            records.append(rec)
                    except Exception:
                        pass
                    try:
                        count = obj.get_child_count()
                    except Exception:
                        count = 0
                    children = []
                    for c in range(count):
                        try:
                            child = obj.get_child_at_index(c)
                        except Exception:
                            child = None
                        if child is not None:
                            children.append(child)
                    stack.extend(reversed(children))
            except Exception:
                continue
    value = records[0] if len(records) == 1 else records
    data = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    print(base64.b64encode(data).decode("ascii"))


main()

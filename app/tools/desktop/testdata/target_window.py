#!/usr/bin/python3
# The tests' target window: a "Submit" button, a text field named "Email" and an open area. It
# takes the input focus when mapped (there is no window manager) and prints one JSON line per
# event it sees, so tests can read what reached it: presses with root coordinates and button,
# double clicks, keys with modifiers, wheel turns, button-1 motion, clicks of the button and the
# field's text. "ready" comes once it is mapped and focused.
# With --form it is a form instead: the entries "Full name", "Email" and "Phone", unnamed, known
# only by their labels (the first two as mnemonic labels, which relate both ways; "Phone" through
# its label's LABEL_FOR alone), the first focused; "text" events name their field.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, Gdk, GLib, Gtk  # noqa: E402


def say(**record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


MODS = [
    (Gdk.ModifierType.CONTROL_MASK, "ctrl"),
    (Gdk.ModifierType.SHIFT_MASK, "shift"),
    (Gdk.ModifierType.MOD1_MASK, "alt"),
]


def mods(state):
    return [name for mask, name in MODS if state & mask]


def on_event(event):
    t = event.type
    ok, xr, yr = event.get_root_coords()
    x, y = int(xr), int(yr)
    if t in (Gdk.EventType.BUTTON_PRESS, Gdk.EventType._2BUTTON_PRESS, Gdk.EventType.BUTTON_RELEASE):
        kind = {Gdk.EventType.BUTTON_PRESS: "press", Gdk.EventType._2BUTTON_PRESS: "double"}.get(t, "release")
        say(event=kind, x=x, y=y, button=event.get_button()[1])
    elif t == Gdk.EventType.KEY_PRESS:
        say(event="key", key=Gdk.keyval_name(event.get_keyval()[1]), mods=mods(event.get_state()[1]))
    elif t == Gdk.EventType.SCROLL:
        ok, direction = event.get_scroll_direction()
        if ok:
            say(event="scroll", direction=direction.value_nick, x=x, y=y)
    elif t == Gdk.EventType.MOTION_NOTIFY and event.get_state()[1] & Gdk.ModifierType.BUTTON1_MASK:
        say(event="motion", x=x, y=y)
    Gtk.main_do_event(event)


FORM = "--form" in sys.argv[1:]
window = Gtk.Window(title="Velunor Form" if FORM else "Velunor Target")
window.set_default_size(600, 400)
window.move(0, 0)
grid = Gtk.Grid(row_spacing=20, column_spacing=20, margin=30)
fields = {}
if FORM:
    for row, name in enumerate(["Full name", "Email", "Phone"]):
        label = Gtk.Label(label=name)
        field = Gtk.Entry()
        field.set_width_chars(24)
        if name == "Phone":
            label.get_accessible().add_relationship(Atk.RelationType.LABEL_FOR, field.get_accessible())
        else:
            label.set_mnemonic_widget(field)
        field.connect("changed", lambda e, n=name: say(event="text", field=n, text=e.get_text()))
        grid.attach(label, 0, row, 1, 1)
        grid.attach(field, 1, row, 1, 1)
        fields[name] = field
    entry = fields["Full name"]
    button = Gtk.Button(label="Send")
    grid.attach(button, 1, 3, 1, 1)
else:
    label = Gtk.Label(label="Email")
    entry = Gtk.Entry()
    entry.set_width_chars(24)
    entry.get_accessible().set_name("Email")
    button = Gtk.Button(label="Submit")
    area = Gtk.EventBox()
    area.set_size_request(540, 200)
    area.add_events(Gdk.EventMask.SCROLL_MASK | Gdk.EventMask.BUTTON_MOTION_MASK)
    grid.attach(label, 0, 0, 1, 1)
    grid.attach(entry, 1, 0, 1, 1)
    grid.attach(button, 1, 1, 1, 1)
    grid.attach(area, 0, 2, 3, 1)
    entry.connect("changed", lambda e: say(event="text", text=e.get_text()))
window.add(grid)

button.connect("clicked", lambda b: say(event="clicked", label=b.get_label()))
window.connect("destroy", Gtk.main_quit)


def mapped(widget, _event):
    def focus():
        widget.get_window().focus(Gdk.CURRENT_TIME)
        entry.grab_focus()
        a = button.get_allocation()
        origin = button.get_window().get_origin()
        e = entry.get_allocation()
        boxes = {}
        for name, field in fields.items():
            f = field.get_allocation()
            boxes[name] = [origin.x + f.x, origin.y + f.y, f.width, f.height]
        say(event="ready",
            button=[origin.x + a.x, origin.y + a.y, a.width, a.height],
            entry=[origin.x + e.x, origin.y + e.y, e.width, e.height],
            fields=boxes)
        return False
    # After the first frame, so allocations are final.
    GLib.timeout_add(50, focus)
    return False


window.connect("map-event", mapped)
Gdk.event_handler_set(on_event)
window.show_all()
Gtk.main()

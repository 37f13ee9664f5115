#!/usr/bin/python3
"""What a screen reader finds of the application through AT-SPI, as JSON on
standard output: usage: atspi_probe.py APP-NAME-PART (tree | focus | watch
SECONDS). `tree`: the application's name and every object the keyboard can
reach or that is pressable (role, name, description, pressed). `focus`: the
object that has the focus. `watch`: the objects of role notification that
became showing within the time, in order, each as [text, seconds since the
watch began]."""
import json
import sys
import time

import pyatspi


def find_app(part):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is None:
            continue
        try:
            windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
        except Exception:
            continue
        if any(w is not None and part in (w.name or "") for w in windows):
            return app
    return None


def describe(node):
    states = node.getState()
    return {
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
        "pressed": states.contains(pyatspi.STATE_PRESSED),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
    }


def walk(node, found, depth=0):
    if node is None or depth > 60:
        return
    try:
        states = node.getState()
    except Exception:
        return
    if states.contains(pyatspi.STATE_FOCUSABLE) or node.getRoleName() == "toggle button":
        if states.contains(pyatspi.STATE_SHOWING) or states.contains(pyatspi.STATE_VISIBLE):
            found.append(describe(node))
    for index in range(node.childCount):
        try:
            walk(node.getChildAtIndex(index), found, depth + 1)
        except Exception:
            continue


def focused(node, depth=0):
    """The deepest focused object: the web view's widget is focused while an element of its page is."""
    if node is None or depth > 60:
        return None
    try:
        for index in range(node.childCount):
            hit = focused(node.getChildAtIndex(index), depth + 1)
            if hit is not None:
                return hit
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    except Exception:
        return None
    return None


def text_of(node, depth=0):
    if node is None or depth > 20:
        return ""
    parts = [node.name or ""]
    try:
        text = node.queryText().getText(0, -1)
        # A label's text is its name too.
        if text != parts[0]:
            parts.append(text)
    except Exception:
        pass
    for index in range(node.childCount):
        parts.append(text_of(node.getChildAtIndex(index), depth + 1))
    return " ".join(p for p in parts if p).strip()


def main():
    part, command = sys.argv[1], sys.argv[2]
    app = None
    for _ in range(100):
        app = find_app(part)
        if app is not None:
            break
        time.sleep(0.2)
    if app is None:
        print(json.dumps({"error": "no application with a window named " + part}))
        return 1
    if command == "tree":
        found = []
        walk(app, found)
        print(json.dumps({"application": app.name or "", "objects": found}))
    elif command == "focus":
        hit = focused(app)
        print(json.dumps(describe(hit) if hit is not None else None))
    elif command == "watch":
        seen = []

        def on_event(event):
            source = event.source
            if source is None or event.detail1 != 1:
                return
            try:
                if source.getRoleName() == "notification":
                    seen.append([text_of(source), round(time.time() - began, 3)])
            except Exception:
                pass

        pyatspi.Registry.registerEventListener(on_event, "object:state-changed:showing")
        began = time.time()
        print("watching", file=sys.stderr, flush=True)
        end = time.time() + float(sys.argv[3])

        def stop():
            if time.time() > end:
                pyatspi.Registry.stop()
                return False
            return True

        from gi.repository import GLib

        GLib.timeout_add(100, stop)
        pyatspi.Registry.start()
        print(json.dumps(seen))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The window program as a screen reader sees it over AT-SPI (run by accessibility_e2e.sh).

Finds the running program in the accessibility tree and checks the frame named by the window's
title, the named push buttons, text fields, check boxes and the progress bar with its value, and
that only the controls of the mode shown are showing; then presses, through the Action
interface, "Apply patch" (the apply mode's fields come into the window and show, the create
mode's no longer), walks the fields with Tab and Shift+Tab (the focus stays among the apply
mode's), presses Start (the warning comes up and is read and confirmed) and Close (the program
ends, which the caller checks). Prints the tree when a check fails.
"""
import subprocess
import sys
import time

import pyatspi

APP = "tandel"
TITLE = "Tandel (v1.2.1)"
WAIT = 10  # seconds for anything to happen

app = None


def dump(acc, depth=0):
    try:
        line = f"[{acc.getRoleName()}] {acc.name!r}"
        extents = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        line += f" at {extents.x},{extents.y} {extents.width}x{extents.height}"
    except Exception as e:  # a part of the tree that went away or has no extents
        line += f" ({e.__class__.__name__})"
    print("  " * depth + line, file=sys.stderr)
    for child in acc:
        if child is not None:
            dump(child, depth + 1)


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    if app is not None:
        print("----- accessibility tree -----", file=sys.stderr)
        try:
            dump(app)
        except Exception as e:
            print(f"(no tree: {e})", file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe):
    """Calls probe until it returns a true value, for at most WAIT seconds."""
    deadline = time.monotonic() + WAIT
    while True:
        try:
            value = probe()
        except Exception:  # the tree changes under the look: try again
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"{what} after {WAIT} s")
        time.sleep(0.1)


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for candidate in desktop:
        if candidate is not None and candidate.name == APP:
            return candidate
    return None


def walk(acc):
    yield acc
    for child in acc:
        if child is not None:
            yield from walk(child)


def controls(role):
    """(name, object) of every object of the program with the role, read afresh."""
    app.clearCache()
    return [(a.name, a) for a in walk(app) if a.getRole() == role]


def find_named(role, name):
    """The one object of the role with the name, or None."""
    found = [a for n, a in controls(role) if n == name]
    return found[0] if len(found) == 1 else None


def named(role, name):
    found = find_named(role, name)
    if found is None:
        fail(f"no single object of role {role} named {name!r}")
    return found


def press(acc):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        fail(f"{acc.name!r} offers no Press, only {names}")
    action.doAction(names.index("Press"))


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh


app = wait_for(f"no application named {APP!r} on the accessibility bus", find_app)
frame = wait_for(f"no frame named {TITLE!r}", lambda: find_named(pyatspi.ROLE_FRAME, TITLE))

buttons = sorted(n for n, _ in controls(pyatspi.ROLE_PUSH_BUTTON))
expected = sorted(["Create patch", "Apply patch", "Help", "Browse Original File",
                   "Browse Modified File", "Browse Target File", "Browse Patch File", "Start",
                   "Stop", "Minimize", "Close"])
if buttons != expected:
    fail(f"push buttons {buttons}, expected {expected}")
for name, button in controls(pyatspi.ROLE_PUSH_BUTTON):
    sensitive = button.getState().contains(pyatspi.STATE_SENSITIVE)
    if sensitive != (name != "Stop"):
        fail(f"{name!r} is {'' if sensitive else 'not '}sensitive")
    if button.getState().contains(pyatspi.STATE_FOCUSABLE):
        fail(f"{name!r} takes the keyboard focus")

fields = {}
for name in ["Original File", "Modified File", "Target File", "Patch File"]:
    field = fields[name] = named(pyatspi.ROLE_TEXT, name)
    if not field.getState().contains(pyatspi.STATE_EDITABLE):
        fail(f"the field {name!r} is not editable")
    labels = [r.getTarget(i) for r in field.getRelationSet()
              if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for i in range(r.getNTargets())]
    if [(label.getRole(), label.name) for label in labels] != [(pyatspi.ROLE_LABEL, name)]:
        fail(f"the field {name!r} is labelled by {[label.name for label in labels]}")
boxes = {}
for name in ["Including recovery info", "Recover to original file"]:
    boxes[name] = named(pyatspi.ROLE_CHECK_BOX, name)

progress = named(pyatspi.ROLE_PROGRESS_BAR, "Progress")
value = progress.queryValue()
if (value.minimumValue, value.maximumValue, value.currentValue) != (0, 100, 0):
    fail(f"the progress bar reads {value.currentValue} of {value.minimumValue} to "
         f"{value.maximumValue}, not 0 of 0 to 100")


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


create_mode = [fields["Original File"], fields["Modified File"],
               boxes["Including recovery info"],
               named(pyatspi.ROLE_PUSH_BUTTON, "Browse Original File"),
               named(pyatspi.ROLE_PUSH_BUTTON, "Stop")]
apply_mode = [fields["Target File"], fields["Patch File"], boxes["Recover to original file"],
              named(pyatspi.ROLE_PUSH_BUTTON, "Browse Patch File")]


def check_shown(mode, shown, parked):
    """Fails unless every object of shown is showing and none of parked."""
    app.clearCache()
    wrong = [a.name for a in shown if not showing(a)] + [a.name for a in parked if showing(a)]
    if wrong:
        fail(f"in {mode} mode these are wrongly shown or not shown: {wrong}")


# Create mode: its fields lie in the window and show; the apply mode's are parked below it.
window = extents(frame)
if not inside(extents(fields["Original File"]), window):
    fail("the create mode's field is not in the window at start-up")
if inside(extents(fields["Target File"]), window):
    fail("the apply mode's field is in the window at start-up")
check_shown("create", create_mode + [progress], apply_mode)

press(named(pyatspi.ROLE_PUSH_BUTTON, "Apply patch"))
wait_for("the apply mode's fields did not come into the window",
         lambda: inside(extents(fields["Target File"]), window)
         and inside(extents(fields["Patch File"]), window)
         and not inside(extents(fields["Original File"]), window))
check_shown("apply", apply_mode + [progress], create_mode)
print("Apply patch pressed: the apply mode's fields are in the window, the create mode's parked")


def focused_name():
    app.clearCache()
    found = [a.name for a in walk(app) if a.getState().contains(pyatspi.STATE_FOCUSED)
             and a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_CHECK_BOX)]
    return found[0] if len(found) == 1 else None


# The keyboard: the window takes it (there is no window manager to give it), and Tab and
# Shift+Tab go round the apply mode's fields and box, never into the parked ones.
subprocess.run(["xdotool", "search", "--name", f"^{APP}$", "windowfocus", "--sync"], check=True)
start = wait_for("no field has the focus", focused_name)
order = ["Target File", "Patch File", "Recover to original file"]
if start not in order:
    fail(f"the focus is in {start!r} in apply mode")
expected = start
for key, step in (("Tab", 1), ("shift+Tab", -1)):
    for _ in range(4):
        subprocess.run(["xdotool", "key", key], check=True)
        expected = order[(order.index(expected) + step) % len(order)]
        wait_for(f"{key} did not lead to {expected!r} (the focus is in {focused_name()!r})",
                 lambda: focused_name() == expected)
print(f"Tab and Shift+Tab go round {order}")

# Start with empty fields: the warning is an alert a screen reader reads, and its OK closes it.
press(named(pyatspi.ROLE_PUSH_BUTTON, "Start"))
alert = wait_for("no Warning alert after Start",
                 lambda: find_named(pyatspi.ROLE_ALERT, "Warning"))
message = "Some files paths is not set correctly!"
texts = [a.name for a in walk(alert) if a.getRole() == pyatspi.ROLE_LABEL]
if message not in texts:
    fail(f"the alert reads {texts}, not {message!r}")
ok = [a for a in walk(alert) if a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "OK"]
if len(ok) != 1:
    fail("the alert has no OK button")
press(ok[0])
wait_for("the alert stayed", lambda: not [n for n, _ in controls(pyatspi.ROLE_ALERT)])
print(f"Start pressed: the alert read {message!r} and closed with OK")

press(named(pyatspi.ROLE_PUSH_BUTTON, "Close"))
print("Close pressed")

#!/usr/bin/env python3
"""The Standalone app's window given sizes it did not choose, on a private Xvfb: with --wm openbox, a real
window manager carries out a pager's move-resize and maximise requests (as tiling keys and maximise
buttons do) and the drags of the window's border by the pointer (xdotool); with --wm none, sizes are imposed on the window directly, as a window manager that ignores
size hints would. Checks that the window tells its limits in WM_NORMAL_HINTS and that after each imposed
size the window and the editor agree again: the window's size is the editor's allowed size plus its frame,
and the screenshot matches the headless render of the editor at that size (the whole editor, nothing cut).

The app's network traffic goes to a loopback proxy: its update check must never leave the machine."""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xsession import (begin_session, end_session, find_window, finish, run, settled_screenshot, start_app,
                      wait_for)

SCREEN = (1920, 1080)
BASE = (1120, 476)
MIN = (896, 380)
MAX = (1568, 666)
RATIO = BASE[0] / BASE[1]

P_MIN_SIZE, P_MAX_SIZE, P_ASPECT, P_BASE_SIZE = 16, 32, 128, 256

# (name, action, argument): a size the window manager is asked for (client area), maximise on and off, or a
# drag of the window's right border by the real pointer (xdotool), which the window hands to the window manager.
# Each leaves the window at another size than the one before.
CASES = [
    ("1000x700", "size", (1000, 700)),
    ("maximised", "maximise", 1),
    ("restored", "maximise", 0),
    ("1300x560", "size", (1300, 560)),
    ("700x350", "size", (700, 350)),
    ("1800x1000", "size", (1800, 1000)),
    ("border-drag", "drag", (-500, 0)),
    ("border-drag-2", "drag", (300, 200)),
]


def editor_allowed(w, h):
    """What the editor's constrainer gives: a size within its limits on its aspect ratio (to a pixel's rounding)."""
    return (MIN[0] <= w <= MAX[0] and MIN[1] <= h <= MAX[1] + 1
            and (abs(w - round(h * RATIO)) <= 1 or abs(h - round(w / RATIO)) <= 1))


def largest_inside(area):
    """The largest allowed editor size inside area, or the smallest when none fits."""
    best = None
    for w in range(MIN[0], MAX[0] + 1):
        h = round(w / RATIO)
        if w <= area[0] and h <= area[1]:
            best = (w, h)
    return best or (MIN[0], round(MIN[0] / RATIO))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wm", choices=("openbox", "none"), required=True)
    args = parser.parse_args()

    work = args.work
    proxy, xvfb, envs = begin_session(work, SCREEN)
    wm = None
    app = None
    failures = []

    def probe(*cmd, env=None, check=True):
        return run([args.probe] + [str(c) for c in cmd], env or envs.x, check=check)

    try:
        if args.wm == "openbox":
            # Its configuration from the system's defaults, its state in the test's own home.
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(envs.x, XDG_CONFIG_HOME=os.path.join(work, "home")),
                                  stdout=open(os.path.join(work, "openbox.log"), "w"), stderr=subprocess.STDOUT)
            name = wait_for(lambda: (lambda r: r.stdout.strip() if r.returncode == 0 else None)(probe("wm-name", check=False)), 30)
            if name != "Openbox":
                raise RuntimeError("openbox did not start (it announces %r)" % name)
        else:
            probe("prepare-display")

        app = start_app(args.app, envs.app, work)
        window = wait_for(lambda: find_window(args.probe, envs.x), 30)
        if not window:
            raise RuntimeError("the app's window did not appear")
        wid = window[0]
        probe("park-pointer", SCREEN[0] - 1, SCREEN[1] - 1)

        def steady_window(quiet, timeout):
            """The window's geometry once it has not changed for quiet seconds (or after timeout)."""
            end = time.monotonic() + timeout
            last, since = None, None
            while time.monotonic() < end:
                w = find_window(args.probe, envs.x)
                if w != last:
                    last, since = w, time.monotonic()
                elif w and time.monotonic() - since >= quiet:
                    break
                time.sleep(0.1)
            return last

        def check_picture(name, editor, position):
            render = os.path.join(work, name + "-headless.png")
            probe("render", editor[0], editor[1], render, env=envs.headless)
            # On a loaded machine the app may still be repainting when two shots agree; a real mismatch persists.
            for attempt in range(4):
                shot = settled_screenshot(os.path.join(work, name + ".png"), envs.x)
                result = probe("compare", shot, render, os.path.join(work, name + "-diff.png"), position[0], position[1],
                               env=envs.headless, check=False)
                if result.returncode == 0:
                    return None
                time.sleep(1.0)
            return "screenshot does not match the headless render at %dx%d (%s)" % (editor[0], editor[1], result.stdout.strip())

        # The window opens around the editor at its first size, after passing through the sizes it asked for
        # on its way: what lies around the editor then is the window's frame (title bar, notice bar, border),
        # which the screenshot confirms.
        opened = steady_window(1.0, 30)
        failure = check_picture("opened", BASE, opened[1:3])
        if failure and steady_window(1.0, 30) != opened:
            opened = steady_window(1.0, 30)
            failure = check_picture("opened", BASE, opened[1:3])
        if failure:
            failures.append("opened: " + failure)
        frame = (opened[3] - BASE[0], opened[4] - BASE[1])
        print("opened at %s, frame %dx%d" % (opened[1:], frame[0], frame[1]))

        # The limits the window manager is told: the editor's, plus the frame.
        hints = [int(v) for v in probe("size-hints", wid).stdout.split()]
        flags, min_w, min_h, max_w, max_h, amin_x, amin_y, amax_x, amax_y, base_w, base_h = hints
        print("WM_NORMAL_HINTS flags %d min %dx%d max %dx%d aspect %d/%d..%d/%d base %dx%d" % tuple(hints))
        want_min, want_max = (MIN[0] + frame[0], MIN[1] + frame[1]), (MAX[0] + frame[0], MAX[1] + frame[1])
        if not flags & P_MIN_SIZE or (min_w, min_h) != want_min:
            failures.append("hints: minimum %s, wanted %dx%d" % ("%dx%d" % (min_w, min_h) if flags & P_MIN_SIZE else "not set", *want_min))
        if not flags & P_MAX_SIZE or (max_w, max_h) != want_max:
            failures.append("hints: maximum %s, wanted %dx%d" % ("%dx%d" % (max_w, max_h) if flags & P_MAX_SIZE else "not set", *want_max))
        if flags & P_ASPECT:
            # An aspect ratio holds for the whole window only with the frame as base size.
            if not flags & P_BASE_SIZE or (base_w, base_h) != frame:
                failures.append("hints: an aspect ratio without the frame (%dx%d) as base size: base %dx%d" % (*frame, base_w, base_h))
            low, high = amin_x / amin_y, amax_x / amax_y
            if not (low <= RATIO <= high and high - low < 0.01 * RATIO):
                failures.append("hints: aspect %.5f..%.5f is not the editor's %.5f" % (low, high, RATIO))

        for name, action, argument in CASES:
            before = find_window(args.probe, envs.x)
            if action == "size":
                if args.wm == "openbox":
                    probe("wm-moveresize", wid, 0, 0, argument[0], argument[1])
                else:
                    probe("place", wid, 0, 0, argument[0], argument[1])
            elif args.wm == "none":
                continue
            elif action == "maximise":
                probe("wm-maximise", wid, argument)
            else:
                x, y = before[1] + before[3] - 2, before[2] + before[4] // 2
                run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], envs.x)
                for step in range(1, 11):
                    time.sleep(0.05)
                    run(["xdotool", "mousemove", str(x + argument[0] * step // 10), str(y + argument[1] * step // 10)], envs.x)
                run(["xdotool", "mouseup", "1"], envs.x)
                probe("park-pointer", SCREEN[0] - 1, SCREEN[1] - 1)

            # The window may pass through sizes on its way: wait until it has changed to an allowed size
            # and kept it for half a second, or for at most ten seconds.
            end = time.monotonic() + 10
            last, since = None, None
            while time.monotonic() < end:
                w = find_window(args.probe, envs.x)
                if w and w != before and editor_allowed(w[3] - frame[0], w[4] - frame[1]):
                    if w != last:
                        last, since = w, time.monotonic()
                    elif time.monotonic() - since >= 0.5:
                        break
                else:
                    last = None
                time.sleep(0.1)
            final = find_window(args.probe, envs.x)
            editor = (final[3] - frame[0], final[4] - frame[1]) if final else None
            print("%-10s asked %-10s window %s editor area %s" % (name, argument, final[1:] if final else None, editor))

            if not final or not editor_allowed(*editor):
                failures.append("%s: the window is %s, around an editor area of %s that the editor cannot fill (%d..%d x %d..%d at %.4f)"
                                % (name, final[1:] if final else None, editor, MIN[0], MAX[0], MIN[1], MAX[1], RATIO))
                continue

            if action == "maximise" and argument == 1 and editor != MAX:
                failures.append("%s: the editor is %dx%d, not its largest %dx%d" % (name, editor[0], editor[1], *MAX))
            if action == "size" and args.wm == "none":
                # Nothing mediates: the editor takes the largest size inside the window, or the window its smallest.
                want = largest_inside((argument[0] - frame[0], argument[1] - frame[1]))
                if abs(editor[0] - want[0]) > 1 or abs(editor[1] - want[1]) > 1:
                    failures.append("%s: the editor is %dx%d, wanted the largest that fits, %dx%d" % (name, editor[0], editor[1], *want))
            if action == "size" and args.wm == "openbox" and argument[0] > MAX[0] + frame[0] and editor != MAX:
                failures.append("%s: the editor is %dx%d, not its largest %dx%d" % (name, editor[0], editor[1], *MAX))

            failure = check_picture(name, editor, final[1:3])
            if failure:
                failures.append("%s: %s" % (name, failure))

        failure = proxy.update_check_failure()
        if failure:
            failures.append(failure)
    finally:
        end_session(app, xvfb, proxy, [wm] if wm is not None else [])

    return finish(failures, app, work)


if __name__ == "__main__":
    sys.exit(main())

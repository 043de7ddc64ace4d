#!/usr/bin/env python3
"""Opens the built Standalone app in a real X window (a private Xvfb), shows it at its opening
size and at the smallest and largest window sizes, takes screenshots of the screen and checks
that each is not blank and matches the headless render of the editor at that size.

The app's network traffic goes to a loopback proxy: its update check must never leave the machine."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xsession import (begin_session, end_session, find_window, finish, run, settled_screenshot, start_app,
                      wait_for)

SCREEN = (1920, 1080)
BASE = (1120, 476)
SIZES = [(1568, 666), (896, 380)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    work = args.work
    proxy, xvfb, envs = begin_session(work, SCREEN)
    app = None
    failures = []

    try:
        run([args.probe, "prepare-display"], envs.x)
        app = start_app(args.app, envs.app, work)

        window = wait_for(lambda: find_window(args.probe, envs.x), 30)
        if not window:
            raise RuntimeError("the app's window did not appear")

        run([args.probe, "park-pointer", str(SCREEN[0] - 1), str(SCREEN[1] - 1)], envs.x)
        frame = (window[3] - BASE[0], window[4] - BASE[1])

        def check(name, size, window_pos):
            render = os.path.join(work, name + "-headless.png")
            run([args.probe, "render", str(size[0]), str(size[1]), render], envs.headless)
            # On a loaded machine the app may still be repainting after a resize when two shots
            # agree; a real mismatch persists, so look again a few times before failing.
            for attempt in range(4):
                shot = settled_screenshot(os.path.join(work, name + ".png"), envs.x)
                result = run([args.probe, "compare", shot, render, os.path.join(work, name + "-diff.png"),
                              str(window_pos[0]), str(window_pos[1])], envs.headless, check=False)
                if result.returncode == 0:
                    break
                time.sleep(1.0)
            print("%s %dx%d: %s" % (name, size[0], size[1], result.stdout.strip()))
            if result.returncode != 0:
                failures.append("%s: screenshot does not match the headless render (%s)" % (name, result.stdout.strip()))

        check("opened", BASE, window[1:3])

        for size in SIZES:
            run([args.probe, "place", str(window[0]), "0", "0", str(size[0] + frame[0]), str(size[1] + frame[1])], envs.x)
            placed = wait_for(lambda: (lambda w: w if w and w[3:] == (size[0] + frame[0], size[1] + frame[1]) else None)(find_window(args.probe, envs.x)), 10)
            if not placed:
                failures.append("window did not take the size for %dx%d: %s" % (size[0], size[1], find_window(args.probe, envs.x)))
                continue
            check("%dx%d" % size, size, placed[1:3])

        failure = proxy.update_check_failure()
        if failure:
            failures.append(failure)
        print("proxy saw: %r" % proxy.requests)
    finally:
        end_session(app, xvfb, proxy)

    return finish(failures, app, work)


if __name__ == "__main__":
    sys.exit(main())

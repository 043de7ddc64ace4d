#!/usr/bin/env python3
"""Opens the built Standalone app in a real X window (a private Xvfb), shows it at its opening
size and at the smallest and largest window sizes, takes screenshots of the screen and checks
that each is not blank and matches the headless render of the editor at that size.

The app's network traffic goes to a loopback proxy: its update check must never leave the machine."""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SCREEN = (1920, 1080)
BASE = (1120, 476)
SIZES = [(1568, 666), (896, 380)]


class LoopbackProxy:
    """Accepts connections on 127.0.0.1, records the first request line of each, answers 403."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(2)
                data = b""
                try:
                    while b"\r\n\r\n" not in data and len(data) < 8192:
                        chunk = conn.recv(1024)
                        if not chunk:
                            break
                        data += chunk
                    self.requests.append(data.split(b"\r\n", 1)[0].decode("latin-1"))
                    conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                except OSError:
                    pass

    def close(self):
        self.sock.close()


def run(cmd, env, check=True):
    result = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), result.returncode, result.stdout))
    return result


def start_xvfb(work):
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset",
                               "-screen", "0", "%dx%dx24" % SCREEN],
                              pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            c = pipe.read(1)
            if not c:
                break
            number += c
    if not number.strip().isdigit():
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number.strip().decode()


def wait_for(predicate, timeout, interval=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "home"))

    proxy = LoopbackProxy()
    xvfb, display = start_xvfb(work)
    app = None
    failures = []

    base_env = {k: v for k, v in os.environ.items() if k.lower() not in ("no_proxy", "display")}
    base_env["HOME"] = os.path.join(work, "home")
    headless_env = dict(base_env)
    x_env = dict(base_env, DISPLAY=display)
    proxy_url = "http://127.0.0.1:%d" % proxy.port
    app_env = dict(x_env, http_proxy=proxy_url, https_proxy=proxy_url, HTTPS_PROXY=proxy_url, all_proxy=proxy_url,
                   ALL_PROXY=proxy_url)

    try:
        run([args.probe, "prepare-display"], x_env)
        app = subprocess.Popen([args.app], env=app_env, stdout=open(os.path.join(work, "app.log"), "w"),
                               stderr=subprocess.STDOUT)

        def find_window():
            result = run([args.probe, "find-window", "Kestrune"], x_env, check=False)
            if result.returncode != 0:
                return None
            wid, x, y, w, h = result.stdout.split()
            return int(wid), int(x), int(y), int(w), int(h)

        window = wait_for(find_window, 30)
        if not window:
            raise RuntimeError("the app's window did not appear")

        run([args.probe, "park-pointer", str(SCREEN[0] - 1), str(SCREEN[1] - 1)], x_env)
        frame = (window[3] - BASE[0], window[4] - BASE[1])

        def settled_screenshot(name):
            # The readouts shown on opening fade within about a second; take the picture once two
            # screenshots in a row agree.
            previous = None
            path = os.path.join(work, name + ".png")
            for attempt in range(40):
                time.sleep(0.25)
                run(["import", "-window", "root", "png:" + path], x_env)
                with open(path, "rb") as f:
                    data = f.read()
                if previous == data and attempt >= 6:
                    return path
                previous = data
            return path

        def check(name, size, window_pos):
            render = os.path.join(work, name + "-headless.png")
            run([args.probe, "render", str(size[0]), str(size[1]), render], headless_env)
            # On a loaded machine the app may still be repainting after a resize when two shots
            # agree; a real mismatch persists, so look again a few times before failing.
            for attempt in range(4):
                shot = settled_screenshot(name)
                result = run([args.probe, "compare", shot, render, os.path.join(work, name + "-diff.png"),
                              str(window_pos[0]), str(window_pos[1])], headless_env, check=False)
                if result.returncode == 0:
                    break
                time.sleep(1.0)
            print("%s %dx%d: %s" % (name, size[0], size[1], result.stdout.strip()))
            if result.returncode != 0:
                failures.append("%s: screenshot does not match the headless render (%s)" % (name, result.stdout.strip()))

        check("opened", BASE, window[1:3])

        for size in SIZES:
            run([args.probe, "place", str(window[0]), "0", "0", str(size[0] + frame[0]), str(size[1] + frame[1])], x_env)
            placed = wait_for(lambda: (lambda w: w if w and w[3:] == (size[0] + frame[0], size[1] + frame[1]) else None)(find_window()), 10)
            if not placed:
                failures.append("window did not take the size for %dx%d: %s" % (size[0], size[1], find_window()))
                continue
            check("%dx%d" % size, size, placed[1:3])

        # The update check runs on the 45th tick, about 1.5 s after opening; it may only reach the loopback proxy.
        if not wait_for(lambda: proxy.requests, 10):
            failures.append("the update check never started")
        elif not all(r.startswith("CONNECT ") or r.startswith("GET ") for r in proxy.requests):
            failures.append("unexpected requests: %r" % proxy.requests)
        print("proxy saw: %r" % proxy.requests)
    finally:
        if app is not None:
            app.send_signal(signal.SIGINT)
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        xvfb.terminate()
        xvfb.wait()
        proxy.close()

    if app is not None and app.returncode not in (0, -signal.SIGINT):
        failures.append("the app ended with %d (see %s)" % (app.returncode, os.path.join(work, "app.log")))

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

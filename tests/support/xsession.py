"""What the real-window tests share: a private Xvfb, a loopback proxy for the app's update check,
the environments the app and the probe run in, the app's start and stop, and bounded waits."""

import os
import shutil
import signal
import socket
import subprocess
import threading
import time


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

    def update_check_failure(self):
        """Why the app's update check did not behave, or None: it starts about 1.5 s after the window
        opens and may only ever reach this proxy."""
        if not wait_for(lambda: self.requests, 10):
            return "the update check never started"
        if not all(r.startswith("CONNECT ") or r.startswith("GET ") for r in self.requests):
            return "unexpected requests: %r" % self.requests
        return None


def run(cmd, env, check=True):
    result = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), result.returncode, result.stdout))
    return result


def start_xvfb(work, screen):
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset",
                               "-screen", "0", "%dx%dx24" % screen],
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


class Environments:
    """base: HOME in the work folder and no DISPLAY; headless: an invalid DISPLAY (without one, JUCE falls
    back to :0, where another test's short-lived server may come and go mid-render); x: the private server;
    app: the private server with every proxy variable pointing at the loopback proxy."""

    def __init__(self, work, display, proxy):
        self.base = {k: v for k, v in os.environ.items() if k.lower() not in ("no_proxy", "display")}
        self.base["HOME"] = os.path.join(work, "home")
        self.headless = dict(self.base, DISPLAY=":no-display")
        self.x = dict(self.base, DISPLAY=display)
        proxy_url = "http://127.0.0.1:%d" % proxy.port
        self.app = dict(self.x, http_proxy=proxy_url, https_proxy=proxy_url, HTTPS_PROXY=proxy_url,
                        all_proxy=proxy_url, ALL_PROXY=proxy_url)


def begin_session(work, screen):
    """A fresh work folder with an empty home, the loopback proxy, a private Xvfb of that screen size
    and the environments on it: (proxy, xvfb, envs)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "home"))
    proxy = LoopbackProxy()
    xvfb, display = start_xvfb(work, screen)
    return proxy, xvfb, Environments(work, display, proxy)


def start_app(app_path, env, work):
    return subprocess.Popen([app_path], env=env, stdout=open(os.path.join(work, "app.log"), "w"),
                            stderr=subprocess.STDOUT)


def stop_app(app):
    """Asks the app to quit, kills it after a bounded wait; returns its exit code."""
    app.send_signal(signal.SIGINT)
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    return app.returncode


def end_session(app, xvfb, proxy, helpers=()):
    """Stops the app, then the helper processes (a window manager), the X server and the proxy."""
    if app is not None:
        stop_app(app)
    for helper in helpers:
        helper.terminate()
        try:
            helper.wait(10)
        except subprocess.TimeoutExpired:
            helper.kill()
            helper.wait()
    xvfb.terminate()
    xvfb.wait()
    proxy.close()


def app_exit_failure(app, work):
    if app is not None and app.returncode not in (0, -signal.SIGINT):
        return "the app ended with %d (see %s)" % (app.returncode, os.path.join(work, "app.log"))
    return None


def finish(failures, app, work):
    """The test's exit code, once its servers are down: failures printed, the app's own exit included."""
    failure = app_exit_failure(app, work)
    if failure:
        failures.append(failure)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


def find_window(probe, env, title="Kestrune"):
    """(id, x, y, width, height) of the app's mapped window, or None."""
    result = run([probe, "find-window", title], env, check=False)
    if result.returncode != 0:
        return None
    wid, x, y, w, h = result.stdout.split()
    return int(wid), int(x), int(y), int(w), int(h)


def settled_screenshot(path, env):
    """A screenshot of the whole screen, taken once two in a row agree: the readouts shown on opening
    fade within about a second."""
    previous = None
    for attempt in range(40):
        time.sleep(0.25)
        run(["import", "-window", "root", "png:" + path], env)
        with open(path, "rb") as f:
            data = f.read()
        if previous == data and attempt >= 6:
            return path
        previous = data
    return path

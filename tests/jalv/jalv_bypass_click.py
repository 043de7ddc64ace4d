#!/usr/bin/env python3
"""The plug-in's own BYPASS switch, clicked in a third-party host's window, stays on.

jalv.gtk3 shows the LV2 build's editor (through suil) in a private Xvfb, under JACK's dummy driver.
A state folder sets the gain to -24 dB, so processing is easy to tell from the input. A click on the
BYPASS pill must make the output equal the input sample for sample and keep it so, light the pill
and dim the faceplate, while jalv holds its enable port at 1; a second click brings the -24 dB back.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xsession import start_xvfb  # noqa: E402
from jalv_state_restore import SKIP, host_state, start_jack_with_sine, juce_base64, ports, rms_db, stop_processes, wait_for, write_state_folder  # noqa: E402

SCREEN = (1600, 900)
BASE = (1120, 476)                 # the editor's logical size (Source/PluginEditor.h)
PILL = (1034, 26, 70, 24)          # the BYPASS switch in it: x, y, width, height (PluginEditor.cpp's header layout)
PROCESSED_GAIN_DB = -24.0          # what the state folder's settings do to the sine
CYCLE = 256                        # JACK's period here
SPARE_CYCLES = 2                   # cycles a loaded machine may spoil (a client late for its cycle)


def editor_window(env):
    """The deepest mapped window with the editor's aspect ratio: (x, y, width, height) on the screen."""
    try:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True, timeout=5).stdout
    except subprocess.TimeoutExpired:
        return None
    found = None
    for line in tree.splitlines():
        # 0x1a00005 "name": ("res" "class")  1120x476+0+0  +10+30
        fields = line.split()
        if len(fields) < 3 or not fields[0].startswith("0x"):
            continue
        size, absolute = fields[-2], fields[-1]
        try:
            w, h = (int(v) for v in size.split("+")[0].split("x"))
            x, y = (int(v) for v in absolute.lstrip("+").split("+"))
        except ValueError:
            continue
        if w >= 400 and abs(w * BASE[1] - h * BASE[0]) <= BASE[0] and x >= 0 and y >= 0:
            found = (x, y, w, h)
    return found


def screenshot(env, path):
    """The screen's pixels as (width, height, RGB bytes)."""
    subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:" + path], env=env, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path, "rb") as f:
        data = f.read()
    fields, offset = [], 0
    while len(fields) < 4:  # P6, width, height, maximum
        while data[offset:offset + 1].isspace():
            offset += 1
        end = offset
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise RuntimeError(f"unexpected screenshot format {fields}")
    return int(fields[1]), int(fields[2]), data[offset + 1:]


def looks(env, path, window):
    """How many pixels of the pill are in the accent's blue, and the editor's mean brightness."""
    width, _, pixels = screenshot(env, path)
    x0, y0, w, _ = window
    scale = w / BASE[0]
    blue = 0
    px, py, pw, ph = (round(v * scale) for v in PILL)
    for y in range(y0 + py, y0 + py + ph):
        for x in range(x0 + px, x0 + px + pw):
            r, _, b = pixels[3 * (y * width + x):3 * (y * width + x) + 3]
            blue += 1 if b - r > 40 else 0
    total, count = 0, 0
    for y in range(y0, y0 + window[3], 4):
        for x in range(x0, x0 + w, 4):
            total += sum(pixels[3 * (y * width + x):3 * (y * width + x) + 3])
            count += 3
    return blue, total / count


def record(env, path, seconds):
    """Both inputs and outputs recorded in the same cycles: (how many JACK cycles of the outputs differ
    from the inputs in any sample, how many were recorded, the gain in dB)."""
    subprocess.run(["jack_rec", "-f", path, "-d", str(seconds), "-b", "16", "sine:output1", "sine:output2",
                    "kestrune:audio_out_1", "kestrune:audio_out_2"],
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    with wave.open(path) as w:
        channels = w.getnchannels()
        frames = w.readframes(w.getnframes())
    values = struct.unpack(f"<{len(frames) // 2}h", frames)
    source_left, source_right, left, right = (values[c::channels] for c in range(channels))
    if rms_db(source_left) < -60:
        raise RuntimeError("no input signal recorded")
    cycles = range(0, len(left), CYCLE)
    differing = sum(1 for c in cycles if left[c:c + CYCLE] != source_left[c:c + CYCLE]
                    or right[c:c + CYCLE] != source_right[c:c + CYCLE])
    return differing, len(cycles), rms_db(left) - rms_db(source_left)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--preload", default="", help="LD_PRELOAD for jalv (a sanitized bundle needs its runtime)")
    args = parser.parse_args()

    if args.preload:
        # Seen with Debian 12's jalv.gtk3: it hangs in gtk_init on glibc's text-domain lock whenever the
        # sanitizer runtime is preloaded, before it loads any plug-in.
        print("jalv.gtk3 cannot start with the sanitizer runtime preloaded: not run in a sanitized build")
        return SKIP

    for tool in ("jackd", "jalv.gtk3", "jack_simple_client", "jack_rec", "jack_connect", "jack_lsp",
                 "Xvfb", "xwininfo", "xdotool", "import"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed")
            return SKIP

    work = tempfile.mkdtemp(prefix="kestrune-jalv-gtk-")
    server = f"kestrune-{os.getpid()}"
    # The editor's update check may only meet a closed local port.
    closed = "http://127.0.0.1:9"
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("display", "no_proxy")}
    env.update(HOME=os.path.join(work, "home"), JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1",
               JACK_NO_START_SERVER="1", LV2_PATH=os.path.dirname(os.path.abspath(args.bundle)), NO_AT_BRIDGE="1",
               http_proxy=closed, https_proxy=closed, HTTPS_PROXY=closed, all_proxy=closed, ALL_PROXY=closed)
    os.makedirs(env["HOME"])
    state_dir = os.path.join(work, "state")
    os.makedirs(state_dir)
    write_state_folder(state_dir, args.uri, juce_base64(host_state()))

    started = []
    failures = []

    def start(command, log=None, extra_env=None, **kwargs):
        process = subprocess.Popen(command, env=dict(env, **(extra_env or {})), stdin=subprocess.DEVNULL,
                                   stdout=log or subprocess.DEVNULL, stderr=log or subprocess.DEVNULL, **kwargs)
        started.append(process)
        return process

    try:
        xvfb, env["DISPLAY"] = start_xvfb(work, SCREEN)
        started.append(xvfb)
        if not start_jack_with_sine(start, env, server):
            return 1

        jalv_log_path = os.path.join(work, "jalv.log")
        jalv_output = lambda: open(jalv_log_path, errors="replace").read()[-4000:]
        jalv = start(["jalv.gtk3", "-x", "--jack-name", "kestrune", "-l", state_dir], log=open(jalv_log_path, "w"))
        wanted = ["sine:output1", "kestrune:audio_in_1", "kestrune:audio_out_1", "kestrune:audio_out_2"]
        if not wait_for(lambda: all(p in ports(env) for p in wanted), 20):
            print("ports did not appear:", ports(env), "jalv exit code:", jalv.poll(), "\n" + jalv_output())
            return 1
        for source, target in (("sine:output1", "kestrune:audio_in_1"), ("sine:output2", "kestrune:audio_in_2")):
            subprocess.run(["jack_connect", source, target], env=env, check=True, timeout=10)

        window = None
        deadline = time.monotonic() + 20
        while window is None and time.monotonic() < deadline:
            window = editor_window(env)
            time.sleep(0.1)
        if window is None:
            print("the plug-in's window did not appear\n" + jalv_output())
            return 1
        scale = window[2] / BASE[0]
        pill = (round(window[0] + (PILL[0] + PILL[2] / 2) * scale), round(window[1] + (PILL[1] + PILL[3] / 2) * scale))
        away = (SCREEN[0] - 1, SCREEN[1] - 1)  # off the editor: no hover, no tooltip
        print(f"editor at {window[0]},{window[1]} size {window[2]}x{window[3]}; BYPASS at {pill[0]},{pill[1]}")
        shot = os.path.join(work, "screen.ppm")
        recording = os.path.join(work, "out.wav")

        def passes(want_bypassed, differing, cycles, gain):
            if want_bypassed:
                return differing <= SPARE_CYCLES
            return differing >= cycles - SPARE_CYCLES and abs(gain - PROCESSED_GAIN_DB) < 0.5

        def settled(want_bypassed, seconds):
            """One-second recordings until the output shows the wanted state; then the state of the last one."""
            result = None
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                result = record(env, recording, 1)
                if passes(want_bypassed, *result):
                    break
            return result

        # Before any click: the state's -24 dB, the pill dark, the editor painted (two shots agree).
        result = settled(False, 10)
        previous, seen = None, looks(env, shot, window)
        deadline = time.monotonic() + 10
        while (seen != previous or seen[1] < 1) and time.monotonic() < deadline:
            time.sleep(0.2)
            previous, seen = seen, looks(env, shot, window)
        blue_before, brightness_before = seen
        print(f"before: gain {result[2]:.2f} dB, {result[0]} of {result[1]} cycles differ from the input; "
              f"blue pill pixels {blue_before}, editor brightness {brightness_before:.1f}")
        if not passes(False, *result):
            print(f"the restored settings should give {PROCESSED_GAIN_DB:.0f} dB")
            return 1

        for click, want_bypassed in ((1, True), (2, False)):
            subprocess.run(["xdotool", "mousemove", str(pill[0]), str(pill[1]), "click", "1",
                            "mousemove", str(away[0]), str(away[1])], env=env, check=True, timeout=10)
            settled(want_bypassed, 10)
            # It stays so: a longer stretch, well after the click, all of it in the wanted state.
            differing, cycles, gain = record(env, recording, 2)
            # The editor repaints on its timer: give a loaded machine a few seconds to show it.
            shows_bypass = lambda seen: seen[0] >= 20 and seen[1] <= 0.75 * brightness_before
            deadline = time.monotonic() + 5
            blue, brightness = looks(env, shot + str(click), window)
            while shows_bypass((blue, brightness)) != want_bypassed and time.monotonic() < deadline:
                time.sleep(0.2)
                blue, brightness = looks(env, shot + str(click), window)
            print(f"after click {click}: gain {gain:.2f} dB over 2 s, {differing} of {cycles} cycles differ from the input; "
                  f"blue pill pixels {blue}, editor brightness {brightness:.1f}")
            if want_bypassed:
                if not passes(True, differing, cycles, gain):
                    failures.append(f"click {click}: the output is not the input ({gain:.2f} dB): BYPASS did not stay on")
                if blue < 20:
                    failures.append(f"click {click}: the BYPASS pill is not lit")
                if brightness > 0.75 * brightness_before:
                    failures.append(f"click {click}: the faceplate is not dimmed")
            else:
                if not passes(False, differing, cycles, gain):
                    failures.append(f"click {click}: the {PROCESSED_GAIN_DB:.0f} dB did not come back ({gain:.2f} dB)")
                if blue > blue_before + 5 or brightness < 0.9 * brightness_before:
                    failures.append(f"click {click}: the pill or the faceplate still shows bypass")
            if jalv.poll() is not None:
                print("jalv died, exit code", jalv.returncode, "\n" + jalv_output())
                return 1
            if failures:
                break

        for failure in failures:
            print(failure)
        return 1 if failures else 0
    except Exception:
        failures.append("error")
        raise
    finally:
        stop_processes(started)
        if failures:
            print("screenshots (PPM) kept in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

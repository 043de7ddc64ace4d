#!/usr/bin/env python3
"""A third-party host restores a saved state of the LV2 build.

jalv (under JACK's dummy driver) loads a state folder that holds a host state with both A/B slots and
B live. A sine from jack_simple_client runs through the plug-in while jack_rec records input and
output: B's settings (ratio 1, makeup -24 dB) must show as a gain of -24 dB, where A's would give +6 dB.

With --crafted the state string declares a negative size ("-5.abc"): jalv must keep running and the
plug-in keep its defaults, which leave this quiet sine untouched (0 dB).
"""

import argparse
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

SKIP = 77

# JUCE's own base64 form ("<size>.<chars>"), which its LV2 client stores and reads back.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data: bytes) -> str:
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(count))


def parameters(values: dict) -> str:
    children = "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in sorted(values.items()))
    return f"<PARAMETERS>{children}</PARAMETERS>"


def host_state() -> bytes:
    defaults = {"attack": "10.0", "bypass": "0.0", "contour": "0.0", "makeup": "0.0", "mix": "100.0",
                "ratio": "4.0", "release": "100.0", "sidechainFilterEnabled": "0.0",
                "sidechainFilterHz": "80.0", "threshold": "-12.0"}
    slot_a = dict(defaults, ratio="1.0", threshold="0.0", makeup="6.0")
    slot_b = dict(defaults, ratio="1.0", threshold="0.0", makeup="-24.0")
    xml = ('<?xml version="1.0" encoding="UTF-8"?> '
           '<KestruneHostState schemaVersion="1" activeSlot="B">'
           f"<ABSlotA>{parameters(slot_a)}</ABSlotA><ABSlotB>{parameters(slot_b)}</ABSlotB>"
           "</KestruneHostState>").encode()
    return struct.pack("<Ii", 0x21324356, len(xml) + 1) + xml + b"\0"


def write_state_folder(folder: str, uri: str, state_string: str) -> None:
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write(prefixes + f"<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <{uri}> ;\n\trdfs:seeAlso <state.ttl> .\n")
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write(prefixes + f"<>\n\ta pset:Preset ;\n\tlv2:appliesTo <{uri}> ;\n\tstate:state [\n"
                f'\t\t<{uri}:StateString> "{state_string}"\n\t] .\n')


def wait_for(predicate, seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def ports(env) -> list:
    # A JACK client that cannot reach its server may hang in the attempt: ask again instead.
    try:
        result = subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True, timeout=5)
    except subprocess.TimeoutExpired:
        return []
    return result.stdout.split() if result.returncode == 0 else []


def start_jack_with_sine(start, env, server) -> bool:
    """JACK's dummy driver under the test's own server name, and a sine client on it."""
    # A generous client timeout: on a busy machine JACK would otherwise drop a client that missed
    # a cycle, and the recording would never end.
    start(["jackd", "--no-realtime", "-t", "10000", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"])
    if not wait_for(lambda: "system:playback_1" in ports(env), 10):
        print("jackd did not come up")
        return False
    start(["jack_simple_client", "sine"])
    return True


def stop_processes(started) -> None:
    """Ends what a test started, the last first."""
    for process in reversed(started):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def rms_db(samples) -> float:
    return 10.0 * math.log10(sum((s / 32768.0) ** 2 for s in samples) / len(samples) + 1e-30)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--crafted", action="store_true", help="a state string with a negative size")
    parser.add_argument("--preload", default="", help="LD_PRELOAD for jalv (a sanitized bundle needs its runtime)")
    args = parser.parse_args()
    state_string = "-5.abc" if args.crafted else juce_base64(host_state())
    expected_gain_db = 0.0 if args.crafted else -24.0

    for tool in ("jackd", "jalv", "jack_simple_client", "jack_rec", "jack_connect", "jack_lsp"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed")
            return SKIP

    work = tempfile.mkdtemp(prefix="kestrune-jalv-")
    server = f"kestrune-{os.getpid()}"
    # DISPLAY is an invalid name rather than none: the plug-in would fall back to :0, where another
    # test's short-lived X server may come and go mid-run and take jalv down with it.
    env = dict(os.environ, HOME=os.path.join(work, "home"), JACK_DEFAULT_SERVER=server,
               JACK_NO_AUDIO_RESERVATION="1", JACK_NO_START_SERVER="1", LV2_PATH=os.path.dirname(os.path.abspath(args.bundle)),
               DISPLAY=":no-display")
    os.makedirs(env["HOME"])
    state_dir = os.path.join(work, "state")
    os.makedirs(state_dir)
    write_state_folder(state_dir, args.uri, state_string)
    recording = os.path.join(work, "out.wav")

    started = []

    def start(command, extra_env=None, stderr=subprocess.DEVNULL, **kwargs):
        process = subprocess.Popen(command, env=dict(env, **(extra_env or {})), stdout=subprocess.DEVNULL,
                                   stderr=stderr, **kwargs)
        started.append(process)
        return process

    try:
        if not start_jack_with_sine(start, env, server):
            return 1

        # jalv quits when its standard input ends: keep it open.
        # What jalv prints (a sanitizer's report among it) is shown when it dies.
        jalv_log_path = os.path.join(work, "jalv.log")
        jalv_log = open(jalv_log_path, "w")
        jalv_output = lambda: open(jalv_log_path, errors="replace").read()[-4000:]
        jalv = start(["jalv", "-x", "-n", "kestrune", "-l", state_dir], stdin=subprocess.PIPE, stderr=jalv_log,
                     extra_env={"LD_PRELOAD": args.preload} if args.preload else None)
        wanted = ["sine:output1", "kestrune:audio_in_1", "kestrune:audio_out_1", "kestrune:audio_out_2"]
        if not wait_for(lambda: all(p in ports(env) for p in wanted), 15):
            print("ports did not appear:", ports(env), "jalv exit code:", jalv.poll(), "\n" + jalv_output())
            return 1

        for source, target in (("sine:output1", "kestrune:audio_in_1"), ("sine:output2", "kestrune:audio_in_2")):
            subprocess.run(["jack_connect", source, target], env=env, check=True, timeout=10)
        time.sleep(0.3)  # past the first blocks after connecting

        subprocess.run(["jack_rec", "-f", recording, "-d", "1", "-b", "16",
                        "sine:output1", "kestrune:audio_out_1", "kestrune:audio_out_2"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

        if jalv.poll() is not None:
            print("jalv died while recording, exit code", jalv.returncode, "\n" + jalv_output())
            return 1

        with wave.open(recording) as w:
            channels = w.getnchannels()
            frames = w.readframes(w.getnframes())
        values = struct.unpack(f"<{len(frames) // 2}h", frames)
        columns = [values[c::channels] for c in range(channels)]
        half = len(columns[0]) // 2
        source_db = rms_db(columns[0][half:])
        gains = [rms_db(column[half:]) - source_db for column in columns[1:]]
        print(f"input {source_db:.1f} dB, gain per channel {', '.join(f'{g:.2f} dB' for g in gains)}")

        if source_db < -60:
            print("no input signal recorded")
            return 1
        if not all(abs(g - expected_gain_db) < 0.5 for g in gains):
            print(f"expected a gain of {expected_gain_db:.0f} dB: "
                  + ("the crafted state changed the settings" if args.crafted else "the restored B settings do not show"))
            return 1
        return 0
    finally:
        stop_processes(started)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

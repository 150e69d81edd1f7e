#!/usr/bin/env python3
"""Times a close request to Vexmora, for scripts/bench-windows: how long from the request the
system makes (SIGTERM on Linux; on Windows a close message to each of the program's windows, as
taskkill sends, from inside Wine) to the program's end, idle and with a device connected.

    close-time.py linux   TRIES PROGRAM DEVICE
    close-time.py windows TRIES WINE PROGRAM DEVICE WINDOW_PROBE

Each try starts the program on loopback ports of its own (VEXMORA_PORT_BASE), as the user's start
(--started-by-user: the window shows), waits until a device's ping is answered, then, for the
"device" runs, keeps a device holding the lease. Prints one line per setting: the fastest, median
and slowest of the tries in milliseconds, and how many did not end within 20 s. Asserts nothing.
"""
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import time


def free_port_base():
    for base in range(21000, 29000, 10):
        try:
            sockets = []
            for port in range(base, base + 5):
                for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                    s = socket.socket(socket.AF_INET, kind)
                    s.bind(("127.0.0.1", port))
                    sockets.append(s)
            for s in sockets:
                s.close()
            return base
        except OSError:
            for s in sockets:
                s.close()
    raise SystemExit("no free ports")


def device_command(device, base, *actions):
    return device + ["--command-port", str(base), "--reply-port", "0", "--lease-port", str(base + 3),
                     "--lease-reply-port", "0", *actions]


def wait_answering(device, base):
    for _ in range(240):
        reply = subprocess.run(device_command(device, base, "--timeout-ms", "2000", "ping"), capture_output=True,
                               text=True, stdin=subprocess.DEVNULL).stdout
        if '"cmd": "ping"' in reply and '"alignModuleState": "starting"' not in reply:
            return True
        time.sleep(0.25)
    return False


def one_try(system, program, device, probe, with_device):
    base = free_port_base()
    env = dict(os.environ, VEXMORA_PORT_BASE=str(base), VEXMORA_INSTANCE=f"close-time-{os.getpid()}-{base}")
    log = open(os.devnull, "w")
    running = subprocess.Popen(program + ["--started-by-user"], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    holder = None
    try:
        if not wait_answering(device, base):
            return None
        if with_device:
            holder = subprocess.Popen(device_command(device, base, "claim", "ping", "sleep", "60", "release"),
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
            for line in holder.stdout:
                if '"cmd": "ping"' in line:
                    break
        time.sleep(1.0)
        if system == "linux":
            started = time.monotonic()
            running.send_signal(signal.SIGTERM)
            try:
                running.wait(20)
            except subprocess.TimeoutExpired:
                return float("inf")
            return (time.monotonic() - started) * 1000.0
        answer = subprocess.run(probe + ["close", "Vexmora.exe", "20"], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL).stdout
        found = re.search(r"ended after ([0-9.]+) ms", answer)
        running.wait(30)
        return float(found.group(1)) if found else float("inf")
    finally:
        if holder is not None:
            holder.kill()
            holder.wait()
        if running.poll() is None:
            running.kill()
            running.wait()


def main():
    system, tries = sys.argv[1], int(sys.argv[2])
    if system == "linux":
        program, device, probe = [sys.argv[3]], [sys.argv[4]], None
    else:
        wine = sys.argv[3]
        program, device, probe = [wine, sys.argv[4]], [wine, sys.argv[5]], [wine, sys.argv[6]]
    for setting, with_device in (("idle, window shown", False), ("device connected", True)):
        times = [one_try(system, program, device, probe, with_device) for _ in range(tries)]
        ended = sorted(t for t in times if t is not None and t != float("inf"))
        hung = sum(1 for t in times if t == float("inf"))
        if ended:
            print(f"close {setting}: fastest {ended[0]:.0f} ms, median {statistics.median(ended):.0f} ms, "
                  f"slowest {ended[-1]:.0f} ms over {len(ended)} tries; not ended within 20 s: {hung}", flush=True)
        else:
            print(f"close {setting}: no try answered; not ended within 20 s: {hung}", flush=True)


if __name__ == "__main__":
    main()

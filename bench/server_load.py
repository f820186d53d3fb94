#!/usr/bin/env python3
"""Loads dustline-server with light clients on the loopback and reports what
it costs the server.

    bench/server_load.py [--server PATH] [--clients N] [--seconds S] [--track NAME]

Starts the server on a free port (a fresh configuration in a temporary
folder, a short countdown), then N light clients (39 by default) in this one
process: each goes the whole way in (contact, client info, track and rider
acknowledgments, ready) and then sends a state packet every fourth frame of
the server's clock, 32 a second, as the game does, for S seconds (60 by
default). A light client simulates nothing: its bike state is 39 bytes that
change a little each time.

Reported at the end: the server's share of one core (its user and system
time over the wall time of the run), its peak resident memory, the datagrams
a second both ways, how many clients got into the race, and the worst gap
between two states packets any client saw once it was racing.

Only the Python standard library is used; the server's own figures come
from /proc.
"""
import argparse
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

FRAMES_PER_SECOND = 128
SNAPSHOT_SIZE = 39

# Client to server.
CONTACT, INFO, TRACK_ACK, BIKE_ACK, READY, STATE, DISCONNECT, RELIABLE, ACK = 0, 3, 5, 7, 9, 11, 15, 17, 18
# Server to client.
S_FULL, S_WELCOME, S_TRACK, S_RIDER, S_START, S_TIME, S_STATES = 1, 2, 4, 6, 8, 10, 11
S_IGNORED, S_RESTART, S_DISCONNECTED, S_KICK, S_RELIABLE = 13, 14, 15, 16, 17


def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


class LightClient:
    def __init__(self, index, address):
        self.index = index
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setblocking(False)
        self.sock.connect(address)
        self.state = CONTACT
        self.slot = 40
        self.token = 0
        self.race_id = 0
        self.acked_slot = -1
        self.server_frame = 0
        self.frame_base = None  # (wall time, server frame) when first heard
        self.last_send = 0.0
        self.last_states = None
        self.worst_gap = 0.0
        self.sent = 0
        self.received = 0
        self.racing = False
        self.kicked = ""
        self.wiggle = 0

    def send(self, data):
        try:
            self.sock.send(data)
            self.sent += 1
        except OSError:
            pass

    def head(self, kind):
        return bytes([kind]) + u32(self.slot, self.token)

    def action(self, now):
        """The packet of the present state, resent once a second until answered."""
        if self.state == STATE or now - self.last_send < 1.0:
            return
        self.last_send = now
        if self.state == CONTACT:
            self.send(bytes([CONTACT]) + u32(0, 0, 3))
        elif self.state == INFO:
            text = ("dl250|||\n%d\nload %d" % (100 + self.index, self.index)).encode()
            self.send(self.head(INFO) + u32(0, 0, 12345 + self.index) + bytes(20) + text)
        elif self.state == TRACK_ACK:
            self.send(self.head(TRACK_ACK) + u32(self.race_id))
        elif self.state == BIKE_ACK:
            self.send(self.head(BIKE_ACK) + u32(self.race_id, self.acked_slot))
        elif self.state == READY:
            self.send(self.head(READY) + u32(self.race_id))

    def frame_now(self, now):
        if self.frame_base is None:
            return 0
        wall, frame = self.frame_base
        return frame + int((now - wall) * FRAMES_PER_SECOND)

    def state_packet(self, now):
        self.wiggle = (self.wiggle + 1) % 256
        snapshot = bytes([(self.index * 7 + self.wiggle + i) % 256 for i in range(SNAPSHOT_SIZE)])
        frame = self.frame_now(now)
        self.send(self.head(STATE) + u32(self.race_id, self.server_frame, frame) + snapshot)

    def receive(self, now):
        while True:
            try:
                data = self.sock.recv(2048)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            self.received += 1
            if not data:
                continue
            kind = data[0]
            if kind == S_WELCOME and self.state == CONTACT and len(data) >= 13:
                self.slot, self.token, _version = struct.unpack_from("<3I", data, 1)
                self.state, self.last_send = INFO, 0.0
            elif kind == S_TRACK and self.state in (INFO, TRACK_ACK) and len(data) >= 37:
                self.race_id = struct.unpack_from("<I", data, 1)[0]
                self.state, self.last_send = TRACK_ACK, 0.0
            elif kind == S_RIDER and self.state in (TRACK_ACK, BIKE_ACK) and len(data) >= 9:
                race, rider = struct.unpack_from("<2I", data, 1)
                if race == self.race_id and rider > self.acked_slot:
                    self.acked_slot = rider
                    self.state, self.last_send = BIKE_ACK, 0.0
            elif kind == S_START and self.state in (TRACK_ACK, BIKE_ACK) and len(data) >= 9:
                self.state, self.last_send = READY, 0.0
            elif kind in (S_TIME, S_STATES) and self.state in (READY, STATE) and len(data) >= 13:
                race, frame = struct.unpack_from("<2I", data, 1)
                if race != self.race_id:
                    continue
                if self.frame_base is None:
                    self.frame_base = (now, frame)
                self.server_frame = max(self.server_frame, frame)
                if self.state == READY:
                    self.state = STATE
                if kind == S_STATES:
                    if self.racing and self.last_states is not None:
                        self.worst_gap = max(self.worst_gap, now - self.last_states)
                    self.last_states = now
                    self.racing = True
            elif kind == S_RELIABLE and len(data) >= 6:
                self.send(self.head(ACK) + data[1:5])
            elif kind == S_RESTART and len(data) >= 5:
                self.race_id = struct.unpack_from("<I", data, 1)[0]
                self.state, self.last_send = TRACK_ACK, 0.0
                self.send(self.head(14) + u32(self.race_id))
                self.state = INFO  # the track packet follows
            elif kind == S_KICK:
                self.kicked = data[1:].decode(errors="replace")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def peak_memory_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", default=os.path.join(here, "..", "build", "bin", "dustline-server"))
    parser.add_argument("--clients", type=int, default=39)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--track", default="dunebowl")
    args = parser.parse_args()
    if not 1 <= args.clients <= 40:
        sys.exit("server_load: --clients takes 1 to 40")
    if not os.access(args.server, os.X_OK):
        sys.exit("server_load: no server at %s (build it first)" % args.server)

    port = free_port()
    home = tempfile.mkdtemp(prefix="dustline-load-")
    config = os.path.join(home, "server.conf")
    with open(config, "w") as f:
        f.write("port %d\ntrack %s\nlaps 1000\ncountdown_seconds 8\nresults_folder %s\n" % (port, args.track, home))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home)
    log = open(os.path.join(home, "server.log"), "w")
    server = subprocess.Popen([args.server, "--config", config], stdout=log, stderr=subprocess.STDOUT, env=env)
    try:
        time.sleep(1.0)
        if server.poll() is not None:
            sys.exit("server_load: the server stopped at once (log: %s)" % log.name)
        clients = [LightClient(i, ("127.0.0.1", port)) for i in range(args.clients)]
        by_fd = {c.sock.fileno(): c for c in clients}
        cpu_start = process_seconds(server.pid)
        wall_start = time.monotonic()
        end = wall_start + args.seconds
        next_state = wall_start
        progress = wall_start
        while True:
            now = time.monotonic()
            if now >= end:
                break
            for c in clients:
                c.action(now)
            if now >= next_state:
                # Every fourth frame of 128 a second, each racing client's state.
                for c in clients:
                    if c.state == STATE:
                        c.state_packet(now)
                next_state += 4.0 / FRAMES_PER_SECOND
                if next_state < now:
                    next_state = now + 4.0 / FRAMES_PER_SECOND
            timeout = max(0.0, min(next_state, end) - time.monotonic())
            ready, _, _ = select.select(list(by_fd), [], [], timeout)
            now = time.monotonic()
            for fd in ready:
                by_fd[fd].receive(now)
            if now - progress >= 10:
                progress = now
                racing = sum(1 for c in clients if c.racing)
                print("server_load: %.0f s, %d of %d clients racing" % (now - wall_start, racing, len(clients)),
                      file=sys.stderr, flush=True)
        wall = time.monotonic() - wall_start
        cpu = process_seconds(server.pid) - cpu_start
        memory = peak_memory_kib(server.pid)
        for c in clients:
            c.send(c.head(DISCONNECT))
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        log.close()

    sent = sum(c.sent for c in clients)
    received = sum(c.received for c in clients)
    racing = [c for c in clients if c.racing]
    kicked = [c.kicked for c in clients if c.kicked]
    print("clients: %d, racing: %d%s" % (len(clients), len(racing),
                                          (", kicked: %s" % kicked[0]) if kicked else ""))
    print("server cpu: %.1f %% of one core over %.1f s" % (100 * cpu / wall, wall))
    print("server peak memory: %.1f MiB" % (memory / 1024))
    print("datagrams a second: %.0f to the server, %.0f from it" % (sent / wall, received / wall))
    print("worst gap between states packets: %.0f ms" % (1000 * max((c.worst_gap for c in racing), default=0)))
    print("server exit status: %s" % server.returncode)
    shutil.rmtree(home, ignore_errors=True)
    return 0 if len(racing) == len(clients) else 1


if __name__ == "__main__":
    sys.exit(main())

"""A tile server on 127.0.0.1 for the paging tests.

Usage: kyTileHttpServer.py FOLDER

Serves the files of FOLDER over HTTP/1.1 from a port the system chooses; the
port is the first line printed. Paths:

  /tiles/NAME              the file NAME (404 when there is none)
  /hold/GATE/NAME          waits until FOLDER/GATE.release exists, then as above
  /sleep/MS/NAME           sleeps MS milliseconds, then as above
  /drop/NAME               closes the connection without an answer
  /cut/NAME                announces the whole file, sends half of it, closes
  /cut/BYTES/NAME          the same with the first BYTES bytes sent (a
                           negative count: all but that many)

After every change the server rewrites FOLDER/server.state (atomically), one
"key value" line each: "inflight" (requests being handled now),
"max_inflight", "served" (requests answered or cut), "GATE.arrived" and
"GATE.waiting" for each gate. Nothing waits unbounded: a gate opens by itself
after 60 s, and the server exits after 600 s or once the process that started
it is gone.
"""
import http.server
import os
import sys
import threading
import time

FOLDER = sys.argv[1]
PARENT = os.getppid()
LOCK = threading.Lock()
STATE = {"inflight": 0, "max_inflight": 0, "served": 0}


def record(change):
    with LOCK:
        change(STATE)
        lines = "".join("%s %d\n" % (key, value) for key, value in sorted(STATE.items()))
        path = os.path.join(FOLDER, "server.state")
        with open(path + ".new", "w") as out:
            out.write(lines)
        os.replace(path + ".new", path)


def bump(key, by):
    def change(state):
        state[key] = state.get(key, 0) + by
        if key == "inflight":
            state["max_inflight"] = max(state["max_inflight"], state["inflight"])
    return change


def safe_name(name):
    return name and "/" not in name and name not in (".", "..")


class TileHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        record(bump("inflight", 1))
        try:
            self.answer()
        finally:
            record(bump("inflight", -1))
            record(bump("served", 1))

    def answer(self):
        parts = self.path.split("?", 1)[0].strip("/").split("/")
        mode, name = parts[0], parts[-1]
        if mode == "drop":
            self.close_connection = True
            return
        if mode == "hold" and len(parts) == 3 and safe_name(parts[1]):
            gate = parts[1]
            record(bump(gate + ".arrived", 1))
            record(bump(gate + ".waiting", 1))
            release = os.path.join(FOLDER, gate + ".release")
            end = time.monotonic() + 60
            while not os.path.exists(release) and time.monotonic() < end:
                time.sleep(0.005)
            record(bump(gate + ".waiting", -1))
        elif mode == "sleep" and len(parts) == 3 and parts[1].isdigit():
            time.sleep(min(int(parts[1]), 60000) / 1000.0)
        elif mode == "cut" and len(parts) == 3 and parts[1].lstrip("-").isdigit():
            pass
        elif not (mode in ("tiles", "cut") and len(parts) == 2):
            name = ""
        path = os.path.join(FOLDER, name)
        if not safe_name(name) or not os.path.isfile(path):
            body = b"no such tile\n"
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as tile:
            body = tile.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "cut":
            keep = int(parts[1]) if len(parts) == 3 else len(body) // 2
            self.wfile.write(body[:keep])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


def watch():
    end = time.monotonic() + 600
    while time.monotonic() < end and os.getppid() == PARENT:
        time.sleep(0.2)
    os._exit(0)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TileHandler)
server.daemon_threads = True
record(lambda state: None)
print(server.server_address[1], flush=True)
threading.Thread(target=watch, daemon=True).start()
server.serve_forever()

#!/usr/bin/env python3
"""Demo catalogue for running the application on one machine, loopback only.

    python3 tools/demo-catalogue/demo_catalogue.py [--port 8480] [--cache DIR]
                                                  [--watch-pid PID] [--ready-file F]

Serves, on 127.0.0.1:
- the catalogue (the loopback catalogue fixture of tests/fixtures, imported
  and driven with demo replies): four categories of stations with logos, one
  or two bitrates each, listener counts that drift, the two top lists, the
  device's favourites (adding and removing through the application is kept
  while the demo runs);
- the stations' streams on a second port: locally generated audio (the
  ffmpeg command-line tool, one short melody per station, made once into the
  cache folder), delivered at real rate in an endless loop, with a song title
  that changes every 20 s both in the stream (ICY metadata, for clients that
  ask for it) and on a status page of one of the two kinds the current-song
  poller reads (Icecast "status2.xsl" for "/live/<id>.mp3" mounts, the
  SHOUTcast HTML page for "/sc<id>/;" streams);
- one station behind a "pls" playlist and one Windows Media stream over
  MMS-over-HTTP (the mmsh fixture server, run as a child process).

The salt and the catalogue port default to the application's Info.plist.
Prints one line per service once everything listens, then serves until
SIGTERM/SIGINT or, with --watch-pid, until that process has gone.
"""
import argparse
import errno
import json
import os
import plistlib
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
sys.path.insert(0, FIXTURES)
import catalogue_server as cs  # noqa: E402  (the fixture, reused as is)

TITLE_PERIOD = 20.0

CATEGORIES = [(1, "Pop"), (2, "Rock"), (3, "Jazz & Blues"), (4, "Electronic")]

# id, name, category, kind, bitrates, listeners, lovers, base frequency (Hz)
# kinds: "ice" (Icecast-style mount with status2.xsl), "sc" (SHOUTcast-style
# stream with its HTML status page), "aac" (ADTS AAC mount), "pls" (an
# Icecast mount behind a playlist), "mms" (the Windows Media stream).
STATIONS = [
    (101, "Sunny Hits FM", 1, "ice", [128, 64], 1520, 310, 262),
    (102, "Radio Morning Star", 1, "sc", [128], 980, 122, 294),
    (103, "Chart Express", 1, "ice", [128], 760, 95, 330),
    (104, "Pop Garden", 1, "aac", [64], 540, 61, 349),
    (105, "City Lights Radio", 1, "pls", [128], 430, 48, 392),
    (106, "Hit Parade 90s", 1, "ice", [128, 64], 310, 40, 440),
    (201, "Rock Arena", 2, "ice", [128, 64], 1330, 280, 196),
    (202, "Garage Noise", 2, "sc", [128], 620, 70, 220),
    (203, "Classic Rock Line", 2, "ice", [128], 880, 150, 247),
    (204, "Indie Wave", 2, "ice", [64], 270, 33, 277),
    (205, "Heavy Hour", 2, "sc", [128], 190, 21, 311),
    (301, "Blue Note Lounge", 3, "ice", [128], 450, 90, 233),
    (302, "Smooth Jazz Cafe", 3, "sc", [128, 64], 700, 140, 370),
    (303, "Delta Blues Radio", 3, "ice", [128], 150, 18, 415),
    (304, "Radio Mystic (WMA)", 3, "mms", [128], 120, 12, 466),
    (401, "Deep House Nation", 4, "ice", [128, 64], 1100, 200, 523),
    (402, "Techno Tunnel", 4, "sc", [128], 820, 110, 587),
    (403, "Chillout Planet", 4, "ice", [128], 960, 180, 659),
    (404, "Drum & Bass Zone", 4, "aac", [64], 330, 37, 698),
    (405, "Ambient Fields", 4, "ice", [128], 210, 29, 784),
]

ARTISTS = ["The Lanterns", "Mira Vale", "Northbound", "Echo Parade", "Silver Coast",
           "Anna Reed", "Blue Harbour", "Nightjar", "Paper Moons", "Victor Lane"]
SONGS = ["Morning Road", "Glass Rivers", "Open Window", "Slow Motion Summer", "Paper Planes",
         "Last Train Home", "Neon Rain", "Quiet Storm", "Golden Hour", "Far Away"]
PAGE_SIZE = 5


def log(msg):
    sys.stdout.write("demo-catalogue: " + msg + "\n")
    sys.stdout.flush()


def current_title(sid):
    """Artist - title of the station's song now; changes every 20 s."""
    n = int(time.time() // TITLE_PERIOD) + sid
    return "%s - %s" % (ARTISTS[(n * 3 + sid) % len(ARTISTS)], SONGS[n % len(SONGS)])


# ---- media and logos (made once into the cache) ---------------------------

STOP_SIGNALS = {signal.SIGTERM, signal.SIGINT}


def png_bytes(size, pixel):
    rows = b""
    for y in range(size):
        rows += b"\x00" + b"".join(pixel(x, y) for x in range(size))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def logo_png(index, kind):
    """A round badge in the station's own colour with rings (sound waves)."""
    import colorsys
    size = 90
    r0, g0, b0 = colorsys.hsv_to_rgb((index * 0.137) % 1.0, 0.65, 0.9)
    c = (size - 1) / 2.0

    def pixel(x, y):
        d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
        if d > 44:
            return b"\x00\x00\x00\x00"
        shade = 1.0 - 0.35 * (y / size)
        if d > 41:
            col = (1.0, 1.0, 1.0)
        elif int(d) % 10 in (0, 1) and d > 8 and (x - c) > -abs(y - c) * 0.6:
            col = (1.0, 1.0, 1.0)
        elif d < 6:
            col = (1.0, 1.0, 1.0)
        else:
            col = (r0 * shade, g0 * shade, b0 * shade)
        return bytes(int(v * 255) for v in col) + b"\xff"
    return png_bytes(size, pixel)


def make_media(cache):
    """Makes what the cache lacks. However this ends (done, an ffmpeg that
    failed, SIGTERM or SIGINT), no ffmpeg of this process is left running and
    no temporary of its own is left in the cache."""
    os.makedirs(cache, exist_ok=True)
    # Demos started at once on a fresh cache make the same files: each writes
    # under a name of its own and moves it into place whole.
    tmp = ".tmp%d" % os.getpid()
    parts = []
    procs = []
    try:
        make_missing(cache, tmp, parts, procs)
    finally:
        # A second signal must not cut the clean-up short; it comes after.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        for _path, _part, proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for part in parts:
            try:
                os.remove(part)
            except FileNotFoundError:
                pass
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def make_missing(cache, tmp, parts, procs):
    """make_media's work: every temporary it may make is in parts before it
    is made, every ffmpeg still to be waited for in procs."""
    jobs = []
    for i, (sid, _name, _cat, kind, rates, _l, _v, freq) in enumerate(STATIONS):
        logo = os.path.join(cache, "logo_%d.png" % sid)
        if not os.path.exists(logo):
            parts.append(logo + tmp)
            with open(logo + tmp, "wb") as f:
                f.write(logo_png(i, kind))
            os.replace(logo + tmp, logo)
        if kind == "mms":
            continue
        # A melody of eight rising notes (whole tones) over the station's
        # own base note, each faded in and out so the note changes do not click.
        expr = ("0.35*sin(2*PI*%d*pow(2,floor(mod(t*2,8))*2/12)*t)*min(1,mod(t*2,1)*8)*min(1,(1-mod(t*2,1))*8)"
                % freq)
        for rate in rates:
            ext = "aac" if kind == "aac" else "mp3"
            path = os.path.join(cache, "st_%d_%d.%s" % (sid, rate, ext))
            if os.path.exists(path):
                continue
            cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                   "-i", "aevalsrc='%s':s=44100:d=24" % expr, "-ac", "2"]
            if ext == "aac":
                cmd += ["-c:a", "aac", "-b:a", "%dk" % rate, "-f", "adts"]
            else:
                cmd += ["-c:a", "libmp3lame", "-b:a", "%dk" % rate, "-id3v2_version", "0",
                        "-write_xing", "0", "-f", "mp3"]
            jobs.append((path, path + tmp, cmd + [path + tmp]))
    for path, part, cmd in jobs:
        parts.append(part)
        # No signal between an ffmpeg's start and its record: every one
        # started is ended. (It runs with the two blocked too; it is ended
        # by SIGKILL.)
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            procs.append((path, part, subprocess.Popen(cmd)))
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        if len(procs) >= 4:
            finish(procs[0])
            procs.pop(0)
    while procs:
        finish(procs[0])
        procs.pop(0)


def finish(item):
    path, part, proc = item
    if proc.wait() != 0:
        raise SystemExit("demo-catalogue: ffmpeg failed for " + path)
    os.replace(part, path)


# ---- streams ----------------------------------------------------------------

class StreamHandler(socketserver.BaseRequestHandler):
    """Streams, status pages and the playlist on the stream port."""
    cache = ""
    port = 0

    def handle(self):
        try:
            self.request.settimeout(30)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = self.request.recv(4096)
                if not chunk or len(data) > 65536:
                    return
                data += chunk
            lines = data.split(b"\r\n")
            parts = lines[0].decode("latin-1").split(" ")
            if len(parts) < 2:
                return
            target = parts[1]
            wants_meta = any(l.lower().startswith(b"icy-metadata:") and l.split(b":", 1)[1].strip() == b"1"
                             for l in lines[1:])
            self.route(target, wants_meta)
        except (OSError, ValueError):
            pass

    def reply(self, status, ctype, body):
        head = "%s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
            status, ctype, len(body))
        self.request.sendall(head.encode("latin-1") + body)

    def route(self, target, wants_meta):
        path, _, query = target.partition("?")
        if path == "/status2.xsl" and query.startswith("mount="):
            mount = query[len("mount="):]
            sid = station_of(mount)
            if sid is None:
                return self.reply("HTTP/1.0 404 Not Found", "text/plain", b"")
            row = STATION_BY_ID[sid]
            page = ("<html><body><pre>\n"
                    "MountPoint,Connections,Stream Name,Current Listeners,Description,Currently Playing,Stream URL\n"
                    "Global,Client:1 Source: %d,,1,,\n"
                    "%s,,%s,1,Demo station,%s,http://127.0.0.1:%d%s\n</pre></body></html>") % (
                len(STATIONS), mount, row[1], html(current_title(sid)), self.port, mount)
            return self.reply("HTTP/1.0 200 OK", "text/html", page.encode("utf-8"))
        if path.startswith("/pl/") and path.endswith(".pls"):
            sid = int(path[4:-4])
            body = ("[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:%d/live/%d.mp3\n"
                    "Title1=%s\nLength1=-1\nVersion=2\n") % (self.port, sid, STATION_BY_ID[sid][1])
            return self.reply("HTTP/1.0 200 OK", "audio/x-scpls", body.encode("utf-8"))
        sid = station_of(path)
        if sid is None:
            return self.reply("HTTP/1.0 404 Not Found", "text/plain", b"not found")
        row = STATION_BY_ID[sid]
        kind = row[3]
        if kind == "sc" and not path.endswith(";"):
            page = ("<html><head><title>SHOUTcast Administrator</title></head><body><table>"
                    "<tr><td>Stream Title: </td><td><b>%s</b></td></tr>"
                    "<tr><td>Current Song: </font></td><td><font class=default><b>%s</b></td></tr>"
                    "</table></body></html>") % (html(row[1]), html(current_title(sid)))
            return self.reply("HTTP/1.0 200 OK", "text/html", page.encode("utf-8"))
        rate = row[4][0]
        for r in row[4]:
            if ("_%d" % r) in path:
                rate = r
        ext = "aac" if kind == "aac" else "mp3"
        with open(os.path.join(self.cache, "st_%d_%d.%s" % (sid, rate, ext)), "rb") as f:
            audio = f.read()
        self.stream(sid, row, rate, audio, "audio/aacp" if ext == "aac" else "audio/mpeg", kind == "sc", wants_meta)

    def stream(self, sid, row, rate, audio, ctype, icy_status, wants_meta):
        metaint = 16000
        head = ["ICY 200 OK" if icy_status else "HTTP/1.0 200 OK",
                "Content-Type: " + ctype, "icy-name: " + row[1], "icy-br: %d" % rate,
                "Cache-Control: no-cache"]
        if wants_meta:
            head.append("icy-metaint: %d" % metaint)
        self.request.sendall(("\r\n".join(head) + "\r\n\r\n").encode("utf-8"))
        bytes_per_s = rate * 1000 // 8
        burst = bytes_per_s * 3
        start = time.monotonic()
        sent = 0
        pos = 0
        since_meta = 0
        while True:
            n = min(4096, len(audio) - pos)
            if wants_meta:
                n = min(n, metaint - since_meta)
            block = audio[pos:pos + n]
            pos = (pos + n) % len(audio)
            due = start + max(0, sent - burst) / bytes_per_s
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.request.sendall(block)
            sent += n
            if wants_meta:
                since_meta += n
                if since_meta == metaint:
                    since_meta = 0
                    text = ("StreamTitle='%s';" % current_title(sid).replace("'", "")).encode("utf-8")
                    text += b"\x00" * ((16 - len(text) % 16) % 16)
                    self.request.sendall(bytes([len(text) // 16]) + text)


def html(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def station_of(path):
    """The station id of a stream or mount path, else None."""
    try:
        if path.startswith("/live/"):
            sid = int(path[6:].split("_")[0].split(".")[0])
        elif path.startswith("/sc"):
            sid = int(path[3:].split("/")[0])
        else:
            return None
    except ValueError:
        return None
    return sid if sid in STATION_BY_ID else None


STATION_BY_ID = {row[0]: row for row in STATIONS}


class StreamServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


# ---- catalogue replies ---------------------------------------------------------

class Demo:
    def __init__(self, stream_port, mms_url, catalogue_port):
        self.sp = stream_port
        self.mms_url = mms_url
        self.cp = catalogue_port
        self.favorites = [101, 203, 302, 403]
        self.lock = threading.Lock()

    def urls(self, row):
        sid, _n, _c, kind, rates = row[:5]
        out = []
        for r in rates:
            suffix = "" if r == rates[0] else "_%d" % r
            if kind == "sc":
                url = "http://127.0.0.1:%d/sc%d/;%s" % (self.sp, sid, suffix)
            elif kind == "aac":
                url = "http://127.0.0.1:%d/live/%d%s.aac" % (self.sp, sid, suffix)
            elif kind == "pls":
                url = "http://127.0.0.1:%d/pl/%d.pls" % (self.sp, sid)
            elif kind == "mms":
                url = self.mms_url
            else:
                url = "http://127.0.0.1:%d/live/%d%s.mp3" % (self.sp, sid, suffix)
            out.append({"bitrate": r, "url": url})
        return out

    def listeners(self, row):
        # Drifts a little every five minutes, so refreshes show a change.
        return max(0, row[5] + (int(time.time() // 300) * 7 + row[0]) % 23 - 11)

    def station(self, row):
        return {"name": row[1], "id_channel": row[0], "count": self.listeners(row),
                "status": 2 if row[5] > 1000 else (1 if row[0] % 100 == 5 else 0),
                "logo_url": "http://127.0.0.1:%d/logo/%d.png" % (self.cp, row[0]),
                "urls": self.urls(row)}

    def reply(self, what, query):
        if what == "categories":
            return {"features-list": {k: True for k in ("skins", "webManagement", "WMAsupport",
                                                          "backgroundMode", "recording", "customStations")},
                    "update": None,
                    "cats": [{"name": n, "id_category": i} for i, n in CATEGORIES]}
        if what == "page":
            try:
                cat = int(str(query.get("id_category", "0")))
                page = max(1, int(str(query.get("p", "1"))))
            except ValueError:
                return {"lp": 1, "chs": []}
            rows = [r for r in STATIONS if r[2] == cat]
            chunk = rows[(page - 1) * PAGE_SIZE: page * PAGE_SIZE]
            return {"lp": 1 if page * PAGE_SIZE >= len(rows) else 0, "chs": [self.station(r) for r in chunk]}
        if what == "enter":
            row = STATION_BY_ID.get(int(float(str(query.get("id_channel", "0")) or 0)))
            return {"count": self.listeners(row) + 1 if row else 0}
        if what == "listeners":
            out = {}
            for cid in query.get("channels") or []:
                row = STATION_BY_ID.get(int(float(str(cid) or 0)))
                if row:
                    out[str(row[0])] = self.listeners(row)
            return out
        if what == "info":
            out = {}
            for cid in query.get("channels") or []:
                row = STATION_BY_ID.get(int(float(str(cid) or 0)))
                if row:
                    out[str(row[0])] = {"name": row[1]}
            return out
        if what in ("addfav", "delfav"):
            with self.lock:
                for cid in query.get("stationid") or []:
                    sid = int(float(str(cid) or 0))
                    if what == "addfav" and sid in STATION_BY_ID and sid not in self.favorites:
                        self.favorites.append(sid)
                    if what == "delfav" and sid in self.favorites:
                        self.favorites.remove(sid)
            return {"result": "ok"}
        if what == "favorites":
            with self.lock:
                ids = list(self.favorites)
            return {"chs": [self.station(STATION_BY_ID[i]) for i in ids]}
        if what == "top":
            by_listen = sorted(STATIONS, key=lambda r: -self.listeners(r))[:10]
            by_love = sorted(STATIONS, key=lambda r: -r[6])[:10]
            return {"chs_listen": [self.station(r) for r in by_listen],
                    "chs_fav": [{"id_channel": r[0], "count": r[6]} for r in by_love]}
        if what == "apps":
            return []
        return {}


DEMO = None


class DemoHandler(cs.Handler):
    """The fixture's handler with replies computed from the request."""

    def record(self, entry):
        # The demo keeps no request log (it runs for hours); the entry is
        # only needed to answer this request.
        self._entry = entry

    def play(self, spec, default_json):
        if isinstance(spec, dict) and "demo" in spec:
            query = (getattr(self, "_entry", None) or {}).get("query")
            spec = {"json": DEMO.reply(spec["demo"], query if isinstance(query, dict) else {})}
        cs.Handler.play(self, spec, default_json)


def info_plist():
    try:
        with open(os.path.join(ROOT, "resources", "Info.plist"), "rb") as f:
            return plistlib.load(f)
    except (OSError, plistlib.InvalidFileException):
        return {}


def end_on_signal(signum, _frame):
    # Unwinds like an exception, so what is being made is cleaned up.
    raise SystemExit(128 + signum)


def main():
    global DEMO
    signal.signal(signal.SIGTERM, end_on_signal)
    info = info_plist()
    default_port = 8480
    url = str(info.get("KVNCatalogueServerURL", ""))
    if url.startswith("http://127.0.0.1:"):
        try:
            default_port = int(url[len("http://127.0.0.1:"):].strip("/"))
        except ValueError:
            pass
    ap = argparse.ArgumentParser(description="Demo catalogue on 127.0.0.1")
    ap.add_argument("--port", type=int, default=default_port, help="catalogue port (default from Info.plist)")
    ap.add_argument("--salt", default=str(info.get("KVNSigningSalt", "")))
    ap.add_argument("--cache", default=os.path.join(os.path.expanduser("~"), ".cache", "kalvetrin-demo"))
    ap.add_argument("--watch-pid", type=int, default=0, help="stop when this process has ended")
    ap.add_argument("--ready-file", help="written (with the ports) once everything listens")
    args = ap.parse_args()
    if not args.salt:
        raise SystemExit("demo-catalogue: no signing salt (Info.plist or --salt)")

    # The catalogue's port first: a second run while one is open learns why
    # at once, in one line, before anything else starts.
    try:
        catalogue = cs.Server(("127.0.0.1", args.port), DemoHandler)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            why = "127.0.0.1:%d is already in use (is another run of the application open?)" % args.port
        else:
            why = "cannot listen on 127.0.0.1:%d (%s)" % (args.port, e.strerror or e)
        sys.stderr.write("run: cannot start the demo catalogue: %s\n" % why)
        sys.stderr.flush()
        os._exit(3)

    make_media(args.cache)

    StreamHandler.cache = args.cache
    streams = StreamServer(("127.0.0.1", 0), StreamHandler)
    StreamHandler.port = streams.server_address[1]
    threading.Thread(target=streams.serve_forever, daemon=True).start()

    # The Windows Media station: the mmsh fixture, looping a made ASF file.
    mms = subprocess.Popen([sys.executable, os.path.join(FIXTURES, "mmsh_server.py"), "--make",
                            "--title", "Radio Mystic", "--seconds", "20", "--freq", "466",
                            "--rate", "1", "--burst", "3", "--loops", "100000"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def stop(*_):
        try:
            mms.terminate()
            mms.wait(5)
        except Exception:
            pass
        os._exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    line = mms.stdout.readline().strip()
    mms_port = int(line.split()[1]) if line.startswith("PORT ") else 0
    mms_url = "mms://127.0.0.1:%d/mystic.asf" % mms_port

    cs.STATE["salt"] = args.salt
    script = {"cmd": {"1": {"demo": "enter"}, "2": {"demo": "listeners"}, "4": {"demo": "categories"},
                      "5": {"demo": "page"}, "6": {"demo": "info"}, "7": {"demo": "apps"},
                      "8": {"demo": "addfav"}, "9": {"demo": "delfav"}, "12": {"demo": "favorites"},
                      "13": {"demo": "top"}},
              "get": {}}
    for row in STATIONS:
        with open(os.path.join(args.cache, "logo_%d.png" % row[0]), "rb") as f:
            script["get"]["/logo/%d.png" % row[0]] = {"body_hex": f.read().hex(), "content_type": "image/png"}
    cs.STATE["script"] = script
    DEMO = Demo(StreamHandler.port, mms_url, catalogue.server_address[1])
    threading.Thread(target=catalogue.serve_forever, daemon=True).start()

    log("catalogue on http://127.0.0.1:%d/ (%d stations in %d categories)" % (
        catalogue.server_address[1], len(STATIONS), len(CATEGORIES)))
    log("streams on http://127.0.0.1:%d/, WMA stream %s" % (StreamHandler.port, mms_url))
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            json.dump({"catalogue": catalogue.server_address[1], "streams": StreamHandler.port,
                       "mms": mms_port}, f)
    while True:
        time.sleep(1)
        if mms.poll() is not None:
            log("the WMA stream server ended")
            mms = subprocess.Popen(["true"])
        if args.watch_pid:
            try:
                os.kill(args.watch_pid, 0)
            except ProcessLookupError:
                stop()
            except PermissionError:
                pass


if __name__ == "__main__":
    main()

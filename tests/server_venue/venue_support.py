"""Simulated devices and a zorvand of several rooms on them (a venue file), for the venue's browser tests and
measurements."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ADMIN = "venue-admin-token-0123456789"
VIEWER = "venue-viewer-token-0123456789"


def find(*names):
    for n in names:
        p = shutil.which(n)
        if p:
            return p
    return None


class Venue:
    """rooms: [(id, name_en, name_zh)]. Each room gets its own simulator process."""

    def __init__(self, zorvand, device_bin, rooms):
        self.tmp = tempfile.mkdtemp(prefix="zorvand-venue-")
        self.devices = {}
        self.procs = []
        try:
            for room_id, _, _ in rooms:
                dev = subprocess.Popen([device_bin, "--tcp", "127.0.0.1:0", "--turnaround", "0"],
                                       stdout=subprocess.PIPE, text=True)
                self.procs.append(dev)
                line = dev.stdout.readline().strip()
                assert line.startswith("tcp "), line
                self.devices[room_id] = (dev, line.split()[1])
            token_file = os.path.join(self.tmp, "tokens")
            fd = os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(fd, ("admin installer %s\nwatch viewer %s\n" % (ADMIN, VIEWER)).encode())
            os.close(fd)
            # The venue file, as an installer writes it (docs/venue-config.md).
            config = os.path.join(self.tmp, "venue.toml")
            with open(config, "w", encoding="utf-8") as f:
                for room_id, en, zh in rooms:
                    f.write('[[room]]\nid = "%s"\nname = { en = "%s", zh = "%s" }\nlink = "tcp://%s"\n\n'
                            % (room_id, en, zh, self.devices[room_id][1]))
            self.service = subprocess.Popen([zorvand, "--config", config, "--data-dir", os.path.join(self.tmp, "data"),
                                             "--listen", "127.0.0.1:0", "--token-file", token_file],
                                            stdout=subprocess.PIPE, text=True)
            self.procs.append(self.service)
            line = self.service.stdout.readline().strip()
            assert line.startswith("zorvand listening on "), line
            self.base = "http://" + line.split()[3]
        except BaseException:
            self.close()
            raise

    def call(self, method, path, body=None, token=ADMIN):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def rooms(self):
        status, data = self.call("GET", "/api/v1/rooms")
        assert status == 200, data
        return {r["id"]: r for r in data["rooms"]}

    def kill_device(self, room_id):
        dev = self.devices[room_id][0]
        dev.kill()
        dev.wait(timeout=20)

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)


def wait(cond, what, timeout=60):
    end = time.time() + timeout
    last = None
    while time.time() < end:
        try:
            if cond():
                return
        except Exception as e:  # the page or the service may not be there yet
            last = e
        time.sleep(0.1)
    raise AssertionError("timed out waiting for %s (%r)" % (what, last))


def browser(tmp, width=1100, height=1000, lang="en-US"):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    opts = webdriver.ChromeOptions()
    opts.binary_location = find("chromium", "chromium-browser")
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=%d,%d" % (width, height), "--user-data-dir=" + os.path.join(tmp, "profile"),
              "--lang=" + lang):
        opts.add_argument(a)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(find("chromedriver")), options=opts)

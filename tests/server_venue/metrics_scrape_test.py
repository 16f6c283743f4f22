#!/usr/bin/env python3
"""GET /metrics from a running zorvand, read by the Prometheus client's own parser: every family named and
typed, each room labelled, the histogram whole, counts that follow what happened, and a token needed.

usage: metrics_scrape_test.py ZORVAND ZORVAN_DEVICE
Exits 77 (skipped) when python3-prometheus-client is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
TOKEN = "metrics-viewer-token-0123456789"


def main():
    zorvand, device_bin = sys.argv[1:3]
    try:
        from prometheus_client.parser import text_string_to_metric_families
    except ImportError:
        print("SKIP: python3-prometheus-client is not installed")
        return SKIP

    tmp = tempfile.mkdtemp(prefix="zorvand-metrics-")
    procs = []
    try:
        device = subprocess.Popen([device_bin, "--tcp", "127.0.0.1:0", "--turnaround", "0"], stdout=subprocess.PIPE,
                                  text=True)
        procs.append(device)
        line = device.stdout.readline().strip()
        assert line.startswith("tcp "), line
        token_file = os.path.join(tmp, "tokens")
        fd = os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, ("watch viewer %s\n" % TOKEN).encode())
        os.close(fd)
        service = subprocess.Popen([zorvand, "--net", line.split()[1], "--listen", "127.0.0.1:0", "--token-file",
                                    token_file], stdout=subprocess.PIPE, text=True)
        procs.append(service)
        line = service.stdout.readline().strip()
        assert line.startswith("zorvand listening on "), line
        base = "http://" + line.split()[3]

        def get(path, token=TOKEN):
            req = urllib.request.Request(base + path, headers={"Authorization": "Bearer " + token} if token else {})
            try:
                with urllib.request.urlopen(req, timeout=60) as r:
                    return r.status, r.headers.get("Content-Type"), r.read().decode()
            except urllib.error.HTTPError as e:
                return e.code, e.headers.get("Content-Type"), e.read().decode()

        end = time.time() + 60
        while json.loads(get("/api/v1/health")[2])["link"] != "connected":
            assert time.time() < end, "the service did not connect"
            time.sleep(0.1)
        for _ in range(3):
            assert get("/api/v1/channels/in1")[0] == 200
        assert get("/api/v1/no-such-thing")[0] == 404

        # A token is needed, as for the API.
        status, _, _ = get("/metrics", token=None)
        assert status == 401, status
        status, ctype, text = get("/metrics")
        assert status == 200, (status, text)
        assert ctype.startswith("text/plain") and "version=0.0.4" in ctype, ctype

        families = {f.name: f for f in text_string_to_metric_families(text)}
        want = {
            "zorvand_room_link_up": "gauge", "zorvand_room_link_state": "gauge",
            "zorvand_room_reconnects": "counter", "zorvand_room_last_backup_age_seconds": "gauge",
            "zorvand_room_drift_rows": "gauge", "zorvand_room_active_alarms": "gauge",
            "zorvand_room_request_duration_seconds": "histogram", "zorvand_http_clients": "gauge",
            "zorvand_event_listeners": "gauge", "zorvand_events_published": "counter",
            "zorvand_http_requests": "counter",
        }
        for name, kind in want.items():
            assert name in families, (name, sorted(families))
            assert families[name].type == kind, (name, families[name].type)
            assert families[name].documentation, name

        def samples(name, suffix=""):
            return [s for s in families[name].samples if s.name == name + suffix]

        assert [(s.labels, s.value) for s in samples("zorvand_room_link_up")] == [({"room": "main"}, 1.0)]
        states = {s.labels["state"]: s.value for s in samples("zorvand_room_link_state")}
        assert states == {"connecting": 0.0, "connected": 1.0, "lost": 0.0}, states
        assert [s.value for s in samples("zorvand_room_reconnects", "_total")] == [0.0]
        # No backup and no reference: nothing is claimed.
        assert not families["zorvand_room_last_backup_age_seconds"].samples
        assert not families["zorvand_room_drift_rows"].samples
        # The room's requests: buckets rising to +Inf, which equals the count.
        buckets = samples("zorvand_room_request_duration_seconds", "_bucket")
        assert buckets and all(s.labels["room"] == "main" for s in buckets)
        values = [s.value for s in buckets]
        assert values == sorted(values) and buckets[-1].labels["le"] == "+Inf", buckets
        count = samples("zorvand_room_request_duration_seconds", "_count")[0].value
        assert count == values[-1] and count >= 4, (count, values)
        codes = {s.labels["code"]: s.value for s in samples("zorvand_http_requests", "_total")}
        assert codes["2xx"] >= 4 and codes["4xx"] >= 2, codes  # the 404 and the scrape without a token
        assert samples("zorvand_http_clients")[0].value >= 1  # the scrape's own connection
        assert samples("zorvand_events_published", "_total")[0].value >= 1  # the link coming up

        # The device goes: the next scrape says so.
        device.kill()
        device.wait(timeout=20)
        end = time.time() + 60
        while True:
            families = {f.name: f for f in text_string_to_metric_families(get("/metrics")[2])}
            if [s.value for s in families["zorvand_room_link_up"].samples] == [0.0]:
                break
            assert time.time() < end, "the link never showed as down"
            time.sleep(0.2)
        print("metrics: families, labels, histogram, counts and the link read by prometheus_client")
        return 0
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

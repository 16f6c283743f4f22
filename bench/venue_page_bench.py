#!/usr/bin/env python3
"""How long the venue page takes to be whole with many rooms: N simulated devices (100 by default), a zorvand
of N rooms on them, and the page loaded in headless chromium several times. Prints the time from the start
of navigation to every room's row filled in (the page's "venue-whole" mark), and how long a change made by
another controller takes to reach its row.

usage: venue_page_bench.py ZORVAND ZORVAN_DEVICE [ROOMS] [LOADS]
(build the targets zorvand and zorvan-device first). A measurement, not a test: nothing here
passes or fails on time.
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "server_venue"))
from venue_support import ADMIN, Venue, browser, wait  # noqa: E402


def main():
    zorvand, device_bin = sys.argv[1:3]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    loads = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    rooms = [("room-%03d" % i, "Room %d" % i, "房间 %d" % i) for i in range(1, n + 1)]
    started = time.time()
    venue = Venue(zorvand, device_bin, rooms)
    b = None
    try:
        wait(lambda: sum(r["link"] == "connected" for r in venue.rooms().values()) == n, "every room connected", 300)
        print("%d rooms on %d simulated devices connected in %.1f s" % (n, n, time.time() - started))
        b = browser(tempfile.mkdtemp(prefix="venue-bench-"), 1920, 1080)
        b.get(venue.base + "/venue.html#token=" + ADMIN)
        whole = []
        for _ in range(loads):
            b.refresh()
            wait(lambda: b.execute_script("return document.body.dataset.whole") == "true", "the page whole", 120)
            rows = b.execute_script("return [...document.querySelectorAll('#rooms .room[data-link=connected]')].length")
            assert rows == n, rows
            whole.append(b.execute_script("return performance.getEntriesByName('venue-whole')[0].startTime"))
        print("page whole after (ms, from navigation start): median %.0f, max %.0f, each %s"
              % (statistics.median(whole), max(whole), ", ".join("%.0f" % w for w in whole)))

        # Another controller's change, to the row: the time the row changed, less the time it was sent.
        lag, answered = [], []
        for i in range(10):
            room = rooms[(i * 37) % n][0]
            b.execute_script("""
              const row = document.getElementById('room-' + arguments[0]);
              window.changed = null;
              new MutationObserver((rec, obs) => { window.changed = Date.now(); obs.disconnect(); })
                .observe(row.querySelector('.mutes'), {subtree: true, childList: true, characterData: true});""", room)
            sent = time.time() * 1000
            venue.call("PATCH", "/api/v1/rooms/%s/channels/in%d" % (room, i % 8 + 1), {"on": {"toggle": True}})
            answered.append(time.time() * 1000 - sent)
            wait(lambda: b.execute_script("return window.changed") is not None, "the row to change")
            lag.append(b.execute_script("return window.changed") - sent)
        print("another controller's change on its row after (ms): median %.0f, max %.0f; the change's own answer "
              "after median %.0f" % (statistics.median(lag), max(lag), statistics.median(answered)))
        return 0
    finally:
        if b:
            b.quit()
        venue.close()


if __name__ == "__main__":
    sys.exit(main())

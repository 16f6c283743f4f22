#!/usr/bin/env python3
"""The venue page in headless chromium against a zorvand of several rooms on simulated devices: the rooms load,
search and sort (kept over a reload), another controller's change updates that room's row only, a room whose
device goes shows as lost, selected rooms are muted from the page with each room's result, a viewer's token
meets its limits, and the page works by touch at phone and tablet widths in both languages. A room opens its
operator page.

usage: venue_page_test.py ZORVAND ZORVAN_DEVICE
Exits 77 (skipped) when chromium, chromedriver or selenium is missing. With ZORVAND_SCREENSHOTS=DIR it saves
the page there.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from venue_support import ADMIN, VIEWER, Venue, browser, find, wait  # noqa: E402

SKIP = 77
ROOMS = [("hall", "Great Hall", "大厅"), ("foyer", "Foyer", "门厅"), ("board", "Board Room", "董事会议室"),
         ("studio", "Studio", "演播室")]

# What a finger needs, what is cut and what runs off the screen, at the size the page has now.
LAYOUT_PROBLEMS = """
  const out = [];
  for (const el of document.querySelectorAll('button, select, input:not([type=checkbox]), label.check, a.name, a.tool')) {
    if (!el.offsetParent || el.closest('dialog')) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 44 || r.height < 44) out.push('small: ' + (el.id || el.className) + ' ' + r.width + 'x' + r.height);
  }
  for (const el of document.querySelectorAll('.room .v, .room .title, .room .link .text, #act button, .find button, h1, .pill'))
    if (el.offsetParent && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1))
      out.push('cut: ' + el.textContent);
  if (document.documentElement.scrollWidth > window.innerWidth + 1) out.push('page wider than the screen');
  return out;"""


def main():
    zorvand, device_bin = sys.argv[1:3]
    try:
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.common.actions import interaction
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        from selenium.webdriver.common.actions.pointer_input import PointerInput
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        return SKIP
    if not find("chromium", "chromium-browser") or not find("chromedriver"):
        print("SKIP: chromium or chromedriver is not installed")
        return SKIP

    tmp = tempfile.mkdtemp(prefix="zorvand-venue-page-")
    venue = Venue(zorvand, device_bin, ROOMS)
    b = None
    try:
        wait(lambda: all(r["link"] == "connected" for r in venue.rooms().values()), "every room connected")
        # A program to find the hall by.
        venue.call("PUT", "/api/v1/rooms/hall/programs/4", {"name": "Plenary"})
        status, _ = venue.call("POST", "/api/v1/rooms/hall/programs/4/recall")
        assert status == 200

        b = browser(tmp)
        js = b.execute_script
        shots = os.environ.get("ZORVAND_SCREENSHOTS")

        def rows():
            return js("return [...document.querySelectorAll('#rooms .room')].map((r) => "
                      "({id: r.dataset.room, link: r.dataset.link, shown: !r.hidden, "
                      "title: r.querySelector('.title').textContent, linkText: r.querySelector('.link .text').textContent, "
                      "program: r.querySelector('.program .v').textContent, mutes: r.querySelector('.mutes .v').textContent, "
                      "result: r.querySelector('.result').hidden ? null : r.querySelector('.result').textContent}));")

        def shown_ids():
            return [r["id"] for r in rows() if r["shown"]]

        def row(room_id):
            return next(r for r in rows() if r["id"] == room_id)

        b.get(venue.base + "/venue.html#token=" + ADMIN)
        wait(lambda: len(rows()) == 4 and all(r["link"] == "connected" for r in rows()), "four rooms on the page")
        assert "token=" not in b.current_url
        assert js("return document.body.dataset.whole") == "true"
        assert shown_ids() == ["board", "foyer", "hall", "studio"], shown_ids()  # by English name
        assert row("hall")["title"] == "Great Hall" and row("hall")["linkText"] == "Connected", row("hall")
        wait(lambda: row("hall")["program"] == "4 · Plenary", "the hall's program")
        assert row("foyer")["mutes"] == "none muted", row("foyer")
        # Each room's activity comes every few seconds, without the page asking for meters.
        wait(lambda: js("return [...document.querySelectorAll('#rooms .room .activity')].every((a) => !a.hidden)"),
             "every room's activity")
        assert "dB" in js("return document.querySelector('#rooms .room[data-room=\"hall\"] .activity .v').textContent")

        # Search by name, id and program.
        search = b.find_element(By.ID, "search")
        for words, want in (("plen", ["hall"]), ("STUDIO", ["studio"]), ("room", ["board"]), ("zzz", [])):
            search.send_keys(Keys.CONTROL, "a")
            search.send_keys(words)
            wait(lambda: shown_ids() == want, "search %r shows %r (shows %r)" % (words, want, shown_ids()))
        assert b.find_element(By.ID, "none").is_displayed()
        search.send_keys(Keys.CONTROL, "a")
        search.send_keys("o")
        wait(lambda: shown_ids() == ["board", "foyer", "studio"], "search 'o'")
        # Sorted by name, descending; both choices survive a reload.
        b.find_element(By.ID, "sort-dir").click()
        wait(lambda: shown_ids() == ["studio", "foyer", "board"], "descending names")
        b.refresh()
        wait(lambda: len(rows()) == 4 and shown_ids() == ["studio", "foyer", "board"], "the view after a reload")
        assert b.find_element(By.ID, "search").get_attribute("value") == "o"
        # Emptied as a user does, key by key.
        search = b.find_element(By.ID, "search")
        search.send_keys(Keys.BACKSPACE)
        b.find_element(By.ID, "sort-dir").click()
        wait(lambda: shown_ids() == ["board", "foyer", "hall", "studio"], "all rooms again")

        # Another controller mutes a channel of the foyer: that row changes, and no other.
        js("""window.touched = new Set();
              window.rowNodes = [...document.querySelectorAll('#rooms .room')];
              new MutationObserver((records) => { for (const r of records) {
                const row = (r.target.nodeType === 1 ? r.target : r.target.parentNode).closest('.room');
                window.touched.add(row ? row.dataset.room : 'list'); } })
                .observe(document.getElementById('rooms'), {subtree: true, childList: true, characterData: true, attributes: true});""")
        venue.call("PATCH", "/api/v1/rooms/foyer/channels/out3", {"on": "off"})
        wait(lambda: row("foyer")["mutes"] == "1 of 16 muted", "the foyer's mute on its row")
        touched = js("return [...window.touched];")
        assert touched == ["foyer"], touched
        assert js("return [...document.querySelectorAll('#rooms .room')].every((r) => window.rowNodes.includes(r));")

        # The studio's device goes: its row says so in words and the summary counts it; sorted by link it is first.
        venue.kill_device("studio")
        wait(lambda: row("studio")["link"] == "lost" and row("studio")["linkText"] == "Link lost", "the studio lost")
        assert "1 lost" in b.find_element(By.ID, "summary").text
        b.find_element(By.ID, "sort").find_element(By.CSS_SELECTOR, "option[value=link]").click()
        wait(lambda: shown_ids()[0] == "studio", "lost rooms first")

        # Whether this service acts on rooms: a harmless action on a room the page does not touch.
        actions, _ = venue.call("POST", "/api/v1/rooms/actions", {"rooms": ["board"], "action": "unmute"})
        # Select the hall and the foyer and mute them: confirmed, then each room's result on its row.
        for room_id in ("hall", "foyer", "studio"):
            b.find_element(By.CSS_SELECTOR, "#room-%s .pick" % room_id).click()
        wait(lambda: b.find_element(By.ID, "selected").text == "3 selected", "three selected")
        b.find_element(By.ID, "do-mute").click()
        wait(lambda: b.find_element(By.ID, "confirm-dialog").get_attribute("open") is not None, "the confirmation")
        assert "3 rooms" in b.find_element(By.ID, "confirm-text").text
        b.find_element(By.ID, "confirm-yes").click()
        if actions == 200:
            wait(lambda: all(row(r)["result"] not in (None, "Working…") for r in ("hall", "foyer", "studio")),
                 "each room's result")
            assert row("hall")["result"] == "✓ Done" and row("foyer")["result"] == "✓ Done", rows()
            assert row("studio")["result"].startswith("✗ "), row("studio")  # its device is gone
            assert row("board")["result"] is None
            assert "2 of 3 rooms done, 1 failed" in b.find_element(By.ID, "outcome").text
            for room_id in ("hall", "foyer"):
                _, ch = venue.call("GET", "/api/v1/rooms/%s/channels/out8" % room_id)
                assert ch["params"]["on"]["value"] == "off", ch
            wait(lambda: row("hall")["mutes"] == "all outputs muted", "the hall's mutes on its row")
        else:
            wait(lambda: b.find_element(By.ID, "outcome").text not in ("", "Working…"), "the refusal shown")
            print("note: this zorvand has no POST /api/v1/rooms/actions; the rooms' results were not checked")

        if shots:
            b.set_window_size(1920, 1080)
            b.save_screenshot(os.path.join(shots, "venue-1920-en.png"))

        # A phone and a tablet, in both languages, by touch.
        b.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})

        def tap(el):
            js("arguments[0].scrollIntoView({block: 'center'});", el)
            x, y = js("const r = arguments[0].getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];", el)
            finger = PointerInput(interaction.POINTER_TOUCH, "finger")
            actions = ActionBuilder(b, mouse=finger)
            actions.pointer_action.move_to_location(int(x), int(y)).pointer_down().pause(0.05).pointer_up()
            actions.perform()

        for width, height in ((390, 844), (768, 1024), (1024, 768)):
            b.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                              {"width": width, "height": height, "deviceScaleFactor": 2, "mobile": width < 600})
            for lang in ("en", "zh"):
                if b.find_element(By.TAG_NAME, "html").get_attribute("lang").startswith("zh") != (lang == "zh"):
                    tap(b.find_element(By.ID, "lang"))
                wait(lambda: b.find_element(By.TAG_NAME, "h1").text == ("会场" if lang == "zh" else "Venue"), lang)
                if lang == "zh":
                    assert row("studio")["linkText"] == "连接已断开" and row("hall")["title"] == "大厅", rows()
                    # The last outcome follows the language too.
                    if actions == 200:
                        outcome = b.find_element(By.ID, "outcome").text
                        assert outcome == "静音全部输出：3 个房间中 2 个完成，1 个失败", outcome
                        # So does a room's refusal, in the service's own words.
                        studio = row("studio")["result"]
                        assert studio.startswith("✗ ") and not any("a" <= c <= "z" for c in studio), studio
                problems = js(LAYOUT_PROBLEMS)
                assert not problems, "%dpx %s: %s" % (width, lang, problems)
                if shots:
                    js("window.scrollTo(0, 0);")
                    b.save_screenshot(os.path.join(shots, "venue-%d-%s.png" % (width, lang)))
            # A tap on a room's box picks it, a second one lets it go.
            before = len(js("return [...document.querySelectorAll('#rooms .pick input:checked')];"))
            tap(b.find_element(By.CSS_SELECTOR, "#room-board .pick"))
            wait(lambda: js("return document.querySelector('#room-board .pick input').checked"), "board picked by touch")
            tap(b.find_element(By.CSS_SELECTOR, "#room-board .pick"))
            wait(lambda: not js("return document.querySelector('#room-board .pick input').checked"), "board let go")
            assert len(js("return [...document.querySelectorAll('#rooms .pick input:checked')];")) == before

        # A viewer sees the rooms; what needs an operator says so from the start (the room list names the role).
        b.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        b.get(venue.base + "/venue.html#token=" + VIEWER)
        b.refresh()
        wait(lambda: len(rows()) == 4 and row("hall")["link"] == "connected", "the rooms for a viewer")
        if actions == 200:
            b.find_element(By.CSS_SELECTOR, "#room-board .pick").click()
            backup = b.find_element(By.ID, "do-backup")
            wait(lambda: not backup.is_enabled() and "forbidden" in backup.get_attribute("class"), "backup as forbidden")
            assert all(r["result"] is None for r in rows()), rows()
            mute = b.find_element(By.ID, "do-mute")
            wait(lambda: not mute.is_enabled() and "forbidden" in mute.get_attribute("class"), "mute as forbidden")
            assert mute.text == ("静音（需要操作员）" if lang == "zh" else "Mute (needs operator)"), mute.text

        # A room opens its own operator page, which works on that room only.
        b.get(venue.base + "/venue.html#token=" + ADMIN)
        b.refresh()
        wait(lambda: len(rows()) == 4, "the rooms again")
        tap(b.find_element(By.CSS_SELECTOR, "#room-foyer .name"))
        wait(lambda: "room=foyer" in b.current_url, "the foyer's operator page")
        wait(lambda: b.find_element(By.ID, "link").get_attribute("data-state") == "connected", "the foyer's page live")
        wait(lambda: b.find_element(By.ID, "mute-out3").get_attribute("aria-pressed") == "true", "the foyer's mute")
        venue.call("PATCH", "/api/v1/rooms/foyer/channels/in5", {"on": "off"})
        venue.call("PATCH", "/api/v1/rooms/hall/channels/in6", {"on": "off"})
        wait(lambda: b.find_element(By.ID, "mute-in5").get_attribute("aria-pressed") == "true", "the foyer's live change")
        assert b.find_element(By.ID, "mute-in6").get_attribute("aria-pressed") == "false", "another room's change shown"
        tap(b.find_element(By.ID, "mute-in4"))
        wait(lambda: venue.call("GET", "/api/v1/rooms/foyer/channels/in4")[1]["params"]["on"]["value"] == "off",
             "in4 muted in the foyer")
        assert venue.call("GET", "/api/v1/rooms/hall/channels/in4")[1]["params"]["on"]["value"] == "on"
        assert b.find_element(By.ID, "venue-link").is_displayed()

        print("venue page: rooms, search, sort, live rows, a lost room, actions, roles, touch, sizes and languages work")
        return 0
    except BaseException:
        if b:
            for entry in b.get_log("browser"):
                print("browser:", entry.get("level"), entry.get("message"))
        raise
    finally:
        if b:
            b.quit()
        venue.close()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The operator page in headless chromium, as served by the built program: sign in by a link, recall a program,
move levels by keyboard, touch and step buttons, mute a channel, see the meters and other clients' changes, at
phone, tablet and desktop widths in both languages.

usage: operator_page_test.py ZORVAND ZORVAN_DEVICE
Exits 77 (skipped) when chromium, chromedriver or selenium is missing. With ZORVAND_SCREENSHOTS=DIR it saves
the page in both languages there.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def find(*names):
    for n in names:
        p = shutil.which(n)
        if p:
            return p
    return None


def main():
    zorvand, device_bin = sys.argv[1:3]
    chromium = find("chromium", "chromium-browser")
    driver = find("chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.common.actions import interaction
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        from selenium.webdriver.common.actions.pointer_input import PointerInput
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        return SKIP
    if not chromium or not driver:
        print("SKIP: chromium or chromedriver is not installed")
        return SKIP

    tmp = tempfile.mkdtemp(prefix="zorvand-page-")
    procs = []
    browser = None
    try:
        device = subprocess.Popen([device_bin, "--tcp", "127.0.0.1:0", "--turnaround", "0"], stdout=subprocess.PIPE,
                                  text=True)
        procs.append(device)
        line = device.stdout.readline().strip()
        assert line.startswith("tcp "), line
        device_addr = line.split()[1]
        token = "page-test-token-0123456789"
        token_file = os.path.join(tmp, "token")
        fd = os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, (token + "\n").encode())
        os.close(fd)
        service = subprocess.Popen([zorvand, "--net", device_addr, "--listen", "127.0.0.1:0", "--token-file",
                                    token_file], stdout=subprocess.PIPE, text=True)
        procs.append(service)
        line = service.stdout.readline().strip()
        assert line.startswith("zorvand listening on "), line
        base = "http://" + line.split()[3]

        def call(method, path, body=None):
            data = json.dumps(body).encode() if body is not None else None
            req = urllib.request.Request(base + "/api/v1" + path, data=data, method=method,
                                         headers={"Authorization": "Bearer " + token,
                                                  "Content-Type": "application/json"})
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read())

        def wait(cond, what, timeout=60):
            end = time.time() + timeout
            while time.time() < end:
                try:
                    if cond():
                        return
                except Exception:
                    pass
                time.sleep(0.1)
            raise AssertionError("timed out waiting for " + what)

        wait(lambda: call("GET", "/health")["link"] == "connected", "the service to connect")
        # A program to recall: out1 at +6 dB stored as program 4, then changed.
        call("PATCH", "/channels/out1", {"gain": 6})
        call("PUT", "/programs/4", {"name": "Plenary"})
        call("PATCH", "/channels/out1", {"gain": -6})

        opts = webdriver.ChromeOptions()
        opts.binary_location = chromium
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1100,1500", "--user-data-dir=" + os.path.join(tmp, "profile"), "--lang=en-US"):
            opts.add_argument(a)
        opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        browser = webdriver.Chrome(service=Service(driver), options=opts)
        w = WebDriverWait(browser, 60)
        by_id = browser.find_element
        attr = lambda el_id, name: browser.find_element(By.ID, el_id).get_attribute(name)
        device_value = lambda ch, param: call("GET", "/channels/" + ch)["params"][param]["value"]

        # The page comes from the program itself, and so does its icon.
        with urllib.request.urlopen(base + "/favicon.svg", timeout=30) as r:
            assert r.status == 200

        # A wrong token in the link: the page says so, and nothing can be pressed until a token is taken.
        browser.get(base + "/#token=not-the-token")
        w.until(lambda b: attr("link", "data-state") == "refused")
        assert by_id(By.ID, "link").text == "Token not accepted", by_id(By.ID, "link").text
        assert "token=" not in browser.current_url, "the token stays out of the address bar"
        assert by_id(By.ID, "token-dialog").get_attribute("open") is not None
        for el_id in ("program-4", "mute-in3", "master-out-off"):
            assert not by_id(By.ID, el_id).is_enabled(), el_id + " looks live with a refused token"
        assert attr("gain-in2", "aria-disabled") == "true"

        # The right token in a link signs the page in.
        browser.get(base + "/?signin#token=" + token)
        w.until(lambda b: attr("link", "data-state") == "connected")
        w.until(lambda b: "Plenary" in by_id(By.ID, "program-4").text)
        assert not by_id(By.ID, "program-5").is_enabled(), "an empty program slot is not recallable"

        # The meters move.
        seen = set()
        end = time.time() + 30
        while time.time() < end and len(seen) < 3:
            levels = tuple(e.get_attribute("data-level") for e in browser.find_elements(By.CSS_SELECTOR, ".meter"))
            if all(levels):
                seen.add(levels)
            time.sleep(0.1)
        assert len(seen) >= 3, "meters did not move: %r" % (seen,)
        # Each channel's three indicator lamps are named and follow the device's.
        lamps_js = "return [...document.querySelectorAll('.lamps i')].map((l) => [l.dataset.on, l.title]);"
        lamps = browser.execute_script(lamps_js)
        assert len(lamps) == 48 and all(on in ("true", "false") and title for on, title in lamps), lamps
        wait(lambda: any(on == "true" for on, _ in browser.execute_script(lamps_js)), "an indicator lamp lit")

        # Move a level with the keyboard, as a user on a slider: each step is 0.5 dB.
        slider = by_id(By.ID, "gain-in2")
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'}); arguments[0].focus();", slider)
        w.until(lambda b: slider.get_attribute("aria-valuenow") is not None)
        start = float(slider.get_attribute("aria-valuenow"))
        for _ in range(4):
            slider.send_keys(Keys.ARROW_LEFT)
        wanted = start - 2.0
        wait(lambda: device_value("in2", "gain") == wanted, "in2 gain at %.1f on the device" % wanted)

        # Another client moves the same level: the focused slider shows it, and the next nudge starts from it.
        call("PATCH", "/channels/in2", {"gain": -7})
        w.until(lambda b: attr("gain-in2", "aria-valuenow") == "-7")
        assert browser.switch_to.active_element == slider
        slider.send_keys(Keys.ARROW_RIGHT)
        wait(lambda: device_value("in2", "gain") == -6.5, "in2 nudged from the other client's -7 dB")

        # Mute a channel.
        by_id(By.ID, "mute-in3").click()
        wait(lambda: device_value("in3", "on") == "off", "in3 muted on the device")
        w.until(lambda b: attr("mute-in3", "aria-pressed") == "true")

        # Recall a program: the device takes it and the page follows.
        by_id(By.ID, "program-4").click()
        wait(lambda: device_value("out1", "gain") == 6, "program 4 recalled")
        w.until(lambda b: attr("gain-out1", "aria-valuenow") == "6")
        w.until(lambda b: "active" in by_id(By.ID, "program-4").get_attribute("class"))
        w.until(lambda b: "Plenary" in by_id(By.ID, "current").text)

        # A change by another client shows up live.
        call("PATCH", "/channels/out2", {"on": "off"})
        w.until(lambda b: attr("mute-out2", "aria-pressed") == "true")

        shots = os.environ.get("ZORVAND_SCREENSHOTS")
        if shots:
            browser.execute_script("window.scrollTo(0, 0);")
            browser.save_screenshot(os.path.join(shots, "zorvand-page-en.png"))
        # The last status message follows the language switch, and back.
        w.until(lambda b: by_id(By.ID, "message").text == "Program 4 recalled")
        by_id(By.ID, "lang").click()
        w.until(lambda b: b.find_element(By.TAG_NAME, "h1").text == "音频处理器")
        w.until(lambda b: by_id(By.ID, "message").text == "已调用程序 4")
        by_id(By.ID, "lang").click()
        w.until(lambda b: by_id(By.ID, "message").text == "Program 4 recalled")

        # On a phone, with a finger.
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
        browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        call("PATCH", "/channels/out1", {"master": -3})
        w.until(lambda b: attr("master-out", "aria-valuenow") == "-3")

        def box(el_id):
            el = by_id(By.ID, el_id)
            browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", el)
            return browser.execute_script(
                "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height];", el)

        def touch(points):
            finger = PointerInput(interaction.POINTER_TOUCH, "finger")
            actions = ActionBuilder(browser, mouse=finger)
            x, y = points[0]
            actions.pointer_action.move_to_location(int(x), int(y)).pointer_down()
            for x, y in points[1:]:
                actions.pointer_action.pause(0.05).move_to_location(int(x), int(y))
            actions.pointer_action.pause(0.05).pointer_up()
            actions.perform()

        # A tap near the end of the track never jumps the level: the next step starts from -3 dB.
        left, top, width, height = box("master-out")
        touch([(left + width - 30, top + height / 2)])
        touch([(left + width - 30, top + height / 2)])
        by_id(By.ID, "master-out-level").find_element(By.CSS_SELECTOR, ".up").click()
        wait(lambda: device_value("out1", "master") == -2.5, "out1 master one step up from -3 dB")
        w.until(lambda b: attr("master-out", "aria-valuenow") == "-2.5")
        assert by_id(By.ID, "master-out-value").is_displayed() and by_id(By.ID, "master-out-value").text == "-2.5 dB"
        # Dragging the thumb moves it from where it was, as far as the finger goes.
        left, top, width, height = box("master-out")
        thumb = left + 22 + (width - 44) * (-2.5 + 59.9) / 71.9
        touch([(thumb, top + height / 2), (thumb + 4, top + height / 2), (thumb + 8, top + height / 2)])
        wait(lambda: -2.5 < device_value("out1", "master") < 2, "out1 master dragged up a little")
        w.until(lambda b: float(attr("master-out", "aria-valuenow")) == device_value("out1", "master"))

        # Every size and language: targets a finger can hit, values always shown, names readable, and on a
        # phone the live controls before the programs.
        for width, height in ((390, 844), (768, 1024), (1024, 768)):
            browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
            for lang in ("en", "zh"):
                if by_id(By.TAG_NAME, "html").get_attribute("lang").startswith("zh") != (lang == "zh"):
                    by_id(By.ID, "lang").click()
                problems = browser.execute_script("""
                  const out = [];
                  for (const el of document.querySelectorAll('button, [role=slider]')) {
                    const r = el.getBoundingClientRect();
                    if (!el.offsetParent || el.closest('dialog')) continue;
                    if (r.width < 44 || r.height < 44) out.push((el.id || el.className) + ' ' + r.width + 'x' + r.height);
                  }
                  for (const id of ['master-in-value', 'master-out-value'])
                    if (!document.getElementById(id).offsetParent || !document.getElementById(id).textContent) out.push(id + ' hidden');
                  for (const el of document.querySelectorAll('.programs .name, .channel .name, .current'))
                    if (el.offsetParent && el.scrollWidth > el.clientWidth + 1) out.push('cut: ' + el.textContent);
                  if (document.documentElement.scrollWidth > window.innerWidth + 1) out.push('page wider than the screen');
                  return out;""")
                assert not problems, "%dpx %s: %s" % (width, lang, problems)
                if width < 600:
                    order = browser.execute_script(
                        "return ['masters-section', 'programs-section'].map((id) => "
                        "document.getElementById(id).getBoundingClientRect().top);")
                    assert order[0] < order[1], "on a phone the masters come before the programs"
                if shots:
                    browser.save_screenshot(os.path.join(shots, "zorvand-page-%d-%s.png" % (width, lang)))
        # OFF and back on: the level the device had before, known to the service, not the slider's.
        before = device_value("out1", "master")
        by_id(By.ID, "master-out-off").click()
        wait(lambda: device_value("out1", "master") == "OFF", "outputs off")
        browser.refresh()
        w.until(lambda b: attr("master-out-off", "aria-pressed") == "true" and by_id(By.ID, "master-out-off").is_enabled())
        by_id(By.ID, "master-out-off").click()
        wait(lambda: device_value("out1", "master") == before, "outputs back at %s" % before)

        print("operator page: sign-in link, recall, levels by key, touch and steps, mute, meters, live changes "
              "and every size work")
        return 0
    except BaseException:
        if browser:
            for entry in browser.get_log("browser"):
                print("browser:", entry.get("level"), entry.get("message"))
        raise
    finally:
        if browser:
            browser.quit()
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

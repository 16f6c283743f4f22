#!/usr/bin/env python3
"""The operator page in headless chromium: recall a program, move a level, mute a channel, see the meters move.

usage: operator_page_test.py ZORVAND ZORVAN_DEVICE WEB_ROOT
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
    zorvand, device_bin, web_root = sys.argv[1:4]
    chromium = find("chromium", "chromium-browser")
    driver = find("chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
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
                                    token_file, "--web-root", web_root], stdout=subprocess.PIPE, text=True)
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
        browser = webdriver.Chrome(service=Service(driver), options=opts)
        browser.get(base + "/")
        w = WebDriverWait(browser, 60)
        # The token is asked for once.
        w.until(lambda b: b.find_element(By.ID, "token-input").is_displayed())
        browser.find_element(By.ID, "token-input").send_keys(token)
        browser.find_element(By.ID, "token-save").click()
        w.until(lambda b: b.find_element(By.ID, "link").get_attribute("data-state") == "connected")
        w.until(lambda b: "Plenary" in b.find_element(By.ID, "program-4").text)

        # The meters move.
        seen = set()
        end = time.time() + 30
        while time.time() < end and len(seen) < 3:
            levels = tuple(e.get_attribute("data-level") for e in browser.find_elements(By.CSS_SELECTOR, ".meter"))
            if all(levels):
                seen.add(levels)
            time.sleep(0.1)
        assert len(seen) >= 3, "meters did not move: %r" % (seen,)

        # Move a level with the keyboard, as a user on a slider: each step is 0.5 dB.
        slider = browser.find_element(By.ID, "gain-in2")
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'}); arguments[0].focus();", slider)
        start = float(slider.get_attribute("value"))
        for _ in range(4):
            slider.send_keys(Keys.ARROW_LEFT)
        wanted = start - 2.0
        wait(lambda: call("GET", "/channels/in2")["params"]["gain"]["value"] == wanted,
             "in2 gain at %.1f on the device" % wanted)

        # Mute a channel.
        browser.find_element(By.ID, "mute-in3").click()
        wait(lambda: call("GET", "/channels/in3")["params"]["on"]["value"] == "off", "in3 muted on the device")
        w.until(lambda b: b.find_element(By.ID, "mute-in3").get_attribute("aria-pressed") == "true")

        # Recall a program: the device takes it and the page follows.
        browser.find_element(By.ID, "program-4").click()
        wait(lambda: call("GET", "/channels/out1")["params"]["gain"]["value"] == 6, "program 4 recalled")
        w.until(lambda b: b.find_element(By.ID, "gain-out1").get_attribute("value") == "6")
        w.until(lambda b: "active" in b.find_element(By.ID, "program-4").get_attribute("class"))

        # A change by another client shows up live.
        call("PATCH", "/channels/out2", {"on": "off"})
        w.until(lambda b: b.find_element(By.ID, "mute-out2").get_attribute("aria-pressed") == "true")

        shots = os.environ.get("ZORVAND_SCREENSHOTS")
        if shots:
            browser.save_screenshot(os.path.join(shots, "zorvand-page-en.png"))
        # The last status message follows the language switch, and back.
        w.until(lambda b: b.find_element(By.ID, "message").text == "Program 4 recalled")
        browser.find_element(By.ID, "lang").click()
        w.until(lambda b: b.find_element(By.TAG_NAME, "h1").text == "音频处理器")
        w.until(lambda b: b.find_element(By.ID, "message").text == "已调用程序 4")
        browser.find_element(By.ID, "lang").click()
        w.until(lambda b: b.find_element(By.ID, "message").text == "Program 4 recalled")
        browser.find_element(By.ID, "lang").click()
        w.until(lambda b: b.find_element(By.TAG_NAME, "h1").text == "音频处理器")
        if shots:
            browser.save_screenshot(os.path.join(shots, "zorvand-page-zh.png"))
            browser.set_window_size(420, 900)
            browser.find_element(By.ID, "lang").click()
            time.sleep(0.5)
            browser.save_screenshot(os.path.join(shots, "zorvand-page-phone.png"))
        print("operator page: recall, level, mute, meters and live changes work")
        return 0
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

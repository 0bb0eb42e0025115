#!/usr/bin/python3
"""The virtual-terminal DLL's own page in a real browser (headless Chromium
through chromedriver), served from inside a running host: tarvikctl under
Wine with the virtual tarvik.dll, in a prefix with no COM2 or COM6.

A person sets a weight on the page and the host's next read_standard reads
it; takes the paper out (with RTS/CTS flow control, as a printer on a
handshaking cable) and the host's next print fails with the library's
words; puts it back and the host prints again, the receipt appearing on the
page.

  virtual_panel_browser_test.py --template PREFIX --ctl TARVIKCTL.EXE
                                --dll VIRTUAL-TARVIK.DLL --work DIR
"""
import argparse
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CALL_WAIT = 60
PAGE_WAIT = 20


def fail(message):
    print("FAILED: " + message, flush=True)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    """tarvikctl fed one call at a time, its answers collected line by line."""

    def __init__(self, args, env, cwd):
        print("$ " + " ".join(args), flush=True)
        self.errors = open(os.path.join(cwd, "host-stderr.txt"), "w")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.errors, text=True, env=env, cwd=cwd)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\r\n"))

    def call(self, line):
        """Sends one call; returns the lines of its answer, up to the next call's echo."""
        print("  host> " + line, flush=True)
        self.proc.stdin.write(line + "\n" + "echo --\n")
        self.proc.stdin.flush()
        answer, end = [], time.monotonic() + CALL_WAIT
        while time.monotonic() < end:
            try:
                got = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if got == "--":
                print("".join("  host: %s\n" % a for a in answer), end="", flush=True)
                return answer
            answer.append(got)
        fail("the host gave no answer to %r within %d s; it said %r" % (line, CALL_WAIT, answer))

    def finish(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


def until(driver, what, condition, timeout=PAGE_WAIT):
    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.2).until(lambda d: condition())
    except TimeoutException:
        shown = {i: driver.find_element(By.ID, i).text
                 for i in ("conn", "board-net", "board-line", "printer-alert", "printer-error")}
        fail("the page never showed %s; it shows %r" % (what, shown))


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def main():
    parser = argparse.ArgumentParser()
    for name in ("--template", "--ctl", "--dll", "--work"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "prefix")
    subprocess.run([os.path.join(ROOT, "examples", "copy-prefix.sh"), args.template, prefix],
                   check=True)
    # A desk with no devices: no COM2 or COM6 in the registry or as links.
    reg = os.path.join(prefix, "system.reg")
    with open(reg, encoding="utf-8", errors="surrogateescape") as f:
        lines = [l for l in f if not re.match(r'^"COM[0-9]+"=', l)]
    with open(reg, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.writelines(lines)
    devices = os.path.join(prefix, "dosdevices")
    for name in os.listdir(devices):
        if name.startswith("com"):
            os.remove(os.path.join(devices, name))
    shutil.copy(os.path.join(ROOT, "demo", "logo.bmp"), os.path.join(work, "logo.bmp"))

    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE") and k != "DISPLAY"}
    env.update(WINEARCH="win32", WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", TARVIK_VIRTUAL_PANEL=str(port),
               TARVIK_VIRTUAL_DIR="Z:" + os.path.join(work, "vt"))
    subprocess.run(["wineserver", "-p"], env=env, check=True, stderr=subprocess.DEVNULL)
    driver = None
    try:
        host = Host(["wine", args.ctl, "--dll", "Z:" + os.path.abspath(args.dll)], env, work)
        if host.call("OpenADCom 0 0") != ["OpenADCom(0, 0) = 1"]:
            fail("the virtual DLL did not open its scale")

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu"):
            options.add_argument(arg)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.get("http://127.0.0.1:%d/" % port)
        until(driver, "the board", lambda: driver.find_element(By.ID, "board").is_displayed())
        until(driver, "the live connection", lambda: text_of(driver, "conn") != "connecting")

        # A weight typed on the page is what the host reads next.
        field = driver.find_element(By.ID, "weight")
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("1.234")
        driver.find_element(By.ID, "board-apply").click()
        until(driver, "the weight set", lambda: text_of(driver, "board-net").startswith("1.234"))
        answer = " ".join(host.call("read_standard buf:16"))
        if "= 240" not in answer or "|+ 1.2340P 0.0000|" not in answer:
            fail("the host did not read the page's 1.234 kg: %r" % answer)

        # Paper out on a handshaking line: the host's next print waits, then
        # fails with the library's words.
        Select(driver.find_element(By.ID, "flow")).select_by_value("rtscts")
        driver.find_element(By.ID, "paper-out").click()
        until(driver, "the printer holding the line",
              lambda: "holding the line" in text_of(driver, "printer-alert"))
        answer = host.call('PrintBitmapFile "logo.bmp" 1')
        if answer[:1] != ['PrintBitmapFile("logo.bmp", 1) = 255'] or not any(
                "last error = 1460 (ERROR_TIMEOUT)" in a and "the printer stopped taking bytes" in a
                for a in answer):
            fail("a print with the paper out did not fail with its reason: %r" % answer)

        # Paper back: the host prints, and its receipt shows on the page.
        driver.find_element(By.ID, "paper-out").click()
        until(driver, "the printer ready", lambda: not driver.find_element(
            By.ID, "printer-alert").is_displayed())
        for call in ('PrintText "PAGE SALE\\n" 0', "BeginPrint 0"):
            if not any(a.endswith("= 240") for a in host.call(call)):
                fail("%s failed once the paper was back" % call)
        until(driver, "the receipt on the roll", lambda: any(
            "PAGE SALE" in (e.get_attribute("textContent") or "")
            for e in driver.find_elements(By.CSS_SELECTOR, "figure.receipt pre")), 30)
        host.call("CloseADCom")
        if host.finish() != 0:
            fail("tarvikctl ended with a failure")
        if not os.path.getsize(os.path.join(work, "vt", "receipts", "receipt-0001.png")):
            fail("no receipt-0001.png in the receipts folder")
    finally:
        if driver:
            driver.quit()
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    print("the page drove the host's virtual devices: weight read, paper out said, receipt shown")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The devices' web page in a real browser (headless Chromium through
chromedriver), driving the demo terminal: the real tarvik.dll under Wine
against the simulated board and printer.

It loads the page while the demo sale runs, sees that sale's receipt arrive,
pushes the drawer shut, types a weight and a tare, moves the weight with the
slider, sells what the page put
on the platter through the DLL and sees the new receipt with that weight,
without a reload. It also runs the plain demo first and checks that the
panel changed nothing the host and the devices exchanged.

Each receipt's bytes, downloaded from the page, start with its own first
command and hold its own drawer pulse, and they add up to what the printer
received.

The host card shows what the host read from the devices: the printer's
flags, the board's whole line and the drawer from GetDrawerState, after a
sale and when asked between sales ("Ask the devices").

Then it makes sales fail from the page: a weight in motion (the host sees
the line marked unstable and stops before the zero), a board that refuses
its commands, one that answers late and an unplugged board (the sale stops,
with the library's words, printing nothing and opening no drawer), a printer
out of paper, open, in error or offline (the host asks first and stops with
the flags, nothing weighed), near its end, without status and with its
drawer wired open-low (the sale goes on; the card says what the host read),
a printer out of paper without status on a line without flow control (the
DLL answers 240 and the roll says how many bytes were lost) and with RTS/CTS
(the status request is held: the sale stops there with its reason), clears
the roll, and checks that a second
demo on the panel's port is refused with a message naming PANEL_PORT. Last,
with the demo stopped, every control on the page is off.

  panel_browser_test.py --demo TARVIK_DEMO --dll-dir DIR --work DIR --out DIR
                        [--screenshot FILE.png]
"""
import argparse
import filecmp
import os
import queue
import signal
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

# A sale takes a few seconds under Wine; the machine may be busy.
SALE_WAIT = 120
PAGE_WAIT = 20


def fail(message):
    print("FAILED: " + message, flush=True)
    sys.exit(1)


class Demo:
    """tarvik-demo as a child process, its output collected line by line."""

    def __init__(self, args):
        print("$ " + " ".join(args), flush=True)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for_line(self, prefix, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None and self.lines.empty():
                    break
                continue
            print("  demo: " + line, flush=True)
            self.seen.append(line)
            if line.startswith(prefix):
                return line
        fail("tarvik-demo never printed a line starting %r; it printed:\n%s" %
             (prefix, "\n".join(self.seen)))

    def stop(self, timeout=60):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            fail("tarvik-demo did not stop within %d s of SIGINT" % timeout)


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--window-size=1300,1050", "--hide-scrollbars"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def until(driver, what, condition, timeout=PAGE_WAIT):
    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.2).until(lambda d: condition())
    except TimeoutException:
        shown = {i: driver.find_element(By.ID, i).text
                 for i in ("conn", "board-net", "board-line", "board-error", "drawer-state",
                           "printer-error", "sale-outcome")}
        fail("the page never showed %s; it shows %r" % (what, shown))


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def receipt_text(driver, number):
    found = driver.find_elements(By.CSS_SELECTOR, 'figure.receipt[data-number="%d"] pre' % number)
    return found[0].get_attribute("textContent") if found else None


def set_field(driver, element_id, value):
    field = driver.find_element(By.ID, element_id)
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(value)


def sale(driver, what):
    """Runs the panel's sale and returns its outcome's class and text."""
    outcome = driver.find_element(By.ID, "sale-outcome")
    before = int(outcome.get_attribute("data-number") or 0)
    driver.find_element(By.ID, "sale-run").click()
    until(driver, what, lambda: int(outcome.get_attribute("data-number") or 0) > before and
          driver.find_element(By.ID, "sale-run").is_enabled(), SALE_WAIT)
    return (driver.find_element(By.ID, "sale-outcome").get_attribute("class"), text_of(driver, "sale-outcome"))


def receipt_bytes(driver, number):
    """Receipt N's bytes as its "bytes" link downloads them."""
    link = driver.find_element(By.CSS_SELECTOR, 'figure.receipt[data-number="%d"] a[href$=".bin"]' % number)
    hexed = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(arguments[0]).then((r) => r.arrayBuffer()).then(
            (b) => done(Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, "0")).join("")),
            (e) => done("error: " + e));""", link.get_attribute("href"))
    if hexed.startswith("error"):
        fail("receipt %d's bytes did not download: %s" % (number, hexed))
    return bytes.fromhex(hexed)


PULSE = bytes.fromhex("1b70308f9f")  # OpenCashDrawerEx's ESC p
# GetPrinterStatus's DLE EOT 1, 2 and 4; GetDrawerState sends the first alone.
STATUS = bytes.fromhex("100401100402100404")
DRAWER_STATUS = STATUS[:3]


def without_status(data):
    """A receipt's bytes without the status requests at its ends: the
    panel's sale asks before its logo and after its pulse, and whether the
    drawer's request joins the receipt it follows or opens the next is the
    line's timing."""
    while data.startswith(DRAWER_STATUS):
        data = data[3:]
    while data.endswith(DRAWER_STATUS):
        data = data[:-3]
    return data


def saw(driver):
    """The host card's lines of what the host read: printer, weight line, drawer."""
    return {what: (driver.find_element(By.ID, "saw-" + what).get_attribute("textContent"),
                   driver.find_element(By.ID, "saw-" + what).get_attribute("class"))
            for what in ("printer", "line", "drawer")}


def refused_sale(driver, what, words, call="send_zero"):
    """A sale the board stops at its zero (or its first weight line): the
    library's words, nothing printed but the printer's status requests, no drawer."""
    sent = received(driver)
    outcome, shown = sale(driver, "the outcome of a sale with " + what)
    expected = ["Not sold: %s failed" % call, "%s(" % call, ") answered 255", words,
                "No receipt printed, drawer not opened."]
    if outcome != "failed" or not all(w in shown for w in expected):
        fail("a sale with %s shows %r (%s), not all of %r" % (what, shown, outcome, expected))
    # The library's words come before the code, not the code alone.
    why = text_of(driver, "sale-reason")
    if len(why.split(" (last error")[0]) < 20:
        fail("a sale with %s gives no reason in words: %r" % (what, why))
    if "\\\\" in shown or "=>" in shown:
        fail("a sale with %s shows a script line: %r" % (what, shown))
    time.sleep(1)
    if received(driver) != sent + len(STATUS) or text_of(driver, "drawer-state") != "closed":
        fail("a sale with %s still printed (%d bytes more, the status requests are %d) or opened the drawer (%s)" %
             (what, received(driver) - sent, len(STATUS), text_of(driver, "drawer-state")))


def received(driver):
    """The printer's byte count the page shows."""
    counts = text_of(driver, "printer-counts")
    return int(counts.split(" bytes received")[0].rsplit(" ", 1)[1])


def failing_sales(driver, shots):
    # The sale zeroes first: a weight in motion, a board that refuses and one
    # unplugged stop it there, with the library's words; nothing reaches the
    # printer and the drawer stays shut. The goods go back on the platter.
    driver.find_element(By.ID, "drawer-close").click()
    until(driver, "the drawer pushed shut", lambda: text_of(driver, "drawer-state") == "closed")
    # A weight in motion: the host reads the board's line before it zeroes,
    # sees it marked unstable and stops there; the card shows the line as
    # the host got it.
    driver.find_element(By.ID, "stable").click()
    until(driver, "an unstable weight", lambda: text_of(driver, "flag-stable") == "unstable")
    sent, commands = received(driver), text_of(driver, "board-last")
    outcome, shown = sale(driver, "the outcome of a sale with an unstable weight")
    line, mark = saw(driver)["line"]
    if outcome != "failed" or "Not sold: the weight is not stable" not in shown or \
            'read_weight_line(buffer[33], 33) answered 20: "W:U - 0.500T 0.500kg"' not in shown or \
            line != '"W:U - 0.500T 0.500kg": unstable, in motion (the board\'s status byte 2: \'U\')' or \
            mark != "warn" or "No receipt printed, drawer not opened." not in shown:
        fail("a sale with an unstable weight shows %r (%s), its line %r (%s)" % (shown, outcome, line, mark))
    time.sleep(1)
    if received(driver) != sent + len(STATUS) or text_of(driver, "drawer-state") != "closed" or \
            text_of(driver, "board-last") != commands:
        fail("a sale with an unstable weight printed (%d bytes more), opened the drawer (%s) or "
             "commanded the board (%s)" % (received(driver) - sent, text_of(driver, "drawer-state"),
                                           text_of(driver, "board-last")))
    until(driver, "the goods back on the platter", lambda: text_of(driver, "board-gross") == "2.355 kg")
    driver.save_screenshot(os.path.join(shots, "panel-unstable.png"))
    driver.find_element(By.ID, "stable").click()
    until(driver, "a stable weight", lambda: text_of(driver, "flag-stable") == "stable")

    driver.find_element(By.ID, "fault-refusing").click()
    until(driver, "a refusing board", lambda: driver.find_element(By.ID, "fault-refusing").is_selected())
    refused_sale(driver, "a refusing board", "(last error 31, ERROR_GEN_FAILURE)")
    driver.find_element(By.ID, "fault-refusing").click()
    until(driver, "the board taking commands", lambda: not driver.find_element(By.ID, "fault-refusing").is_selected())

    # An answer 3 s late is past the library's 2 s wait.
    driver.find_element(By.ID, "fault-late").click()
    until(driver, "a late board", lambda: driver.find_element(By.ID, "fault-late").is_selected())
    refused_sale(driver, "a board that answers late", "(last error 1460, ERROR_TIMEOUT)")
    driver.find_element(By.ID, "fault-late").click()
    until(driver, "the board answering in time", lambda: not driver.find_element(By.ID, "fault-late").is_selected())

    driver.find_element(By.ID, "unplugged").click()
    until(driver, "the board unplugged", lambda: text_of(driver, "flag-plug") == "unplugged")
    refused_sale(driver, "the board unplugged", "(last error 1460, ERROR_TIMEOUT)", call="read_weight_line")
    driver.find_element(By.ID, "unplugged").click()
    until(driver, "the board plugged in again", lambda: text_of(driver, "flag-plug") == "plugged in")

    printer_states(driver)

    # Out of paper, no flow control, and a printer that answers no status:
    # the host cannot see the paper, every call answers 240, the bytes are
    # lost, and the page and the roll say so.
    driver.find_element(By.ID, "paper-out").click()
    driver.find_element(By.ID, "no-status").click()
    until(driver, "the printer out of paper", lambda: "paper out" in text_of(driver, "printer-alert") and
          driver.find_element(By.ID, "no-status").is_selected())
    outcome, words = sale(driver, "the outcome of a sale with the paper out")
    if outcome != "failed" or "lost" not in words or "paper out" not in words or "No receipt printed" not in words:
        fail("a sale with the paper out and no flow control shows %r (%s)" % (words, outcome))
    driver.find_element(By.ID, "no-status").click()
    until(driver, "the printer answering status", lambda: not driver.find_element(By.ID, "no-status").is_selected())
    until(driver, "the lost bytes on the printer's card", lambda: "bytes lost" in text_of(driver, "printer-alert"))
    until(driver, "the lost bytes on the roll",
          lambda: driver.find_element(By.ID, "open-receipt").is_displayed())
    driver.save_screenshot(os.path.join(shots, "panel-lost.png"))

    # With RTS/CTS the printer holds the line: the sale stops at its first
    # call to the printer, the status request, with the reason (a held line,
    # not a printer without status); nothing is lost.
    driver.find_element(By.ID, "roll-clear").click()
    until(driver, "the roll cleared", lambda: received(driver) == 0 and
          not driver.find_elements(By.CSS_SELECTOR, "figure.receipt"))
    Select(driver.find_element(By.ID, "flow")).select_by_value("rtscts")
    until(driver, "the flow control set", lambda: "holding the line" in text_of(driver, "printer-alert"))
    outcome, words = sale(driver, "the outcome of a sale on a held line")
    printer, mark = saw(driver)["printer"]
    if outcome != "failed" or "GetPrinterStatus(buffer[4]) answered 255" not in words or \
            "did not go out" not in words or "(last error 1460, ERROR_TIMEOUT)" not in words or \
            "Nothing weighed, no receipt printed, drawer not opened." not in words or \
            not printer.startswith("not read: ") or mark != "warn":
        fail("a sale with the paper out and flow control shows %r (%s), the printer as %r (%s)" %
             (words, outcome, printer, mark))
    if "lost" in text_of(driver, "printer-counts"):
        fail("a held line lost bytes: " + text_of(driver, "printer-counts"))
    # A new roll: what the printer took before it held the line prints.
    driver.find_element(By.ID, "paper-out").click()
    until(driver, "the printer ready again", lambda: not driver.find_element(By.ID, "printer-alert").is_displayed())
    Select(driver.find_element(By.ID, "flow")).select_by_value("none")


def set_printer(driver, checkbox, on):
    box = driver.find_element(By.ID, checkbox)
    if box.is_selected() != on:
        box.click()
    until(driver, "%s %s" % (checkbox, "on" if on else "off"),
          lambda: driver.find_element(By.ID, checkbox).is_selected() == on)


def printer_states(driver):
    """The host asks the printer before it weighs: a printer that cannot
    print stops the sale there, with the flags it answered, before anything
    is weighed, printed or pulsed; near its end and "no status" let it go
    on, with a word on the card. After the pulse the card shows the drawer
    as GetDrawerState reads it, reversed when the drawer is wired open-low."""
    refused = [
        # condition, the card's headline, the flags GetPrinterStatus answered
        ("paper-out", "Not sold: the printer is not ready (paper out)", "flags 0x0C (PAPER_NEAR_END | PAPER_OUT)"),
        ("cover-open", "Not sold: the printer is not ready (cover open)", "flags 0x02 (COVER_OPEN)"),
        ("cutter-error", "Not sold: the printer is not ready (a printer error)", "flags 0x20 (ERROR)"),
        ("offline", "Not sold: the printer is not ready (not online)", "flags 0x00 (none)"),
    ]
    for condition, headline, flags in refused:
        set_printer(driver, condition, True)
        sent, commands = received(driver), text_of(driver, "board-last")
        outcome, shown = sale(driver, "a sale with the printer's " + condition)
        printer, mark = saw(driver)["printer"]
        if outcome != "failed" or headline not in shown or \
                "GetPrinterStatus(buffer[4]) answered 240, " + flags not in shown or \
                "Nothing weighed, no receipt printed, drawer not opened." not in shown or \
                not printer.startswith("not ready: ") or flags not in printer or mark != "warn" or \
                saw(driver)["line"][0] or saw(driver)["drawer"][0]:
            fail("a sale with the printer's %s shows %r (%s), the printer as %r (%s)" %
                 (condition, shown, outcome, printer, mark))
        time.sleep(1)
        if received(driver) != sent + len(STATUS) or text_of(driver, "board-last") != commands or \
                text_of(driver, "drawer-state") != "closed":
            fail("a sale refused for the printer's %s still sent %d bytes (the status requests are %d), "
                 "commanded the board (%s) or opened the drawer" %
                 (condition, received(driver) - sent, len(STATUS), text_of(driver, "board-last")))
        set_printer(driver, condition, False)

    sold = [
        # conditions, what the card says of the printer, and of the drawer after the pulse
        (["near-end"], "online, paper near its end: the sale goes on", "warn",
         "drawer open, from GetDrawerState (answered 240, open = 1)"),
        (["no-status"], "no status (one-way cable or a printer without status): not a fault by itself", "",
         "not known, from GetDrawerState (answered 255): "),
        # Wired open-low, the drawer gives pin 3 high while shut and low while
        # open: before the sale the host reads the shut drawer open, after
        # the pulse the open one shut.
        (["drawer-open-low"], "online, ready; drawer open (GetPrinterStatus answered 240, flags 0x11 "
         "(ONLINE | DRAWER_OPEN))", "", "drawer shut, from GetDrawerState (answered 240, open = 0)"),
    ]
    for conditions, printer_words, printer_mark, drawer_words in sold:
        if text_of(driver, "drawer-state") == "open":
            driver.find_element(By.ID, "drawer-close").click()
            until(driver, "the drawer pushed shut", lambda: text_of(driver, "drawer-state") == "closed")
        for c in conditions:
            set_printer(driver, c, True)
        outcome, shown = sale(driver, "a sale with the printer's " + " and ".join(conditions))
        seen = saw(driver)
        if outcome != "ok" or "Sold 1.855 kg net" not in shown or \
                printer_words not in seen["printer"][0] or seen["printer"][1] != printer_mark or \
                seen["line"] != ('"W:S + 1.855T 0.500kg": stable (the board\'s status byte 2: \'S\')', "") or \
                not seen["drawer"][0].startswith(drawer_words):
            fail("a sale with the printer's %s shows %r (%s); the host saw %r" %
                 (" and ".join(conditions), shown, outcome, seen))
        until(driver, "the drawer the sale opened", lambda: text_of(driver, "drawer-state") == "open")
        for c in conditions:
            set_printer(driver, c, False)
    driver.find_element(By.ID, "drawer-close").click()
    until(driver, "the drawer pushed shut", lambda: text_of(driver, "drawer-state") == "closed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--dll-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--screenshot")
    a = parser.parse_args()
    common = [a.demo, "--dll-dir", a.dll_dir, "--work", a.work]
    plain_out = os.path.join(a.out, "plain")
    panel_out = os.path.join(a.out, "panel")

    plain = Demo(common + ["--out", plain_out])
    plain.wait_for_line("Sale complete.", SALE_WAIT)
    if plain.proc.wait(timeout=60) != 0:
        fail("the plain demo failed")

    demo = Demo(common + ["--out", panel_out, "--panel", "0"])
    url = demo.wait_for_line("Panel: ", SALE_WAIT).split(" ", 1)[1]
    driver = browser()
    try:
        driver.get(url)
        driver.execute_script("window.loadedOnce = true;")
        until(driver, "a live event stream", lambda: text_of(driver, "conn") == "live")

        # The demo sale, which the page did not ask for, arrives by itself.
        until(driver, "the demo sale's receipt",
              lambda: "1.250 kg x 2.40/kg" in (receipt_text(driver, 1) or ""), SALE_WAIT)
        demo.wait_for_line("Sale complete.", SALE_WAIT)
        for name in ("received.bin", "log.txt", "session.txt", "printer-log.txt"):
            if not filecmp.cmp(os.path.join(plain_out, name), os.path.join(panel_out, name), shallow=False):
                fail("with the panel the sale left a different %s" % name)
        # The picture loads on its own after the receipt's text shows; a
        # broken one is complete too, with no width.
        picture = 'document.querySelector(\'figure.receipt[data-number="1"] img\')'
        until(driver, "receipt 1's picture loaded",
              lambda: driver.execute_script("return %s.complete" % picture))
        width = driver.execute_script("return %s.naturalWidth" % picture)
        if width != 400:
            fail("receipt 1's picture is %r pixels wide, not 384 dots and the border" % width)

        until(driver, "the drawer the sale opened", lambda: text_of(driver, "drawer-state") == "open")
        # Receipt 1 is the whole demo sale, its drawer pulse last: the same
        # bytes as the plain demo's printer received.
        with open(os.path.join(plain_out, "received.bin"), "rb") as f:
            plain_bytes = f.read()
        first = receipt_bytes(driver, 1)
        if first != plain_bytes or not first.endswith(PULSE):
            fail("receipt 1's bytes (%d, ending %s) are not the demo sale's %d ending in its pulse" %
                 (len(first), first[-5:].hex(), len(plain_bytes)))
        driver.find_element(By.ID, "drawer-close").click()
        until(driver, "the drawer pushed shut", lambda: text_of(driver, "drawer-state") == "closed")

        # Weight and tare from the page reach what the board streams...
        set_field(driver, "weight", "2.345")
        set_field(driver, "tare", "0.5")
        driver.find_element(By.ID, "board-apply").click()
        until(driver, "the new net weight", lambda: text_of(driver, "board-net").startswith("1.845"))
        until(driver, "the new weight line",
              lambda: text_of(driver, "board-line").startswith("W:S + 1.845T 0.500kg"))
        # The slider moves the weight in 5 g steps, the board following each.
        slider = driver.find_element(By.ID, "weight-slider")
        slider.send_keys(Keys.ARROW_RIGHT)
        slider.send_keys(Keys.ARROW_RIGHT)
        until(driver, "the weight moved by the slider",
              lambda: text_of(driver, "board-line").startswith("W:S + 1.855T 0.500kg"))

        # ...and so what the DLL reads in a sale the page starts, with a line
        # a person typed in the shop's letters and a QR code.
        driver.find_element(By.ID, "sale-line").send_keys("Gr\u00fc\u00dfe, 2,40 \u20ac \"{qr}\"")
        driver.find_element(By.ID, "sale-qr").send_keys("https://example.test/r/2")
        driver.find_element(By.ID, "sale-run").click()
        until(driver, "the panel sale's receipt with the weight set on the page",
              lambda: "1.855 kg x 2.40/kg" in (receipt_text(driver, 2) or ""), SALE_WAIT)
        typed = receipt_text(driver, 2)
        if "Gr\u00fc\u00dfe, 2,40 \u20ac \"{qr}\"" not in typed or \
                "[QR 25 x 25 modules: https://example.test/r/2]" not in typed:
            fail("the typed line and QR code are not on receipt 2: %r" % typed)
        until(driver, "the sale's outcome",
              lambda: driver.find_element(By.ID, "sale-outcome").get_attribute("class") == "ok")
        until(driver, "the drawer opened again", lambda: text_of(driver, "drawer-state") == "open")
        if not driver.execute_script("return window.loadedOnce === true"):
            fail("the page was reloaded")
        sold = text_of(driver, "sale-outcome")
        if "Sold 1.855 kg net" not in sold or "gross 2.355 kg, tare 0.500 kg" not in sold:
            fail("the sale's outcome reads %r" % sold)
        # The host card: what the host read, as it read it.
        seen = saw(driver)
        if seen != {"printer": ("online, ready; drawer shut (GetPrinterStatus answered 240, flags 0x01 (ONLINE))", ""),
                    "line": ('"W:S + 1.855T 0.500kg": stable (the board\'s status byte 2: \'S\')', ""),
                    "drawer": ("drawer open, from GetDrawerState (answered 240, open = 1)", "")}:
            fail("after the sale the host card shows %r" % seen)
        # The sale zeroed and tared before it weighed, as a host should.
        if text_of(driver, "board-last") != "RESUME" or text_of(driver, "board-tare") != "0.500 kg":
            fail("after the sale the board shows %r, tare %r" %
                 (text_of(driver, "board-last"), text_of(driver, "board-tare")))
        # Receipt 2 starts with its own first command (the status requests
        # the host asks before it weighs, then the logo's, as receipt 1
        # does), not with receipt 1's pulse, and ends with its own pulse (and
        # the drawer's request after it, when the line was quick); the
        # receipts add up to what the printer received.
        second = receipt_bytes(driver, 2)
        if not second.startswith(STATUS + first[:8]) or not without_status(second).endswith(PULSE):
            fail("receipt 2 starts %s (receipt 1: %s) and ends %s" %
                 (second[:17].hex(), first[:8].hex(), second[-8:].hex()))
        until(driver, "the printer's count of bytes",
              lambda: received(driver) == len(first) + len(second) + (0 if second.endswith(DRAWER_STATUS) else 3))
        for number, data in ((1, first), (2, second)):
            caption = driver.find_element(By.CSS_SELECTOR, 'figure.receipt[data-number="%d"] .size' % number).text
            if not caption.endswith(", %d bytes" % len(data)):
                fail("receipt %d's caption says %r, its download has %d bytes" % (number, caption, len(data)))

        # Between sales the host asks the devices how they are: the open
        # drawer, the printer and the board's line, as it reads them; only
        # status requests reach the printer, no command the board.
        sent, commands = received(driver), text_of(driver, "board-last")
        driver.find_element(By.ID, "ask-run").click()
        until(driver, "the devices' answers on the host card",
              lambda: driver.find_element(By.ID, "ask-outcome").get_attribute("data-number") == "1" and
              driver.find_element(By.ID, "ask-run").is_enabled(), SALE_WAIT)
        asked = {w: text_of(driver, "ask-" + w) for w in ("printer", "line", "drawer")}
        if text_of(driver, "ask-head") != "The host asked the devices" or asked != {
                "printer": "online, ready; drawer open (GetPrinterStatus answered 240, flags 0x11 (ONLINE | DRAWER_OPEN))",
                "line": '"W:S + 1.855T 0.500kg": stable (the board\'s status byte 2: \'S\')',
                "drawer": "drawer open, from GetDrawerState (answered 240, open = 1)"}:
            fail("asked, the devices answered %r (%r)" % (asked, text_of(driver, "ask-head")))
        until(driver, "the status requests counted", lambda: received(driver) == sent + len(STATUS) + len(DRAWER_STATUS))
        if text_of(driver, "board-last") != commands or text_of(driver, "drawer-state") != "open":
            fail("asking the devices commanded the board (%r) or shut the drawer" % text_of(driver, "board-last"))

        # Unstable and unplugged are what the board does, not only what the page shows.
        driver.find_element(By.ID, "stable").click()
        until(driver, "an unstable weight line", lambda: text_of(driver, "board-line").startswith("W:U"))
        driver.find_element(By.ID, "stable").click()
        driver.find_element(By.ID, "unplugged").click()
        until(driver, "the board unplugged",
              lambda: text_of(driver, "flag-plug") == "unplugged" and "sends nothing" in text_of(driver, "board-line"))
        driver.find_element(By.ID, "unplugged").click()
        until(driver, "the board plugged in again", lambda: text_of(driver, "flag-plug") == "plugged in")
        until(driver, "a stable weight line again",
              lambda: text_of(driver, "board-line").startswith("W:S + 1.855T 0.500kg"))

        shot = a.screenshot or os.path.join(a.out, "panel.png")
        driver.find_element(By.ID, "weight").click()  # no focus ring on a button in the picture
        driver.execute_script("document.activeElement.blur()")
        # The whole host card in the picture, from the page's top.
        driver.set_window_size(1300, 1700)
        driver.execute_script("window.scrollTo(0, 0)")
        driver.save_screenshot(shot)
        print("screenshot: " + shot, flush=True)
        # From 1024 px wide the page reads: the receipts' captions keep their
        # width (beside the picture or below it), nothing runs off the side.
        driver.set_window_size(1024, 900)
        until(driver, "the page at 1024 px", lambda: driver.execute_script("return window.innerWidth") <= 1024)
        narrow = driver.execute_script("""
            const widths = Array.from(document.querySelectorAll("figure.receipt figcaption"),
                                      (c) => c.getBoundingClientRect().width);
            return {caption: Math.min(...widths), page: document.documentElement.scrollWidth,
                    window: window.innerWidth};""")
        if narrow["caption"] < 240 or narrow["page"] > narrow["window"]:
            fail("at 1024 px the captions are %(caption)d px wide, the page %(page)d px in %(window)d" % narrow)
        driver.save_screenshot(os.path.join(a.out, "panel-1024.png"))
        driver.set_window_size(1300, 1050)

        failing_sales(driver, a.out)

        # A second demo on the same port is refused with a message, at once.
        port = url.rstrip("/").rsplit(":", 1)[1]
        second = subprocess.run(common[:3] + ["--work", a.work + "-second", "--out", os.path.join(a.out, "second"),
                                              "--panel", port],
                                capture_output=True, text=True, timeout=60)
        said = second.stdout + second.stderr
        if second.returncode == 0 or "the port is in use" not in said or "PANEL_PORT=" not in said:
            fail("a second panel on port %s: exit %d, %r" % (port, second.returncode, said))

        # The demo stopped, the page keeps what it showed, with every control off.
        code = demo.stop()
        until(driver, "the page disconnected", lambda: driver.find_element(By.ID, "disconnected").is_displayed())
        live = driver.execute_script("""
            return Array.from(document.querySelectorAll("input, button, select"))
                        .filter((c) => !c.disabled).map((c) => c.id || c.outerHTML);""")
        if live:
            fail("with the demo stopped these controls are still on: %r" % live)
        driver.save_screenshot(os.path.join(a.out, "panel-stopped.png"))
    finally:
        driver.quit()
        code = demo.stop()
    if code != 0:
        fail("tarvik-demo --panel exited with %d after SIGINT" % code)
    print("the page followed both sales, drove the board and the printer, and told each failure", flush=True)


if __name__ == "__main__":
    main()

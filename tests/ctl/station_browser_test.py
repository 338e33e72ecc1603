#!/usr/bin/python3
"""serve following the real rigctld (the dummy rig, PTT by the rig) in real browsers (headless
chromium through selenium), against the simulated switch: the page shows the radio's band and
transmit and marks the band's row; a click while transmitting is refused with a line and puts no
frame on the wire, the same click on receive switches; a lock taken in one browser shows in
another and refuses its clicks; follow switches on a band change and says so.
Usage: station_browser_test.py QUORVAN_CTL SWITCH_SIM    (exit 77: skipped)"""

import os
import shutil
import subprocess
import sys
import time
import traceback

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shack_browser as sb  # noqa: E402

sys.stdout.reconfigure(line_buffering=True)
CHROMIUM = sb.find_chromium()
if not CHROMIUM or not shutil.which("rigctld") or not shutil.which("rigctl"):
    print("skipped: needs chromium (or CHROMIUM=...), rigctld and rigctl")
    sys.exit(77)

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

WAIT = 20  # seconds: generous bounds for what the page shows, also on a loaded machine

ctl, simulator = sys.argv[1], sys.argv[2]


class Rig:
    """rigctld with the dummy rig, PTT read through the rig (-P RIG), on a free port."""

    def __init__(self):
        self.port = sb.free_port()
        self.proc = subprocess.Popen(
            ["rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", str(self.port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.address = "127.0.0.1:%d" % self.port
        until = time.monotonic() + WAIT
        while self.set("F", "14074000") != 0:
            if time.monotonic() > until:
                raise AssertionError("rigctld does not answer")
            time.sleep(0.05)

    def set(self, *command):
        return subprocess.run(["rigctl", "-m", "2", "-r", self.address, *command],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


rig = Rig()
# 20M, the map 1122334444, Ant 3 in force: follow finds its antenna already there.
shack = sb.Shack(ctl, simulator, ["--band", "6", "--map", "1122334444", "--mode", "3"])
browsers = []


def browser():
    d = sb.start_browser(CHROMIUM)
    browsers.append(d)
    d.get(shack.url)
    return d


def wait(d, what, check, timeout=WAIT):
    return WebDriverWait(d, timeout, poll_frequency=0.05).until(
        lambda d: check(d), "the page never showed " + what)


def text(d, element_id):
    return d.find_element(By.ID, element_id).text


def marked_rows(d):
    return [r.get_attribute("aria-labelledby")[len("band-"):]
            for r in d.find_elements(By.CSS_SELECTOR, "#map .row.current")]


def mode_button(d, name):
    for b in d.find_elements(By.CSS_SELECTOR, "#modes button"):
        if b.accessible_name.split(" — ")[0] == name:
            return b
    raise AssertionError("no button named " + name)


def selects(antenna):
    return shack.wire.count(r"^rx [0-9.]+ FA 41 0%d 00 00 00 00 00$" % antenna)


def radio_shown():
    d = browsers[0]
    wait(d, "the radio's band", lambda d: text(d, "r-band") == "20M")
    assert text(d, "r-source") == "rigctld " + rig.address, text(d, "r-source")
    assert text(d, "r-freq") == "14074 kHz", text(d, "r-freq")
    wait(d, "receive", lambda d: text(d, "r-tx") == "receiving")
    wait(d, "the 20M row marked", lambda d: marked_rows(d) == ["20M"])
    wait(d, "follow on", lambda d: text(d, "f-state") == "on")


def refused_while_transmitting():
    d = browsers[0]
    assert rig.set("T", "1") == 0
    wait(d, "transmitting", lambda d: text(d, "r-tx") == "transmitting")
    before = selects(1)
    mode_button(d, "Ant 1").click()
    wait(d, "the refusal's line",
         lambda d: text(d, "refusal").startswith("Ant 1: the radio is transmitting"))
    # The answer came before the line: a frame of that click would be on the wire already.
    assert selects(1) == before, shack.wire.text()
    assert rig.set("T", "0") == 0
    wait(d, "receive again", lambda d: text(d, "r-tx") == "receiving")
    mode_button(d, "Ant 1").click()
    shack.wire.wait_for(r"^rx [0-9.]+ FA 41 01 00 00 00 00 00$", WAIT, before + 1)
    wait(d, "the refusal's line cleared", lambda d: text(d, "refusal") == "")
    wait(d, "the change in the history",
         lambda d: text(d, "h-last") == "antenna 1 by the page (127.0.0.1)")


def lock_seen_by_another_browser():
    first, second = browsers[0], browser()
    wait(second, "the radio in a second browser", lambda d: text(d, "r-band") == "20M")
    first.find_element(By.ID, "lock").click()
    wait(second, "the lock", lambda d: text(d, "l-state").startswith("locked by 127.0.0.1"))
    assert text(second, "lock") == "Unlock", text(second, "lock")
    before = selects(2)
    mode_button(second, "Ant 2").click()
    wait(second, "the lock's refusal",
         lambda d: text(d, "refusal").startswith("Ant 2: locked by 127.0.0.1"))
    assert selects(2) == before, shack.wire.text()
    second.find_element(By.ID, "lock").click()
    wait(first, "unlocked", lambda d: text(d, "l-state") == "unlocked")


def follow_switches_on_a_band_change():
    d = browsers[0]
    before = selects(2)
    assert rig.set("F", "7100000") == 0
    wait(d, "the 40M row marked", lambda d: marked_rows(d) == ["40M"])
    shack.wire.wait_for(r"^rx [0-9.]+ FA 41 02 00 00 00 00 00$", WAIT, before + 1)
    wait(d, "follow's decision", lambda d: text(d, "f-last") == "7100 kHz 40M: antenna 2")
    wait(d, "follow in the history", lambda d: text(d, "h-last") == "antenna 2 by follow")
    items = d.find_elements(By.CSS_SELECTOR, "#history li")
    assert len(items) >= 2, [i.text for i in items]


CASES = [radio_shown, refused_while_transmitting, lock_seen_by_another_browser,
         follow_switches_on_a_band_change]


def main():
    passed = failed = 0
    try:
        shack.start_server(args=["--rig", rig.address])
        browser()
        for case in CASES:
            try:
                case()
                passed += 1
                print("ok", case.__name__)
            except Exception:  # report, then stop: later cases start from this one's state
                failed += 1
                print("FAIL", case.__name__)
                traceback.print_exc()
                print("--- wire\n" + shack.wire.text())
                if shack.server_out:
                    print("--- server\n" + shack.server_out.text())
                for d in browsers:
                    for entry in d.get_log("browser"):
                        print("--- console", entry)
                break
    finally:
        for d in browsers:
            sb.quit_browser(d)
        shack.close()
        rig.close()
    return 0 if failed == 0 and passed == len(CASES) else 1


if __name__ == "__main__":
    sys.exit(main())

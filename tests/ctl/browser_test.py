#!/usr/bin/python3
"""The served page in a real browser (headless chromium through selenium) against the real
`quorvan-ctl serve` and the simulated switch: what it shows, what its buttons and its band map put
on the wire, the switch silent and unplugged, a second browser, the server gone and back, the
keyboard, a phone's width, the token beyond loopback.
Usage: browser_test.py QUORVAN_CTL SWITCH_SIM    (exit 77: skipped, no chromium)"""

import base64
import os
import re
import subprocess
import sys
import time
import traceback

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shack_browser as sb  # noqa: E402

sys.stdout.reconfigure(line_buffering=True)  # the cases' lines among chromium's, in order
CHROMIUM = sb.find_chromium()
if not CHROMIUM:
    print("skipped: needs chromium (or CHROMIUM=...)")
    sys.exit(77)

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

BANDS = ["160M", "80M", "60M", "40M", "30M", "20M", "17M", "15M", "12M", "10M"]
MODES = ["Ant 1", "Ant 2", "Ant 3", "Ant 4", "Disconnect All", "Band Control"]
WAIT = 20  # seconds: generous bounds for what the page shows, also on a loaded machine
POLL_BOUND = 10  # seconds: a change made elsewhere shows within one poll (500 ms), generously

ctl, simulator = sys.argv[1], sys.argv[2]
# What each state looked like, for a person to look at: build/default/browser-shots/*.png.
SHOTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(ctl))), "browser-shots")
# The switch as remote_shack.sh has it: band 20M, a sample map, "Ant 3"; antenna 3 has a name.
shack = sb.Shack(ctl, simulator, ["--band", "6", "--map", "1122334444", "--mode", "3"],
                 names={3: "20m Yagi"})
browsers = []


def browser():
    d = sb.start_browser(CHROMIUM)
    browsers.append(d)
    d.get(shack.url)
    return d


def wait(d, what, check, timeout=WAIT):
    return WebDriverWait(d, timeout, poll_frequency=0.05).until(
        lambda d: check(d), "the page never showed " + what)


def field(d, name):
    return d.find_element(By.ID, "s-" + name).text


def mode_button(d, text):
    for b in d.find_elements(By.CSS_SELECTOR, "#modes button"):
        if b.accessible_name.split(" — ")[0] == text:
            return b
    raise AssertionError("no button named " + text)


def pressed(d):
    return [b.accessible_name.split(" — ")[0]
            for b in d.find_elements(By.CSS_SELECTOR, "#modes button")
            if b.get_attribute("aria-pressed") == "true"]


def shows_mode(d, text):
    return lambda d: pressed(d) == [text] and field(d, "mode") == text


def map_radio(d, band, antenna):
    return d.find_element(By.CSS_SELECTOR, 'input[name="map-%s"][value="%d"]' % (band, antenna))


def grid(d):
    """The band map as the grid shows it, 0 where no radio of a band is checked."""
    return d.execute_script(
        "return %r.map(b => { const c = document.querySelector("
        "'input[name=\"map-' + b + '\"]:checked'); return c ? Number(c.value) : 0; });" % BANDS)


def errors(d):
    return [li.text for li in d.find_elements(By.CSS_SELECTOR, "#log li")]


LAST_FIELDS = ["band", "power", "antenna", "mode"]
ALL_FIELDS = ["port", "switch"] + LAST_FIELDS


def last_fields(d):
    """The status fields that the page marks as the last seen, not the current."""
    return [f for f in ALL_FIELDS
            if "last" in d.find_element(By.ID, "s-" + f).get_attribute("class").split()]


def seen_line(d):
    return d.find_element(By.ID, "s-seen").text


def shows_last_seen(d, fields=LAST_FIELDS):
    """The fields greyed, and the time of the last answer."""
    return last_fields(d) == fields and re.fullmatch(
        r"last seen [0-2][0-9]:[0-5][0-9]:[0-5][0-9]", seen_line(d)) is not None


def shows_current(d):
    return last_fields(d) == [] and seen_line(d) == ""


def contrast(d, element_id):
    """The contrast ratio of an element's text on the panel behind it (WCAG's formula)."""
    return d.execute_script("""
        const lum = (c) => {
          const v = c.match(/[0-9.]+/g).slice(0, 3).map(Number).map((x) => x / 255)
            .map((x) => x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4));
          return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
        };
        const e = document.getElementById(arguments[0]);
        const fg = lum(getComputedStyle(e).color);
        const bg = lum(getComputedStyle(document.getElementById('data')).backgroundColor);
        return (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05);""", element_id)


def all_buttons(d):
    return d.find_elements(By.CSS_SELECTOR, "#modes button, #save")


def enabled(d):
    return [b.is_enabled() for b in all_buttons(d)]


def shot(d, name):
    """The whole page, also what lies below the window."""
    os.makedirs(SHOTS, exist_ok=True)
    png = d.execute_cdp_cmd("Page.captureScreenshot",
                            {"format": "png", "captureBeyondViewport": True})["data"]
    with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
        f.write(base64.b64decode(png))


def wire(frame, at_least=1):
    return shack.wire.wait_for(r"^rx [0-9.]+ %s$" % frame, WAIT, at_least)


# ---- the cases, in order: each starts from the state the one before left ----

def status_shown():
    d = browsers[0]
    wait(d, "the switch's status", lambda d: field(d, "band") == "20M")
    assert d.title == "Quorvan Control Utility", d.title
    assert d.find_element(By.TAG_NAME, "html").get_attribute("lang") == "en"
    assert (field(d, "port"), field(d, "switch"), field(d, "power")) == ("Com3", "On", "Normal")
    wait(d, "Ant 3 pressed", shows_mode(d, "Ant 3"))
    assert field(d, "antenna").startswith("Ant 3"), field(d, "antenna")
    names = [b.accessible_name for b in d.find_elements(By.CSS_SELECTOR, "#modes button")]
    assert [n.split(" — ")[0] for n in names] == MODES, names
    assert all(b.aria_role == "button" for b in d.find_elements(By.CSS_SELECTOR, "#modes button"))
    assert d.find_element(By.ID, "save").accessible_name == "Save"
    status = d.execute_script(
        "return fetch('/api/status', {credentials: 'same-origin'}).then(r => r.json())")
    if status.get("names", {}).get("3"):  # the server tells the names the station gave
        assert names[2] == "Ant 3 — 20m Yagi", names
    wait(d, "the switch's band map", lambda d: grid(d) == [1, 1, 2, 2, 3, 3, 4, 4, 4, 4])
    groups = d.find_elements(By.CSS_SELECTOR, "#map [role=radiogroup]")
    assert [g.accessible_name for g in groups] == BANDS, [g.accessible_name for g in groups]
    assert [r.accessible_name for r in groups[0].find_elements(By.TAG_NAME, "input")] == \
        ["1", "2", "3", "4"]


def click_selects():
    d = browsers[0]
    for mode, frame in (("Band Control", "FA 43 00 00 00 00 00 06"),
                        ("Disconnect All", "FA 41 00 00 00 00 00 00"),
                        ("Ant 2", "FA 41 02 00 00 00 00 00")):
        before = shack.wire.count(r"^rx [0-9.]+ %s$" % frame)
        mode_button(d, mode).click()
        wire(frame, before + 1)
        wait(d, mode + " pressed", shows_mode(d, mode))
    assert field(d, "antenna").startswith("Ant 2"), field(d, "antenna")


def second_browser_follows():
    first, second = browsers[0], browser()
    wait(second, "Ant 2 in a second browser", shows_mode(second, "Ant 2"))
    mode_button(second, "Ant 1").click()
    wire("FA 41 01 00 00 00 00 00")
    wait(second, "Ant 1 pressed", shows_mode(second, "Ant 1"))
    wait(first, "the other browser's Ant 1", shows_mode(first, "Ant 1"), POLL_BOUND)
    # A change made beside the server, by another program on the port: both see it within a poll.
    subprocess.run([ctl, "--port", "Com3", "select", "4"], env=shack.env, check=True, timeout=30)
    start = time.monotonic()
    for d in (first, second):
        wait(d, "Ant 4 selected by another program", shows_mode(d, "Ant 4"), POLL_BOUND)
    print("a change beside the server showed in both browsers after %.2f s"
          % (time.monotonic() - start))


def map_saved():
    d = browsers[0]
    map_radio(d, "160M", 2).find_element(By.XPATH, "..").click()  # the label, as a finger does
    map_radio(d, "10M", 1).click()
    assert grid(d)[0] == 2 and grid(d)[9] == 1
    d.find_element(By.ID, "save").click()
    # 160M on Ant 2 and 10M on Ant 1 packed as the store frame has them (nibble = index + 1).
    wire(r"FA 42 21 22 33 44 41 [0-9A-F]{2}")
    wait(d, "the saved map", lambda d: grid(d) == [2, 1, 2, 2, 3, 3, 4, 4, 4, 1])
    wait(d, "the note after Save", lambda d: "Saved" in d.find_element(By.ID, "map-note").text)
    second = browsers[1]
    wait(second, "the saved map in the other browser",
         lambda d: grid(d) == [2, 1, 2, 2, 3, 3, 4, 4, 4, 1], POLL_BOUND)
    assert errors(d) == [], errors(d)


def keyboard():
    d = browsers[0]
    body = d.find_element(By.TAG_NAME, "body")
    body.click()
    d.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
    for key, mode, frame in ((Keys.SPACE, "Ant 3", "FA 41 03"), (Keys.ENTER, "Ant 1", "FA 41 01")):
        d.refresh()
        wait(d, "the status after a reload", lambda d: field(d, "band") == "20M")
        for _ in range(12):
            ActionChains(d).send_keys(Keys.TAB).perform()
            name = d.switch_to.active_element.accessible_name
            if name.startswith(mode):
                break
        else:
            raise AssertionError("Tab never reached " + mode)
        outline = d.execute_script(
            "return getComputedStyle(document.activeElement).outlineStyle")
        assert outline not in ("none", ""), "no visible focus on " + mode
        before = shack.wire.count(r"^rx [0-9.]+ %s " % frame)
        ActionChains(d).send_keys(key).perform()
        wire(frame + " 00 00 00 00 00", before + 1)
        wait(d, mode + " by the keyboard", shows_mode(d, mode))


def failed_select(d, mode, code):
    """A click on MODE that fails adds a line naming it and the server's error, with its code."""
    lines = len(errors(d))
    mode_button(d, mode).click()
    wait(d, "a line for the failed select of " + mode, lambda d: len(errors(d)) > lines)
    line = errors(d)[-1].split(" ", 1)[1]  # after the time
    assert line.startswith(mode + ": ") and line.endswith("(HTTP %d)" % code), line
    assert len(line) > len(mode + ":  (HTTP 000)"), "no error text in " + repr(line)


def switch_off_and_unplugged():
    d = browsers[0]
    live = d.find_element(By.CSS_SELECTOR, "[role=log]")
    assert live.get_attribute("aria-live") == "polite"
    # A switch that stops answering is "Off"; a select then fails.
    assert shack.command("silent on").startswith("ok"), shack.wire.text()
    assert shows_current(d), (last_fields(d), seen_line(d))
    wait(d, "Off", lambda d: field(d, "switch") == "Off")
    notice = d.find_element(By.ID, "notice").text
    assert notice.startswith("Off"), notice
    wait(d, "the fields marked as last seen", shows_last_seen)
    assert field(d, "band") == "20M", field(d, "band")  # the last seen, still to be read
    ratio = contrast(d, "s-band")
    assert ratio >= 4.5, "last seen fields at a contrast of %.2f" % ratio
    # The server is there: a click still reaches it and its error shows.
    assert all(enabled(d)), enabled(d)
    failed_select(d, "Ant 4", 502)
    shot(d, "switch-off")
    assert shack.command("silent off").startswith("ok"), shack.wire.text()
    wait(d, "On again", lambda d: field(d, "switch") == "On")
    wait(d, "the fields current again", shows_current)
    # Unplugged: the server finds no switch and the page says so plainly.
    assert shack.command("unplug").startswith("ok"), shack.wire.text()
    wait(d, "no switch", lambda d: field(d, "port") == "no switch")
    notice = d.find_element(By.ID, "notice").text
    assert notice.startswith("no switch"), notice
    wait(d, "the fields marked as last seen, no switch", shows_last_seen)
    assert (field(d, "band"), field(d, "power")) == ("20M", "Normal"), field(d, "band")
    assert pressed(d) == [], pressed(d)  # no mode is in force on no switch
    assert all(enabled(d)), enabled(d)
    failed_select(d, "Ant 1", 503)
    shot(d, "no-switch")
    assert shack.command("replug").startswith("ok"), shack.wire.text()
    wait(d, "the switch back", lambda d: field(d, "switch") == "On" and field(d, "band") == "20M",
         30)


def server_gone_and_back():
    d = browsers[0]
    port = shack.port
    assert len(all_buttons(d)) == 7 and all(enabled(d)), enabled(d)
    shack.stop_server()
    wait(d, "the lost connection",
         lambda d: "lost" in d.find_element(By.ID, "connection").text)
    wait(d, "every button disabled", lambda d: not any(enabled(d)))
    wait(d, "every field marked as last seen, no server", lambda d: shows_last_seen(d, ALL_FIELDS))
    lines = len(errors(d))
    mode_button(d, "Ant 2").click()  # a disabled button: nothing is tried, nothing is said
    assert len(errors(d)) == lines, errors(d)
    shot(d, "server-gone")
    shack.start_server(port)
    wait(d, "the connection again", lambda d: d.find_element(By.ID, "connection").text == "", 30)
    wait(d, "every button enabled again", lambda d: all(enabled(d)))
    wait(d, "the status again", lambda d: field(d, "switch") == "On")
    wait(d, "the fields current again", shows_current)
    shot(d, "server-back")
    before = shack.wire.count(r"^rx [0-9.]+ FA 41 02 ")
    mode_button(d, "Ant 2").click()
    wire("FA 41 02 00 00 00 00 00", before + 1)
    wait(d, "Ant 2 after the server came back", shows_mode(d, "Ant 2"))


def phone_width():
    d = sb.start_browser(CHROMIUM, size=(360, 740), mobile=(360, 740, 2))
    browsers.append(d)
    d.get(shack.url)
    wait(d, "the status on a phone", lambda d: field(d, "band") == "20M")
    wide = d.execute_script("return document.documentElement.scrollWidth - innerWidth")
    assert wide <= 0, "scrolls sideways by %d px" % wide
    small = d.execute_script(
        "return Array.from(document.querySelectorAll('button, #map label'))"
        ".map(e => e.getBoundingClientRect())"
        ".filter(r => r.width < 44 || r.height < 44).length")
    assert small == 0, "%d touch targets under 44 px" % small


def token_kept_out_of_sight():
    # Beyond loopback the page comes with ?token=; the cookie then does, the address bar keeps no
    # token, and a command goes through.
    shack.stop_server()
    url = shack.start_server(host="127.0.0.2")
    assert "?token=" in url, url
    d = sb.start_browser(CHROMIUM)
    browsers.append(d)
    d.get(url)
    wait(d, "the status through the token", lambda d: field(d, "band") == "20M")
    assert "token" not in d.current_url, d.current_url
    before = shack.wire.count(r"^rx [0-9.]+ FA 41 01 ")
    mode_button(d, "Ant 1").click()
    wire("FA 41 01 00 00 00 00 00", before + 1)
    wait(d, "Ant 1 through the token", shows_mode(d, "Ant 1"))
    assert errors(d) == [], errors(d)


CASES = [status_shown, click_selects, second_browser_follows, map_saved, keyboard, switch_off_and_unplugged,
         server_gone_and_back, phone_width,
         token_kept_out_of_sight]


def main():
    passed = failed = 0
    try:
        shack.start_server()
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
    import selenium
    print("selenium %s, %s" % (selenium.__version__, CHROMIUM))
    print("%d passed, %d failed" % (passed, failed + len(CASES) - passed - failed))
    return 0 if failed == 0 and passed == len(CASES) else 1


if __name__ == "__main__":
    sys.exit(main())

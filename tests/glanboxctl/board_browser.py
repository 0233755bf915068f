#!/usr/bin/env python3
"""Opens glanboxctl's HTML board in headless Chromium and checks it from the
rendered page, through the DevTools protocol (Python standard library only).

  board_browser.py PAGE SHOT_PREFIX [--failed EXPORT]... [--text TEXT]...
  board_browser.py --shot-only PAGE SHOT_PREFIX
  board_browser.py --watched PAGE

--watched is for a page that glanboxctl board --watch keeps rewriting: it
checks the page as above, without screenshots, then waits for the page to
reload itself and checks that it then shows a later round.

Checks: every card family is there with its items; every export is shown
as answered except those named by --failed, which must show as failed in
their card; each --text appears verbatim in the text of an item or of a
failure (answers with markup in them stay text); no script, no script error, no console
error, no request beyond the page's own file (a control page shows the
request watch does see one); the page fits a phone's width without sideways
scrolling and switches its colours for a dark screen.

Screenshots: SHOT_PREFIX-light.png, -dark.png (1280 wide, the whole page),
-phone.png (390 wide, the whole page) and -phone-dark-top.png (the first
screen of a phone, dark, at twice the pixels). Exit status 0 when every check passed, 1 when
one failed, 2 when the browser could not be driven.
"""
import base64
import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

FAMILIES = {
    # family: (card items at least, exports that fill it)
    "agenda": (3, ["QryAgendaLen", "BindAgenda"]),
    "parcels": (3, ["QueryLogisticsInfo", "QueryBindedPhoneNo", "QryCPSourceList", "QueryLogisticsCpInfo"]),
    "hot words": (5, ["QryRTHotSearch", "QryHotSearch"]),
    "weather": (7, ["QueryNewWeather", "QueryCityLists"]),
    "news": (6, ["QueryNewsChannels", "GetNewsViewStyle", "NewsQueryCardList", "NewsVideoQueryCardList",
                 "QueryNewsIdList"]),
    "abilities": (5, ["QueryKBXAbilityList", "QuerySMTCategories", "GetSMTOperationalServices",
                      "QueryAbilitySettingDetail"]),
    "user services": (3, ["QueryUserServicesList"]),
    "service switches": (2, ["CheckInfoSwitch", "CheckQueryServiceParam"]),
}

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions", "--hide-scrollbars", "--mute-audio",
    "--remote-debugging-port=0", "--window-size=1280,900",
]


class BrowserError(Exception):
    pass


# ---- a WebSocket client, just enough for the DevTools protocol ----

class WebSocket:
    def __init__(self, url, timeout):
        assert url.startswith("ws://")
        hostport, path = url[5:].split("/", 1)
        host, port = hostport.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise BrowserError("the DevTools socket closed during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise BrowserError("the DevTools socket refused the upgrade: " + head.decode(errors="replace"))

    def _exactly(self, count):
        data = bytearray()
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise BrowserError("the DevTools socket closed")
            data += chunk
        return bytes(data)

    def _frame(self, opcode, payload):
        header = bytes([0x80 | opcode])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def send(self, text):
        self._frame(0x1, text.encode())

    def receive(self):
        message = b""
        while True:
            first, second = self._exactly(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exactly(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exactly(8))[0]
            mask = self._exactly(4) if second & 0x80 else None
            payload = self._exactly(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise BrowserError("the browser closed the DevTools socket")
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        self.sock.close()


# ---- the browser ----

class Browser:
    """Chromium started for one check, with a fresh profile; events of the
    page (requests, console, exceptions) are kept as they arrive."""

    def __init__(self, timeout=60):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="board-browser.")
        self.log = open(os.path.join(self.profile, "chromium.log"), "w")
        binary = shutil.which("chromium") or shutil.which("chromium-browser")
        if binary is None:
            raise BrowserError("no chromium on this machine: scripts/install-deps.sh installs it")
        self.process = subprocess.Popen([binary, *CHROMIUM_FLAGS, f"--user-data-dir={self.profile}", "about:blank"],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.events = []
        self.next_id = 0
        self.socket = WebSocket(self._page_socket_url(), timeout)

    def _page_socket_url(self):
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(600):
            if os.path.exists(port_file):
                lines = open(port_file).read().split("\n")
                if lines and lines[0].isdigit():
                    break
            if self.process.poll() is not None:
                raise BrowserError("chromium ended at start; see " + self.log.name)
            time.sleep(0.1)
        else:
            raise BrowserError("chromium did not open its DevTools port")
        port = int(lines[0])
        for _ in range(100):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=self.timeout)
            connection.request("GET", "/json/list")
            targets = json.loads(connection.getresponse().read())
            connection.close()
            pages = [t for t in targets if t.get("type") == "page"]
            if pages:
                return pages[0]["webSocketDebuggerUrl"]
            time.sleep(0.1)
        raise BrowserError("chromium shows no page to drive")

    def call(self, method, **params):
        self.next_id += 1
        wanted = self.next_id
        self.socket.send(json.dumps({"id": wanted, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.receive())
            if message.get("id") == wanted:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def wait_for(self, event):
        for message in self.events:
            if message["method"] == event:
                self.events.remove(message)
                return message
        while True:
            message = json.loads(self.socket.receive())
            if "method" in message:
                if message["method"] == event:
                    return message
                self.events.append(message)

    def open(self, url):
        self.events.clear()
        self.call("Page.navigate", url=url)
        self.wait_for("Page.loadEventFired")
        # A round trip after the load so that late events are in.
        self.evaluate("document.readyState")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise BrowserError("the check's own expression failed: " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def screenshot(self, path, width, dark, mobile=False, screen_height=None, scale=1):
        """The whole page, or with screen_height only its first screen."""
        self.call("Emulation.setEmulatedMedia",
                  features=[{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}])
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=screen_height or 900,
                  deviceScaleFactor=scale, mobile=mobile)
        height = screen_height or self.evaluate("Math.ceil(document.documentElement.scrollHeight)")
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=scale,
                  mobile=mobile)
        shot = self.call("Page.captureScreenshot", format="png")
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))

    def close(self):
        try:
            self.call("Browser.close")
        except (BrowserError, OSError):
            pass
        self.socket.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


# ---- what the page shows, read from the DOM ----

READ_PAGE = r"""(() => {
  const text = el => el.textContent.replace(/\s+/g, ' ').trim();
  const cards = [...document.querySelectorAll('section.card')].map(card => ({
    family: card.dataset.family,
    state: card.dataset.state,
    items: [...card.querySelectorAll('.item')].map(text),
    parts: [...card.querySelectorAll('.part')].map(part => ({
      export: part.dataset.export, state: part.dataset.state,
      problem: part.querySelector('.problem') ? text(part.querySelector('.problem')) : '',
      items: part.querySelectorAll('.item').length})),
    footer: text(card.querySelector('footer')),
  }));
  const diagnostics = [...document.querySelectorAll('#diagnostics tbody tr')].map(row => ({
    export: row.dataset.export, cells: [...row.cells].map(text)}));
  return {
    cards, diagnostics,
    title: document.title,
    policy: (document.querySelector('meta[http-equiv="Content-Security-Policy"]') || {}).content || '',
    active: document.querySelectorAll('script, iframe, object, embed, img, link, video, audio, source, form').length,
    handlers: [...document.querySelectorAll('*')].filter(el => [...el.attributes].some(a => a.name.startsWith('on'))).length,
    weekDays: document.querySelectorAll('svg.week g.day').length,
    weekBars: document.querySelectorAll('svg.week rect').length,
    toggles: [...document.querySelectorAll('[role=switch]')].map(t => t.getAttribute('aria-checked')),
    paths: text(document.querySelector('#diagnostics .paths') || document.body),
    background: getComputedStyle(document.body).backgroundColor,
  };
})()"""

ROUND = r"""(() => {
  const found = /round (\d+)/.exec(document.querySelector('.top').textContent);
  return found ? Number(found[1]) : 0;
})()"""

LAYOUT = "({scroll: document.documentElement.scrollWidth, width: window.innerWidth})"


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)


def check_cards(checks, page, failed, texts):
    by_family = {card["family"]: card for card in page["cards"]}
    for family, (least, exports) in FAMILIES.items():
        card = by_family.get(family)
        checks.expect(card is not None, f"no card for the family '{family}'")
        if card is None:
            continue
        shown = [part["export"] for part in card["parts"]]
        checks.expect(shown == exports, f"{family}: the card shows {shown}, expected {exports}")
        for export in exports:
            checks.expect(export in card["footer"], f"{family}: the card does not name {export}")
        for part in card["parts"]:
            if part["export"] in failed:
                checks.expect(part["state"] == "failed" and "failed" in part["problem"],
                              f"{part['export']} should show as failed in its card: {part}")
                checks.expect(card["state"] in ("partial", "failed"), f"{family}: card state {card['state']}")
            else:
                checks.expect(part["state"] == "ok" and part["items"] > 0 and not part["problem"],
                              f"{part['export']} should show its items: {part}")
        if not failed.intersection(exports):
            checks.expect(card["state"] == "ok", f"{family}: card state {card['state']}")
            checks.expect(len(card["items"]) >= least, f"{family}: {len(card['items'])} items, expected {least} or more")
    rows = {row["export"]: row["cells"] for row in page["diagnostics"]}
    for exports in (e for _, e in FAMILIES.values()):
        for export in exports:
            checks.expect(export in rows, f"the diagnostics strip lacks {export}")
            if export in rows and export in failed:
                checks.expect("failed" in rows[export][2], f"diagnostics: {export} not marked failed: {rows[export]}")
    shown = [item for card in page["cards"] for item in card["items"]]
    shown += [part["problem"] for card in page["cards"] for part in card["parts"]]
    for text in texts:
        checks.expect(any(text in item for item in shown), f"no item or problem shows the text {text!r} as text")


def check_page(checks, page, failed, texts):
    check_cards(checks, page, failed, texts)
    checks.expect("default-src 'none'" in page["policy"], f"the page's content policy is {page['policy']!r}")
    checks.expect(page["active"] == 0, f"{page['active']} script, image, frame or link elements in the page")
    checks.expect(page["handlers"] == 0, f"{page['handlers']} elements with event handler attributes")
    checks.expect(page["weekDays"] == 7 or "QueryNewWeather" in failed, f"{page['weekDays']} days in the weather strip")
    checks.expect(page["weekBars"] == page["weekDays"], "the weather strip lacks low-high bars")
    checks.expect(len(page["toggles"]) == 2 or failed & {"CheckInfoSwitch", "CheckQueryServiceParam"},
                  f"toggles: {page['toggles']}")
    checks.expect("GlanboxMsgLog.log" in page["paths"] and "GlanboxDataReport.journal" in page["paths"],
                  f"the diagnostics do not say where the log and the journal are: {page['paths']!r}")


def check_traffic(checks, events, page_url):
    for event in events:
        method, params = event["method"], event.get("params", {})
        if method == "Network.requestWillBeSent":
            url = params["request"]["url"]
            checks.expect(url == page_url, f"the page fetched {url}")
        elif method == "Runtime.exceptionThrown":
            checks.expect(False, "script error: " + json.dumps(params.get("exceptionDetails", {}))[:300])
        elif method == "Runtime.consoleAPICalled":
            checks.expect(False, "console output: " + json.dumps(params.get("args", []))[:300])
        elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
            checks.expect(False, "browser log: " + params["entry"].get("text", "")[:300])


def watch_everything(browser, page_url):
    """Opens the page with its requests, console and errors recorded."""
    for domain in ("Page", "Network", "Runtime", "Log"):
        browser.call(domain + ".enable")
    browser.open(page_url)


def check_reload(checks, browser):
    """The watched page reloads itself and shows a later round."""
    first = browser.evaluate(ROUND)
    checks.expect(first > 0, "the watched page names no round")
    browser.wait_for("Page.loadEventFired")
    for attempt in range(3):
        try:
            later = browser.evaluate(ROUND)
            break
        except BrowserError:
            # The next reload came between the load and the question.
            browser.wait_for("Page.loadEventFired")
    else:
        raise BrowserError("the watched page kept reloading under every question")
    checks.expect(later > first, f"after reloading itself the page shows round {later}, before it {first}")


def run_watched(page_path):
    page_url = "file://" + os.path.abspath(page_path)
    checks = Checks()
    browser = Browser()
    try:
        watch_everything(browser, page_url)
        check_page(checks, browser.evaluate(READ_PAGE), set(), [])
        check_reload(checks, browser)
        check_traffic(checks, browser.events, page_url)
    finally:
        browser.close()
    return checks.failures


def run(page_path, prefix, failed, texts, shot_only):
    page_url = "file://" + os.path.abspath(page_path)
    checks = Checks()
    browser = Browser()
    try:
        watch_everything(browser, page_url)
        page = browser.evaluate(READ_PAGE)
        light = page["background"]
        if not shot_only:
            check_page(checks, page, failed, texts)
            check_traffic(checks, browser.events, page_url)
        browser.screenshot(prefix + "-light.png", 1280, dark=False)
        browser.screenshot(prefix + "-dark.png", 1280, dark=True)
        dark = browser.evaluate(READ_PAGE)["background"]
        checks.expect(light != dark, f"the page keeps its background {light} on a dark screen")
        browser.screenshot(prefix + "-phone-dark-top.png", 390, dark=True, mobile=True, screen_height=844, scale=2)
        browser.screenshot(prefix + "-phone.png", 390, dark=False, mobile=True)
        layout = browser.evaluate(LAYOUT)
        checks.expect(layout["scroll"] <= layout["width"],
                      f"at a phone's width the page is {layout['scroll']} px wide for {layout['width']} px")
        if not shot_only:
            # The request watch must see a request when there is one.
            browser.open("data:text/html,<img src='http://127.0.0.1:9/control.png'>")
            seen = [e for e in browser.events if e["method"] == "Network.requestWillBeSent"
                    and "control.png" in e["params"]["request"]["url"]]
            checks.expect(seen, "the control page's request went unseen: the request check is blind")
    finally:
        browser.close()
    return checks.failures


def main(argv):
    args, failed, texts, shot_only, watched = [], set(), [], False, False
    i = 0
    while i < len(argv):
        if argv[i] in ("--failed", "--text") and i + 1 < len(argv):
            (failed.add if argv[i] == "--failed" else texts.append)(argv[i + 1])
            i += 2
        elif argv[i] == "--shot-only":
            shot_only, i = True, i + 1
        elif argv[i] == "--watched":
            watched, i = True, i + 1
        else:
            args.append(argv[i])
            i += 1
    if len(args) != (1 if watched else 2):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        failures = run_watched(args[0]) if watched else run(args[0], args[1], failed, texts, shot_only)
    except (BrowserError, OSError, socket.timeout) as error:
        print(f"board_browser: {error}", file=sys.stderr)
        return 2
    for failure in failures:
        print("FAIL:", failure)
    if not watched:
        print(f"screenshots: {args[1]}-light.png {args[1]}-dark.png {args[1]}-phone.png {args[1]}-phone-dark-top.png")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

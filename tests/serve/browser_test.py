#!/usr/bin/env python3
"""The registration page in Debian's chromium, headless, driven over the DevTools protocol.

browser_test.py IDR210 MODULE SCENARIO_DIR ARTIFACTS: `idr210 serve` on free loopback ports, each
with a scenario whose card comes after the first poll. The page is opened as a desk's browser
opens it, in Chinese (zh-CN) and English (en-US), at 1024x768 and 1280x800:

- its labels are in the browser's language, the card's texts as the card has them, read back from
  the page and from the page printed to PDF (pdftotext), in a CJK font (pdffonts);
- nothing lies below or beside the window, no text is cut off, no image is broken (before the
  first card either), the newer address is marked as the current one, a failed check is marked
  beside its field;
- the page's tabs share one event stream: one tab asks for /v1/events, the others get its cards,
  a seventh tab still reads a card, and when the holding tab closes another one takes the stream;
  under --token-file the token given in one tab serves the other too.

Then a page of another loopback origin tries /v1/read and /v1/events: both must fail in the
browser, and the reader must see no call. The screenshots and the PDF are kept in ARTIFACTS.
Exit code 0 when all holds.
"""
import base64
import http.server
import json
import os
import re
import select
import subprocess
import sys
import tempfile
import threading
import time

NAME = "\u5f20\u4f1f"  # 张伟
ID_NUMBER = "110105199003071239"
# 34 characters: 广西壮族自治区南宁市青秀区民族大道136号华润中心大厦B座3101室
ADDRESS = ("\u5e7f\u897f\u58ee\u65cf\u81ea\u6cbb\u533a\u5357\u5b81\u5e02\u9752\u79c0\u533a"
           "\u6c11\u65cf\u5927\u9053136\u53f7\u534e\u6da6\u4e2d\u5fc3\u5927\u53a6B\u5ea73101"
           "\u5ba4")
# 34 characters: 广西壮族自治区南宁市良庆区五象大道401号南宁国际金融中心A座18层
NEW_ADDRESS = ("\u5e7f\u897f\u58ee\u65cf\u81ea\u6cbb\u533a\u5357\u5b81\u5e02\u826f\u5e86\u533a"
               "\u4e94\u8c61\u5927\u9053401\u53f7\u5357\u5b81\u56fd\u9645\u91d1\u878d\u4e2d"
               "\u5fc3A\u5ea718\u5c42")

# The labels of the form, in the order of the page, by language.
LABELS = {
    # 姓名 性别 民族 出生日期 公民身份号码 住址 现住址 签发机关 有效期限
    "zh-CN": ["\u59d3\u540d", "\u6027\u522b", "\u6c11\u65cf", "\u51fa\u751f\u65e5\u671f",
              "\u516c\u6c11\u8eab\u4efd\u53f7\u7801", "\u4f4f\u5740", "\u73b0\u4f4f\u5740",
              "\u7b7e\u53d1\u673a\u5173", "\u6709\u6548\u671f\u9650"],
    "en-US": ["Name", "Sex", "Nation", "Birth date", "ID number", "Address", "Current address",
              "Issuing authority", "Validity"],
}
READ_BUTTON = {"zh-CN": "\u8bfb\u5361", "en-US": "Read the card"}  # 读卡
# What the status says after a card was read, and each failed check's mark.
READ_DONE = {"zh-CN": "\u5df2\u8bfb\u5361\u3002", "en-US": "Read."}  # 已读卡。
CURRENT = {"zh-CN": "\u5f53\u524d", "en-US": "current"}  # 当前
EARLIER = {"zh-CN": "\u65e7\u5740", "en-US": "earlier"}  # 旧址
MARKS = {
    # 校验位不符 与身份号码不符 与身份号码不符 已过期
    "zh-CN": {"id_number": "\u6821\u9a8c\u4f4d\u4e0d\u7b26",
              "birth_date": "\u4e0e\u8eab\u4efd\u53f7\u7801\u4e0d\u7b26",
              "sex": "\u4e0e\u8eab\u4efd\u53f7\u7801\u4e0d\u7b26",
              "validity": "\u5df2\u8fc7\u671f"},
    "en-US": {"id_number": "check character wrong", "birth_date": "differs from the ID number",
              "sex": "differs from the ID number", "validity": "expired"},
}
WINDOWS = {"1024": (1024, 768), "1280": (1280, 800)}

# The page has loaded, not the blank page of a new tab.
PAGE_LOADED = "document.readyState === 'complete' && document.getElementById('read') !== null"

# The checks of a page's layout, run in the page: answers a list of what is wrong.
LAYOUT_PROBLEMS = r"""(() => {
  const problems = [];
  const root = document.documentElement;
  if (root.scrollHeight > innerHeight || root.scrollWidth > innerWidth) {
    problems.push(`the page is ${root.scrollWidth}x${root.scrollHeight} in a window of ` +
                  `${innerWidth}x${innerHeight}`);
  }
  const name = (element) => element.tagName.toLowerCase() + (element.id ? "#" + element.id : "") +
      " '" + element.textContent.trim().slice(0, 20) + "'";
  for (const element of document.body.querySelectorAll("*")) {
    if (element.getClientRects().length === 0) { continue; }
    const box = element.getBoundingClientRect();
    if (box.bottom > innerHeight || box.right > innerWidth) {
      problems.push(`${name(element)} reaches ${box.right}x${box.bottom}, outside the window`);
    }
  }
  for (const element of document.querySelectorAll(".value, .mark, dt, h1, button, #status")) {
    if (element.getClientRects().length === 0) { continue; }
    if (element.scrollWidth > element.clientWidth + 1 ||
        element.scrollHeight > element.clientHeight + 1) {
      problems.push(`${name(element)} is cut off: ${element.scrollWidth}x${element.scrollHeight}` +
                    ` in ${element.clientWidth}x${element.clientHeight}`);
    }
  }
  for (const image of document.images) {
    if (image.getClientRects().length > 0 && !(image.complete && image.naturalWidth > 0)) {
      problems.push(`${name(image)} shows as a broken image`);
    }
  }
  return problems;
})()"""

# What the page shows, read from its elements: the values, the labels, the marks beside them.
SHOWN = r"""JSON.stringify((() => {
  const text = (id) => document.getElementById(id).textContent;
  const visible = (element) => element.getClientRects().length > 0;
  const shown = {labels: [], values: {}, marks: {}, beside: {}};
  const box = (element) => {  /* an element's or a range's */
    const at = element.getBoundingClientRect();
    return {x: at.left, y: at.top, width: at.width, height: at.height};
  };
  shown.boxes = {labels: [], values: {}};
  for (const label of document.querySelectorAll("dt")) {
    if (visible(label)) {
      shown.labels.push(label.firstChild.textContent.trim());
      const text = document.createRange();
      text.selectNode(label.firstChild);
      shown.boxes.labels.push(box(text));
    }
  }
  for (const value of document.querySelectorAll(".value")) {
    if (visible(value)) {
      shown.values[value.id] = value.innerText;
      shown.boxes.values[value.id] = box(value);
    }
  }
  /* A mark lies beside its field: level with it, to its left or right. */
  for (const mark of document.querySelectorAll(".mark")) {
    if (!visible(mark)) { continue; }
    const value = (mark.closest("dd") || mark.closest("dt").nextElementSibling)
        .querySelector(".value");
    shown.marks[value.id] = mark.textContent;
    const at = mark.getBoundingClientRect(), field = value.getBoundingClientRect();
    shown.beside[value.id] = at.top < field.bottom && at.bottom > field.top &&
        (at.left >= field.right || at.right <= field.left);
  }
  shown.lang = document.documentElement.lang;
  shown.button = text("read");
  shown.status = text("status");
  const portrait = document.getElementById("portrait");
  shown.portrait = (portrait.getAttribute("src") || "").slice(0, 30);
  shown.decoded = portrait.naturalWidth > 0;
  shown.current = Boolean(document.querySelector(".moved .value")?.classList.contains("current"));
  shown.earlier = document.getElementById("address").classList.contains("earlier");
  return shown;
})())"""


class DevTools:
    """Chromium's DevTools protocol over --remote-debugging-pipe: NUL-ended JSON messages."""

    def __init__(self):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        # The browser reads commands from its fd 3 and writes answers to its fd 4.
        # Moved out of the way first: a pipe that is fd 3 or 4 already would stay close-on-exec.
        def arrange():
            reading, writing = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(reading, 3)
            os.dup2(writing, 4)
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--remote-debugging-pipe", "--window-size=1280,800", "--hide-scrollbars",
             "--user-data-dir=" + tempfile.mkdtemp(prefix="idr210-chromium-"), "about:blank"],
            preexec_fn=arrange, close_fds=False,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.next_id = 0
        self.buffer = b""
        # Every event the browser sent, in order: (session, method, params).
        self.events = []
        self.user_agent = None

    def send(self, method, params=None, session=None):
        """Sends `method` without waiting for its answer, which a later call passes over."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")

    def call(self, method, params=None, session=None, seconds=30):
        """The answer to `method`; a browser that has not answered within `seconds` fails it."""
        self.send(method, params, session)
        deadline = time.monotonic() + seconds
        while True:
            while b"\0" not in self.buffer:
                if not select.select([self.from_browser], [], [],
                                     max(0, deadline - time.monotonic()))[0]:
                    raise RuntimeError(f"{method}: no answer from chromium in {seconds} s")
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise RuntimeError("chromium closed its pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(raw)
            if "method" in answer and "id" not in answer:
                self.events.append((answer.get("sessionId"), answer["method"],
                                    answer.get("params", {})))
            elif answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]

    def open(self, url, language="en-US", window="1280"):
        """A new tab showing `url` to a browser of `language` in a window of that width; answers
        the session that talks to it and its target."""
        if self.user_agent is None:
            self.user_agent = self.call("Browser.getVersion")["userAgent"]
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        self.call("Network.enable", {}, session)
        self.call("Emulation.setUserAgentOverride",
                  {"userAgent": self.user_agent, "acceptLanguage": language}, session)
        width, height = WINDOWS[window]
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
                  session)
        # Not waited for: Page.navigate answers only once the page answers, and a tab that waits
        # for a connection to the service would hold up the whole test.
        self.send("Page.navigate", {"url": url}, session)
        return session, target

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                           session)
        return result["result"].get("value")

    def requests(self, session, path):
        """The requests for `path` the tab of `session` has sent so far."""
        self.call("Browser.getVersion")  # collects the events sent until now
        return [params["request"]["url"] for event_session, method, params in self.events
                if event_session == session and method == "Network.requestWillBeSent"
                and params["request"]["url"].endswith(path)]

    def close(self):
        self.process.kill()
        self.process.wait()


def wait_for(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def journal_lines(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read().splitlines()


class Run:
    """A work folder, the services started in it and what failed."""

    def __init__(self, program, module, scenario_dir, artifacts):
        self.program, self.module, self.artifacts = program, module, artifacts
        self.work = tempfile.mkdtemp(prefix="idr210-browser-")
        os.mkdir(os.path.join(self.work, "img"))
        os.makedirs(artifacts, exist_ok=True)
        with open(os.path.join(scenario_dir, "sample.json"), encoding="utf-8") as file:
            self.sample = json.load(file)
        self.services = []
        self.failures = []

    def fail(self, text):
        self.failures.append(text)

    def start_service(self, name, card, options=()):
        """A service whose reader gets `card` after its first poll, with a journal and log of
        its own and `options` after serve; answers its port, its journal and its log."""
        scenario = dict(self.sample)
        del scenario["card"]
        scenario["timeline"] = [{"card": None, "polls": 1}, {"card": card, "polls": 1}]
        scenario_file = os.path.join(self.work, name + ".json")
        with open(scenario_file, "w", encoding="utf-8") as file:
            json.dump(scenario, file, ensure_ascii=False)
        journal = os.path.join(self.work, name + ".journal")
        log = open(os.path.join(self.work, name + ".stderr"), "w+")
        self.services.append(subprocess.Popen(
            [self.program, "--module", self.module, "--scenario", scenario_file, "serve",
             "--listen", "127.0.0.1:0", *options], cwd=self.work, stderr=log, stdout=subprocess.DEVNULL,
            env=dict(os.environ, IDR210_CALL_JOURNAL=journal)))

        def service_log():
            log.seek(0)
            return log.read()

        found = wait_for(
            lambda: re.search(r"serving on http://127\.0\.0\.1:(\d+)/", service_log()), 10)
        if not found:
            raise RuntimeError("the service did not start: " + service_log())
        return int(found.group(1)), journal, service_log

    def card(self, **texts):
        card = dict(self.sample["card"])
        card.update(texts)
        return card

    def keep_screenshot(self, browser, session, name):
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session)["data"]
        with open(os.path.join(self.artifacts, name + ".png"), "wb") as file:
            file.write(base64.b64decode(shot))

    def stop(self):
        for service in self.services:
            service.terminate()
            service.wait(10)


def shown_now(browser, session):
    """What the tab shows; {} when the page is not the one expected."""
    shown = browser.evaluate(session, SHOWN)
    return json.loads(shown) if shown else {}


def shown_when_read(browser, session, wanted_id_number):
    """What the tab shows once it shows the card of that ID number; {} if it never does."""
    def shown():
        value = shown_now(browser, session)
        return value if value.get("values", {}).get("id_number") == wanted_id_number else None
    return wait_for(shown) or {}


def check_layout(run, browser, session, where):
    problems = browser.evaluate(session, LAYOUT_PROBLEMS)
    for problem in ["the layout's check failed"] if problems is None else problems:
        run.fail(f"{where}: {problem}")


def expected_values(card):
    """The texts of the form's fields for `card`, by field."""
    expected = {key: card[key] for key in ("name", "sex", "nation", "birth_date", "id_number",
                                           "address", "issuing_authority")}
    expected["validity"] = card["valid_from"] + " - " + card["valid_to"]
    if card["new_address"]:
        expected["new_address"] = card["new_address"]
    return expected


def labels_for(card, language):
    """The labels the form shows for `card`: the current address's only when it has one."""
    return [label for index, label in enumerate(LABELS[language])
            if index != 6 or (card and card["new_address"])]


def check_card_shown(run, shown, language, card, where):
    """The labels in the browser's language, the card's texts as it has them."""
    if shown.get("lang") != ("zh-CN" if language == "zh-CN" else "en"):
        run.fail(f"{where}: the page says it is in {shown.get('lang')!r}")
    if shown.get("labels") != labels_for(card, language):
        run.fail(f"{where}: the labels are {shown.get('labels')}")
    if shown.get("button") != READ_BUTTON[language]:
        run.fail(f"{where}: the read button says {shown.get('button')!r}")
    expected = expected_values(card)
    if shown.get("values") != expected:
        run.fail(f"{where}: the page shows {shown.get('values')}, not {expected}")
    if not shown.get("portrait", "").startswith("data:image/bmp;base64,Qk"):
        run.fail(f"{where}: the page shows no portrait")
    if not shown.get("decoded"):
        run.fail(f"{where}: the portrait did not decode as an image")


def check_printed(run, browser, session, card, language, shown):
    """The page printed on one sheet the size of the window: each field's text and each label,
    read from the PDF within the field's box, are the card's and the language's."""
    pdf = browser.call("Page.printToPDF", {
        "paperWidth": 1024 / 96, "paperHeight": 768 / 96, "marginTop": 0, "marginBottom": 0,
        "marginLeft": 0, "marginRight": 0, "printBackground": True}, session)["data"]
    path = os.path.join(run.artifacts, "registration-zh-1024.pdf")
    with open(path, "wb") as file:
        file.write(base64.b64decode(pdf))
    pages = re.search(r"^Pages:\s+(\d+)", subprocess.run(
        ["pdfinfo", path], capture_output=True, text=True, check=True).stdout, re.MULTILINE)
    if not pages or pages.group(1) != "1":
        run.fail(f"the printed page takes {pages.group(1) if pages else '?'} sheets of 1024x768")

    def text_within(box):
        # At 96 dots per inch the PDF's coordinates are the page's CSS pixels.
        margin = 3
        return re.sub(r"\s+", "", subprocess.run(
            ["pdftotext", "-enc", "UTF-8", "-r", "96", "-f", "1", "-l", "1",
             "-x", str(int(box["x"]) - margin), "-y", str(int(box["y"]) - margin),
             "-W", str(int(box["width"]) + 2 * margin), "-H", str(int(box["height"]) + 2 * margin),
             path, "-"], capture_output=True, text=True, check=True).stdout)

    boxes = shown.get("boxes", {"values": {}, "labels": []})
    for key, wanted in expected_values(card).items():
        box = boxes["values"].get(key)
        printed = text_within(box) if box else None
        if printed != re.sub(r"\s+", "", wanted):
            run.fail(f"the printed {key} reads {printed!r}, not {wanted!r}")
    labels = labels_for(card, language)
    if len(boxes["labels"]) != len(labels):
        run.fail(f"the printed page has {len(boxes['labels'])} labels, not {len(labels)}")
    for label, box in zip(labels, boxes["labels"]):
        if text_within(box) != label:
            run.fail(f"the printed label {label!r} reads {text_within(box)!r}")


def check_fonts(run, browser, session, where):
    """The Chinese texts drawn in a CJK font, not as boxes of a font without their glyphs."""
    browser.call("DOM.enable", {}, session)
    browser.call("CSS.enable", {}, session)
    root = browser.call("DOM.getDocument", {}, session)["root"]["nodeId"]
    for selector in ("#name", "#address", "dt", "#read"):
        node = browser.call("DOM.querySelector", {"nodeId": root, "selector": selector},
                            session)["nodeId"]
        if not node:
            run.fail(f"{where}: the page has no {selector}")
            continue
        fonts = browser.call("CSS.getPlatformFontsForNode", {"nodeId": node}, session)["fonts"]
        families = {font["familyName"] for font in fonts if font["glyphCount"] > 0}
        if not families or any("CJK" not in family for family in families):
            run.fail(f"{where}: {selector} is drawn in {families}")


def check_card_pages(run, browser):
    """The long card in both languages and both widths, its tabs sharing one stream."""
    card = run.card(address=ADDRESS, new_address=NEW_ADDRESS)
    port, _, _ = run.start_service("long", card)
    url = f"http://127.0.0.1:{port}/"
    tabs = []
    for language, window in (("zh-CN", "1024"), ("en-US", "1280"), ("zh-CN", "1280"),
                             ("en-US", "1024")):
        where = f"{language} at {window}"
        session, target = browser.open(url, language, window)
        tabs.append((session, target))
        shown = shown_when_read(browser, session, card["id_number"])
        check_card_shown(run, shown, language, card, where)
        if shown.get("marks") != {"address": EARLIER[language], "new_address": CURRENT[language]}:
            run.fail(f"{where}: the addresses are marked {shown.get('marks')}")
        if not shown.get("current") or not shown.get("earlier"):
            run.fail(f"{where}: the newer address is not set apart as the current one")
        if shown.get("status") != READ_DONE[language]:
            run.fail(f"{where}: the status says {shown.get('status')!r}")
        check_layout(run, browser, session, where)
        run.keep_screenshot(browser, session, f"registration-{language[:2]}-{window}")
        if (language, window) == ("zh-CN", "1024"):
            check_fonts(run, browser, session, where)
            check_printed(run, browser, session, card, language, shown)

    # Seven tabs in all: one stream among them, so a read still finds a free connection.
    for _ in range(3):
        tabs.append(browser.open(url, "zh-CN", "1024"))
    for session, _ in tabs[4:]:
        shown_when_read(browser, session, card["id_number"])
    streams = [len(browser.requests(session, "/v1/events")) for session, _ in tabs]
    if streams != [1] + [0] * (len(tabs) - 1):
        run.fail(f"the tabs asked for /v1/events {streams} times, not once among them")
    last = tabs[-1][0]
    browser.evaluate(last, "document.getElementById('status').textContent = '';"
                           "document.getElementById('read').click()")
    if not wait_for(lambda: browser.evaluate(
            last, "document.getElementById('status').textContent") == READ_DONE["zh-CN"], 10):
        run.fail("the seventh tab's read did not come back: " + str(
            browser.evaluate(last, "document.getElementById('status').textContent")))

    # The holding tab closes: another one takes the stream.
    browser.call("Target.closeTarget", {"targetId": tabs[0][1]})
    taken = wait_for(lambda: sum(len(browser.requests(session, "/v1/events"))
                                 for session, _ in tabs[1:]), 10)
    if taken != 1:
        run.fail(f"after the holding tab closed, the others asked for /v1/events {taken} times")
    for session, target in tabs[1:]:
        browser.call("Target.closeTarget", {"targetId": target})


def check_failed_checks(run, browser):
    """A card that fails every check: each mark beside its field, in both languages."""
    card = run.card(id_number="11010519900307123X", sex="\u5973", birth_date="19900308",
                    valid_from="20040228", valid_to="20240228")
    port, _, _ = run.start_service("checks", card)
    tabs = []
    for language, window in (("zh-CN", "1024"), ("en-US", "1280")):
        where = f"the failing card, {language} at {window}"
        session, target = browser.open(f"http://127.0.0.1:{port}/", language, window)
        shown = shown_when_read(browser, session, card["id_number"])
        check_card_shown(run, shown, language, card, where)
        if shown.get("marks") != MARKS[language]:
            run.fail(f"{where}: the marks are {shown.get('marks')}, not {MARKS[language]}")
        if shown.get("beside") != {key: True for key in MARKS[language]}:
            run.fail(f"{where}: the marks beside their fields: {shown.get('beside')}")
        check_layout(run, browser, session, where)
        run.keep_screenshot(browser, session, f"registration-checks-{language[:2]}-{window}")
        tabs.append(target)
    for target in tabs:
        browser.call("Target.closeTarget", {"targetId": target})


def check_before_the_first_card(run, browser):
    """A reader without a card: the empty form, no broken image, nothing below the fold."""
    port, _, _ = run.start_service("empty", None)
    session, target = browser.open(f"http://127.0.0.1:{port}/", "zh-CN", "1024")
    if not wait_for(lambda: browser.evaluate(session, PAGE_LOADED)):
        run.fail("the empty page did not load")
    # The stream is open and has nothing to tell.
    wait_for(lambda: browser.requests(session, "/v1/events"))
    time.sleep(1)
    shown = shown_now(browser, session)
    if shown.get("labels") != labels_for(None, "zh-CN"):
        run.fail(f"the empty page's labels are {shown.get('labels')}")
    if not shown or any(shown["values"].values()) or shown["portrait"] or shown["marks"]:
        run.fail(f"the empty page shows {shown}")
    placeholder = browser.evaluate(session, "document.querySelector('figure').innerText")
    if placeholder != "\u65e0\u7167\u7247":  # 无照片
        run.fail(f"the empty portrait says {placeholder!r}")
    check_layout(run, browser, session, "the empty page")
    run.keep_screenshot(browser, session, "registration-empty-zh-1024")
    browser.call("Target.closeTarget", {"targetId": target})


def check_token(run, browser):
    """Under --token-file the tab that holds the stream asks for the token; given there, it
    reaches the other tab too, whose read then needs no token of its own."""
    token_file = os.path.join(run.work, "token")
    with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as file:
        file.write(base64.b16encode(os.urandom(16)).decode() + "\n")
    with open(token_file) as file:
        token = file.read().strip()
    card = run.card()
    port, _, _ = run.start_service("token", card, ["--token-file", token_file])
    url = f"http://127.0.0.1:{port}/"
    holder, holder_target = browser.open(url, "zh-CN", "1024")
    asks = "!document.getElementById('tokenBox').hidden"
    if not wait_for(lambda: browser.evaluate(holder, asks)):
        run.fail("the page did not ask for the token")
    other, other_target = browser.open(url, "zh-CN", "1024")
    if not wait_for(lambda: browser.evaluate(other, PAGE_LOADED)):
        run.fail("the second tab did not load")
    browser.evaluate(holder, f"document.getElementById('token').value = {json.dumps(token)};"
                             "document.getElementById('useToken').click()")
    # A tab opened once the token was given.
    later, later_target = browser.open(url, "zh-CN", "1024")
    tabs = ((holder, "the tab given the token"), (other, "the other tab"),
            (later, "the tab opened later"))
    for session, where in tabs:
        if shown_when_read(browser, session, card["id_number"]).get("values", {}).get(
                "name") != card["name"]:
            run.fail(f"under a token, {where} does not show the card")
    status = "document.getElementById('status').textContent"
    for session, where in tabs[1:]:
        browser.evaluate(session, f"{status} = ''; document.getElementById('read').click()")
        if not wait_for(lambda: browser.evaluate(session, status) == READ_DONE["zh-CN"], 10):
            run.fail(f"the read of {where} under a token says "
                     f"{browser.evaluate(session, status)!r}")
    for target in (holder_target, other_target, later_target):
        browser.call("Target.closeTarget", {"targetId": target})


def check_other_origin(run, browser):
    """A page served from a second loopback port, to a service no page of its own listens to."""
    port, journal, service_log = run.start_service("other-origin", run.card())
    other_page = f"""<!DOCTYPE html><meta charset="utf-8"><body><script>
    const service = "http://127.0.0.1:{port}";
    const outcome = {{}};
    async function attempt(name, request) {{
      try {{ const answer = await request(); outcome[name] = "answered " + answer.status +
               " " + (await answer.text()).slice(0, 40); }}
      catch (error) {{ outcome[name] = "refused"; }}
    }}
    (async () => {{
      await attempt("read", () => fetch(service + "/v1/read", {{method: "POST",
        headers: {{"Content-Type": "application/json"}}, body: "{{}}"}}));
      await attempt("simpleRead", () => fetch(service + "/v1/read", {{method: "POST",
        mode: "no-cors", body: "{{}}"}}));
      await attempt("events", () => fetch(service + "/v1/events"));
      document.title = JSON.stringify(outcome);
    }})();
    </script></body>"""

    class OtherSite(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = other_page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *arguments):
            pass

    other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherSite)
    threading.Thread(target=other.serve_forever, daemon=True).start()
    before = len(journal_lines(journal))
    foreign, _ = browser.open(f"http://127.0.0.1:{other.server_address[1]}/")
    outcome = wait_for(lambda: browser.evaluate(foreign, "document.title"))
    other.shutdown()
    outcome = json.loads(outcome) if outcome else {}
    for name in ("read", "events"):
        if outcome.get(name) != "refused":
            run.fail(f"the other origin's {name} was {outcome.get(name)!r}")
    # A no-cors request gets an opaque answer; what counts is that it was refused unread.
    if "simpleRead" not in outcome:
        run.fail("the other origin's simple read did not finish")
    made = journal_lines(journal)[before:]
    if made:
        run.fail(f"the other origin's requests reached the reader: {made[:5]}")
    refused = re.findall(r"idr210: (\w+) (\S+) (\d+) http://127\.0\.0\.1:\d+\n", service_log())
    if len(refused) < 3 or any(status != "403" for _, _, status in refused):
        run.fail(f"the access log shows {refused} for the other origin:\n" + service_log())


def main():
    run = Run(*sys.argv[1:5])
    browser = DevTools()
    try:
        for check in (check_before_the_first_card, check_card_pages, check_failed_checks,
                      check_token, check_other_origin):
            try:
                check(run, browser)
            except RuntimeError as error:
                run.fail(f"{check.__name__}: {error}")
    finally:
        browser.close()
        run.stop()
    for failure in run.failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())

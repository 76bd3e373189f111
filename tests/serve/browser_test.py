#!/usr/bin/env python3
"""The registration page in Debian's chromium, headless, driven over the DevTools protocol.

browser_test.py IDR210 MODULE SCENARIO_DIR ARTIFACTS: `idr210 serve` on a free loopback port with a
scenario whose timeline places a card after the first poll; the page must show the card's name,
ID number and portrait (a screenshot is kept as ARTIFACTS/registration.png). Then a page of another
loopback origin tries /v1/read and /v1/events: both must fail in the browser, and the reader must
see no call. Exit code 0 when all holds.
"""
import base64
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

NAME = "\u5f20\u4f1f"  # 张伟
ID_NUMBER = "110105199003071239"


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
             "--remote-debugging-pipe", "--window-size=1280,900",
             "--user-data-dir=" + tempfile.mkdtemp(prefix="idr210-chromium-"), "about:blank"],
            preexec_fn=arrange, close_fds=False,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.next_id = 0
        self.buffer = b""

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise RuntimeError("chromium closed its pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]

    def open(self, url):
        """A new tab showing `url`; answers the session that talks to it."""
        target = self.call("Target.createTarget", {"url": url})["targetId"]
        return self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                           session)
        return result["result"].get("value")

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


def main():
    program, module, scenario_dir, artifacts = sys.argv[1:5]
    failures = []
    work = tempfile.mkdtemp(prefix="idr210-browser-")
    os.mkdir(os.path.join(work, "img"))
    with open(os.path.join(scenario_dir, "watch.json"), encoding="utf-8") as file:
        scenario = json.load(file)
    scenario["timeline"] = [{"card": None, "polls": 1},
                            {"card": scenario["timeline"][1]["card"], "polls": 1}]
    scenario_file = os.path.join(work, "placed.json")
    with open(scenario_file, "w", encoding="utf-8") as file:
        json.dump(scenario, file)
    services = []

    def start_service(name):
        """A service of its own journal and log; answers its port, its journal and its log."""
        journal = os.path.join(work, name + ".journal")
        log = open(os.path.join(work, name + ".stderr"), "w+")
        services.append(subprocess.Popen(
            [program, "--module", module, "--scenario", scenario_file, "serve", "--listen",
             "127.0.0.1:0"], cwd=work, stderr=log, stdout=subprocess.DEVNULL,
            env=dict(os.environ, IDR210_CALL_JOURNAL=journal)))

        def service_log():
            log.seek(0)
            return log.read()

        found = wait_for(
            lambda: re.search(r"serving on http://127\.0\.0\.1:(\d+)/", service_log()), 10)
        if not found:
            raise RuntimeError("the service did not start: " + service_log())
        return int(found.group(1)), journal, service_log

    port, journal, service_log = start_service("page")
    browser = DevTools()
    try:
        page = browser.open(f"http://127.0.0.1:{port}/")
        shown = wait_for(lambda: browser.evaluate(page, "JSON.stringify({"
            "name: document.getElementById('name').value,"
            "id: document.getElementById('id_number').value,"
            "portrait: document.getElementById('portrait').getAttribute('src') || ''})"
            ) if browser.evaluate(page, "document.getElementById('id_number').value") else None)
        shown = json.loads(shown) if shown else {}
        if not shown:
            failures.append("the page says: " + str(browser.evaluate(
                page, "document.getElementById('status').textContent")))
        if shown.get("name") != NAME:
            failures.append(f"the page shows the name {shown.get('name')!r}, not {NAME!r}")
        if shown.get("id") != ID_NUMBER:
            failures.append(f"the page shows the ID number {shown.get('id')!r}")
        if not shown.get("portrait", "").startswith("data:image/bmp;base64,Qk"):
            failures.append("the page shows no portrait")
        # The image decoded, not only its address set.
        if not browser.evaluate(page, "document.getElementById('portrait').naturalWidth > 0"):
            failures.append("the portrait did not decode as an image")
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, page)["data"]
        os.makedirs(artifacts, exist_ok=True)
        with open(os.path.join(artifacts, "registration.png"), "wb") as file:
            file.write(base64.b64decode(shot))

        # Another origin: a page served from a second loopback port, to a service no page of
        # its own listens to.
        port, journal, service_log = start_service("other-origin")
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
        foreign = browser.open(f"http://127.0.0.1:{other.server_address[1]}/")
        outcome = wait_for(lambda: browser.evaluate(foreign, "document.title"))
        other.shutdown()
        outcome = json.loads(outcome) if outcome else {}
        for name in ("read", "events"):
            if outcome.get(name) != "refused":
                failures.append(f"the other origin's {name} was {outcome.get(name)!r}")
        # A no-cors request gets an opaque answer; what counts is that it was refused unread.
        if "simpleRead" not in outcome:
            failures.append("the other origin's simple read did not finish")
        made = journal_lines(journal)[before:]
        if made:
            failures.append(f"the other origin's requests reached the reader: {made[:5]}")
        refused = re.findall(r"idr210: (\w+) (\S+) (\d+) http://127\.0\.0\.1:\d+\n",
                             service_log())
        if len(refused) < 3 or any(status != "403" for _, _, status in refused):
            failures.append(f"the access log shows {refused} for the other origin:\n" +
                            service_log())
    finally:
        browser.close()
        for service in services:
            service.terminate()
            service.wait(10)
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

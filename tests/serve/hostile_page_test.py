#!/usr/bin/env python3
"""A hostile page on another loopback origin against `idr210 serve`, in Debian's headless chromium.

hostile_page_test.py IDR210 MODULE SCENARIO_DIR: the service on localhost (both loopback addresses)
with a card lying on the reader; a page served from another loopback port tries what a browser lets
any page do without asking: an image, frames and an EventSource on the event stream over both
names, no-cors posts whose bodies hold a whole request, a CORS read, a form posted into a frame.
Not one may reach the reader (the journal stays empty), and afterwards a page of the service's own
origin still gets its event stream. Exit code 0 when all holds.
"""
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import DevTools, wait_for  # noqa: E402  (the page test's DevTools helper)


def hostile_page(port):
    """What another site's page can make a browser send, each attempt noted in the title."""
    beep = (f"POST /v1/beep HTTP/1.1\\r\\nHost: 127.0.0.1:{port}\\r\\n"
            "Content-Length: 0\\r\\n\\r\\n")
    return f"""<!DOCTYPE html><meta charset="utf-8"><body><script>
    const names = ["http://127.0.0.1:{port}", "http://localhost:{port}"];
    const outcome = {{}};
    const settle = (name, promise) => promise.then(
      (answer) => {{ outcome[name] = answer; }}, (error) => {{ outcome[name] = "refused"; }});
    const attempts = [];
    for (const service of names) {{
      attempts.push(settle("image " + service, new Promise((resolve, reject) => {{
        const image = new Image();
        image.onload = () => resolve("loaded");
        image.onerror = () => reject();
        image.src = service + "/v1/uid";
      }})));
      for (let i = 0; i < 5; i += 1) {{
        const frame = document.createElement("iframe");
        frame.src = service + "/v1/events";
        document.body.appendChild(frame);
      }}
      attempts.push(settle("events " + service, new Promise((resolve, reject) => {{
        const events = new EventSource(service + "/v1/events");
        events.onmessage = () => resolve("an event");
        events.onerror = () => {{ events.close(); reject(); }};
      }})));
      attempts.push(settle("read " + service, fetch(service + "/v1/read", {{method: "POST",
        headers: {{"Content-Type": "application/json"}}, body: "{{}}"}}).then((a) => a.status)));
      for (let i = 0; i < 25; i += 1) {{
        attempts.push(settle("smuggled " + i + " " + service, fetch(service + "/v1/read",
          {{method: "POST", mode: "no-cors", body: "{beep}" + "x".repeat(6000)}})
          .then(() => "sent")));
      }}
      const form = document.createElement("form");
      form.method = "POST";
      form.action = service + "/v1/beep";
      form.target = "posted";
      document.body.appendChild(form);
      const posted = document.createElement("iframe");
      posted.name = "posted";
      document.body.appendChild(posted);
      form.submit();
    }}
    Promise.all(attempts).then(() => setTimeout(() => {{
      document.title = JSON.stringify(outcome);
    }}, 1500));
    </script></body>"""


def main():
    program, module, scenario_dir = sys.argv[1:4]
    failures = []
    work = tempfile.mkdtemp(prefix="idr210-hostile-")
    os.mkdir(os.path.join(work, "img"))
    with open(os.path.join(scenario_dir, "watch.json"), encoding="utf-8") as file:
        scenario = json.load(file)
    scenario["timeline"] = [{"card": scenario["timeline"][1]["card"], "polls": 100000}]
    scenario_file = os.path.join(work, "lying.json")
    with open(scenario_file, "w", encoding="utf-8") as file:
        json.dump(scenario, file)
    journal = os.path.join(work, "journal")
    log = open(os.path.join(work, "stderr"), "w+")
    service = subprocess.Popen(
        [program, "--module", module, "--scenario", scenario_file, "serve", "--listen",
         "localhost:0"], cwd=work, stderr=log, stdout=subprocess.DEVNULL,
        env=dict(os.environ, IDR210_CALL_JOURNAL=journal))

    def service_log():
        log.seek(0)
        return log.read()

    def journal_lines():
        if not os.path.exists(journal):
            return []
        with open(journal, encoding="utf-8", errors="replace") as file:
            return file.read().splitlines()

    browser = None
    try:
        found = wait_for(lambda: re.search(r"serving on http://localhost:(\d+)/", service_log()),
                         10)
        if not found:
            raise RuntimeError("the service did not start: " + service_log())
        port = int(found.group(1))
        # Starting the device makes its calls: what counts is every call after.
        started = len(journal_lines())
        page = hostile_page(port).encode()

        class Hostile(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *arguments):
                pass

        hostile = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hostile)
        threading.Thread(target=hostile.serve_forever, daemon=True).start()
        browser = DevTools()
        tab, _ = browser.open(f"http://127.0.0.1:{hostile.server_address[1]}/")
        outcome = wait_for(lambda: browser.evaluate(tab, "document.title"), 60)
        hostile.shutdown()
        outcome = json.loads(outcome) if outcome else {}
        if not outcome:
            failures.append("the hostile page did not finish its attempts")
        for name, result in sorted(outcome.items()):
            if not name.startswith("smuggled") and result != "refused":
                failures.append(f"the hostile page's {name} gave {result!r}")
        made = journal_lines()[started:]
        if made:
            failures.append(f"the hostile page reached the reader: {made[:5]}")
        if not re.search(r"idr210: \S+ \S+ 403 ", service_log()):
            failures.append("the access log shows no refusal:\n" + service_log())

        # The desk's own page still gets its stream: the hostile frames hold none of its places.
        own, _ = browser.open(f"http://127.0.0.1:{port}/")
        wait_for(lambda: browser.evaluate(
            own, "location.protocol === 'http:' && document.readyState === 'complete'"), 10)
        browser.evaluate(own, "window.seen = ''; const own = new EventSource('/v1/events');"
                              "own.onmessage = (event) => { window.seen = event.data; };")
        seen = wait_for(lambda: browser.evaluate(own, "window.seen"), 10)
        if '"id_number":"110105199003071239"' not in (seen or ""):
            failures.append(f"the service's own page got no event: {seen!r}\n" + service_log())
    finally:
        if browser is not None:
            browser.close()
        service.terminate()
        service.wait(10)
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

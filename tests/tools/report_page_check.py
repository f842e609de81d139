#!/usr/bin/env python3
"""Opens a call report in headless Chromium and checks what a person would see.

Talks to the browser over its DevTools protocol on a pipe
(--remote-debugging-pipe: JSON messages ended by a NUL byte on fds 3 and 4),
so nothing beyond Python and Chromium is needed. Checks: no console error
and no uncaught exception; every chart the page holds was built by the chart
library with its axes' ticks and labels and a drawn series; every audio
element loads and lasts the call's duration within a frame; then keeps a
full-page screenshot. Exit 0 when all hold, 1 with the faults listed.

usage: report_page_check.py CHROMIUM PAGE SCREENSHOT [--charts N] [--audio N] [--complete]
  --charts N   at least N charts drawn
  --audio N    exactly N audio elements
  --complete   the report holds every key: no chart or figure says it is absent
"""
import argparse
import base64
import fcntl
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHECK = r"""
(async () => {
  const charts = window.tonvelCharts || [];
  const out = { charts: [], audio: [], missing: [], absent: 0, figures: 0 };
  out.figures = document.querySelectorAll("figure.chart").length;
  out.missing = [...document.querySelectorAll("figure.chart-missing")].map((f) => f.id);
  out.absent = (document.body.innerText.match(/not in this report/g) || []).length;
  out.verdictRows = document.querySelectorAll("#verdict tr[data-measure]").length;
  out.glossaryTerms = document.querySelectorAll("dl.glossary dt").length;
  for (const { id, plot } of charts) {
    const fig = document.getElementById(id);
    const root = fig && fig.querySelector(".uplot");
    const canvas = root && root.querySelector("canvas");
    // What the library built: the ticks it placed and wrote on each axis,
    // each axis' label, and a path (or marks) for each series with data.
    const axes = plot.axes.filter((a) => a.show !== false).map((a) => ({
      label: a.label || "", size: a._size || 0,
      ticks: (a._values || []).filter((v) => v !== null && String(v) !== "").length }));
    const series = plot.series.slice(1).map((s, i) => {
      const scale = plot.scales[s.scale];
      // Only values the chart's scale shows count: one drawn off the chart is not seen.
      const values = (plot.data[i + 1] || []).filter((v) => v !== null && v !== undefined &&
        v >= scale.min && v <= scale.max).length;
      const p = s._paths;
      return { label: s.label, values, drawn: !!(p && (p.stroke || p.fill)) || !!(s.points && s.points.show && values) };
    });
    const legend = root && plot.legend.show !== false ? [...root.querySelectorAll(".u-legend .u-series .u-label")].map((e) => e.textContent) : null;
    out.charts.push({ id, canvas: !!canvas && canvas.width > 0 && canvas.height > 0, axes, series, legend });
  }
  const audios = [...document.querySelectorAll("audio")];
  await Promise.all(audios.map((a) => new Promise((done) => {
    if (a.readyState >= 1 || a.error) return done();
    a.addEventListener("loadedmetadata", done, { once: true });
    a.addEventListener("error", done, { once: true });
    setTimeout(done, 10000);
  })));
  for (const a of audios)
    out.audio.push({ src: a.getAttribute("src"), readyState: a.readyState, duration: a.duration,
      error: a.error ? a.error.code : null });
  const report = JSON.parse(document.getElementById("report-json").textContent);
  out.durationS = report.duration_ms / 1000;
  out.frameS = report.frame_ms / 1000;
  return out;
})()
"""


class Browser:
    def __init__(self, chromium, profile):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Kept above 4 so that placing them on 3 and 4 cannot clobber one.
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser_r, from_browser_w)]
        for fd in (to_browser_r, from_browser_w):
            os.close(fd)

        def place():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        flags = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--no-first-run", "--no-default-browser-check", "--mute-audio",
                 "--remote-debugging-pipe", f"--user-data-dir={profile}", "about:blank"]
        self.process = subprocess.Popen([chromium] + flags, preexec_fn=place, pass_fds=(3, 4),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for fd in high:
            os.close(fd)
        self.write = os.fdopen(to_browser_w, "wb", buffering=0)
        self.read = os.fdopen(from_browser_r, "rb", buffering=0)
        self.pending = b""
        self.next_id = 0
        self.events = []

    def message(self):
        while b"\0" not in self.pending:
            chunk = self.read.read(1 << 16)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.pending += chunk
        text, _, self.pending = self.pending.partition(b"\0")
        return json.loads(text)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            request["sessionId"] = session
        self.write.write(json.dumps(request).encode() + b"\0")
        while True:
            m = self.message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m.get("result", {})
            self.events.append(m)

    def wait_for(self, method, deadline):
        for i, m in enumerate(self.events):
            if m.get("method") == method:
                return self.events.pop(i)
        while time.monotonic() < deadline:
            m = self.message()
            if m.get("method") == method:
                return m
            self.events.append(m)
        raise RuntimeError(f"no {method} in time")

    def close(self, graceful=True):
        if graceful:
            try:
                self.call("Browser.close")
            except (RuntimeError, OSError):
                pass
        else:
            self.process.kill()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def check(result, args):
    faults = []
    for c in result["charts"]:
        where = f"chart {c['id']}"
        if not c["canvas"]:
            faults.append(f"{where}: no canvas drawn")
        if len(c["axes"]) < 2:
            faults.append(f"{where}: {len(c['axes'])} axes")
        for k, a in enumerate(c["axes"]):
            if a["size"] <= 0:
                faults.append(f"{where}: axis {k} ({a['label']!r}) takes no room: not drawn")
            if a["ticks"] == 0:
                faults.append(f"{where}: axis {k} ({a['label']!r}) has no tick values")
            if not a["label"] and not (k > 0 and a["ticks"] > 0):
                faults.append(f"{where}: axis {k} has no label")
        if not any(s["values"] and s["drawn"] for s in c["series"]):
            faults.append(f"{where}: no series drawn")
        for s in c["series"]:
            if s["values"] and not s["drawn"]:
                faults.append(f"{where}: series {s['label']!r} has values but no path")
            if c["legend"] is not None and s["label"] not in c["legend"]:
                faults.append(f"{where}: series {s['label']!r} not in the legend")
    if result["figures"] != len(result["charts"]):
        faults.append(f"{result['figures']} chart figures, {len(result['charts'])} charts built")
    if len(result["charts"]) < args.charts:
        faults.append(f"{len(result['charts'])} charts drawn, not at least {args.charts}")
    if result["verdictRows"] < 6 or result["glossaryTerms"] < 10:
        faults.append(f"verdict rows {result['verdictRows']}, glossary terms {result['glossaryTerms']}")
    if args.complete and (result["missing"] or result["absent"]):
        faults.append(f"a complete report shows keys absent: charts {result['missing']}, "
                      f"{result['absent']} times 'not in this report'")
    if len(result["audio"]) != args.audio:
        faults.append(f"{len(result['audio'])} audio elements, not {args.audio}")
    for a in result["audio"]:
        if a["readyState"] < 1 or a["error"] is not None:
            faults.append(f"audio {a['src']}: did not load (readyState {a['readyState']}, error {a['error']})")
        elif abs(a["duration"] - result["durationS"]) > result["frameS"] + 1e-6:
            faults.append(f"audio {a['src']}: {a['duration']} s, the call {result['durationS']} s")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("chromium")
    parser.add_argument("page")
    parser.add_argument("screenshot")
    parser.add_argument("--charts", type=int, default=1)
    parser.add_argument("--audio", type=int, default=0)
    parser.add_argument("--complete", action="store_true")
    args = parser.parse_args()
    # A browser that stops answering ends the check, and the browser with it.
    def give_up(signum, _frame):
        raise TimeoutError(f"signal {signum}: the browser did not answer in time")

    signal.signal(signal.SIGALRM, give_up)
    signal.signal(signal.SIGTERM, give_up)
    signal.alarm(60)
    profile = tempfile.mkdtemp(prefix="tonvel-report-browser-")
    browser = Browser(args.chromium, profile)
    faults = []
    result = None
    graceful = True
    try:
        deadline = time.monotonic() + 45
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            browser.call(f"{domain}.enable", session=session)
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1100, "height": 900, "deviceScaleFactor": 1, "mobile": False}, session=session)
        browser.call("Page.navigate", {"url": pathlib.Path(args.page).resolve().as_uri()}, session=session)
        browser.wait_for("Page.loadEventFired", deadline)
        result = browser.call("Runtime.evaluate", {"expression": CHECK, "awaitPromise": True,
                                                   "returnByValue": True}, session=session)
        if "exceptionDetails" in result:
            faults.append(f"the check failed: {result['exceptionDetails']}")
        else:
            result = result["result"]["value"]
            faults += check(result, args)
        for m in browser.events:
            method, params = m.get("method"), m.get("params", {})
            if method == "Runtime.exceptionThrown":
                d = params["exceptionDetails"]
                faults.append(f"uncaught: {d.get('exception', {}).get('description', d.get('text'))}")
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                faults.append("console error: " + " ".join(str(a.get("value", a.get("description")))
                                                            for a in params.get("args", [])))
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                faults.append(f"browser error: {params['entry']['text']} {params['entry'].get('url', '')}")
        size = browser.call("Page.getLayoutMetrics", session=session)["cssContentSize"]
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1100, "height": int(size["height"]) + 1, "deviceScaleFactor": 1, "mobile": False},
                     session=session)
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session=session)
        pathlib.Path(args.screenshot).write_bytes(base64.b64decode(shot["data"]))
    except TimeoutError as error:
        graceful = False
        faults.append(str(error))
    finally:
        signal.alarm(0)
        browser.close(graceful)
        shutil.rmtree(profile, ignore_errors=True)
    if faults:
        print("\n".join(faults))
        return 1
    if isinstance(result, dict):
        print(f"{len(result['charts'])} charts drawn with their axes and series, "
              f"{len(result['audio'])} players loaded; screenshot in {args.screenshot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

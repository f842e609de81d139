// The call's report page, drawn from report.json (embedded as #report-json)
// and the recordings' envelopes (#page-data). Every figure it shows is read
// from report.json: a key that is null shows "not measured" with the reason
// the report gives, and a key the report lacks (one written by an older
// tool) shows that it is not in this report, so the page reads reports of
// every format.
"use strict";
(function () {
  const report = JSON.parse(document.getElementById("report-json").textContent);
  const page = JSON.parse(document.getElementById("page-data").textContent);
  const root = document.getElementById("page");
  root.textContent = "";
  // Every chart drawn, for whoever reads the page's state (the browser test).
  const charts = [];
  window.tonvelCharts = charts;

  const durationS = report.duration_ms / 1000;
  const directions = report.directions || [];
  const cancellers = report.cancellers || [];
  const dirIds = ["ab", "ba"];
  const colours = ["#2a5db0", "#b03a2a", "#2a8a3a", "#8a5ab0", "#c08a1a", "#555555"];

  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) node.setAttribute(k, v);
    for (const c of children)
      if (c !== null && c !== undefined) node.append(c instanceof Node ? c : String(c));
    return node;
  }
  const has = (o, k) => o !== null && typeof o === "object" && Object.prototype.hasOwnProperty.call(o, k);
  const absent = "not in this report (written by a tool that does not measure it)";
  // A figure as {value} or {reason}: null gives the report's reason, an
  // absent key says so.
  function figure(object, key, reasonKeys) {
    if (!has(object, key)) return { reason: absent };
    if (object[key] !== null) return { value: object[key] };
    for (const r of reasonKeys || []) if (has(object, r) && typeof object[r] === "string") return { reason: object[r] };
    return { reason: "the report gives no reason" };
  }
  function number(x, digits) {
    if (x === null || x === undefined) return "-";
    return Number(x).toFixed(digits === undefined ? 0 : digits).replace("-", "\u2212");
  }
  function notMeasured(reason) {
    return el("span", { class: "unmeasured-text" }, "not measured", el("span", { class: "reason" }, reason));
  }
  function section(title, id) {
    const s = el("section", { id });
    s.append(el("h2", {}, title));
    root.append(s);
    return s;
  }

  // ---- Codec, network, echo path in words.
  function networkInWords(model) {
    if (!model) return "not in this report";
    if (model.trace) return "a recorded trace (below)";
    const parts = [`${model.delay_ms} ms one-way delay`];
    parts.push(model.jitter_ms > 0 ? `plus 0 to ${model.jitter_ms} ms jitter (uniform)` : "no jitter");
    if (model.loss_percent > 0)
      parts.push(`${model.loss_percent} % packet loss, ` +
        (model.burst_packets > 1 ? `in bursts of ${model.burst_packets} packets on average` : "random (no bursts)"));
    else parts.push("no packet loss");
    parts.push(model.reorder ? "packets may overtake each other" : "no reordering");
    return parts.join(", ");
  }

  root.append(el("h1", {}, "Call report"));
  {
    const list = el("ul", { class: "settings", id: "settings" });
    const codec = page.codec_name ? `${page.codec_name} (codec ${report.codec})` : `codec ${report.codec}`;
    list.append(el("li", {}, `${number(durationS, durationS % 1 ? 2 : 0)} s call, ${codec}, ` +
      `${report.frame_ms} ms frames, seed ${report.seed}.`));
    const echo = report.echo_path;
    list.append(el("li", {}, echo
      ? `Echo path: each party's loudspeaker reaches its own microphone after ${echo.delay_ms} ms at ` +
        `${number(echo.gain_db, 1)} dB.`
      : "Echo path: none (no acoustic echo from loudspeaker to microphone)."));
    directions.forEach((d) => list.append(el("li", {}, `Network ${d.name}: ${networkInWords(d.network_model)}.`)));
    root.append(list);
    // The paragraphs the page was built with (a live call, a trace), after the settings.
    const notes = document.getElementById("notes");
    if (notes) root.append(notes);
  }

  // ---- The verdict: one row a measure, one column a direction.
  const thresholds = [
    { key: "mos", name: "MOS (E-model estimate)", good: "\u2265 4.0", fair: "3.6 to 4.0", poor: "< 3.6",
      rate: (v) => (v >= 4.0 ? "good" : v >= 3.6 ? "fair" : "poor"), show: (v) => number(v, 2) },
    { key: "m2e", name: "Mouth to ear (median)", good: "\u2264 150 ms", fair: "150 to 400 ms", poor: "> 400 ms",
      rate: (v) => (v <= 150 ? "good" : v <= 400 ? "fair" : "poor"), show: (v) => `${number(v)} ms` },
    { key: "loss", name: "Effective loss", good: "\u2264 1 %", fair: "1 to 3 %", poor: "> 3 %",
      rate: (v) => (v <= 1 ? "good" : v <= 3 ? "fair" : "poor"), show: (v) => `${number(v, 2)} %` },
    { key: "erle", name: "ERLE after start-up (sender's canceller)", good: "\u2265 25 dB", fair: "15 to 25 dB",
      poor: "< 15 dB", rate: (v) => (v >= 25 ? "good" : v >= 15 ? "fair" : "poor"), show: (v) => `${number(v, 1)} dB` },
    { key: "dt", name: "Double talk: near talker lost (sender's canceller)", good: "\u2264 3 dB",
      fair: "3 to 6 dB", poor: "> 6 dB", rate: (v) => (Math.abs(v) <= 3 ? "good" : Math.abs(v) <= 6 ? "fair" : "poor"),
      show: (v) => `${number(Math.abs(v), 1)} dB` },
    { key: "speech", name: "Speech carried", good: "yes", fair: "", poor: "no",
      rate: (v) => (v ? "good" : "poor"), show: (v) => (v ? "yes" : "no") },
  ];
  function measureOf(key, d, index) {
    const sender = cancellers[index];
    switch (key) {
      case "mos": return has(d, "quality_estimate") ? figure(d.quality_estimate, "mos", ["reason"]) : { reason: absent };
      case "m2e":
        if (has(d, "mouth_to_ear")) return figure(d.mouth_to_ear, "median_ms", ["reason"]);
        return figure(d, "mouth_to_ear_ms", []);
      case "loss": return has(d, "effective_loss") ? figure(d.effective_loss, "percent", ["reason"]) : { reason: absent };
      case "erle": return sender ? figure(sender, "erle_db", ["erle_reason"]) : { reason: absent };
      case "dt": return sender && has(sender, "double_talk")
        ? figure(sender.double_talk, "near_talker_kept_db", ["reason"]) : { reason: absent };
      case "speech": return figure(d, "speech_carried", ["speech_carried_reason"]);
    }
    return { reason: absent };
  }
  {
    const s = section("Verdict", "verdict-section");
    const table = el("table", { id: "verdict" });
    const head = el("tr", {}, el("th", { class: "text" }, "measure"));
    directions.forEach((d) => head.append(el("th", {}, d.name)));
    head.append(el("th", { class: "good" }, "good"), el("th", { class: "fair" }, "fair"), el("th", { class: "poor" }, "poor"));
    table.append(head);
    const worst = directions.map(() => ({ level: 0, unmeasured: 0 }));
    const levels = { good: 1, fair: 2, poor: 3 };
    for (const t of thresholds) {
      const row = el("tr", { "data-measure": t.key }, el("th", { class: "text" }, t.name));
      directions.forEach((d, i) => {
        const f = measureOf(t.key, d, i);
        if (has(f, "value")) {
          const rating = t.rate(f.value);
          worst[i].level = Math.max(worst[i].level, levels[rating]);
          let extra = null;
          if (t.key === "mos" && d.quality_estimate && d.quality_estimate.r !== null && d.quality_estimate.r !== undefined)
            extra = el("span", { class: "reason" }, `R ${number(d.quality_estimate.r, 1)}`);
          if (t.key === "dt" && cancellers[i].double_talk && cancellers[i].double_talk.ms !== undefined)
            extra = el("span", { class: "reason" }, `over ${number(cancellers[i].double_talk.ms / 1000, 1)} s of double talk`);
          row.append(el("td", { class: rating }, `${t.show(f.value)} `, el("span", { class: "rating" }, rating), extra));
        } else {
          worst[i].unmeasured += 1;
          row.append(el("td", { class: "unmeasured" }, notMeasured(f.reason)));
        }
      });
      row.append(el("td", {}, t.good), el("td", {}, t.fair), el("td", {}, t.poor));
      table.append(row);
    }
    const overall = el("tr", { "data-measure": "overall" }, el("th", { class: "text" }, "overall (the worst rated)"));
    worst.forEach((w) => {
      const name = ["not rated", "good", "fair", "poor"][w.level];
      overall.append(el("td", { class: w.level ? name : "unmeasured" }, el("span", { class: "rating" }, name),
        w.unmeasured ? el("span", { class: "reason" }, `${w.unmeasured} of ${thresholds.length} not measured`) : null));
    });
    overall.append(el("td", { colspan: 3, class: "text" }, ""));
    table.append(overall);
    s.append(table);
    s.append(el("p", {}, "Mouth to ear against the usual marks: up to 150 ms is not noticed, up to 400 ms is " +
      "acceptable, beyond that talkers start to speak over each other. A direction's echo is removed by its " +
      "sender's canceller (A's for A to B), so the ERLE and double-talk rows show that canceller."));
  }

  // ---- The figures as tables.
  function cell(f, show) {
    return has(f, "value") ? el("td", {}, show(f.value)) : el("td", { class: "unmeasured" }, notMeasured(f.reason));
  }
  function tableOf(id, columns, rows) {
    const table = el("table", { id });
    const head = el("tr", {}, el("th", {}, ""));
    for (const c of columns) head.append(el("th", {}, c));
    table.append(head);
    for (const [name, cells] of rows) {
      const row = el("tr", {}, el("th", { class: "text" }, name));
      for (const c of cells) row.append(c);
      table.append(row);
    }
    return table;
  }
  {
    const s = section("Network", "network-section");
    s.append(tableOf("directions", ["sent", "lost", "reordered", "received", "in flight at end",
      "network delay mean / p95 / max (ms)", "mouth to ear (ms)", "last quality"],
    directions.map((d) => {
      const delay = figure(d, "network_delay", ["network_delay_reason"]);
      const lostPercent = d.packets_sent ? ` (${number(100 * d.packets_lost / d.packets_sent, 2)} %)` : "";
      return [d.name, [el("td", {}, d.packets_sent), el("td", {}, `${d.packets_lost}${lostPercent}`),
        el("td", {}, d.packets_reordered), el("td", {}, d.packets_received), el("td", {}, d.packets_in_flight_at_end),
        has(delay, "value") ? el("td", {}, `${number(delay.value.mean_ms, 1)} / ${delay.value.p95_ms} / ${delay.value.max_ms}`)
          : el("td", { class: "unmeasured" }, notMeasured(has(d, "network_delay") ? "no packet arrived" : absent)),
        cell(measureOf("m2e", d), (v) => number(v)),
        (d.quality_reports || []).length ? el("td", {}, d.quality_reports[d.quality_reports.length - 1].quality)
          : el("td", { class: "unmeasured" }, notMeasured("the receiver sent no quality report"))]];
    })));    // The RTP sessions' own figures beside the network's.
    s.append(tableOf("rtp", ["protection", "sent / accepted", "lost (RTP / network)",
      "jitter ms (RTP / network)", "round trip ms (RTCP / network)", "RTCP sent / received", "dropped"],
    directions.map((d) => {
      const r = figure(d, "rtp", ["rtp_reason"]);
      if (!has(r, "value")) return [d.name, [el("td", { colspan: 7, class: "unmeasured" }, notMeasured(r.reason))]];
      const x = r.value;
      const pair = (a, b, digits, unit) => `${a === null ? "-" : number(a, digits) + unit} / ${b === null ? "-" : number(b, digits) + unit}`;
      const causes = Object.entries(x.drops).filter(([k, v]) => k !== "total" && v > 0)
        .map(([k, v]) => `${k.replace(/_/g, " ")} ${v}`).join(", ");
      return [d.name, [el("td", { class: "text" }, x.protection), el("td", {}, `${x.packets_sent} / ${x.packets_accepted}`),
        el("td", {}, `${x.lost} (${pair(x.loss_percent, x.model_loss_percent, 2, " %")})`),
        el("td", {}, pair(x.jitter_ms, x.model_jitter_ms, 2, "")),
        x.round_trip_ms === null ? el("td", { class: "unmeasured" }, notMeasured("no report carried one"))
          : el("td", {}, pair(x.round_trip_ms, x.model_round_trip_ms, 1, "")),
        el("td", {}, `${x.rtcp_sent} / ${x.rtcp_received}`),
        el("td", {}, causes ? `${x.drops.total} (${causes})` : `${x.drops.total}`)]];
    })));
  }
  {
    const s = section("Playout", "playout-section");
    s.append(tableOf("playout", ["late frames", "concealed chunks", "scaled frames", "underruns",
      "playout delay mean / p95 (ms)"], directions.map((d) => {
      const p = d.playout;
      if (!p) return [d.name, [el("td", { colspan: 5, class: "unmeasured" }, notMeasured("the playout gave no statistics"))]];
      const mean = figure(p, "mean_delay_ms", ["mean_delay_reason"]);
      return [d.name, [el("td", {}, p.frames_late), el("td", {}, p.concealed_chunks), el("td", {}, p.scaled_frames),
        el("td", {}, p.underruns), el("td", {}, `${has(mean, "value") ? number(mean.value, 1) : "not measured (nothing buffered)"} / ${p.p95_delay_ms}`)]];
    })));
    s.append(tableOf("effective-loss", ["effective loss", "frames expected", "lost in the network", "late",
      "concealed", "mean burst (frames)", "burst ratio"], directions.map((d) => {
      const e = d.effective_loss;
      if (!e) return [d.name, [el("td", { colspan: 7, class: "unmeasured" }, notMeasured(absent))]];
      return [d.name, [el("td", {}, `${number(e.percent, 2)} %`), el("td", {}, e.frames_expected),
        el("td", {}, e.frames_lost_network), el("td", {}, e.frames_late), el("td", {}, e.frames_concealed),
        el("td", {}, number(e.mean_burst_frames, 2)), el("td", {}, number(e.burst_ratio, 2))]];
    })));
    s.append(tableOf("quality-estimate", ["R", "MOS", "one-way delay (ms)", "Ppl (%)", "BurstR", "Ie", "Bpl",
      "codec values"], directions.map((d) => {
      const q = d.quality_estimate;
      if (!q) return [d.name, [el("td", { colspan: 8, class: "unmeasured" }, notMeasured(absent))]];
      const i = q.inputs || {};
      return [d.name, [cell(figure(q, "r", ["reason"]), (v) => number(v, 1)), cell(figure(q, "mos", ["reason"]), (v) => number(v, 2)),
        el("td", {}, number(i.one_way_delay_ms)), el("td", {}, number(i.ppl_percent, 2)), el("td", {}, number(i.burst_r, 2)),
        el("td", {}, number(i.ie, 1)), el("td", {}, number(i.bpl, 1)), el("td", { class: "text" }, i.codec_values || "-")]];
    })));
  }
  {
    const s = section("Echo cancellers", "cancellers-section");
    s.append(tableOf("cancellers", ["ERLE after start-up (dB)", "far single talk needed (ms)", "converged at (ms)",
      "ERLE first seconds (dB)", "to 10 dB (ms)", "to 20 dB (ms)", "double talk (s)", "near talker kept (dB)"],
    cancellers.map((c) => {
      const st = c.startup;
      const dt = c.double_talk;
      const startup = (k, digits) => st ? cell(figure(st, k, ["reason"]), (v) => number(v, digits))
        : el("td", { class: "unmeasured" }, notMeasured(absent));
      return [`${c.party}'s canceller`, [cell(figure(c, "erle_db", ["erle_reason"]), (v) => number(v, 1)),
        startup("far_single_talk_needed_ms"), startup("converged_at_ms"), startup("first_seconds_erle_db", 1),
        startup("time_to_10_db_ms"), startup("time_to_20_db_ms"),
        dt ? el("td", {}, number(dt.ms / 1000, 1)) : el("td", { class: "unmeasured" }, notMeasured(absent)),
        dt ? cell(figure(dt, "near_talker_kept_db", ["reason"]), (v) => number(v, 1))
          : el("td", { class: "unmeasured" }, notMeasured(absent))]];
    })));
  }

  // Each party's devices: their clocks as configured and what they counted.
  {
    const s = section("Devices", "devices-section");
    const devices = report.devices || [];
    const clock = (c) => `${number(c.drift_ppm)} ppm, jitter ${c.jitter_ms} ms` +
      (c.stalls.length ? `, stalls ${c.stalls.map((t) => `${number(t.at_ms / 1000, 1)} s for ${t.for_ms} ms${t.overrun ? " (overrun)" : ""}`).join(", ")}` : "");
    const counted = (c, keys) => c.counted ? el("td", {}, keys.map(([k, n]) => `${c.counted[k]} ${n}`).join(", "))
      : el("td", { class: "unmeasured" }, notMeasured("the device gave no counts"));
    if (!devices.length) s.append(el("p", { class: "not-measured" }, `The devices are ${absent}.`));
    else s.append(tableOf("devices", ["microphone clock", "microphone counted", "loudspeaker clock", "loudspeaker counted"],
      devices.map((d) => [`${d.party}'s devices`, d.microphone && d.loudspeaker
        ? [el("td", { class: "text" }, clock(d.microphone)),
          counted(d.microphone, [["packets", "packets"], ["packets_lost", "lost"], ["overrun_packets", "dropped by overrun"], ["late", "late"], ["stalled_ms", "ms stalled"]]),
          el("td", { class: "text" }, clock(d.loudspeaker)),
          counted(d.loudspeaker, [["periods", "periods"], ["underrun_frames", "underrun frames"], ["glitch_frames", "glitch frames"], ["late", "late"], ["stalled_ms", "ms stalled"]])]
        : [el("td", { colspan: 4, class: "unmeasured" }, notMeasured("real devices, on clocks of their own"))]])));
  }

  // ---- Charts.
  // Series of their own x values joined on one x axis: a series has no
  // value (undefined, spanned) where only another has one, and keeps its
  // own nulls (gaps).
  function join(list) {
    const xs = [...new Set(list.flatMap((s) => s.x))].sort((a, b) => a - b);
    const at = new Map(xs.map((x, i) => [x, i]));
    return [xs, ...list.map((s) => {
      const ys = new Array(xs.length).fill(undefined);
      s.x.forEach((x, i) => { ys[at.get(x)] = s.y[i]; });
      return ys;
    })];
  }
  function placeholder(parent, id, title, reason) {
    parent.append(el("figure", { id, class: "chart-missing" }, el("figcaption", {}, title),
      el("p", { class: "not-measured" }, `Not measured: ${reason}`)));
  }
  const axisFont = "12px sans-serif";
  // A chart of series over the call's time (s). `series`: {label, x (s), y,
  // scale, colour, points (marks only), width, value (legend text)};
  // `scales`: {name: {label, range}}.
  // A chart whose series (besides reference lines) hold no value at all is
  // `empty`'s sentence instead: a blank chart would say nothing.
  function timeChart(parent, id, title, series, scales, extra, empty) {
    const shown = (s) => s.y.some((v) => v !== null && v !== undefined);
    if (!series.some((s) => !s.reference && shown(s))) {
      parent.append(el("figure", { id, class: "chart-empty" }, el("figcaption", {}, title),
        el("p", { class: "not-measured" }, empty || "Nothing to draw: no value in the call.")));
      return null;
    }
    const figureNode = el("figure", { id, class: "chart" }, el("figcaption", {}, title));
    parent.append(figureNode);
    const names = Object.keys(scales);
    const axes = [{ label: "time (s)", font: axisFont, labelFont: axisFont, grid: { show: true, stroke: "#e4e4e4" } }];
    names.forEach((name, i) => {
      const axis = { scale: name, label: scales[name].label, font: axisFont, labelFont: axisFont, side: i === 0 ? 3 : 1,
        grid: { show: i === 0, stroke: "#e4e4e4" } };
      // Only what a chart sets: an option given as undefined is not the library's default.
      for (const k of ["values", "splits", "size"]) if (scales[name][k] !== undefined) axis[k] = scales[name][k];
      axes.push(axis);
    });
    const uScales = { x: { time: false, range: [0, Math.max(durationS, 0.02)] } };
    names.forEach((name) => { uScales[name] = { auto: !Array.isArray(scales[name].range), range: scales[name].range }; });
    const options = Object.assign({
      id: `${id}-plot`, width: 980, height: 220, scales: uScales, axes,
      series: [{ label: "time (s)", value: (u, v) => (v === null || v === undefined ? "-" : v.toFixed(2)) }].concat(series.map((s, i) => ({
        label: s.label, scale: s.scale, stroke: s.colour || colours[i % colours.length], width: s.width || 1.5,
        fill: s.fill, fillTo: s.fillTo, spanGaps: false,
        paths: s.points ? () => null : undefined,
        points: s.points ? { show: true, size: s.pointSize || 7, fill: s.colour || colours[i % colours.length] } : { show: s.x.length <= 60 },
        value: s.value || ((u, v) => (v === null || v === undefined ? "-" : Number.isInteger(v) ? v : v.toFixed(1))),
      }))),
      legend: { show: true },
      cursor: { drag: { x: true, y: false } },
    }, extra || {});
    const plot = new uPlot(options, join(series), figureNode);
    charts.push({ id, title, plot });
    return figureNode;
  }
  const ms = (list, key) => list.map((e) => e[key]);
  const toS = (list) => list.map((v) => v / 1000);

  // Waveforms, each beside its player.
  {
    const s = section("Waveforms", "waveforms");
    for (const w of page.waves || []) {
      const xs = w.lo.map((_, i) => (i * w.seconds_per_column));
      const wrap = el("div", { class: "wave" });
      s.append(wrap);
      timeChart(wrap, w.id, w.title, [
        { label: "highest", x: xs, y: w.hi.map((v) => v / 1000), scale: "level", colour: "#2a5db0", width: 1, fill: "rgba(42,93,176,0.35)", fillTo: 0 },
        { label: "lowest", x: xs, y: w.lo.map((v) => v / 1000), scale: "level", colour: "#2a5db0", width: 1, fill: "rgba(42,93,176,0.35)", fillTo: 0 },
      ], { level: { label: "level", range: [-1, 1], splits: () => [-1, -0.5, 0, 0.5, 1] } },
        { width: 700, height: 180, legend: { show: false } });
      if (w.audio) wrap.append(el("audio", { controls: "", preload: "metadata", src: w.audio, "data-wave": w.id }));
    }
  }

  // Mouth to ear over time, against the usual marks.
  {
    const s = section("Mouth to ear over time", "mouth-to-ear-section");
    const series = [];
    const reasons = [];
    directions.forEach((d, i) => {
      const m = d.mouth_to_ear;
      if (!m) { reasons.push(`${d.name}: ${absent}`); return; }
      if (!(m.over_time || []).length) { reasons.push(`${d.name}: ${m.reason || "no second was measured"}`); return; }
      series.push({ label: `${d.name} (ms)`, x: toS(ms(m.over_time, "ms")), y: ms(m.over_time, "delay_ms"), scale: "ms", colour: colours[i] });
    });
    if (series.length) {
      series.push({ label: "150 ms", x: [0, durationS], y: [150, 150], scale: "ms", colour: "#2a8a3a", width: 1, reference: true });
      series.push({ label: "400 ms", x: [0, durationS], y: [400, 400], scale: "ms", colour: "#c08a1a", width: 1, reference: true });
      timeChart(s, "mouth-to-ear", "Mouth to ear per second of speech (gaps: not measured)", series,
        { ms: { label: "mouth to ear (ms)", range: (u, lo, hi) => [0, Math.max(450, hi * 1.1)] } }, undefined,
        "Not measured: no second of speech matched the far loudspeaker well enough (see the reasons below).");
    }
    if (reasons.length) s.append(el("p", { class: "not-measured" }, `Not measured: ${reasons.join("; ")}.`));
    if (!series.length) placeholder(s, "mouth-to-ear", "Mouth to ear per second of speech", reasons.join("; "));
  }

  // Network delay of each packet, lost ones marked; a line never bridges them.
  {
    const s = section("Network delay per packet", "network-delay-section");
    directions.forEach((d, i) => {
      const id = `delay-${dirIds[i]}`;
      const title = `${d.name}: network delay of each packet, lost packets marked`;
      if (!has(d, "packet_delays")) { placeholder(s, id, title, absent); return; }
      const lost = d.packets_lost_at_ms || [];
      const points = d.packet_delays.map((p) => [p.sent_ms, p.delay_ms]).concat(lost.map((t) => [t, null]));
      points.sort((a, b) => a[0] - b[0]);
      // Where the report does not list the lost packets, a hole in the
      // sending times is where they were.
      const x = [], y = [];
      let previous = null;
      for (const [t, v] of points) {
        if (previous && t - previous[0] > report.frame_ms && previous[1] !== null && v !== null) {
          x.push((previous[0] + report.frame_ms) / 1000);
          y.push(null);
        }
        x.push(t / 1000);
        y.push(v);
        previous = [t, v];
      }
      const series = [{ label: "network delay (ms)", x, y, scale: "ms", colour: colours[i] }];
      if (has(d, "packets_lost_at_ms"))
        series.push({ label: "lost packet", x: toS(lost), y: lost.map(() => 0), scale: "ms", colour: "#d01010", points: true, pointSize: 6,
          value: (u, v) => (v === undefined || v === null ? "-" : "lost") });
      timeChart(s, id, title, series, { ms: { label: "network delay (ms)", range: (u, lo, hi) => [0, Math.max(10, hi * 1.1)] } },
        undefined, "No packet was sent.");
      if (!has(d, "packets_lost_at_ms")) s.append(el("p", { class: "not-measured" },
        `The lost packets' times are ${absent}; the line's gaps show them.`));
    });
  }

  // The playout: its delay and waiting frames, then the frames it lost, got late, concealed or scaled.
  {
    const s = section("Playout over time", "playout-over-time");
    directions.forEach((d, i) => {
      const over = d.playout_over_time || [];
      const x = toS(ms(over, "ms"));
      timeChart(s, `playout-${dirIds[i]}`, `${d.name}: playout delay and frames waiting (each 100 ms)`, [
        { label: "playout delay (ms)", x, y: ms(over, "delay_ms"), scale: "ms", colour: colours[i] },
        { label: "waiting frames", x, y: ms(over, "waiting_frames"), scale: "frames", colour: "#555555", width: 1 },
      ], { ms: { label: "playout delay (ms)", range: (u, lo, hi) => [0, Math.max(10, hi * 1.1)] },
        frames: { label: "waiting frames", range: (u, lo, hi) => [0, Math.max(2, hi * 1.1)] } });

      // One lane a kind of event; a mark where the interval had any.
      const lanes = [["lost in the network", null], ["late frames", "late_frames"], ["concealed chunks", "concealed_chunks"], ["scaled frames", "scaled_frames"]];
      const laneNames = lanes.map((l) => l[0]);
      const series = [];
      const missing = [];
      const lost = d.packets_lost_at_ms;
      if (lost) {
        const step = over.length > 1 ? over[1].ms - over[0].ms : 100;
        const counts = new Map();
        for (const t of lost) { const start = Math.floor(t / step) * step; counts.set(start, (counts.get(start) || 0) + 1); }
        const starts = [...counts.keys()].sort((a, b) => a - b);
        series.push({ label: "lost in the network", x: toS(starts), y: starts.map(() => 4), scale: "lane", colour: "#d01010", points: true,
          value: (u, v, si, idx) => (v === undefined || v === null ? "-" : counts.get(Math.round(u.data[0][idx] * 1000)) || "-") });
      } else missing.push("lost packets");
      lanes.slice(1).forEach(([name, key], k) => {
        if (!over.length || !has(over[0], key)) { missing.push(name); return; }
        const marked = over.filter((e) => e[key] > 0);
        series.push({ label: name, x: toS(ms(marked, "ms")), y: marked.map(() => 3 - k), scale: "lane", colour: colours[k + 2], points: true,
          value: (u, v, si, idx) => { if (v === undefined || v === null) return "-"; const e = over.find((o) => o.ms === Math.round(u.data[0][idx] * 1000)); return e ? e[key] : "-"; } });
      });
      const id = `events-${dirIds[i]}`;
      const title = `${d.name}: lost, late, concealed and scaled frames (a mark per 100 ms that had any)`;
      if (series.length)
        timeChart(s, id, title, series, { lane: { label: "", range: [0.5, 4.5], size: 140, splits: () => [1, 2, 3, 4],
          values: (u, splits) => splits.map((v) => laneNames[4 - v] || "") } }, undefined,
          "None: no packet was lost and no frame was late, concealed or scaled.");
      else placeholder(s, id, title, absent);
      if (series.length && missing.length) s.append(el("p", { class: "not-measured" }, `${missing.join(", ")}: ${absent}.`));
    });
  }

  // Quality reports of each direction's receiver.
  {
    const s = section("Quality over time", "quality-section");
    const series = directions.filter((d) => (d.quality_reports || []).length).map((d, i) => ({
      label: `${d.name} (score)`, x: toS(ms(d.quality_reports, "ms")), y: ms(d.quality_reports, "quality"), scale: "score", colour: colours[i] }));
    if (series.length) timeChart(s, "quality", "Quality the receiving engine reported (0 to 10)", series, { score: { label: "quality score", range: [0, 10] } });
    else placeholder(s, "quality", "Quality the receiving engine reported", "no quality report was given");
  }

  // ERLE in each second of far-end single talk.
  {
    const s = section("Echo cancellers over time", "erle-section");
    const series = [], reasons = [];
    cancellers.forEach((c, i) => {
      if (!has(c, "erle_over_time")) { reasons.push(`${c.party}: ${absent}`); return; }
      if (!c.erle_over_time.length) { reasons.push(`${c.party}: no second of far-end single talk`); return; }
      series.push({ label: `${c.party}'s canceller (dB)`, x: toS(ms(c.erle_over_time, "ms")), y: ms(c.erle_over_time, "erle_db"), scale: "db", colour: colours[i] });
    });
    if (series.length) timeChart(s, "erle", "ERLE per second of far-end single talk (gaps: not measured)", series,
      { db: { label: "ERLE (dB)", range: (u, lo, hi) => [Math.min(0, lo), Math.max(30, hi * 1.1)] } }, undefined,
      "Not measured: no second of far-end single talk gave an ERLE.");
    else placeholder(s, "erle", "ERLE per second of far-end single talk", reasons.join("; "));
    if (series.length && reasons.length) s.append(el("p", { class: "not-measured" }, `Not measured: ${reasons.join("; ")}.`));
  }

  // Each canceller's far-end (reference) buffer: its fill, and its resynchronisations.
  {
    const s = section("Echo reference over time", "reference-section");
    const series = [], reasons = [];
    cancellers.forEach((c, i) => {
      const over = c.reference_over_time;
      if (!over || !over.length) { reasons.push(`${c.party}: ${over ? "the canceller gave no figures" : absent}`); return; }
      series.push({ label: `${c.party}'s reference fill (bytes)`, x: toS(ms(over, "ms")), y: ms(over, "fill_bytes"), scale: "bytes", colour: colours[i] });
      const resyncs = over.filter((e, k) => k > 0 && e.resynchronisations > over[k - 1].resynchronisations);
      if (resyncs.length)
        series.push({ label: `${c.party} resynchronised`, x: toS(ms(resyncs, "ms")), y: resyncs.map(() => 0), scale: "bytes",
          colour: "#d01010", points: true, pointSize: 6, value: (u, v) => (v === undefined || v === null ? "-" : "resynchronised") });
    });
    if (series.length) timeChart(s, "reference", "Far-end bytes queued in each canceller (each 100 ms; 800 is 50 ms), its resynchronisations marked", series,
      { bytes: { label: "fill (bytes)", range: (u, lo, hi) => [0, Math.max(1000, hi * 1.1)] } });
    else placeholder(s, "reference", "Far-end bytes queued in each canceller", reasons.join("; "));
    if (series.length && reasons.length) s.append(el("p", { class: "not-measured" }, `Not measured: ${reasons.join("; ")}.`));
  }

  // The latency budget: a stacked bar a direction, the measured mouth to ear beside it.
  {
    const s = section("Latency budget", "latency-section");
    const parts = [["capture_ms", "capture"], ["network_ms", "network"], ["playout_ms", "playout"],
      ["render_queue_ms", "render queue"], ["converters_ms", "rate converters"]];
    const budgets = directions.map((d) => d.latency_budget);
    if (!budgets.some((b) => b)) placeholder(s, "latency-budget", "Latency budget per direction", absent);
    else {
      const x = directions.map((_, i) => i);
      const value = (b, k) => (b && typeof b[k] === "number" ? b[k] : 0);
      const cumulative = parts.map((_, k) => budgets.map((b) => parts.slice(0, k + 1).reduce((sum, [key]) => sum + value(b, key), 0)));
      const bars = uPlot.paths.bars({ size: [0.4, 160] });
      // Drawn from the whole stack down, so that each part shows above the one before.
      const series = parts.map(([key, name], k) => ({ key, name, k })).reverse().map(({ key, name, k }) => ({
        label: `${name} (ms)`, stroke: colours[k], fill: colours[k], width: 0, paths: bars, points: { show: false },
        value: (u, v, si, idx) => (idx === null || idx === undefined || !budgets[idx] ? "-" : number(value(budgets[idx], key), 1)),
        data: cumulative[k] }));
      series.push({ label: "measured mouth to ear (ms)", stroke: "#000", fill: "#000", width: 0, paths: () => null,
        points: { show: true, size: 12, fill: "#000" }, value: (u, v) => (v === null || v === undefined ? "-" : number(v)),
        data: budgets.map((b) => (b && typeof b.mouth_to_ear_ms === "number" ? b.mouth_to_ear_ms : null)) });
      const figureNode = el("figure", { id: "latency-budget", class: "chart" }, el("figcaption", {}, "Latency budget per direction (ms), the measured mouth to ear as a dot"));
      s.append(figureNode);
      const plot = new uPlot({
        id: "latency-budget-plot", width: 980, height: 300,
        scales: { x: { time: false, range: [-0.5, directions.length - 0.5] }, ms: { range: (u, lo, hi) => [0, Math.max(10, hi * 1.15)] } },
        axes: [{ label: "direction", font: axisFont, labelFont: axisFont, splits: () => x, values: (u, splits) => splits.map((v) => (directions[v] ? directions[v].name : "")), grid: { show: false } },
          { scale: "ms", label: "delay (ms)", font: axisFont, labelFont: axisFont, grid: { show: true, stroke: "#e4e4e4" } }],
        series: [{ label: "direction", value: (u, v) => (v === null || v === undefined ? "-" : directions[v].name) }]
          .concat(series.map((e) => ({ label: e.label, scale: "ms", stroke: e.stroke, fill: e.fill, width: e.width, paths: e.paths, points: e.points, value: e.value }))),
        legend: { show: true }, cursor: { drag: { x: false, y: false } },
      }, [x, ...series.map((e) => e.data)], figureNode);
      charts.push({ id: "latency-budget", title: "Latency budget per direction", plot });
      s.append(tableOf("latency", ["capture", "network", "playout", "render queue", "rate converters", "sum", "measured mouth to ear", "difference"],
        directions.map((d, i) => {
          const b = budgets[i];
          if (!b) return [d.name, [el("td", { colspan: 8, class: "unmeasured" }, notMeasured(absent))]];
          const ms1 = (k) => cell(figure(b, k, ["reason"]), (v) => number(v, 1));
          return [d.name, [ms1("capture_ms"), ms1("network_ms"), ms1("playout_ms"), ms1("render_queue_ms"), ms1("converters_ms"),
            ms1("sum_ms"), ms1("mouth_to_ear_ms"), ms1("difference_ms")]];
        })));
      budgets.forEach((b, i) => { if (b && b.reason) s.append(el("p", { class: "not-measured" }, `${directions[i].name}: ${b.reason}`)); });
    }
  }

  // ---- Glossary.
  {
    const s = section("Glossary", "glossary");
    const terms = [
      ["Mouth to ear", "The time from the talker's mouth (the talker's recording) to the far loudspeaker's sound, found by matching the two signals in each second of speech; a second is measured only where the match's correlation reaches the report's stated threshold. The median of those seconds is the direction's figure."],
      ["Network delay", "The time a packet spent in the (simulated) network, from sending to arrival; lost packets have none."],
      ["Jitter", "The variation of the network delay from packet to packet, which the playout must absorb by buffering."],
      ["Late frames", "Frames that arrived after their playing time had passed; the playout discards them, so they count as lost to the listener."],
      ["Concealed chunks", "Stretches of audio the playout made up (packet loss concealment) because no frame was there to play."],
      ["Scaled frames", "Frames the playout played faster or slower (time scaling) to shrink or grow its buffer without a gap."],
      ["Underrun", "The loudspeaker asked for audio and the playout had none ready, not even a concealed chunk."],
      ["Waiting frames", "Frames in the playout's buffer, received and not yet played or discarded."],
      ["Playout delay", "How long a frame waits in the playout's buffer before it is played."],
      ["Effective loss", "The share of the frames the listener should have heard that were not played as sent: lost in the network, or late. It is what the listener hears as loss, and what the E-model takes."],
      ["Mean burst, burst ratio", "The mean length of a run of lost frames, and that length over the one random loss would give at the same rate (1: random; above 1: bursty)."],
      ["MOS, R (E-model)", "An estimate of the quality a listener would give on a 1 to 5 scale (MOS), computed from the transmission rating R of the ITU-T E-model, which takes the one-way delay, the codec's impairment (Ie) and its robustness to loss (Bpl), and the effective loss with its burstiness. R 80 is about MOS 4.0."],
      ["ERLE", "Echo return loss enhancement: by how much, in dB, the echo canceller lowers the echo of the far talker in its microphone's signal, measured where only the far end talks. After start-up: measured once the canceller has converged."],
      ["Start-up", "The first seconds of a call in which the canceller learns the echo path; its ERLE then is lower, and the times to 10 and 20 dB tell how fast it learns."],
      ["Far-end single talk", "Stretches where only the far party talks, so that all the microphone hears of speech is echo."],
      ["Double talk", "Stretches where both parties talk at once. A canceller should remove the echo and keep the near talker; \"near talker lost\" is how much of the near talker's level the canceller took away there (0 dB: all of it kept)."],
      ["Latency budget", "The parts of the mouth-to-ear delay: capture (microphone to encoded frame), network, playout buffer, render queue (decoded audio to loudspeaker), rate converters; their sum is compared with the measured mouth to ear."],
      ["Speech carried", "Whether the far loudspeaker played the talker's speech at all; a direction that did not carry speech fails the call."],
    ];
    const list = el("dl", { class: "glossary" });
    for (const [term, text] of terms) list.append(el("dt", {}, term), el("dd", {}, text));
    s.append(list);
  }
})();

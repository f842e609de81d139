// The report page's device changes, built into the page only when the call
// had any (report.json's device_changes), after the page's own script: a
// table of the changes, and on every chart over the call's time a mark where
// a device went away (solid) and where it was started again (dashed).
"use strict";
(function () {
  const report = JSON.parse(document.getElementById("report-json").textContent);
  const changes = report.device_changes || [];
  if (!changes.length) return;
  const colours = { A: "#d01010", B: "#8a5ab0" };
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) node.setAttribute(k, v);
    for (const c of children) if (c !== null && c !== undefined) node.append(c instanceof Node ? c : String(c));
    return node;
  }
  const seconds = (ms) => (ms / 1000).toFixed(2);

  // The table, after the cancellers' figures.
  const s = el("section", { id: "device-changes-section" }, el("h2", {}, "Device changes"));
  const table = el("table", { id: "device-changes" });
  table.append(el("tr", {}, ...["party", "device", "went away (s)", "started again (s)", "on", "attempts",
    "gap (ms)", "allowed (ms)"].map((h) => el("th", {}, h))));
  for (const c of changes) {
    const gap = c.gap_ms === null
      ? el("td", { class: "unmeasured" }, el("span", { class: "unmeasured-text" }, "not measured",
        el("span", { class: "reason" }, c.gap_reason || "")))
      : el("td", { class: c.gap_within_bound === false ? "poor" : c.gap_within_bound ? "good" : "" }, c.gap_ms);
    table.append(el("tr", {}, el("th", { class: "text" }, `${c.party}'s ${c.kind}`), el("td", { class: "text" }, c.device),
      el("td", {}, seconds(c.removed_at_ms)),
      el("td", {}, c.restarted_at_ms === null ? "not started again" : seconds(c.restarted_at_ms)),
      el("td", { class: "text" }, c.new_device === null ? "-" : c.new_device), el("td", {}, c.attempts), gap,
      el("td", {}, c.gap_bound_ms === null ? "-" : c.gap_bound_ms)));
  }
  s.append(table);
  s.append(el("p", {}, "A gap is the silence of the device's own recording around its removal (the microphone as " +
    "captured, the loudspeaker as played); a change should cost at most the time its restart took plus one second. " +
    "On the charts over time a solid line marks where a device went away, a dashed one where it was started again."));
  const after = document.getElementById("cancellers-section");
  if (after) after.after(s);
  else document.getElementById("page").append(s);

  // The marks, drawn over each chart of the call's time.
  for (const { id, plot } of window.tonvelCharts || []) {
    if (id === "latency-budget") continue;
    plot.hooks.draw = (plot.hooks.draw || []).concat([(u) => {
      const ctx = u.ctx;
      ctx.save();
      ctx.lineWidth = 2 * devicePixelRatio;
      for (const c of changes) {
        const marks = [[c.removed_at_ms, []]];
        if (c.restarted_at_ms !== null) marks.push([c.restarted_at_ms, [6 * devicePixelRatio, 4 * devicePixelRatio]]);
        for (const [ms, dash] of marks) {
          const x = u.valToPos(ms / 1000, "x", true);
          if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) continue;
          ctx.strokeStyle = colours[c.party] || "#d01010";
          ctx.setLineDash(dash);
          ctx.beginPath();
          ctx.moveTo(x, u.bbox.top);
          ctx.lineTo(x, u.bbox.top + u.bbox.height);
          ctx.stroke();
        }
      }
      ctx.restore();
    }]);
    plot.redraw(false);
  }
})();

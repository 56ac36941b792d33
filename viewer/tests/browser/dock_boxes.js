// What is out of place in the window as it stands, read by the browser tests in Chromium and by the window
// tests in the program's own engine: a function that answers { wrong, stage }. `wrong` names each row of the
// dock (readout, controls, foot) that is not one line or has something outside it, a dock wider than its column, the save menu (opened and
// closed again) outside the window, a status cut short of its words, the attacks lane past the timeline, and a
// dialog whose × is not on its title's line; `stage` is the stage's box, which a picked fight must not move.
(() => {
  const wrong = [];
  const name = (el) => (el.id ? `#${el.id}` : `.${el.className}`);
  const shown = (el) => !!el && el.getClientRects().length > 0;
  const box = (el) => el.getBoundingClientRect();
  const within = (inner, outer) =>
    inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 &&
    inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
  const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };

  for (const row of document.querySelectorAll(".readout, .controls, .dock-foot")) {
    const items = [...row.children].filter((item) => shown(item) && box(item).width > 0 && box(item).height > 0);
    const outer = box(row);
    for (const item of items) if (!within(box(item), outer)) wrong.push(`${name(item)} outside ${name(row)}`);
    // One line: every item overlaps every other's height.
    const lowestTop = Math.max(...items.map((item) => box(item).top));
    const highestBottom = Math.min(...items.map((item) => box(item).bottom));
    if (items.length > 1 && lowestTop >= highestBottom) wrong.push(`${name(row)} on more than one line`);
  }

  // The dock keeps to the player's column: a wider one slides the timeline's zoom buttons under the sidebar.
  const [dock, sidebar] = [document.querySelector(".dock"), document.querySelector(".sidebar")];
  if (shown(dock) && shown(sidebar) && box(dock).right > box(sidebar).left + 0.5)
    wrong.push(`.dock under the sidebar by ${Math.round(box(dock).right - box(sidebar).left)} px`);

  const caret = document.getElementById("btn-save-more");
  const menu = document.getElementById("save-menu");
  if (shown(caret)) {
    caret.click();
    if (!shown(menu)) wrong.push("the save menu didn't open");
    else if (!within(box(menu), view)) wrong.push("#save-menu outside the window");
    caret.click();
  }

  // A trouble's sentence may be longer than the bar, and its title holds it whole; the state's words may not be cut.
  const status = document.getElementById("status-text");
  const trouble = document.getElementById("status").dataset.state === "error";
  if (!trouble && status.scrollWidth > status.clientWidth + 1) wrong.push(`#status-text cut short: ${status.clientWidth} of ${status.scrollWidth} px`);

  const lane = document.querySelector("#timeline .tl-atk:not([hidden])");
  if (lane) {
    const drawn = box(lane.querySelector("svg"));
    if (drawn.right > box(document.getElementById("timeline")).right + 0.5 || Math.abs(drawn.width - box(lane).width) > 1)
      wrong.push(`the attacks lane drawn ${Math.round(drawn.width)} px wide in ${Math.round(box(lane).width)} px`);
  }

  for (const head of document.querySelectorAll("dialog[open] header")) {
    const [title, close] = [head.querySelector("h2"), head.querySelector("button")];
    if (!title || !close) continue;
    const [t, c] = [box(title), box(close)];
    if (c.top >= t.bottom || c.bottom <= t.top) wrong.push(`the × of ${name(head.closest("dialog"))} below its title`);
  }

  const stage = box(document.querySelector(".stage"));
  return { wrong, stage: [Math.round(stage.top), Math.round(stage.height)] };
})

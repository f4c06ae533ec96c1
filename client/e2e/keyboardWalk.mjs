// Every control that a pointer can use on the main screen is reached by the keys alone: once by
// the arrows and once by Tab. Runs against the real facade, on an empty library and on a library
// with songs, with the sidebar walked row by row.
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";
import { fixtureSongs } from "./fixtures.mjs";
import { analysedTitles, fileHash, makeAnalysedLibrary } from "./analysedLibrary.mjs";
import { makeVoicesSong, voicesTitle } from "./voicesFixture.mjs";

/**
 * The visible, enabled controls of the main window (not of a dialog or an open menu), each named
 * by its label and its place, so that two buttons with one label stay apart.
 */
function visibleControls(page, rootSelector = "#root") {
  return page.evaluate((rootSelector) => {
    const selector = "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [role='combobox']:not([aria-disabled='true']):not([data-disabled])";
    const root = document.querySelector(rootSelector);
    const names = [];
    for (const element of root.querySelectorAll(selector)) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || box.bottom <= 0 || box.top >= window.innerHeight) continue;
      if (element.closest("[role='dialog'], [role='menu'], [role='listbox']")) continue;
      // A control inside a row of a list stands for that row: the row takes the ring, and its
      // confirm is the control's press.
      const row = element.hasAttribute("data-sidebar-sub-index") ? null : element.closest("[data-sidebar-nav-index]:not(button), [data-song-index]");
      const named = row ?? element;
      const label = named.getAttribute("aria-label") || named.getAttribute("placeholder") || named.textContent.trim() || named.tagName;
      const where = named.getBoundingClientRect();
      names.push(`${label} @${Math.round(where.left)},${Math.round(where.top)}`);
    }
    return [...new Set(names)].sort();
  }, rootSelector);
}

/** The control (or row) that holds the navigation ring now, named as `visibleControls` names it. */
function ringed(page) {
  return page.evaluate(() => {
    const all = [...document.querySelectorAll(".nav-focus, [data-song-details-focused='true']")];
    // A row of buttons rings the row and its focused button: the button is the one reached.
    const innermost = all.find((candidate) => !all.some((other) => other !== candidate && candidate.contains(other)));
    if (!innermost) return null;
    // A ring drawn around a field's box (the search field's label) stands for the field.
    const wraps = !innermost.matches("button, input, select, textarea, a, [role='combobox'], [data-sidebar-nav-index], [data-song-index]");
    const element = (wraps && innermost.querySelector("input, button, select, textarea")) || innermost;
    const label = element.getAttribute("aria-label") || element.getAttribute("placeholder") || element.textContent.trim() || element.tagName;
    const where = element.getBoundingClientRect();
    return `${label} @${Math.round(where.left)},${Math.round(where.top)}`;
  });
}

const panelOf = (page) =>
  page.evaluate(() => {
    const element = document.querySelector(".nav-focus, [data-song-details-focused='true']");
    if (!element) return null;
    return element.closest("aside.app-sidebar") ? "sidebar" : "main";
  });

/**
 * Catches the page's clicks while it is on, so that Return can be tried at every stop without
 * doing what the control does: the press is seen, its effect is not.
 */
async function installPressProbe(page) {
  await page.addInitScript(() => {
    const probe = { on: false, pressed: null };
    window.__pressProbe = probe;
    window.addEventListener(
      "click",
      (event) => {
        if (!probe.on) return;
        probe.pressed = event.target;
        event.preventDefault();
        event.stopImmediatePropagation();
      },
      true,
    );
  });
}

const nextFrames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

/**
 * At the stop the keys reached: the focused control is on screen and the one ring on the page
 * (`focusFault`), and Return presses it (or, on a text field, gives it the keyboard). Answers what
 * went wrong, or null.
 */
async function checkRingAndReturn(page, where, by, root) {
  // A menu shows its focused item by a highlight, not by a ring.
  const menu = root === "[role='menu']";
  if (menu) await page.evaluate(() => void (window.__ringed = document.activeElement));
  else {
    const fault = await focusFault(page, where);
    if (fault) return fault;
  }
  // A text field that Tab reached keeps Return for itself.
  const typing = await page.evaluate(inTextField);
  if (by === "Tab" && typing) return null;
  await page.evaluate(() => {
    window.__pressProbe.on = true;
    window.__pressProbe.pressed = null;
  });
  await page.keyboard.press("Enter");
  await nextFrames(page);
  const outcome = await page.evaluate(() => {
    const probe = window.__pressProbe;
    probe.on = false;
    const ring = window.__ringed;
    const pressed = probe.pressed;
    const field = ring && document.activeElement === ring && ring.matches("input, textarea");
    const name = (element) => (element ? element.getAttribute("aria-label") || element.textContent.trim().slice(0, 40) || element.tagName : "nothing");
    if (pressed && ring && (ring === pressed || ring.contains(pressed))) return { ok: true, field: false };
    if (field) return { ok: true, field: true };
    return { ok: false, said: `Return pressed ${name(pressed)}, the ring is on ${name(ring)}` };
  });
  // A field that Return gave the keyboard to gives it back, so that the arrows go on.
  if (outcome.field) await page.keyboard.press("Escape");
  return outcome.ok ? null : `${where}: ${outcome.said}`;
}

/**
 * `ringFault` once the page has settled: a fault seen is asked again on each drawing until it goes
 * or `settleMs` has passed. A control's tooltip that is still closing as the ring moves on, or a
 * render a busy page has not drawn yet, is a moment, not the state the stop is judged by.
 */
async function focusFault(page, where, settleMs = 5000) {
  const deadline = Date.now() + settleMs;
  for (;;) {
    const fault = await ringFault(page, where);
    if (!fault || Date.now() >= deadline) return fault;
    await nextFrames(page);
  }
}

/**
 * At a stop the keys reached: exactly one control shows a ring (the navigation's, or the browser's
 * own focus ring), it is the control that has the keyboard's focus, and it is on screen, not
 * clipped away or covered. A text field that the arrows reached is the one exception: it is only
 * ringed until confirm gives it the keys. Answers what went wrong, or null.
 */
function ringFault(page, where) {
  return page.evaluate((where) => {
    const name = (element) => (element.getAttribute("aria-label") || element.getAttribute("placeholder") || element.textContent.trim().slice(0, 40) || element.tagName).replace(/\s+/g, " ");
    const rings = [];
    // Rings are drawn on these alone (the navigation's class and attribute, the browser's focus):
    // each of them that shows an outline is a ring.
    for (const element of document.querySelectorAll(".nav-focus, .nav-focus-row, [data-song-details-focused='true'], :focus")) {
      const style = getComputedStyle(element);
      if (style.outlineStyle === "none" || parseFloat(style.outlineWidth) === 0 || style.visibility === "hidden") continue;
      const box = element.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) rings.push(element);
    }
    // The control Return is to press, for checkRingAndReturn.
    window.__ringed = rings.length === 1 ? rings[0] : null;
    // Tab past a screen's last control leaves the page, and with it the ring.
    if (!document.hasFocus()) return rings.length === 0 ? null : `${where}: the keys left the page and ${rings.map(name).join(" | ")} shows a ring`;
    if (rings.length !== 1) {
      const focused = document.activeElement;
      const holder = !focused || focused === document.body ? "the page itself" : `${name(focused)} (${focused.tagName.toLowerCase()}, outline ${getComputedStyle(focused).outlineStyle})`;
      return `${where}: ${rings.length} rings (${rings.map(name).join(" | ")}); the keyboard's focus is on ${holder}`;
    }
    const ring = rings[0];
    const active = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const field = ring.matches("input:not([type='checkbox']):not([type='radio']):not([type='range']):not([type='button']):not([type='submit']), textarea");
    if (!active && !field) return `${where}: the ring is on ${name(ring)} and nothing has the keyboard's focus`;
    if (active && active !== ring) return `${where}: the focus is on ${name(active)}, the ring on ${name(ring)}`;
    const box = ring.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    if (x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) return `${where}: ${name(ring)} has the ring outside the window`;
    const hit = document.elementFromPoint(x, y);
    if (!hit || !(ring.contains(hit) || hit.contains(ring))) return `${where}: ${name(ring)} has the ring under ${hit ? name(hit) : "nothing"}`;
    return null;
  }, where);
}

/** Presses a key and answers the control that holds the ring after it. */
async function press(page, key, reached) {
  await page.keyboard.press(key);
  // The ring follows the state on the next drawing.
  await nextFrames(page);
  const name = await (reached.ringed ?? ringed)(page);
  if (name && reached.stopAt && name.includes(reached.stopAt)) throw Object.assign(new Error(`found ${name}`), { found: name });
  if (key === "Tab" && reached.focusFaults) {
    const fault = await focusFault(page, `${reached.name} after Tab to ${name ?? "nothing"}`);
    if (fault && !reached.focusFaults.includes(fault)) reached.focusFaults.push(fault);
  }
  if (name && !reached.has(name)) {
    reached.add(name);
    if (reached.faults) {
      const fault = await checkRingAndReturn(page, `${reached.name} at ${name}`, key === "Tab" ? "Tab" : "arrows", reached.root);
      if (fault) reached.faults.push(fault);
    }
    // The controls that were out of the keys' reach before, each pictured once with its ring.
    const inSidebar = Number(/@(-?\d+),/.exec(name)?.[1]) < 256;
    const shot = inSidebar
      ? ["Clear videos cache", "Connect Jellyfin", "Close"].find((label) => name.startsWith(`${label} @`))
      : name.startsWith("Artist @")
        ? "Artist"
        : /^(https:\/\/\S+|Measure latency) @/.exec(name)?.[1]?.replace(/^https.*/, "server address");
    if (shot && reached.screenshot) await reached.screenshot(`${reached.name}-${shot.replaceAll(" ", "-").toLowerCase()}`);
  }
  return name;
}

/** The set of names a walk reached, which pictures some of them as it goes. */
function reachedSet(screenshot, name) {
  return Object.assign(new Set(), { screenshot, name });
}

/**
 * By arrows: up to the sidebar's top, then row by row down the sidebar, on each row right through
 * its buttons until the ring leaves the sidebar (and left back); then the main area: right from the
 * sidebar, up to the row of actions and right along it.
 */
async function walkByArrows(page, screenshot, name, reached = reachedSet(screenshot, `${name}-arrows`)) {
  await page.mouse.move(1, 1);
  await press(page, "ArrowLeft", reached);
  for (let i = 0; i < 4; i += 1) await press(page, "ArrowLeft", reached);
  for (let i = 0; i < 60; i += 1) {
    const before = await ringed(page);
    if ((await press(page, "ArrowUp", reached)) === before) break;
  }
  for (let row = 0; row < 80; row += 1) {
    for (let sub = 0; sub < 8; sub += 1) {
      await press(page, "ArrowRight", reached);
      if ((await panelOf(page)) !== "sidebar") {
        await press(page, "ArrowLeft", reached);
        break;
      }
    }
    const before = await ringed(page);
    if ((await press(page, "ArrowDown", reached)) === before) break;
  }
  // The main area: from the sidebar to the list, up to the action row and along it.
  await press(page, "ArrowRight", reached);
  for (let i = 0; i < 12; i += 1) {
    const name = await press(page, "ArrowRight", reached);
    if ((await panelOf(page)) !== "sidebar" && name) break;
  }
  for (let i = 0; i < 3; i += 1) await press(page, "ArrowUp", reached);
  for (let i = 0; i < 40; i += 1) {
    const before = await ringed(page);
    const name = await press(page, "ArrowRight", reached);
    if (name === before || (await panelOf(page)) !== "main") break;
  }
  // The songs, one by one.
  for (let i = 0; i < 3; i += 1) await press(page, "ArrowUp", reached);
  for (let i = 0; i < 20; i += 1) {
    const before = await ringed(page);
    if ((await press(page, "ArrowDown", reached)) === before) break;
  }
  return reached;
}

/** By Tab alone, from wherever the ring is, for more presses than there are controls. */
async function walkByTab(page, presses, screenshot, name) {
  const reached = Object.assign(reachedSet(screenshot, `${name}-tab`), { focusFaults: [] });
  await page.mouse.move(1, 1);
  for (let i = 0; i < presses; i += 1) await press(page, "Tab", reached);
  return reached;
}

/** The controls a walk did not reach, as one line per walk that missed any. */
function missedBy(controls, reached, how) {
  const missed = controls.filter((control) => !reached.has(control));
  return missed.length === 0 ? [] : [`not reached by ${how}: ${missed.join(" | ")}\n  reached: ${[...reached].join(" | ")}`];
}

/** Waits until the screen shows the controls counted before (`visibleControls`), for up to 30 s. */
async function sameControls(page, controls, where) {
  const deadline = Date.now() + 30000;
  for (;;) {
    const shown = await visibleControls(page);
    if (shown.join("\n") === controls.join("\n")) return;
    if (Date.now() >= deadline) {
      const missing = controls.filter((control) => !shown.includes(control));
      const extra = shown.filter((control) => !controls.includes(control));
      throw new Error(`${where}: the screen did not show its controls again within 30 s; missing ${missing.join(" | ") || "none"}; new ${extra.join(" | ") || "none"}`);
    }
    await nextFrames(page);
  }
}

async function checkScreen(page, screenshot, name) {
  await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
  const controls = await visibleControls(page);
  assert.ok(controls.length > 5, `too few controls found: ${controls.join(" | ")}`);
  for (const label of ["Clear videos cache", "Clear models cache", "Connect Navidrome", "Connect Jellyfin"]) {
    assert.ok(controls.some((control) => control.startsWith(label)), `${label} is not on the screen: ${controls.join(" | ")}`);
  }
  const byArrows = await walkByArrows(page, screenshot, name);
  const missed = missedBy(controls, byArrows, "the arrows");
  await page.reload();
  // The sidebar draws before the main area: a Tab pressed before the main area's controls are
  // there finds none of them to ring.
  await sameControls(page, controls, `${name} after a reload`);
  await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
  const byTab = await walkByTab(page, controls.length + 10, screenshot, name);
  // The song list is one stop of Tab, as a list box is (its songs are thousands): Tab reaches the
  // list at its current song, the arrows move along it.
  const songRows = await page.evaluate(() => [...document.querySelectorAll("[data-song-index]")].map((row) => row.textContent.trim()));
  const isSong = (name) => songRows.some((text) => name.startsWith(`${text} @`));
  const tabStops = [...new Set(controls.map((control) => (isSong(control) ? "the song list" : control)))];
  const tabReached = new Set([...byTab].map((name) => (isSong(name) ? "the song list" : name)));
  missed.push(...missedBy(tabStops, tabReached, "Tab"), ...byTab.focusFaults);
  return missed.map((line) => `${name}: ${line}`);
}

/**
 * Walks the main screen by arrows until the control labelled `label` holds the ring, and presses
 * Enter on it: how a user who has only the keys opens a dialog.
 */
async function openByKeys(page, label) {
  const reached = Object.assign(reachedSet(null, "open"), { stopAt: label });
  try {
    await walkByArrows(page, null, "open", reached);
  } catch (error) {
    if (!error.found) throw error;
    await page.keyboard.press("Enter");
    return;
  }
  throw new Error(`${label} is not reached by the arrows: ${[...reached].join(" | ")}`);
}

/** The controls of an open dialog or menu: `visibleControls` over that root. */
function overlayControls(page, root) {
  return page.evaluate((rootSelector) => {
    const selector = "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [role='combobox']:not([aria-disabled='true']):not([data-disabled]), [role='slider']:not([aria-disabled='true']):not([data-disabled]), [role='menuitem']:not([data-disabled])";
    const container = document.querySelector(rootSelector);
    if (!container) return null;
    const names = [];
    for (const element of container.querySelectorAll(selector)) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const label = element.getAttribute("aria-label") || element.getAttribute("placeholder") || element.textContent.trim() || element.id || element.tagName;
      // Placed in the page's content, so that a control keeps its name when its screen scrolls.
      let top = box.top;
      for (let parent = element.parentElement; parent; parent = parent.parentElement) top += parent.scrollTop;
      names.push(element.getAttribute("role") === "slider" ? `${label} @slider` : `${label} @${Math.round(box.left)},${Math.round(top)}`);
    }
    return [...new Set(names)].sort();
  }, root);
}

const textFieldSelector = "input:not([disabled]):not([type='checkbox']):not([type='radio']):not([type='range']):not([type='button']):not([type='submit']), textarea:not([disabled])";

function inTextField() {
  const active = document.activeElement;
  return active instanceof HTMLElement && active.matches("input:not([type='checkbox']):not([type='radio']):not([type='range']):not([type='button']):not([type='submit']), textarea, [contenteditable='true']");
}

/** The text fields among an open dialog's controls, named as `overlayControls` names them. */
function textFields(page, root) {
  return page.evaluate(
    ({ rootSelector, selector }) => {
      const container = document.querySelector(rootSelector);
      if (!container) return [];
      const names = [];
      for (const element of container.querySelectorAll(selector)) {
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        const label = element.getAttribute("aria-label") || element.getAttribute("placeholder") || element.textContent.trim() || element.id || element.tagName;
        // Placed in the page's content, so that a control keeps its name when its screen scrolls.
        let top = box.top;
        for (let parent = element.parentElement; parent; parent = parent.parentElement) top += parent.scrollTop;
        names.push(`${label} @${Math.round(box.left)},${Math.round(top)}`);
      }
      return names;
    },
    { rootSelector: root, selector: textFieldSelector },
  );
}

/** In a dialog or menu: the control with the ring (arrows) or with the browser's focus (Tab). */
function overlayHolder(root, by) {
  return (page) =>
    page.evaluate(
      ({ rootSelector, byTab }) => {
        const container = document.querySelector(rootSelector);
        if (!container) return null;
        const rings = [...container.querySelectorAll(".nav-focus, [data-song-details-focused='true']")];
        const innermost = rings.find((candidate) => !rings.some((other) => other !== candidate && candidate.contains(other)));
        const active = document.activeElement instanceof HTMLElement && container.contains(document.activeElement) && document.activeElement !== container ? document.activeElement : null;
        // A menu moves the browser's focus along its items: that is its ring.
        const element = byTab || container.matches("[role='menu']") ? active : (innermost ?? null);
        if (!element) return null;
        const label = element.getAttribute("aria-label") || element.getAttribute("placeholder") || element.textContent.trim() || element.id || element.tagName;
        const box = element.getBoundingClientRect();
        // A slider's thumb moves with its value.
        // Placed in the page's content, so that a control keeps its name when its screen scrolls.
        let top = box.top;
        for (let parent = element.parentElement; parent; parent = parent.parentElement) top += parent.scrollTop;
        return element.getAttribute("role") === "slider" ? `${label} @slider` : `${label} @${Math.round(box.left)},${Math.round(top)}`;
      },
      { rootSelector: root, byTab: by === "Tab" },
    );
}

/**
 * Walks an open dialog, menu or screen by arrows (down through its rows, right along each row) and
 * by Tab, and answers what neither reached.
 */
async function checkOverlay(page, screenshot, name, root, reopen, { extraTabs = 0, arrows = true, tab = true } = {}) {
  await page.locator(root).first().waitFor();
  await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
  const controls = await overlayControls(page, root);
  assert.ok(controls && controls.length > 0, `${name}: no controls in ${root}`);
  const faults = [];
  const byArrows = Object.assign(reachedSet(screenshot, `${name}-arrows`), { ringed: overlayHolder(root, "arrows"), faults, root });
  await page.mouse.move(1, 1);
  // A text field keeps the arrows for its caret, so its fields are Tab's alone; a dialog that
  // opens on one (to be typed into at once) is left by Tab before the arrows walk it.
  const fields = await textFields(page, root);
  for (let i = 0; i < fields.length && (await page.evaluate(inTextField)); i += 1) await page.keyboard.press("Tab");
  // Each walk stops once it has reached every control it should.
  // A dialog whose controls keep the keyboard (the set-up's) is walked by Tab alone.
  const arrowStops = arrows ? controls.filter((control) => !fields.includes(control)) : [];
  for (let row = 0; row < controls.length + 3 && !arrowStops.every((control) => byArrows.has(control)); row += 1) {
    for (let sub = 0; sub < 20; sub += 1) {
      const before = await byArrows.ringed(page);
      if ((await press(page, "ArrowRight", byArrows)) === before) break;
    }
    await press(page, "ArrowDown", byArrows);
  }
  // A dialog that opens on its last control (the pause's Continue) is walked back as well.
  for (let row = 0; row < controls.length + 3 && !arrowStops.every((control) => byArrows.has(control)); row += 1) {
    for (let sub = 0; sub < 20; sub += 1) {
      const before = await byArrows.ringed(page);
      if ((await press(page, "ArrowLeft", byArrows)) === before) break;
    }
    await press(page, "ArrowUp", byArrows);
  }
  if (screenshot && arrows) await screenshot(`${name}-arrows`);
  const missed = [...missedBy(arrowStops, byArrows, "the arrows"), ...faults];
  // Tab leaves a menu and closes it, as menus do: their items are the arrows' alone.
  if (root === "[role='menu']" || !tab) return missed.map((line) => `${name}: ${line}`);
  // Tab goes round the same controls from wherever the arrows left the focus.
  if (!(await page.locator(root).first().isVisible())) {
    await reopen();
    await page.locator(root).first().waitFor();
    await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
  }
  const tabFaults = [];
  const byTab = Object.assign(reachedSet(screenshot, `${name}-tab`), { ringed: overlayHolder(root, "Tab"), faults: tabFaults, focusFaults: tabFaults, root });
  for (let i = 0; i < controls.length + 4 + extraTabs && !controls.every((control) => byTab.has(control)); i += 1) await press(page, "Tab", byTab);
  missed.push(...missedBy(controls, byTab, "Tab"), ...tabFaults);
  return missed.map((line) => `${name}: ${line}`);
}


const settle = (page, ms) => page.evaluate((ms) => new Promise((done) => setTimeout(done, ms)), ms);

/**
 * Waits until the main screen has drawn its sidebar and its main area's controls: the sidebar draws
 * first, and keys pressed before the main area is there cannot reach it.
 */
async function mainScreenDrawn(page) {
  await page.locator("aside.app-sidebar").waitFor();
  await page.locator("main [data-actions-index]").first().waitFor();
}

/** The main screen, fresh, opened on `path` ("/" unless given). */
async function freshMain(page, baseUrl) {
  await page.goto(baseUrl + "/");
  await mainScreenDrawn(page);
  await settle(page, 300);
}

/** Opens the profile menu by the keys and presses its item labelled `label`. */
async function openProfileItem(page, baseUrl, label, profile = "No selected profile") {
  await freshMain(page, baseUrl);
  await openByKeys(page, profile);
  await page.locator("[role='menu']").waitFor();
  await settle(page, 200);
  const onItem = () => page.evaluate((label) => document.activeElement?.closest("[role='menu']") != null && document.activeElement.textContent.trim() === label, label);
  for (let i = 0; i < 12 && !(await onItem()); i += 1) {
    await page.keyboard.press("ArrowDown");
    await settle(page, 50);
  }
  assert.ok(await onItem(), `the profile menu has no item ${label}`);
  await page.keyboard.press("Enter");
}

/** Opens the settings screen by the keys, on the tab labelled `tab`, chosen by the arrows. */
async function openSettingsTab(page, baseUrl, tab) {
  await openProfileItem(page, baseUrl, "Settings");
  await page.locator(".settings-screen").waitFor();
  await settle(page, 300);
  const ringedTab = () => page.evaluate(() => document.querySelector(".settings-screen [role='tab'].nav-focus")?.textContent.trim() ?? null);
  for (let i = 0; i < 4 && (await ringedTab()) !== tab; i += 1) await page.keyboard.press("ArrowRight");
  assert.equal(await ringedTab(), tab, `the arrows do not reach the ${tab} tab`);
  await page.keyboard.press("Enter");
  await page.locator(".settings-screen [role='tab'][aria-selected='true']", { hasText: tab }).waitFor();
  await settle(page, 200);
}

/** In an open dialog, moves the ring by the arrows onto the control labelled `label` and presses it. */
async function pressInOverlay(page, root, label) {
  const holder = overlayHolder(root, "arrows");
  // Down row by row, and right along a row.
  for (let i = 0; i < 32 && !(await holder(page))?.startsWith(`${label} @`); i += 1) {
    await page.keyboard.press(i % 2 === 0 ? "ArrowRight" : "ArrowDown");
    await settle(page, 50);
  }
  assert.ok((await holder(page))?.startsWith(`${label} @`), `${label} is not reached by the arrows in ${root}`);
  await page.keyboard.press("Enter");
}

/** Moves the browser's focus by Tab onto the control of `root` that `matches` names. */
async function tabTo(page, root, label) {
  const holder = overlayHolder(root, "Tab");
  for (let i = 0; i < 30 && !(await holder(page))?.startsWith(`${label} @`); i += 1) await page.keyboard.press("Tab");
  assert.ok((await holder(page))?.startsWith(`${label} @`), `${label} is not reached by Tab in ${root}`);
}

/** Types into the text fields of a dialog in their Tab order, starting on the first of them. */
async function typeFields(page, root, first, values) {
  await tabTo(page, root, first);
  for (const [i, value] of values.entries()) {
    if (i > 0) await page.keyboard.press("Tab");
    await page.keyboard.type(value);
  }
}

/**
 * The sidebar beside a screen other than the library (the settings screen): Tab reaches each of its
 * controls with the ring on it and on nothing else, and Enter presses the control Tab reached.
 */
async function checkSidebarBeside(page, screenshot, name, open) {
  await open();
  const controls = await overlayControls(page, "aside.app-sidebar");
  assert.ok(controls && controls.length > 5, `${name}: too few controls in the sidebar: ${controls}`);
  const holder = (page) =>
    page.evaluate(() => {
      const active = document.activeElement;
      if (!(active instanceof HTMLElement) || !active.closest("aside.app-sidebar")) return null;
      // One ring on the page, and on the control that Enter presses.
      const style = getComputedStyle(active);
      if (style.outlineStyle !== "solid" || parseFloat(style.outlineWidth) < 2) return null;
      const others = [...document.querySelectorAll(".nav-focus, .nav-focus-row, [data-song-details-focused='true']")].filter(
        (ring) => ring !== active && !ring.contains(active) && getComputedStyle(ring).outlineStyle !== "none",
      );
      if (others.length > 0) return null;
      const label = active.getAttribute("aria-label") || active.getAttribute("placeholder") || active.textContent.trim() || active.id || active.tagName;
      const box = active.getBoundingClientRect();
      return `${label} @${Math.round(box.left)},${Math.round(box.top)}`;
    });
  const byTab = Object.assign(reachedSet(screenshot, `${name}-tab`), { ringed: holder, focusFaults: [] });
  await page.mouse.move(1, 1);
  const presses = (await page.evaluate(() => document.querySelectorAll("button, input, select, textarea, a[href], [role='combobox'], [role='slider']").length)) + 4;
  for (let i = 0; i < presses; i += 1) await press(page, "Tab", byTab);
  const missed = [...missedBy(controls, byTab, "Tab"), ...byTab.focusFaults];
  // Once Tab is in it, the arrows walk it: down by row, right along a row. Right past a row's last
  // control hands the keys back to the screen, and Tab comes back to the row.
  await open();
  const byArrows = Object.assign(reachedSet(screenshot, `${name}-arrows`), { ringed: holder });
  const tabUntil = async (done) => {
    for (let i = 0; i < presses && !(await done(await holder(page))); i += 1) await page.keyboard.press("Tab");
  };
  await tabUntil((held) => held !== null);
  let rowStart = await holder(page);
  for (let row = 0; row < 40 && rowStart; row += 1) {
    byArrows.add(rowStart);
    for (let sub = 0; sub < 8 && (await press(page, "ArrowRight", byArrows)); sub += 1);
    if ((await holder(page)) === null) await tabUntil((held) => held === rowStart);
    for (let sub = 0; sub < 8 && (await holder(page)) !== rowStart; sub += 1) await page.keyboard.press("ArrowLeft");
    const next = await press(page, "ArrowDown", byArrows);
    if (!next || next === rowStart) break;
    rowStart = next;
  }
  missed.push(...missedBy(controls, byArrows, "the arrows"));
  // Enter presses the control that Tab reached, not the screen's.
  await open();
  for (let i = 0; i < presses && !(await holder(page))?.startsWith("Clear videos cache @"); i += 1) await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  const opened = await page
    .getByRole("dialog")
    .filter({ hasText: /videos/i })
    .waitFor({ timeout: 3000 })
    .then(
      () => true,
      () => false,
    );
  if (!opened) missed.push(`Enter on "Clear videos cache", reached by Tab, did not open its dialog (path ${new URL(page.url()).pathname})`);
  return missed.map((line) => `${name}: ${line}`);
}

/** The dialogs and menus a user opens from the main screen, each opened by the keys. */
const overlays = [
  { name: "connect-jellyfin", opener: "Connect Jellyfin", root: "[role='dialog']" },
  { name: "connect-navidrome", opener: "Connect Navidrome", root: "[role='dialog']" },
  { name: "connect-plex", opener: "Connect Plex", root: "[role='dialog']" },
  { name: "phone-remote", opener: "Show phone remote QR code", root: "[role='dialog']" },
  { name: "profile-menu", opener: "No selected profile", root: "[role='menu']" },
];

/** Selects the fixture library by the pointer and waits for its songs. */
async function selectLibrary(page, libraryDir, titles = fixtureSongs.map((song) => song.title).filter(Boolean)) {
  page.once("dialog", (dialog) => dialog.accept(libraryDir));
  await page.getByRole("button", { name: "Select folder" }).first().click();
  for (const title of titles) await page.getByText(title, { exact: true }).first().waitFor({ timeout: 60000 });
}

/** The label of the control the song details panel rings, or null. */
const detailsRinged = (page) => page.evaluate(() => document.querySelector("[data-song-details-focused='true']")?.textContent.trim() ?? null);

/**
 * Opens the details of the song in `row` (the first unless given) by the keys and moves the ring
 * down the panel onto the control whose label starts with `label` (left unpressed when `press` is
 * false).
 */
async function detailsAction(page, baseUrl, label, { press = true, row = "[data-song-index='0']" } = {}) {
  await freshMain(page, baseUrl);
  await page.locator(row).hover();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.getByRole("region", { name: "Song details" }).waitFor();
  await settle(page, 200);
  // Away from the pointer, the first key shows the ring, the next moves it into the panel.
  await page.mouse.move(1, 1);
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  for (let i = 0; i < 30 && !(await detailsRinged(page))?.startsWith(label); i += 1) {
    await page.keyboard.press("ArrowDown");
    await nextFrames(page);
  }
  assert.ok((await detailsRinged(page))?.startsWith(label), `the arrows do not reach ${label} in the song details`);
  // A confirm right after the panel took the keys is not taken.
  await settle(page, 160);
  if (press) await page.keyboard.press("Enter");
}

/** What the singing screen shows of the song's position and its line buttons, for a wait to name. */
function singingMoment(page, player) {
  return page.evaluate((player) => {
    const screen = document.querySelector(player);
    const toasts = [...document.querySelectorAll("[data-sonner-toast]")].map((toast) => toast.textContent.trim());
    if (!screen) return { shown: false, path: location.pathname, toasts };
    const state = (label) => {
      const button = screen.querySelector(`button[aria-label='${label}']`);
      return `${label} ${button ? (button.disabled ? "disabled" : "enabled") : "absent"}`;
    };
    const time = screen.querySelector(".transport-time")?.textContent ?? "no time";
    return { shown: true, time, buttons: [state("Previous lyric line"), state("Next lyric line")] };
  }, player);
}

function describeMoment(moment) {
  const shown = moment.shown ? `the player showed ${moment.time}, ${moment.buttons.join(", ")}` : `the player had closed (path ${moment.path})`;
  return moment.toasts?.length ? `${shown}; notices: ${moment.toasts.join(" | ")}` : shown;
}

/**
 * Waits for the song to stand between its second line and its last, where every control of the
 * singing screen is offered (the previous and the next line's buttons among them). Answers null
 * there, or what the screen showed when the song was past that stretch when first seen: on its
 * last line, or ended and its screen closed (a page that a busy machine stalled for half a minute,
 * its audio playing on). Fails, naming what it saw, when the screen closed with a notice (a song
 * that could not play) or the song did not get there within the deadline.
 */
async function reachMidSong(page, player, timeout = 60000) {
  const fail = async (what, cause) => {
    const moment = await singingMoment(page, player).catch((reason) => ({ shown: false, path: `unreadable: ${reason.message}` }));
    throw new Error(`${what}: ${describeMoment(moment)}`, { cause });
  };
  const found = await page
    .waitForFunction(
      (player) => {
        const screen = document.querySelector(player);
        if (!screen) return "closed";
        const enabled = (label) => screen.querySelector(`button[aria-label='${label}']`)?.disabled === false;
        if (!enabled("Previous lyric line")) return null;
        return enabled("Next lyric line") ? "mid" : "last line";
      },
      player,
      { timeout, polling: 100 },
    )
    .then(
      (handle) => handle.jsonValue(),
      (error) => fail(`the song did not reach its second line within ${timeout / 1000} s of its start`, error),
    );
  if (found === "mid") return null;
  if (found === "last line") return "the song was on its last line when first seen";
  const moment = await singingMoment(page, player);
  if (moment.shown || moment.toasts.length > 0) await fail("the singing screen closed before its song reached its second line");
  return `the song had ended when first seen (${describeMoment(moment)})`;
}

/**
 * The singing screen of an analysed song, played from its details by the keys and walked by Tab
 * while it sings; its pause; and the result that ends a song played from the queue.
 */
async function walkSinging(page, baseUrl, screenshot) {
  await installPressProbe(page);
  await page.goto(baseUrl + "/");
  await page.getByText(analysedTitles[0], { exact: true }).first().waitFor({ timeout: 60000 });
  const player = "[data-testid=player]";
  const missed = [];
  const rowOf = async (title) => {
    await freshMain(page, baseUrl);
    const row = page.locator("[data-song-index]").filter({ hasText: title }).first();
    return `[data-song-index='${await row.getAttribute("data-song-index")}']`;
  };
  // Played from the details by the keys, and walked by Tab while it sings: the song whose lines
  // last, so that its controls stay as they are while the keys go round them.
  const openPlayer = async () => {
    await detailsAction(page, baseUrl, "Play", { press: false, row: await rowOf(analysedTitles[0]) });
    await page.keyboard.press("Enter");
    await page.locator(player).waitFor({ timeout: 60000 });
    await page.locator("[data-testid=loading-cover]").waitFor({ state: "detached", timeout: 60000 });
    // The walk counts on the long song: the short one ends before the keys have gone round.
    const title = await page.evaluate((player) => document.querySelector(`${player} .hud-title`)?.textContent ?? null, player);
    assert.equal(title, analysedTitles[0], `Play in the details of ${analysedTitles[0]}: the singing screen shows ${title ?? "nothing, it closed"}`);
  };
  // The song's time changes its controls (the next line's button, the skips): a walk is judged
  // only when the controls it went round stayed as they were, and made again from a new start
  // when the song moved them under it.
  const shown = async () => JSON.stringify(((await overlayControls(page, player)) ?? []).map((control) => control.replace(/@.*$/, "")));
  const changes = [];
  let singing = null;
  for (let walk = 0; walk < 3 && !singing; walk += 1) {
    await openPlayer();
    const past = await reachMidSong(page, player);
    if (past) {
      changes.push(past);
      continue;
    }
    const walked = Object.assign(reachedSet(screenshot, "keyboard-walk-singing-tab"), { ringed: overlayHolder(player, "Tab"), focusFaults: [] });
    const before = await shown();
    const stops = JSON.parse(before).length;
    // Round its controls once: past the last, Tab leaves the page for the browser's own.
    for (let i = 0; i < stops; i += 1) await press(page, "Tab", walked);
    const after = await shown();
    if (after === before) singing = walked;
    else changes.push(`${before} became ${after}`);
  }
  assert.ok(singing, `the song changed the singing screen's controls under each walk of them:\n${changes.join("\n")}`);
  await screenshot("keyboard-walk-singing-tab");
  missed.push(...singing.focusFaults);
  // Escape pauses the song: its question's buttons.
  // A song just begun, so that it does not end under the question.
  const openPause = async () => {
    await openPlayer();
    await page.keyboard.press("Escape");
    await page.locator(".pause-overlay").waitFor();
    await settle(page, 200);
  };
  await openPause();
  missed.push(...(await checkOverlay(page, screenshot, "keyboard-walk-pause", ".pause-overlay", openPause)));
  // A song played from the queue ends on its result, whatever was sung: the short one.
  const openResult = async () => {
    await detailsAction(page, baseUrl, "Play", { press: false, row: await rowOf(analysedTitles[1]) });
    for (let i = 0; i < 2; i += 1) await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Open playback queue, 1 song" }).click();
    await page.locator(".queue-panel .queue-play-main").click();
    await page.locator(".result-dialog").waitFor({ timeout: 90000 });
    await settle(page, 300);
  };
  await openResult();
  missed.push(...(await checkOverlay(page, screenshot, "keyboard-walk-result", ".result-dialog", openResult)));
  assert.deepEqual(missed, [], missed.join("\n"));
}

const walks = [
  {
    name: "facade: every control of the main screen is reached by the arrows and by Tab, empty and with songs",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      const missed = await checkScreen(page, screenshot, "keyboard-walk-empty");

      page.once("dialog", (dialog) => dialog.accept(libraryDir));
      await page.getByRole("button", { name: "Select folder" }).first().click();
      for (const song of fixtureSongs.filter((entry) => entry.title)) await page.getByText(song.title, { exact: true }).first().waitFor({ timeout: 60000 });
      // Above the list, the scan's progress bar (or, before the first count, its "connecting" line)
      // goes when the page learns that the scan ended, and moves the list with it. The songs can
      // be listed before that: a list refreshed by another poll answers ahead of the counts.
      await page
        .waitForFunction(() => !document.querySelector(".thin-progress, .library-progress"), null, { timeout: 60000 })
        .catch((error) => {
          throw new Error(`the scan's progress above the list stayed for 60 s after its songs were listed: ${error.message}`);
        });
      missed.push(...(await checkScreen(page, screenshot, "keyboard-walk-library")));
      // With a song's details beside the list, which leaves the list less room (a narrow window
      // hides its album column).
      await page.reload();
      await page.getByText(fixtureSongs[0].title, { exact: true }).first().click();
      await page.getByRole("region", { name: "Song details" }).waitFor();
      await settle(page, 300);
      const withDetails = await walkByTab(page, (await visibleControls(page)).length + 10, screenshot, "keyboard-walk-details");
      missed.push(...withDetails.focusFaults);
      assert.deepEqual(missed, [], missed.join("\n"));
    },
  },
  {
    name: "facade: every control of the dialogs, the menu and the settings screen opened from the main screen is reached by the arrows and by Tab",
    vendorReady: true,
    async run({ page, baseUrl, screenshot }) {
      await installPressProbe(page);
      // The pairing answer a desktop on a network gives, so that the remote's dialog shows its link
      // and the link's copy button beside its Close.
      const qrSvg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21"><rect width="7" height="7"/></svg>';
      await page.route("**/api/remote", (route) => route.fulfill({ json: { url: "http://127.0.0.1:7391/?token=e2e", qrSvg } }));
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      const missed = [];
      for (const overlay of overlays) {
        const open = async () => {
          await page.goto(baseUrl + "/");
          await mainScreenDrawn(page);
          await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
          await openByKeys(page, overlay.opener);
        };
        await open();
        missed.push(...(await checkOverlay(page, screenshot, `keyboard-walk-${overlay.name}`, overlay.root, open)));
      }
      assert.deepEqual(missed, [], missed.join("\n"));
    },
  },
  {
    name: "facade: every control of the profile menu's dialogs and of each settings tab is reached by the arrows and by Tab, and Tab reaches the sidebar beside the settings",
    vendorReady: true,
    async run({ page, baseUrl, screenshot }) {
      await installPressProbe(page);
      const missed = [];
      for (const [label, name] of [
        ["Leaderboard", "leaderboard"],
        ["About", "about"],
        ["Donate", "donate"],
        ["Update", "update"],
      ]) {
        const open = () => openProfileItem(page, baseUrl, label);
        await open();
        missed.push(...(await checkOverlay(page, screenshot, `keyboard-walk-${name}`, "[role='dialog']", open)));
      }
      // The settings screen, each tab chosen by the keys; its page order puts the sidebar first.
      for (const tab of ["General", "Playback", "Analysis"]) {
        const open = () => openSettingsTab(page, baseUrl, tab);
        await open();
        missed.push(...(await checkOverlay(page, screenshot, `keyboard-walk-settings-${tab.toLowerCase()}`, ".settings-screen", open, { extraTabs: 24 })));
      }
      missed.push(...(await checkSidebarBeside(page, screenshot, "keyboard-walk-settings-sidebar", () => openSettingsTab(page, baseUrl, "General"))));
      assert.deepEqual(missed, [], missed.join("\n"));
    },
  },
  {
    name: "facade: every control of the Plex dialog's typed server and server choice and of Jellyfin's library list is reached by the arrows and by Tab",
    vendorReady: true,
    plex: true,
    media: true,
    async run({ page, baseUrl, screenshot, plex, media }) {
      await installPressProbe(page);
      const dialog = "[role='dialog']";
      const missed = [];
      const openPlexManual = async () => {
        await freshMain(page, baseUrl);
        await openByKeys(page, "Connect Plex");
        await page.locator(dialog).waitFor();
        await settle(page, 300);
        await pressInOverlay(page, dialog, "Advanced");
        await page.getByLabel("Plex Media Server URL").waitFor();
        await settle(page, 200);
      };
      await openPlexManual();
      missed.push(...(await checkOverlay(page, screenshot, "keyboard-walk-plex-manual", dialog, openPlexManual)));
      // The server's choice: the address and the token typed, the test pressed, all by the keys.
      const openPlexServers = async () => {
        await openPlexManual();
        await typeFields(page, dialog, "https://plex.example.com:32400", [plex.serverUrl, "server-token"]);
        await tabTo(page, dialog, "Test server");
        await page.keyboard.press("Enter");
        await page.getByRole("combobox", { name: "Select a server" }).waitFor({ timeout: 15000 });
        await settle(page, 300);
      };
      await openPlexServers();
      missed.push(...(await checkOverlay(page, screenshot, "keyboard-walk-plex-servers", dialog, openPlexServers)));
      // Jellyfin's libraries, listed once the account is tested.
      const openJellyfinLibraries = async () => {
        await freshMain(page, baseUrl);
        await openByKeys(page, "Connect Jellyfin");
        await page.locator(dialog).waitFor();
        await settle(page, 300);
        await typeFields(page, dialog, "https://jellyfin.example.com", [media.jellyfinUrl, "ann", "jelly pass"]);
        await tabTo(page, dialog, "Test connection");
        await page.keyboard.press("Enter");
        await page.getByRole("checkbox", { name: "Music" }).waitFor({ timeout: 15000 });
        await settle(page, 300);
      };
      await openJellyfinLibraries();
      missed.push(...(await checkOverlay(page, screenshot, "keyboard-walk-jellyfin-libraries", dialog, openJellyfinLibraries)));
      assert.deepEqual(missed, [], missed.join("\n"));
    },
  },
  {
    name: "facade: in the song details and in every dialog a song, the sidebar and the settings open, one ring shows and Return presses the control that has it",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      await installPressProbe(page);
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      await selectLibrary(page, libraryDir);
      const missed = [];
      // Tab from a control of the details panel moves the one ring, and Return follows it.
      await detailsAction(page, baseUrl, "Analyze song", { press: false });
      await page.keyboard.press("Tab");
      await nextFrames(page);
      await screenshot("keyboard-walk-details-tab");
      const fault = await checkRingAndReturn(page, "song details, Tab from Analyze song", "Tab", "#root");
      if (fault) missed.push(fault);
      // The pointer passing over the theme switch takes the ring from the details there, and the
      // keyboard's focus with it: Return presses the switch, the one control that shows a ring.
      await detailsAction(page, baseUrl, "Provide lyrics", { press: false });
      await page.getByRole("button", { name: /^(Light|Dark) mode$/ }).hover();
      await nextFrames(page);
      await screenshot("keyboard-walk-details-pointer");
      const pointed = await checkRingAndReturn(page, "song details, the pointer over the theme switch", "arrows", "#root");
      if (pointed) missed.push(pointed);
      const dialog = "[role='dialog']";
      const walk = async (name, open, { root = dialog, ...options } = {}) => {
        await open();
        missed.push(...(await checkOverlay(page, screenshot, `keyboard-walk-${name}`, root, open, options)));
      };
      // The lyrics editor, with timed lines typed in so that it saves them.
      const openLyrics = async () => {
        await detailsAction(page, baseUrl, "Provide lyrics");
        await page.locator(".lyrics-textarea").waitFor();
        await settle(page, 300);
      };
      await walk("provide-lyrics", openLyrics);
      // The walk pressed nothing for real: the editor is still open, as it opened.
      if (!(await page.locator(".lyrics-textarea").isVisible())) await openLyrics();
      for (let i = 0; i < 12 && !(await page.evaluate(() => document.activeElement?.tagName === "TEXTAREA")); i += 1) await page.keyboard.press("Tab");
      await page.keyboard.type("[00:01.00] one\n[00:02.00] two");
      await tabTo(page, dialog, "Save timed lyrics");
      await screenshot("keyboard-walk-provide-lyrics-save");
      const saving = await checkRingAndReturn(page, "provide lyrics, Tab to Save timed lyrics", "Tab", dialog);
      if (saving) missed.push(saving);
      // The sidebar's: a cache's clearing, the folder choice over a configured source, the profiles.
      await walk("clear-cache", async () => {
        await freshMain(page, baseUrl);
        await openByKeys(page, "Clear videos cache");
      });
      await walk("folder-source-confirm", async () => {
        await freshMain(page, baseUrl);
        await openByKeys(page, "Select folder");
      });
      await walk("create-profile", () => openProfileItem(page, baseUrl, "Profile"));
      // The settings' background manager and its add form.
      const openManager = async () => {
        await openSettingsTab(page, baseUrl, "Playback");
        await pressInOverlay(page, ".settings-screen", "Manage");
        await page.locator(dialog).waitFor();
        await settle(page, 300);
      };
      await walk("backgrounds", openManager);
      await walk("add-background", async () => {
        if (!(await page.getByRole("dialog", { name: /Custom backgrounds/ }).isVisible())) await openManager();
        await pressInOverlay(page, dialog, "Add background");
        await page.getByRole("dialog", { name: "Add background" }).waitFor();
        await settle(page, 300);
      });
      // The first-run set-up, run again from the profile menu: its controls keep the keyboard.
      await walk("setup", async () => {
        await openProfileItem(page, baseUrl, "Re-run Setup");
        await page.locator(".setup-dialog").waitFor();
        await settle(page, 300);
      }, { arrows: false });
      // With a profile, its choice.
      await page.evaluate(() => fetch("/api/cmd/create_profile", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ name: "Ann" }) }));
      await walk("select-profile", () => openProfileItem(page, baseUrl, "Profile", "Ann"));
      // The question before a profile is deleted, a layer over the dialog that keeps the arrows;
      // Tab leaves it and closes it, as it leaves a menu.
      await walk(
        "delete-profile",
        async () => {
          await openProfileItem(page, baseUrl, "Profile", "Ann");
          await page.locator(dialog).waitFor();
          await settle(page, 300);
          await pressInOverlay(page, dialog, "Delete");
          await page.getByText("Are you sure?").waitFor();
          await settle(page, 200);
        },
        { root: ".popover", tab: false },
      );
      assert.deepEqual(missed, [], missed.join("\n"));
    },
  },
  {
    name: "facade: every dialog a playable song's details open shows one ring at each stop, and Return presses the control that has it",
    vendorReady: true,
    async run({ page, baseUrl, screenshot, baseDir }) {
      await installPressProbe(page);
      const folder = join(baseDir, "music");
      makeVoicesSong(join(folder, voicesTitle));
      await page.goto(baseUrl + "/");
      await page.getByText("No library yet").waitFor();
      await selectLibrary(page, folder, [voicesTitle]);
      const dialog = "[role='dialog']";
      const missed = [];
      const walk = async (name, open, { root = dialog, ...options } = {}) => {
        await open();
        missed.push(...(await checkOverlay(page, screenshot, `keyboard-walk-${name}`, root, open, options)));
      };
      /** Presses the control of the details' bottom row `right` steps right of Play. */
      const pressPlayRow = async (right) => {
        await detailsAction(page, baseUrl, "Play", { press: false });
        for (let i = 0; i < right; i += 1) await page.keyboard.press("ArrowRight");
        await page.keyboard.press("Enter");
      };
      const openPlayers = async () => {
        await pressPlayRow(1);
        await page.locator(".multiplayer-setup").waitFor();
        await settle(page, 300);
      };
      await walk("players", openPlayers);
      await walk("player-colour", async () => {
        if (!(await page.locator(".multiplayer-setup").isVisible())) await openPlayers();
        await pressInOverlay(page, dialog, "Choose color for player 1");
        await page.getByRole("dialog", { name: /colou?r/i }).waitFor();
        await settle(page, 300);
      }, { root: "[role='dialog']:not(.multiplayer-setup)" });
      // An analysed song's cache can be deleted for every song in the filter, after a question.
      await walk("bulk-delete-cache", async () => {
        await freshMain(page, baseUrl);
        await openByKeys(page, "Actions on filtered songs");
        await page.locator("[role='menu']").waitFor();
        await settle(page, 200);
        const onItem = () => page.evaluate(() => document.activeElement?.closest("[role='menu']") != null && document.activeElement.textContent.trim() === "Delete cache");
        for (let i = 0; i < 12 && !(await onItem()); i += 1) {
          await page.keyboard.press("ArrowDown");
          await settle(page, 50);
        }
        await page.keyboard.press("Enter");
        await page.locator(dialog).waitFor();
        await settle(page, 300);
      });
      // Queued, the song can be cleared from the queue, after a question.
      await pressPlayRow(2);
      await page.getByRole("button", { name: "Open playback queue, 1 song" }).waitFor();
      // The queue's panel is opened by the keys; its clear button by the pointer, as the arrows do
      // not reach into that panel.
      await walk("clear-queue", async () => {
        await freshMain(page, baseUrl);
        await openByKeys(page, "Open playback queue");
        await page.getByRole("button", { name: "Clear playback queue", exact: true }).click();
        await page.locator(dialog).waitFor();
        await settle(page, 300);
        // Its buttons keep the keyboard, as the set-up's do: Tab walks it.
      }, { arrows: false });
      assert.deepEqual(missed, [], missed.join("\n"));
    },
  },
  {
    name: "facade: the leaderboard, Change language and a bundle's View lyrics dialogs of a song's details show one ring on the focused control at every Tab stop",
    vendorReady: true,
    prepare: makeAnalysedLibrary,
    async run({ page, baseUrl, screenshot, baseDir }) {
      await installPressProbe(page);
      const command = (name, payload = {}) =>
        page.evaluate(async ({ name, payload }) => {
          const response = await fetch(`/api/cmd/${name}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(payload) });
          if (!response.ok) throw new Error(`${name}: ${response.status} ${await response.text()}`);
        }, { name, payload });
      await page.goto(baseUrl + "/");
      await page.getByText(analysedTitles[0], { exact: true }).first().waitFor({ timeout: 60000 });
      // A score, so that the song's details offer its leaderboard; the song exported as a bundle
      // into the library, so that a rescan lists the bundle with its lyrics to view.
      const music = join(baseDir, "music");
      const songHash = fileHash(join(music, `${analysedTitles[0]}.mp3`));
      await command("create_profile", { name: "Ann" });
      await command("add_score", { songHash, score: 5200, profile: "Ann" });
      await command("export_song_kvx", { fileHash: songHash, destDir: music });
      await command("trigger_scan");
      const bundleRow = page.locator("[data-song-index]").filter({ has: page.locator("[aria-label^='Quillborant bundle']") });
      await page.goto(baseUrl + "/");
      await bundleRow.first().waitFor({ timeout: 60000 });
      const dialog = "[role='dialog']";
      const missed = [];
      const walk = async (name, open, { root = dialog, ...options } = {}) => {
        await open();
        missed.push(...(await checkOverlay(page, screenshot, `keyboard-walk-${name}`, root, open, options)));
      };
      const rowOf = async (bundle) => {
        const rows = page.locator("[data-song-index]").filter({ hasText: analysedTitles[0] });
        const row = bundle ? rows.filter({ has: page.locator("[aria-label^='Quillborant bundle']") }) : rows.filter({ hasNot: page.locator("[aria-label^='Quillborant bundle']") });
        return `[data-song-index='${await row.first().getAttribute("data-song-index")}']`;
      };
      const fromDetails = (label, bundle = false) => async () => {
        await detailsAction(page, baseUrl, label, { row: await rowOf(bundle) });
        await page.locator(dialog).waitFor();
        await settle(page, 300);
      };
      await walk("song-leaderboard", fromDetails("Leaderboard"));
      await walk("change-language", fromDetails("Change language"));
      // The lyrics editor over an analysed song's words, which offers more than a new song's.
      await walk("edit-lyrics", fromDetails("Edit lyrics"));
      await walk("view-lyrics", fromDetails("View lyrics", true));
      assert.deepEqual(missed, [], missed.join("\n"));
    },
  },
  {
    name: "facade: the singing screen, its pause and the result after a queued song show one ring on the focused control at every Tab stop",
    vendorReady: true,
    prepare: makeAnalysedLibrary,
    async run({ page: shared, baseUrl, outDir, screenshotSuffix }) {
      // A singer's Chromium, with a microphone: a page without one tells of it in a toast.
      const browser = await launchChromium({ extraArgs: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"] });
      try {
        const page = await (await browser.newContext({ viewport: shared.viewportSize() })).newPage();
        // The runner watches and pictures its own page, which this test leaves blank: this one is
        // watched and pictured here.
        const pageErrors = [];
        page.on("pageerror", (error) => pageErrors.push(error.message));
        // A layer of the singing screen that fails is dropped and logged: a failure names the log.
        const consoleErrors = [];
        page.on("console", (message) => message.type() === "error" && consoleErrors.push(message.text()));
        const screenshot = async (name) => {
          const path = join(outDir, `${name}-${screenshotSuffix}.png`);
          await page.screenshot({ path });
          console.log(`  screenshot ${path}`);
        };
        try {
          await walkSinging(page, baseUrl, screenshot);
        } catch (error) {
          await screenshot("failed-keyboard-walk-singing").catch(() => {});
          if (consoleErrors.length === 0) throw error;
          throw new Error(`${error.message}\nthe page's console errors, the last ten: ${consoleErrors.slice(-10).join(" | ")}`, { cause: error });
        }
        assert.deepEqual(pageErrors, [], `uncaught page errors: ${pageErrors.join(" | ")}`);
      } finally {
        await browser.close();
      }
    },
  },
  {
    name: "facade: in a narrow window with an empty library the keys open the sidebar and reach its controls",
    ownSize: true,
    vendorReady: true,
    async run({ page, baseUrl, screenshot }) {
      await page.setViewportSize({ width: 700, height: 800 });
      const open = async () => {
        await page.goto(baseUrl + "/");
        await page.getByText("No library yet").waitFor();
        await settle(page, 300);
        assert.equal(await page.locator("aside.app-sidebar").count(), 0, "the sidebar is open at start in a narrow window");
        const controls = await visibleControls(page);
        assert.ok(
          controls.some((control) => control.startsWith("Toggle sidebar @")),
          `nothing opens the sidebar: ${controls.join(" | ")}`,
        );
        if (how === "arrows") await openByKeys(page, "Toggle sidebar");
        else {
          // Tab reaches the opener as the screen's first control.
          for (let i = 0; i < 10 && !(await ringed(page))?.startsWith("Toggle sidebar @"); i += 1) await page.keyboard.press("Tab");
          assert.ok((await ringed(page))?.startsWith("Toggle sidebar @"), "Tab does not reach the sidebar's opener");
          await screenshot("keyboard-walk-narrow-empty-opener");
          await page.keyboard.press("Enter");
        }
        await page.locator("aside.app-sidebar").waitFor();
        await settle(page, 300);
      };
      let how = "arrows";
      await open();
      const controls = await visibleControls(page, "aside.app-sidebar");
      assert.ok(controls.some((control) => control.startsWith("Close @")), `no close button: ${controls.join(" | ")}`);
      const missed = missedBy(controls, await walkByArrows(page, screenshot, "keyboard-walk-narrow-empty"), "the arrows");
      how = "Tab";
      await open();
      const tabbed = await walkByTab(page, (await visibleControls(page)).length + 10, screenshot, "keyboard-walk-narrow-empty");
      missed.push(...missedBy(controls, tabbed, "Tab"), ...tabbed.focusFaults);
      // The pointer opens it too.
      await page.goto(baseUrl + "/");
      await page.getByRole("button", { name: "Toggle sidebar" }).click();
      await page.locator("aside.app-sidebar").waitFor();
      assert.deepEqual(missed, [], missed.join("\n"));
    },
  },
  {
    name: "facade: in a narrow window the open sidebar's controls, its close button among them, are reached by the arrows and by Tab",
    ownSize: true,
    vendorReady: true,
    async run({ page, baseUrl, screenshot, libraryDir }) {
      await page.goto(baseUrl + "/");
      page.once("dialog", (dialog) => dialog.accept(libraryDir));
      await page.getByRole("button", { name: "Select folder" }).first().click();
      await page.getByText(fixtureSongs.find((entry) => entry.title).title, { exact: true }).first().waitFor({ timeout: 60000 });
      await page.setViewportSize({ width: 700, height: 800 });
      const open = async () => {
        await page.goto(baseUrl + "/");
        await page.getByRole("button", { name: "Toggle sidebar" }).click();
      };
      await open();
      await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
      const controls = await visibleControls(page, "aside.app-sidebar");
      assert.ok(controls.some((control) => control.startsWith("Close @")), `no close button: ${controls.join(" | ")}`);
      const missed = missedBy(controls, await walkByArrows(page, screenshot, "keyboard-walk-narrow"), "the arrows");
      await open();
      await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
      const tabbed = await walkByTab(page, (await visibleControls(page)).length + 10, screenshot, "keyboard-walk-narrow");
      missed.push(...missedBy(controls, tabbed, "Tab"), ...tabbed.focusFaults);
      assert.deepEqual(missed, [], missed.join("\n"));
    },
  },
];

/** Each walk at a laptop's 1280×720 and in a larger window; a narrow window's walks set their own. */
const windowSizes = [
  { width: 1280, height: 720 },
  { width: 1600, height: 900 },
];
export const keyboardWalkTests = walks.flatMap((test) =>
  test.ownSize
    ? [test]
    : windowSizes.map((viewport) => {
        const size = `${viewport.width}x${viewport.height}`;
        return { ...test, name: `${test.name} (${size})`, viewport, run: (context) => test.run({ ...context, screenshotSuffix: size, screenshot: (name) => context.screenshot(`${name}-${size}`) }) };
      }),
);

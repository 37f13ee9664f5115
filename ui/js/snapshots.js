/* Snapshots: the copies of the open set, their restore and delete, and the stored projects. How a
 * redraw keeps the rows (and the focus) that did not change is in snapshots-draw.js. */
"use strict";

const Snapshots = (() => {
  const { NATIVE, COMMAND_KEY, invoke, errText } = Bridge;
  const { $, $$, toast, refocus, holdFocus, neighbour, viewHeading, whileBusy } = Page;
  const { esc, escName, nameText } = Texts;
  const { VIEWS } = Navigation;
  const { drawMarkup, drawText, drawRows, forgetRows, fileOf, projectOf, keepProjectNames } = SnapshotsDraw;

  Object.assign(VIEWS.snapshots, {
    enter() {
      snapState.restoredNote = null;
      renderSnapshots();
    },
  });

  const snapState = {
    data: null,
    pendingDelete: null,
    showSafety: false,
    projects: null,      // the last snapshot_projects answer, so a waiting click redraws without a read
    pendingWait: null,   // the current wait's own token: an older timer clears only its own wait
    restoring: false,    // one restore at a time: each would replace the project's one safety copy
    saving: false,
    restoredNote: null,  // how the last restore ended, shown in place of the set's line until the producer acts
  };

  const REASONS = { auto: "Auto save", manual: "Manual save", "before restore": "Before restore" };
  const MONTH_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
  const BIN_ICON = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l.9 12.5h9.2l.9-12.5M10 10.5v6M14 10.5v6"/></svg>';

  function snapDelay(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  function isSafetyCopy(entry) {
    return String(entry.reason ?? "").toLowerCase() === "before restore";
  }

  function label(reason) {
    const text = reason === null || reason === undefined ? "" : String(reason);
    if (Object.prototype.hasOwnProperty.call(REASONS, text)) return REASONS[text];
    return text ? text.charAt(0).toUpperCase() + text.slice(1) : "Saved";
  }

  function ago(seconds) {
    const at = Number(seconds);
    const d = Number.isFinite(at) ? Math.max(0, Math.floor(Date.now() / 1000) - at) : 0;
    if (d < 60) return "just now";
    if (d < 3600) return Math.floor(d / 60) + " min ago";
    if (d < 86400) return Math.floor(d / 3600) + " h ago";
    return Math.floor(d / 86400) + " d ago";
  }

  // British English whatever the system says: the page's headings are English, so is the date.
  function clock(seconds) {
    const when = new Date(Number(seconds) * 1000);
    if (isNaN(when)) return "";
    const two = (n) => String(n).padStart(2, "0");
    return two(when.getDate()) + " " + MONTH_SHORT[when.getMonth()] + ", " + two(when.getHours()) + ":" + two(when.getMinutes());
  }

  // A Live set is often well under a megabyte, so small sizes read in whole KB, never 0.0 MB;
  // a large one in GB, never 1433.5 MB.
  function weight(bytes) {
    const n = Math.max(0, Number(bytes) || 0);
    if (n >= 1073741824) return (n / 1073741824).toFixed(1) + " GB";
    if (n >= 1048576) return (n / 1048576).toFixed(1) + " MB";
    return Math.max(1, Math.round(n / 1024)) + " KB";
  }

  function context(entry) {
    const tracks = Number(entry.tracks);
    if (!Number.isFinite(tracks) || tracks === 0) return "";
    return tracks === 1 ? "1 track" : tracks + " tracks";
  }

  async function renderSnapshots() {
    if (!NATIVE) {
      $("#snap-info").innerHTML = '<p class="muted">Snapshots run in the Velmora Studio app.</p>';
      return;
    }
    try {
      snapState.data = await invoke("list_snapshots");
    } catch (_) {
      return;
    }
    paintSnapshots();
    renderProjects();
  }

  function snapRow(entry, safety) {
    const file = esc(entry.file);
    const locked = snapState.restoring ? " disabled" : "";
    return '<div class="snap' + (safety ? " safety" : "") + '" data-file="' + file + '">' +
      '<div class="snap-when"><b>' + esc(ago(entry.taken_at)) + '</b><span class="muted small">' + esc(clock(entry.taken_at)) + "</span></div>" +
      '<div class="snap-why"><div class="snap-label">' + escName(label(entry.reason)) +
      (safety ? '<span class="safety-tag">safety copy</span>' : "") + "</div>" +
      '<div class="muted small">' + esc(context(entry)) + "</div></div>" +
      '<div class="snap-size muted small">' + esc(weight(entry.size)) + "</div>" +
      '<div class="snap-actions">' +
      '<button class="btn ghost small" type="button" data-restore="' + file + '"' + locked + ">Restore</button>" +
      '<button class="btn ghost small icon drop" type="button" data-drop="' + file + '" title="Delete this snapshot">' + BIN_ICON + "</button>" +
      "</div>" +
      '<div class="confirm-wrap"></div></div>';
  }

  // Key names are the same in every language.
  const KEYS_SAVE = '<span class="kbd" data-no-i18n>' + COMMAND_KEY + '</span><span class="kbd" data-no-i18n>S</span>';
  const SNAP_NOTE_LINE = '<p class="snap-note-line muted small">Automatic copies take the project file as it is on disk. ' +
    '<b>Save &amp; snapshot</b> presses ' + KEYS_SAVE + " in Live first, so it holds what is on screen.</p>";

  function paintSnapshots() {
    const data = snapState.data && typeof snapState.data === "object" ? snapState.data : {};
    const entries = (Array.isArray(data.snapshots) ? data.snapshots : [])
      .filter((entry) => entry && typeof entry === "object")
      .reverse();
    const safety = entries.filter(isSafetyCopy);
    const versions = entries.filter((entry) => !isSafetyCopy(entry));

    drawText($("#snap-state"), versions.length ? String(versions.length) : "");

    let info;
    if (data.project && versions.length) {
      const source = typeof data.source === "string" ? data.source : "";
      const tempo = Number(versions[0].tempo);
      let count = versions.length + (versions.length === 1 ? " snapshot" : " snapshots");
      if (Number.isFinite(tempo) && tempo !== 0) count += ", " + Math.round(tempo) + " BPM";
      count += ", kept in your User Library";
      info = '<div class="snap-head"><div class="snap-title"><b>' + escName(data.project) + "</b>" +
        '<div class="path muted small" title="' + esc(nameText(source)) + '">' + escName(source.split(/[\\/]/).filter(Boolean).slice(-2).join("/")) + "</div></div>" +
        '<span class="muted small">' + esc(count) + "</span></div>";
    } else if (!data.connected) {
      info = '<p><b>Live isn\'t connected.</b> <span class="muted">Open Ableton with Velmora selected as a Control Surface.</span></p>';
    } else if (data.unsaved) {
      info = "<p><b>This set has never been saved.</b></p>" +
        '<p class="muted">There is no file to copy yet. Press ' + KEYS_SAVE + " in Live, give it a name, and snapshots start on their own. This page updates by itself.</p>";
    } else {
      info = '<p class="muted">Waiting for the first snapshot…</p>';
    }
    drawMarkup($("#snap-info"), snapState.restoredNote ?? info + SNAP_NOTE_LINE);

    // The view's own poll may take the button away from Live (closed, or an unsaved set): the
    // focus goes to the note beside it, not to the page.
    const snapNow = $("#snap-now");
    const giveBack = holdFocus(snapNow);
    snapNow.disabled = snapState.saving || !data.connected || !!data.unsaved;
    giveBack("#snap-note");

    const rows = [];
    if (safety.length) {
      const open = snapState.showSafety;
      rows.push('<button class="safety-toggle' + (open ? " open" : "") + '" type="button">' +
        (open ? "Hide the safety copy" : "Show the safety copy from your last restore") + "</button>");
      // Closed, the drawer's buttons take no Tab stop.
      rows.push('<div class="safety-wrap' + (open ? ' shown"' : '" inert') + ">" +
        safety.map((entry) => snapRow(entry, true)).join("") + "</div>");
    }
    for (const entry of versions) rows.push(snapRow(entry, false));
    drawRows($("#snap-list"), rows, safety.concat(versions).map((entry) => String(entry.file ?? "")));
  }

  function paintRestoreLock() {
    forgetRows();
    $$("#snap-list [data-restore], #snap-list [data-restore-yes]").forEach((button) => {
      button.disabled = snapState.restoring;
    });
  }

  function askSnapshot(row, kind) {
    if (row.classList.contains("confirming") || (kind === "restore" && snapState.restoring)) return;
    forgetRows();
    $$(".snap.confirming").forEach((other) => {
      if (other !== row) closeConfirm(other);
    });
    const wrap = $(".confirm-wrap", row);
    if (!wrap) return;
    wrap.innerHTML = kind === "delete"
      ? '<div class="confirm-bar"><span>Delete this snapshot? It cannot be undone.</span><div class="confirm-actions">' +
        '<button class="btn small danger-solid" type="button" data-drop-yes>Delete</button>' +
        '<button class="btn ghost small" type="button" data-cancel>Keep it</button></div></div>'
      : '<div class="confirm-bar restore"><span>Jump to this version? Velmora saves what you have now, closes the set in Live, puts this version back and opens it. Nothing is lost: the version you are leaving is copied first.</span><div class="confirm-actions">' +
        '<button class="btn small primary" type="button" data-restore-yes' + (snapState.restoring ? " disabled" : "") + ">Restore &amp; open</button>" +
        '<button class="btn ghost small" type="button" data-cancel>Cancel</button></div></div>';
    delete row.dataset.answered;
    row.dataset.asked = kind;
    row.classList.add("confirming");
    row.classList.toggle("restoring", kind === "restore");
    // The question replaces the row's own buttons, for the keys as for the pointer: its safe
    // answer takes the focus they had.
    const actions = $(".snap-actions", row);
    const hadFocus = !!actions && actions.contains(document.activeElement);
    if (actions) actions.inert = true;
    if (hadFocus) refocus($("[data-cancel]", wrap));
    wrap.style.maxHeight = wrap.scrollHeight + "px";
    // Once open, the drawer follows its content: a height measured while the
    // row was still settling (or before a resize) must never cut the buttons off.
    setTimeout(() => {
      if (row.classList.contains("confirming") && wrap.style.maxHeight !== "0px") wrap.style.maxHeight = "none";
    }, 260);
  }

  function closeConfirm(row) {
    const wrap = row ? $(".confirm-wrap", row) : null;
    if (!wrap || !row.classList.contains("confirming")) return Promise.resolve();
    forgetRows();
    wrap.style.maxHeight = wrap.scrollHeight + "px";
    void wrap.offsetHeight;  // the fixed height must land before it moves to 0
    return new Promise((resolve) => {
      requestAnimationFrame(() => {
        wrap.style.maxHeight = "0px";
        row.classList.remove("confirming", "restoring");
        const actions = $(".snap-actions", row);
        if (actions) actions.inert = false;
        // The answer that had the focus goes with the bar: the button that asked takes it back.
        if (wrap.contains(document.activeElement)) document.activeElement.blur();
        const opener = row.dataset.asked === "delete" ? "[data-drop]" : "[data-restore]";
        const other = row.dataset.asked === "delete" ? "[data-restore]" : "[data-drop]";
        if (row.isConnected && !row.classList.contains("removing")) refocus($(opener, row), $(other, row));
        setTimeout(() => {
          // A question asked again meanwhile keeps its bar.
          if (!row.classList.contains("confirming")) wrap.innerHTML = "";
          resolve();
        }, 260);
      });
    });
  }

  async function collapseRow(row) {
    forgetRows();
    row.style.maxHeight = row.offsetHeight + "px";
    row.classList.add("removing");
    await snapDelay(20);
    row.style.maxHeight = "0px";
    await snapDelay(200);
    row.remove();
  }

  async function dropSnapshot(row) {
    const file = fileOf(row);
    await closeConfirm(row);
    const next = neighbour(row, ".snap:not(.removing)");
    const hadFocus = row.contains(document.activeElement);
    collapseRow(row);
    if (hadFocus) {
      document.activeElement.blur();
      refocus(next && $("[data-drop]", next), "#snap-now", viewHeading("snapshots"));
    }
    try {
      await invoke("delete_snapshot", { file });
      toast("Snapshot deleted");
    } catch (error) {
      toast("Could not delete it: " + errText(error), "error");
    }
    await snapDelay(240);
    renderSnapshots();
  }

  async function restore(file, row) {
    if (snapState.restoring) return;
    snapState.restoring = true;
    paintRestoreLock();
    let line = null;
    try {
      await closeConfirm(row);
      $$(".snap-busy").forEach((old) => old.remove());
      line = document.createElement("div");
      line.className = "snap-busy";
      line.innerHTML = '<span class="spin"></span><span>Saving your set, closing it in Live, and opening that version…</span>';
      document.body.append(line);
      const path = await invoke("jump_to_snapshot", { file });
      line.remove();
      toast("Restored. Live is opening that version.");
      snapState.restoredNote = '<p><b>Restored.</b> <span class="muted" data-no-i18n>' + escName(path) + "</span></p>" +
        '<p class="muted small">Live is opening it now. The version you left is in the list as "Before restore".</p>';
      drawMarkup($("#snap-info"), snapState.restoredNote);
    } catch (error) {
      if (line) {
        const failed = line;
        failed.classList.add("failed");
        failed.innerHTML = '<span class="spin"></span><span>' + esc(errText(error).replace(/^Error:\s*/, "")) + "</span>";
        setTimeout(() => failed.remove(), 12000);
      }
    } finally {
      snapState.restoring = false;
      paintRestoreLock();
    }
    renderSnapshots();
  }

  // The view's redraws keep the restore's note; the producer's next press in the view ends it.
  $("#view-snapshots").addEventListener("click", (event) => {
    if (!snapState.restoredNote || !(event.target instanceof Element) || !event.target.closest("button")) return;
    snapState.restoredNote = null;
    paintSnapshots();
  }, true);

  // The second click of a double-click is not a confirmation: a double-click must never delete.
  function secondClick(event) {
    return event.detail > 1;
  }

  $("#snap-list").addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("button") : null;
    if (!button) return;
    if (button.classList.contains("safety-toggle")) {
      toggleSafety(button);
      return;
    }
    const row = button.closest(".snap");
    if (!row) return;
    if (button.hasAttribute("data-restore")) askSnapshot(row, "restore");
    else if (button.hasAttribute("data-drop")) askSnapshot(row, "delete");
    else if (!row.classList.contains("confirming") || row.dataset.answered) return;
    else if (button.hasAttribute("data-cancel")) closeConfirm(row);
    else if (secondClick(event)) return;
    else if (button.hasAttribute("data-drop-yes")) {
      row.dataset.answered = "1";
      dropSnapshot(row);
    } else if (button.hasAttribute("data-restore-yes") && !snapState.restoring) {
      row.dataset.answered = "1";
      restore(fileOf(row), row);
    }
  });

  function toggleSafety(toggle) {
    const wrap = toggle.nextElementSibling;
    if (!wrap || !wrap.classList.contains("safety-wrap")) return;
    forgetRows();
    snapState.showSafety = !snapState.showSafety;
    const open = snapState.showSafety;
    toggle.textContent = open ? "Hide the safety copy" : "Show the safety copy from your last restore";
    toggle.classList.toggle("open", open);
    wrap.style.maxHeight = wrap.scrollHeight + "px";
    void wrap.offsetHeight;
    wrap.inert = !open;
    if (open) {
      // The transition's end event proved unreliable; the height is released on a timer instead.
      setTimeout(() => {
        if (snapState.showSafety && wrap.isConnected) wrap.style.maxHeight = "none";
      }, 300);
    } else {
      requestAnimationFrame(() => {
        wrap.style.maxHeight = "0px";
      });
    }
  }

  $("#snap-now").addEventListener("click", () => {
    if (!NATIVE || snapState.saving) return;
    const input = $("#snap-note");
    const note = input.value.trim();
    // While it works, a redraw of the view keeps the button off too.
    snapState.saving = true;
    whileBusy($("#snap-now"), async () => {
      try {
        await invoke("save_and_snapshot", { reason: note || "manual" });
        input.value = "";
        toast(note ? "Saved and copied: " + nameText(note) : "Saved in Live and copied");
        renderSnapshots();
      } catch (error) {
        toast(errText(error), "error");
      } finally {
        snapState.saving = false;
      }
    }, { label: "Saving in Live…", back: viewHeading("snapshots") });
  });

  async function renderProjects() {
    try {
      snapState.projects = await invoke("snapshot_projects");
    } catch (_) {
      return;  // the card keeps what it showed
    }
    paintProjects();
  }

  function paintProjects() {
    const answer = snapState.projects && typeof snapState.projects === "object" ? snapState.projects : {};
    const projects = (Array.isArray(answer.projects) ? answer.projects : []).filter((p) => p && typeof p === "object");
    const total = Number(answer.total) || 0;
    drawText($("#snap-total"), total > 0 ? weight(total) + " on disk" : "");
    const list = $("#proj-list");
    if (!projects.length) {
      drawMarkup(list, '<p class="muted small">Nothing stored yet.</p>');
      return;
    }
    // The button that turns into its confirmation and back is redrawn: the focus follows it.
    const focusedButton = list.contains(document.activeElement) ? document.activeElement.closest("[data-proj]") : null;
    const focused = focusedButton ? projectOf(focusedButton) : null;
    const names = projects.map((project) => String(project.name ?? ""));
    drawMarkup(list, projects.map((project) => {
      const name = String(project.name ?? "");
      const waiting = snapState.pendingDelete !== null && name === snapState.pendingDelete;
      const count = Number(project.count) || 0;
      const counted = count + (count === 1 ? " snapshot" : " snapshots");
      // A folder without copies has no last time; an age counted from 1970 would be nonsense.
      // Without copies, less than a kilobyte is the index alone, not worth a size.
      const size = Math.max(0, Number(project.size) || 0);
      const line = Number(project.last) > 0
        ? esc(counted + ", " + weight(project.size) + ", last one " + ago(project.last))
        : count === 0
          ? "<span>No snapshots left</span>" + (size >= 1024 ? ", <span>" + esc(weight(size)) + "</span>" : "")
          : "<span>" + esc(counted) + "</span>, <span>" + esc(weight(project.size)) + "</span>";
      return '<div class="proj' + (waiting ? " confirming" : "") + '">' +
        '<div class="proj-text"><b>' + escName(name) + "</b>" + (project.current ? ' <span class="muted small">(open now)</span>' : "") +
        '<div class="muted small">' + line + "</div></div>" +
        '<button class="btn ghost small' + (waiting ? " danger" : "") + '" type="button" data-proj="' + esc(name) + '">' +
        (waiting ? (count === 0 ? "Confirm: delete it" : "Confirm: delete them all") : "Delete") + "</button></div>";
    }).join(""));
    const buttons = $$("[data-proj]", list);
    keepProjectNames(buttons, names);
    if (focused !== null) refocus(buttons.find((button) => projectOf(button) === focused));
  }

  $("#proj-list").addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("[data-proj]") : null;
    if (!button) return;
    const name = projectOf(button);
    if (snapState.pendingDelete !== name) {
      const wait = {};
      snapState.pendingDelete = name;
      snapState.pendingWait = wait;
      paintProjects();
      setTimeout(() => {
        if (snapState.pendingWait !== wait) return;
        snapState.pendingDelete = null;
        snapState.pendingWait = null;
        paintProjects();
      }, 6000);
      return;
    }
    if (secondClick(event)) return;
    deleteProject(name, button.closest(".proj"));
  });

  async function deleteProject(name, row) {
    snapState.pendingDelete = null;
    snapState.pendingWait = null;
    if (row) {
      const next = neighbour(row, ".proj");
      row.remove();
      refocus(next && $("[data-proj]", next), $("#snap-storage h2"));
    }
    try {
      const freed = await invoke("delete_project_snapshots", { name });
      // Less than a kilobyte is the folder's index alone: no size worth naming was freed.
      toast(Number(freed) >= 1024 ? "Deleted, " + weight(freed) + " freed" : "Deleted");
    } catch (error) {
      toast(errText(error), "error");
    }
    renderSnapshots();
  }

  // A redraw under an open question would make it vanish by itself.
  function snapshotsAsking() {
    return !!$(".snap.confirming, .snap.removing") || snapState.pendingDelete !== null;
  }

  return { renderSnapshots, renderProjects, snapshotsAsking };
})();

// Takes in the buffer's timeline, which the page's head preloads, before the page's own script is in: on a
// day's buffer that answer is the first load's longest wait, and its megabytes come in while the rest of the
// page loads and compiles. The page takes this answer when it talks to the API that served it (a page
// pointed at another one by its "api" query asks there itself). It settles to { status, statusText, body }
// with the body's bytes, or rejects as fetch does.
if (location.protocol === "http:" && !new URLSearchParams(location.search).has("api")) {
  window.tickreelFirstTimeline = fetch("/api/timeline").then(async (res) => ({
    status: res.status,
    statusText: res.statusText,
    body: await res.arrayBuffer(),
  }));
  window.tickreelFirstTimeline.catch(() => {});
}

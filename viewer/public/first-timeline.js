// Takes in the buffer's timeline, which the page's head preloads, before the page's own script is in: on a
// day's buffer that answer is the first load's longest wait, and its megabytes come in while the rest of the
// page loads and compiles. It is parsed here too, while the page's own script still loads: on a day's buffer
// that parse is a tenth of a second the page would otherwise wait through later. The page takes this answer
// when it talks to the API that served it (a page pointed at another one by its "api" query asks there
// itself). It settles to { status, statusText, json } with the parsed answer, or { status, statusText, text }
// with a refusal's text, or rejects as fetch does (or as JSON.parse does on a broken answer).
if (location.protocol === "http:" && !new URLSearchParams(location.search).has("api")) {
  window.tickreelFirstTimeline = fetch("/api/timeline").then(async (res) => ({
    status: res.status,
    statusText: res.statusText,
    ...(res.ok ? { json: await res.json() } : { text: await res.text() }),
  }));
  window.tickreelFirstTimeline.catch(() => {});
}

// Asks for the buffer's timeline while the page's own script is still loading and compiling: on a day's
// buffer that answer is the first load's longest wait. The page takes this request over when it talks to
// the API that served it (a page pointed at another one by its "api" query asks there itself).
if (location.protocol === "http:" && !new URLSearchParams(location.search).has("api") && !("tickreelFirstTimeline" in window)) {
  window.tickreelFirstTimeline = fetch("/api/timeline");
  window.tickreelFirstTimeline.catch(() => {});
}

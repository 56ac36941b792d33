// Puts the page's own markup into the test document, so components find their elements.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const html = readFileSync(resolve(__dirname, "../../index.html"), "utf8");
const body = /<body>([\s\S]*)<\/body>/.exec(html)![1]!;

export function loadPage(): void {
  document.body.innerHTML = body;
}

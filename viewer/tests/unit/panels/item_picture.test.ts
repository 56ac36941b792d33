// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { itemPicture } from "../../../src/panels/item_picture";
import { pointApiAt } from "../page";

describe("itemPicture", () => {
  it("asks the program for the item's picture and shows the name when none comes", () => {
    pointApiAt("http://127.0.0.1:37717");
    const box = document.createElement("div");
    const img = itemPicture(4151, "Abyssal whip") as HTMLImageElement;
    box.append(img);
    expect(img.getAttribute("src")).toBe("http://127.0.0.1:37717/icons/item/4151.png");
    expect(img.title).toBe("Abyssal whip");
    img.dispatchEvent(new Event("error"));
    expect(box.querySelector("img")).toBeNull();
    expect(box.querySelector(".item-name")?.textContent).toBe("Abyssal whip");
  });
});

import { describe, expect, it } from "vitest";
import { ChatListWatch, KEPT_CHATS } from "./chatlimit";

const chat = (n: number) => ({ id: `c${n}`, title: "", userExcerpt: `chat ${n}`, createdAt: "", updatedAt: "" });
const newest = (from: number, count = KEPT_CHATS) => Array.from({ length: count }, (_, i) => chat(from - i));

describe("ChatListWatch", () => {
  it("names the oldest chat a new one pushed out of a full list", () => {
    const w = new ChatListWatch();
    expect(w.next(newest(20))).toEqual([]); // primes only
    expect(w.next(newest(21))).toEqual([{ id: "c1", title: "chat 1" }]);
    expect(w.next(newest(21))).toEqual([]);
  });

  it("is silent for a deleted chat, a list below the limit and a list with nothing new", () => {
    const w = new ChatListWatch();
    w.next(newest(20));
    w.forget("c20");
    expect(w.next(newest(19, 19))).toEqual([]); // the user's own delete
    const small = new ChatListWatch();
    small.next(newest(5, 5));
    expect(small.next([chat(6), ...newest(5, 3)])).toEqual([]); // far below the limit: another tab deleted them
    const same = new ChatListWatch();
    same.next(newest(21, 21));
    expect(same.next(newest(21))).toEqual([]); // nothing came in
  });
});

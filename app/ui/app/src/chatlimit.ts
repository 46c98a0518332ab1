// The store keeps the 20 most recently active chats: a new chat past them removes the oldest. The
// page compares each chat list with the one before and names the chats that left it unasked.
import type { ChatInfo } from "./api";

export const KEPT_CHATS = 20;
export const KEPT_CHATS_TEXT = `Velunor AI keeps the ${KEPT_CHATS} newest chats: a new one beyond them removes the oldest.`;

export type DroppedChat = { id: string; title: string };

export const chatTitle = (c: ChatInfo) => c.title || c.userExcerpt || "New chat";

export class ChatListWatch {
  private known: Map<string, string> | null = null;
  private deleted = new Set<string>();

  // A chat the user deleted here left the list by their own hand.
  forget(id: string): void {
    this.deleted.add(id);
  }

  // The chats that left the list while a new one came in and the store was full; the first list
  // seen only primes the watch.
  next(list: ChatInfo[]): DroppedChat[] {
    const before = this.known;
    this.known = new Map(list.map((c) => [c.id, chatTitle(c)]));
    if (!before) return [];
    const ids = new Set(list.map((c) => c.id));
    const arrived = list.some((c) => !before.has(c.id));
    const gone = [...before].filter(([id]) => !ids.has(id) && !this.deleted.has(id)).map(([id, title]) => ({ id, title }));
    for (const id of this.deleted) if (!ids.has(id)) this.deleted.delete(id);
    return arrived && list.length >= KEPT_CHATS ? gone : [];
  }
}

export const chatListWatch = new ChatListWatch();

// Choices of this browser that must outlive a restart. The program listens on a new port at every
// start, and local storage belongs to one port; a cookie belongs to the host, so it stays.
export function markChosen(name: string, on: boolean): void {
  document.cookie = on
    ? `velunor${name}Chosen=1; path=/; max-age=31536000; SameSite=Strict`
    : `velunor${name}Chosen=; path=/; max-age=0; SameSite=Strict`;
}

export function chosen(name: string): boolean {
  return document.cookie.split(";").some((c) => c.trim() === `velunor${name}Chosen=1`);
}

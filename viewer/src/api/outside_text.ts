// Text that came from outside (a friend's replay data): kept only when it can't be a path, an address or a
// variable that would show where something lives on someone's machine, with the characters that could
// hide or reorder what is shown replaced.

const DRIVE = /(^|[^A-Za-z0-9_])[A-Za-z]:\//;
const VARIABLE = /%[A-Za-z_]+%/;
const HOME_FOLDER = /\/(home|root|media)\//;
const SHELL_VARIABLE = /\$[A-Za-z_{]/;
// eslint-disable-next-line no-control-regex
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;

/** Whether a text holds an address, a backslash, a drive or home path or an environment or shell variable. */
export function looksLikePath(s: string): boolean {
  return (
    s.includes("://") || s.includes("\\") || DRIVE.test(s) || VARIABLE.test(s) || HOME_FOLDER.test(s) ||
    s.startsWith("~/") || SHELL_VARIABLE.test(s)
  );
}

/** The text as it may be shown, or undefined when it is no string, too long, empty (unless allowed) or a path. */
export function keptText(v: unknown, cap: number, allowEmpty = false): string | undefined {
  if (typeof v !== "string" || v.length > cap || (v === "" && !allowEmpty)) return undefined;
  if (looksLikePath(v)) return undefined;
  return v.replace(HIDDEN, "\ufffd");
}

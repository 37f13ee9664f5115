// Faults of the page that show in WebKitGTK alone (the engine the application ships in) and are
// known, each with its reason. They are expected to fail there until the page is fixed: a test
// hands its findings (or its page's errors) to withoutKnownFaults(), which in WebKit takes out
// those of a listed fault. A listed fault that no longer shows becomes a finding of its own, so the
// mark is removed once the fix lands; one that shows only now and then is marked `sometimes`.
import { ENGINE } from "./helpers/page.mjs";

// test: the test's title; kind: "finding" (what the test reports) or "error" (the page's errors).
export const KNOWN_WEBKIT_FAULTS = [
];

export function withoutKnownFaults(title, kind, findings) {
  if (ENGINE !== "webkit") return findings;
  const faults = KNOWN_WEBKIT_FAULTS.filter((fault) => fault.kind === kind && fault.test.test(title));
  const left = findings.filter((finding) => !faults.some((fault) => fault.finding.test(finding)));
  for (const fault of faults) {
    if (!fault.sometimes && !findings.some((finding) => fault.finding.test(finding))) {
      left.push(`a known WebKit fault no longer shows, remove it from KNOWN_WEBKIT_FAULTS: ${fault.why}`);
    }
  }
  return left;
}

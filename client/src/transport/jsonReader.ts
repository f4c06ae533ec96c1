// Reads a command's JSON answer. A large one (the library menu of a million songs is some 70 MB)
// is read as its body arrives and parsed a slice at a time, with the page's other tasks let in
// between: one JSON.parse of the whole text would hold the main thread for hundreds of
// milliseconds. The result is the value JSON.parse gives.
//
// The root object's members, and the elements of an array that is the root or a root member's
// value, are found by a scan of the text that follows strings and nesting only; the elements are
// parsed by JSON.parse a group at a time, so that the work stays native.

/** Answers up to this size are parsed whole. */
const kWholeBytes = 1 << 20;
/** Characters of array elements parsed by one JSON.parse. */
const kGroupChars = 1 << 18;
/** Main-thread time between two yields to the page's other tasks. */
const kSliceMs = 8;

/** Lets the page's other tasks (input, rendering, other answers) run. */
function yieldToPage(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (typeof scheduler?.yield === "function") return scheduler.yield();
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

/** Where the string that opens at `start` ends (the index after its closing quote), or -1 when the text ends first. */
function stringEnd(text: string, start: number): number {
  let at = start + 1;
  for (;;) {
    const quote = text.indexOf('"', at);
    if (quote < 0) return -1;
    let backslashes = 0;
    for (let b = quote - 1; b > start && text.charCodeAt(b) === 0x5c; b -= 1) backslashes += 1;
    if (backslashes % 2 === 0) return quote + 1;
    at = quote + 1;
  }
}

/**
 * Where the value that starts at `start` (not white space) ends, or -1 when the text ends first:
 * strings and nesting are followed, the value itself is not checked (JSON.parse does that).
 */
function valueEnd(text: string, start: number): number {
  let depth = 0;
  let at = start;
  while (at < text.length) {
    const c = text.charCodeAt(at);
    if (c === 0x22) {
      const end = stringEnd(text, at);
      if (end < 0) return -1;
      at = end;
      if (depth === 0) return at;
      continue;
    }
    if (c === 0x7b || c === 0x5b) depth += 1;
    else if (c === 0x7d || c === 0x5d) {
      // At the top, the end of the container around the value.
      if (depth === 0) return at;
      depth -= 1;
      if (depth === 0) return at + 1;
    } else if (depth === 0 && (c === 0x2c || isSpace(c))) return at;
    at += 1;
  }
  return -1;
}

function malformed(): SyntaxError {
  return new SyntaxError("the JSON answer is malformed");
}

function defineMember(target: Record<string, unknown>, key: string, value: unknown): void {
  // As JSON.parse makes them: an own member, also for "__proto__".
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

/**
 * The scan of one answer's text as it arrives. `feed` takes more text and parses what it can;
 * `finish` gives the value once the text has ended.
 */
class SlicedParse {
  private text = "";
  private at = 0;
  // Where the scan stands: in the root ("root"), between a root object's members ("members"),
  // or among the elements of the array `elements`.
  private place: "root" | "members" | "elements" | "done" = "root";
  private root: unknown = undefined;
  private elements: unknown[] | null = null;
  private rootIsArray = false;
  // Whether the last thing scanned among members or elements was a value (else "{", "[" or ",").
  private afterValue = false;
  private afterComma = false;
  // The elements scanned but not parsed yet: the text from the first one's start to the last
  // one's end, parsed as one array.
  private groupStart = -1;
  private groupEnd = 0;
  private sliceStart = performance.now();

  async feed(more: string, ended: boolean): Promise<void> {
    // The group's places are in the text as it stands.
    this.flushGroup();
    this.text = this.at < this.text.length ? this.text.slice(this.at) + more : more;
    this.at = 0;
    await this.scan(ended);
  }

  finish(): unknown {
    if (this.place !== "done" || this.text.slice(this.at).trim() !== "") throw malformed();
    return this.root;
  }

  private skipSpace(): void {
    while (this.at < this.text.length && isSpace(this.text.charCodeAt(this.at))) this.at += 1;
  }

  private async maybeYield(): Promise<void> {
    if (performance.now() - this.sliceStart < kSliceMs) return;
    await yieldToPage();
    this.sliceStart = performance.now();
  }

  private flushGroup(): void {
    if (this.groupStart < 0 || !this.elements) return;
    const parsed = JSON.parse(`[${this.text.slice(this.groupStart, this.groupEnd)}]`) as unknown[];
    for (const value of parsed) this.elements.push(value);
    this.groupStart = -1;
  }

  /** Scans as far as the text goes; without `ended`, an unfinished value waits for more. */
  private async scan(ended: boolean): Promise<void> {
    const text = this.text;
    for (;;) {
      this.skipSpace();
      if (this.place === "done" || this.at >= text.length) return;
      const c = text.charCodeAt(this.at);
      if (this.place === "root") {
        if (c === 0x7b) {
          this.root = {};
          this.place = "members";
          this.at += 1;
          this.afterValue = this.afterComma = false;
        } else if (c === 0x5b) {
          this.root = [];
          this.rootIsArray = true;
          this.elements = this.root as unknown[];
          this.place = "elements";
          this.at += 1;
          this.afterValue = this.afterComma = false;
        } else {
          // A scalar: parsed whole once it has all come.
          if (!ended) return;
          this.root = JSON.parse(text.slice(this.at)) as unknown;
          this.at = text.length;
          this.place = "done";
          return;
        }
        continue;
      }
      if (this.place === "members") {
        if (c === 0x7d) {
          if (this.afterComma) throw malformed();
          this.at += 1;
          this.place = "done";
          continue;
        }
        if (c === 0x2c) {
          if (!this.afterValue) throw malformed();
          this.afterValue = false;
          this.afterComma = true;
          this.at += 1;
          continue;
        }
        // "key": value
        if (c !== 0x22 || this.afterValue) throw malformed();
        const keyEnd = stringEnd(text, this.at);
        if (keyEnd < 0) return;
        let colon = keyEnd;
        while (colon < text.length && isSpace(text.charCodeAt(colon))) colon += 1;
        if (colon >= text.length) return;
        if (text.charCodeAt(colon) !== 0x3a) throw malformed();
        let valueStart = colon + 1;
        while (valueStart < text.length && isSpace(text.charCodeAt(valueStart))) valueStart += 1;
        if (valueStart >= text.length) return;
        const key = JSON.parse(text.slice(this.at, keyEnd)) as string;
        if (text.charCodeAt(valueStart) === 0x5b) {
          this.elements = [];
          defineMember(this.root as Record<string, unknown>, key, this.elements);
          this.place = "elements";
          this.at = valueStart + 1;
          this.afterValue = this.afterComma = false;
          continue;
        }
        const end = valueEnd(text, valueStart);
        if (end < 0) {
          if (ended) throw malformed();
          return;
        }
        if (end === valueStart) throw malformed();
        defineMember(this.root as Record<string, unknown>, key, JSON.parse(text.slice(valueStart, end)));
        this.at = end;
        this.afterValue = true;
        this.afterComma = false;
        await this.maybeYield();
        continue;
      }
      // Among an array's elements.
      if (c === 0x5d) {
        if (this.afterComma) throw malformed();
        this.flushGroup();
        this.at += 1;
        this.elements = null;
        this.place = this.rootIsArray ? "done" : "members";
        // The array was a member's value.
        this.afterValue = true;
        this.afterComma = false;
        continue;
      }
      if (c === 0x2c) {
        if (!this.afterValue) throw malformed();
        this.afterValue = false;
        this.afterComma = true;
        this.at += 1;
        continue;
      }
      if (this.afterValue) throw malformed();
      const end = valueEnd(text, this.at);
      if (end < 0) {
        if (ended) throw malformed();
        return;
      }
      if (end === this.at) throw malformed();
      this.afterValue = true;
      this.afterComma = false;
      if (this.groupStart < 0) this.groupStart = this.at;
      this.groupEnd = end;
      this.at = end;
      if (end - this.groupStart >= kGroupChars) {
        this.flushGroup();
        await this.maybeYield();
      }
    }
  }
}

/** Parses `chunks`, the text of one JSON value in pieces, a slice at a time. */
export async function parseJsonChunks(chunks: AsyncIterable<string>): Promise<unknown> {
  const parse = new SlicedParse();
  for await (const chunk of chunks) await parse.feed(chunk, false);
  await parse.feed("", true);
  return parse.finish();
}

async function* textOf(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      yield decoder.decode(value, { stream: true });
    }
    yield decoder.decode();
  } finally {
    reader.releaseLock();
  }
}

/** The JSON value of a command's answer: parsed whole when small, a slice at a time when large. */
export async function readJsonAnswer(response: Response): Promise<unknown> {
  const length = Number(response.headers.get("Content-Length") ?? NaN);
  if (!response.body || (Number.isFinite(length) && length <= kWholeBytes)) return (await response.json()) as unknown;
  return parseJsonChunks(textOf(response.body));
}

// Addresses of the project's own web presence.
export const links = {
  releases: "https://quillborant.org/releases",
  selfHostingDocs: "https://quillborant.org/docs/self-hosting",
  sourceRepository: "https://quillborant.org/source",
  community: "https://quillborant.org/community",
  membership: "https://quillborant.org/support/membership",
  tip: "https://quillborant.org/support/tip",
  lrcFormat: "https://en.wikipedia.org/wiki/LRC_(file_format)",
  translationGuide: "https://quillborant.org/docs/translations",
} as const;

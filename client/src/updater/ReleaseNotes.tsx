import Markdown from "react-markdown";
import { isWebLink, openExternalLink } from "@/transport/hostHelpers";

/** Release notes as Markdown: raw HTML is never rendered, and links open outside, web links only. */
export function ReleaseNotes({ markdown }: { markdown: string }) {
  return (
    <Markdown
      skipHtml
      urlTransform={(url) => (isWebLink(url) ? url : "")}
      components={{
        a: ({ href, children }) => (
          <a
            href={href}
            onClick={(event) => {
              event.preventDefault();
              if (href && isWebLink(href)) void openExternalLink(href).catch(() => undefined);
            }}
          >
            {children}
          </a>
        ),
        img: () => null,
      }}
    >
      {markdown}
    </Markdown>
  );
}

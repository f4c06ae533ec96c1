import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Music, Search, X } from "lucide-react";
import { useState } from "react";
import { translate } from "@/i18n/core";
import { coverImageUrl } from "@/transport/hostHelpers";
import { callCommand } from "@/transport/transport";
import type { Song } from "@/records/types";

export const remoteSearchTake = 25;
export const remoteSearchMinLength = 2;

export const remoteSongsQuery = (search: string) => ({
  queryKey: ["songs", "remote-queue", search],
  queryFn: () =>
    callCommand("load_songs", {
      params: {
        search,
        filters: { artist: null, album: null, playlist: null, query: null, status: "analyzed", transcript_source: null, search: null, folder: null },
        sort: null,
        skip: 0,
        take: remoteSearchTake,
      },
    }),
});

export function RemoteSongSearch({ adding, onAdd }: { adding: boolean; onAdd: (song: Song) => Promise<boolean> }) {
  const [text, setText] = useState("");
  const search = text.trim();
  const enabled = search.length >= remoteSearchMinLength;
  const songs = useQuery({ ...remoteSongsQuery(search), enabled, placeholderData: keepPreviousData });
  const results = enabled ? (songs.data?.processed ?? []) : [];
  return (
    <div className="remote-search">
      <div className="remote-search-field">
        <Search size={16} aria-hidden />
        <input
          type="search"
          value={text}
          placeholder={translate("remote.queue.searchPlaceholder")}
          autoComplete="off"
          autoCorrect="off"
          spellCheck={false}
          onChange={(event) => setText(event.currentTarget.value)}
        />
        {text !== "" ? (
          <button type="button" aria-label={translate("remote.queue.clearSearch")} onClick={() => setText("")}>
            <X size={16} />
          </button>
        ) : null}
      </div>
      {enabled ? (
        results.length === 0 ? (
          <p className="muted">{songs.isFetching ? translate("remote.queue.loading") : translate("remote.queue.noResults")}</p>
        ) : (
          <ul className="remote-results">
            {results.map((song) => {
              const cover = coverImageUrl(song.album_art_path, false);
              return (
                <li key={song.file_hash}>
                  <button
                    type="button"
                    className="remote-result"
                    disabled={adding}
                    aria-label={translate("remote.queue.addLabel", { value1: song.title })}
                    onClick={async () => {
                      if (await onAdd(song)) setText("");
                    }}
                  >
                    {cover ? <img className="queue-cover" src={cover} alt="" loading="lazy" /> : <span className="queue-cover cover-placeholder"><Music size={16} /></span>}
                    <span className="queue-text">
                      <span className="queue-title">{song.title}</span>
                      <span className="queue-artist muted">{song.artist}</span>
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )
      ) : null}
    </div>
  );
}

// The queue's entries in order, reordered by dragging one entry onto another (or by keyboard).
// The desktop drags by a handle; the phone drags the whole row.
import { DndContext, KeyboardSensor, MouseSensor, PointerSensor, TouchSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { GripVertical, Music, X } from "lucide-react";
import { translate } from "@/i18n/core";
import { coverImageUrl } from "@/transport/hostHelpers";
import type { PlaybackQueueEntry } from "@/records/types";
import { Button } from "./kit";
import "./queue.css";

/** Where a drop of `activeId` onto `overId` moves it, or null when nothing moves. */
export function dropTarget(entries: readonly { id: string }[], activeId: string, overId: string | null): number | null {
  if (overId === null || overId === activeId) return null;
  const index = entries.findIndex((e) => e.id === overId);
  return index >= 0 ? index : null;
}

function Row({ entry, first, rowDrag, disabled, onRemove }: { entry: PlaybackQueueEntry; first: boolean; rowDrag: boolean; disabled: boolean; onRemove: (id: string) => void }) {
  const sortable = useSortable({ id: entry.id, disabled });
  const style = { transform: CSS.Transform.toString(sortable.transform), transition: sortable.transition };
  const title = entry.song.title;
  const cover = coverImageUrl(entry.song.album_art_path);
  const handleProps = { ...sortable.attributes, ...sortable.listeners };
  return (
    <li ref={sortable.setNodeRef} style={style} className={`queue-row ${sortable.isDragging ? "dragging" : ""}`} data-queue-id={entry.id} {...(rowDrag ? handleProps : {})}>
      {rowDrag ? (
        // The whole row drags; the grip only tells so.
        <span className="queue-grip" aria-hidden>
          <GripVertical size={14} />
        </span>
      ) : (
        <button type="button" className="queue-handle" aria-label={translate("playbackQueue.reorderLabel", { value1: title })} disabled={disabled} {...handleProps}>
          <GripVertical size={14} />
        </button>
      )}
      {cover ? <img className="queue-cover" src={cover} alt="" loading="lazy" /> : <span className="queue-cover cover-placeholder"><Music size={16} /></span>}
      <span className="queue-text">
        <span className="queue-title">
          {title}
          {first ? <span className="queue-next"> · {translate("playbackQueue.queueList.nextUp")}</span> : null}
        </span>
        <span className="queue-artist muted">{entry.song.artist.trim() === "" ? "—" : entry.song.artist}</span>
      </span>
      <Button
        variant="ghost"
        size="icon"
        aria-label={translate("playbackQueue.removeLabel", { title })}
        disabled={disabled}
        onPointerDown={(event) => event.stopPropagation()}
        onClick={() => onRemove(entry.id)}
      >
        <X size={14} />
      </Button>
    </li>
  );
}

export function QueueList({
  entries,
  rowDrag = false,
  disabled = false,
  onMove,
  onRemove,
}: {
  entries: PlaybackQueueEntry[];
  rowDrag?: boolean;
  disabled?: boolean;
  onMove: (id: string, targetIndex: number) => void;
  onRemove: (id: string) => void;
}) {
  // The desktop's handle drags with any pointer once it moved 6 px. A phone row drags with the
  // mouse the same way, but by touch only after a 200 ms hold: a finger that moves at once is
  // scrolling the list. The pointer sensor would take touches too, so the phone leaves it out.
  const pointer = useSensor(PointerSensor, { activationConstraint: { distance: 6 } });
  const mouse = useSensor(MouseSensor, { activationConstraint: { distance: 6 } });
  const touch = useSensor(TouchSensor, { activationConstraint: { delay: 200, tolerance: 8 } });
  const keyboard = useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates });
  const sensors = useSensors(...(rowDrag ? [mouse, touch, keyboard] : [pointer, keyboard]));
  if (entries.length === 0) return <p className="muted queue-empty">{translate("playbackQueue.queueList.queueIsEmpty")}</p>;
  const onDragEnd = (event: DragEndEvent) => {
    const target = dropTarget(entries, String(event.active.id), event.over ? String(event.over.id) : null);
    if (target !== null) onMove(String(event.active.id), target);
  };
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <SortableContext items={entries.map((e) => e.id)} strategy={verticalListSortingStrategy}>
        <ol className="queue-list" aria-disabled={disabled}>
          {entries.map((entry, index) => (
            <Row key={entry.id} entry={entry} first={index === 0} rowDrag={rowDrag} disabled={disabled} onRemove={onRemove} />
          ))}
        </ol>
      </SortableContext>
    </DndContext>
  );
}
